/*
 * Two counters under one mutex, FReaders and FWriterDepth, decide who may enter; threads that
 * cannot sleep on FChanged until the counters allow it. The mutex is held only while the counters
 * change, not while the caller works.
 */
#include "platform/SyncObjs.h"

namespace portico {

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
  std::unique_lock<std::mutex> LLock(FMutex);
  if (FWriterDepth > 0 && FWriter == std::this_thread::get_id()) {
    // Counted as depth, since waiting for depth 0 would make the writer wait for itself.
    ++FWriterDepth;
    return;
  }
  FChanged.wait(LLock, [this] { return FWriterDepth == 0; });
  ++FReaders;
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
  std::lock_guard<std::mutex> LLock(FMutex);
  if (FWriterDepth > 0 && FWriter == std::this_thread::get_id()) {
    --FWriterDepth;
    if (FWriterDepth == 0) FChanged.notify_all();
    return;
  }
  if (FReaders > 0 && --FReaders == 0) FChanged.notify_all();
}

void TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
  std::unique_lock<std::mutex> LLock(FMutex);
  const std::thread::id LSelf = std::this_thread::get_id();
  if (FWriterDepth > 0 && FWriter == LSelf) {
    ++FWriterDepth;
    return;
  }
  FChanged.wait(LLock, [this] { return FWriterDepth == 0 && FReaders == 0; });
  FWriter = LSelf;
  FWriterDepth = 1;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
  std::lock_guard<std::mutex> LLock(FMutex);
  // Only the outermost release clears the owner and wakes the waiting threads.
  if (FWriterDepth > 0 && --FWriterDepth == 0) {
    FWriter = std::thread::id();
    FChanged.notify_all();
  }
}

}  // namespace portico
