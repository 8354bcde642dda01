/*
 * Runs thread bodies on pthreads and lets them hand work to the main thread. Resume starts the
 * body through TOSThread, ThreadProc runs Execute and announces the end, and WaitFor and
 * WaitForEnd block on that announcement. Synchronize queues a request and sleeps until the main
 * thread, in CheckSynchronize or in a WaitFor of its own, has run it. Each thread object has its
 * own mutex and condition variable, while the queue has one pair for all threads; where both
 * mutexes are needed, the queue's is taken first.
 */
#include "platform/Thread.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <system_error>

namespace portico {

std::function<void()> WakeMainThread;

namespace {

bool OnMainThread() { return GetCurrentThreadId() == MainThreadID(); }

// The work other threads hand to the main thread. A request lives on the
// stack of the thread that waits for it.
class TSyncQueue {
public:
  void Run(const TThreadMethod& AMethod) {
    TRequest LRequest{AMethod, nullptr, false};
    {
      std::lock_guard<std::mutex> LLock(FMutex);
      FQueue.push_back(&LRequest);
      FChanged.notify_all();
    }
    // Called with FMutex free, so a hook that reaches the queue itself cannot deadlock on it.
    if (WakeMainThread) WakeMainThread();
    std::unique_lock<std::mutex> LLock(FMutex);
    FChanged.wait(LLock, [&] { return LRequest.Done; });
    if (LRequest.Error) std::rethrow_exception(LRequest.Error);
  }

  // On the main thread: waits until work is queued or AStop holds (ATimeout
  // < 0: without a limit), then runs what is queued. True when anything ran.
  bool Pump(const std::function<bool()>& AStop, std::chrono::milliseconds ATimeout) {
    std::unique_lock<std::mutex> LLock(FMutex);
    const auto LReady = [&] { return !FQueue.empty() || AStop(); };
    if (ATimeout.count() < 0)
      FChanged.wait(LLock, LReady);
    else
      FChanged.wait_for(LLock, ATimeout, LReady);
    if (FQueue.empty()) return false;
    std::deque<TRequest*> LWork;
    // Taking the whole batch lets the methods run without the mutex: other threads can queue
    // meanwhile, and what they add waits for the next Pump.
    LWork.swap(FQueue);
    LLock.unlock();
    for (TRequest* LRequest : LWork) {
      try {
        LRequest->Method();
      } catch (...) {
        // Kept for Run to rethrow on the requesting thread; the rest of the batch still runs.
        LRequest->Error = std::current_exception();
      }
      std::lock_guard<std::mutex> LDone(FMutex);
      // Once the mutex is free the requester may return and its request is gone, so nothing
      // touches it after this block.
      LRequest->Done = true;
      FChanged.notify_all();
    }
    return true;
  }

  // Wakes a main thread waiting in Pump to look at its stop condition again.
  void Wake() {
    // The mutex closes the gap between Pump's check of AStop and its sleep; a notification sent in
    // that gap would be lost.
    std::lock_guard<std::mutex> LLock(FMutex);
    FChanged.notify_all();
  }

private:
  struct TRequest {
    // A reference is enough: Run does not return before Done is set.
    const TThreadMethod& Method;
    std::exception_ptr Error;
    bool Done = false;
  };
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<TRequest*> FQueue;
};

// Never destroyed: a thread freeing itself may still pass by while the
// process ends.
TSyncQueue& SyncQueue() {
  static TSyncQueue& LQueue = *new TSyncQueue;
  return LQueue;
}

}  // namespace

void TOSThread::Start(std::function<void()> ABody) {
  auto LBody = std::make_unique<std::function<void()>>(std::move(ABody));
  pthread_attr_t LAttributes;
  pthread_attr_init(&LAttributes);
#ifndef _WIN32
  pthread_attr_setstacksize(&LAttributes, ThreadStackSize);
#endif
  const int LError = pthread_create(
      &FHandle, &LAttributes,
      [](void* ABody) -> void* {
        std::unique_ptr<std::function<void()>> LOwned(static_cast<std::function<void()>*>(ABody));
        (*LOwned)();
        return nullptr;
      },
      LBody.get());
  pthread_attr_destroy(&LAttributes);
  // pthread_create returns its error number instead of setting errno. FStarted is still false and
  // LBody still owns the body, so a failed start leaves nothing to join or free.
  if (LError != 0) throw EThread(u"Thread creation error: " + UTF8ToString(std::generic_category().message(LError)));
  // The new thread already owns the body and may even have freed it; this only drops the pointer.
  LBody.release();
  FStarted = true;
}

void TOSThread::Join() {
  pthread_join(FHandle, nullptr);
  FStarted = false;
}

void TOSThread::Detach() {
  pthread_detach(FHandle);
  FStarted = false;
}

// Counts as suspended in both cases, because Resume returns at once for an object that is not.
TThread::TThread(bool ACreateSuspended) : FCreateSuspended(ACreateSuspended), FSuspended(true) {}

TThread::~TThread() { WaitForEnd(); }

void TThread::AfterConstruction() {
  if (!FCreateSuspended) Resume();
}

void TThread::Resume() {
  std::lock_guard<std::mutex> LLock(FMutex);
  if (!FSuspended) return;
  // FMutex is held across the start, so ThreadProc cannot get past its first lock before
  // FSuspended is cleared. If Start throws, FSuspended stays true and Resume can be tried again.
  if (!FThread.Joinable() && !FFinished)
    FThread.Start([this] {
      // A thread that frees itself belongs to its own thread once its body
      // has returned.
      std::unique_ptr<TThread> LSelf(ThreadProc() ? this : nullptr);
      if (LSelf == nullptr) return;
      // Moved out first, because the callback has to outlive the object. The reset then runs the
      // destructor on this thread, where WaitForEnd detaches the thread instead of joining it.
      const std::function<void()> LFreed = std::move(LSelf->OnFreed);
      LSelf.reset();
      if (LFreed) LFreed();
    });
  FSuspended = false;
  FChanged.notify_all();
}

void TThread::Suspend(TCriticalSection* AHeld) {
  if (FThreadID != GetCurrentThreadId()) throw EThread(u"A thread can only suspend itself");
  std::unique_lock<std::mutex> LLock(FMutex);
  // Once the object is being destroyed the thread is on its way out.
  FSuspended = !FEnding;
  // FMutex is still held, so a Resume by the next owner of AHeld blocks until the wait below gives
  // it up.
  if (AHeld != nullptr) AHeld->Release();
  FChanged.wait(LLock, [this] { return !FSuspended; });
}

bool TThread::GetSuspended() const {
  std::lock_guard<std::mutex> LLock(FMutex);
  return FSuspended;
}

void TThread::WaitFor() {
  if (FThreadID == GetCurrentThreadId()) throw EThread(u"A thread cannot wait for itself");
  std::unique_lock<std::mutex> LLock(FMutex);
  const auto LEnded = [this] { return FFinished || !FThread.Joinable(); };
  if (!OnMainThread()) {
    FChanged.wait(LLock, LEnded);
    return;
  }
  LLock.unlock();
  // Pump evaluates this with the queue's mutex held, so it takes FMutex afresh at each check; that
  // is why LLock is released first.
  const auto LEndedNow = [&] {
    std::lock_guard<std::mutex> LCheck(FMutex);
    return LEnded();
  };
  while (!LEndedNow()) SyncQueue().Pump(LEndedNow, std::chrono::milliseconds(-1));
}

TThreadPriority TThread::GetPriority() const {
  std::lock_guard<std::mutex> LLock(FMutex);
  return FPriority;
}

void TThread::SetPriority(TThreadPriority AValue) {
  std::lock_guard<std::mutex> LLock(FMutex);
  FPriority = AValue;
  if (FThreadID != 0 && !FFinished) SetOSThreadPriority(FThreadID, AValue);
}

std::shared_ptr<Exception> TThread::GetFatalException() const {
  std::lock_guard<std::mutex> LLock(FMutex);
  return FFatalException;
}

void TThread::Synchronize(const TThreadMethod& AMethod) {
  if (OnMainThread())
    AMethod();
  else
    SyncQueue().Run(AMethod);
}

void TThread::WaitForEnd() {
  std::unique_lock<std::mutex> LLock(FMutex);
  if (!FThread.Joinable()) return;
  if (FThread.IsCurrent()) {
    FThread.Detach();
    return;
  }
  // A body asleep in Suspend must wake to see FTerminated, and FEnding keeps a later Suspend from
  // sleeping again.
  FTerminated = true;
  FEnding = true;
  FSuspended = false;
  FChanged.notify_all();
  LLock.unlock();
  WaitFor();
  // FFinished is set shortly before ThreadProc returns; the join covers that remainder.
  FThread.Join();
}

bool TThread::ThreadProc() {
  {
    std::lock_guard<std::mutex> LLock(FMutex);
    FThreadID = GetCurrentThreadId();
    if (FPriority != tpNormal) SetOSThreadPriority(FThreadID, FPriority);
  }
  try {
    Execute();
  } catch (...) {
    std::shared_ptr<Exception> LError = CaptureCurrentException();
    std::lock_guard<std::mutex> LLock(FMutex);
    FFatalException = LError;
  }
  // Read before the end is announced: from then on a waiter may free the
  // object (joining this thread first, so members stay valid until return).
  const bool LFree = FFreeOnTerminate;
  {
    std::lock_guard<std::mutex> LLock(FMutex);
    FFinished = true;
    FChanged.notify_all();
  }
  // A main thread in WaitFor sleeps on the queue's condition variable, not on FChanged. This uses
  // no member and runs with FMutex free, which keeps the lock order.
  SyncQueue().Wake();
  return LFree;
}

bool CheckSynchronize(uint32_t ATimeout) {
  if (!OnMainThread()) throw EThread(u"CheckSynchronize called from a thread other than the main thread");
  // The stop condition never holds, so Pump ends on work or on the timeout; 0 only polls.
  return SyncQueue().Pump([] { return false; }, std::chrono::milliseconds(ATimeout));
}

TList& TThreadList::LockList() {
  // Stays held until UnlockList, and the returned reference is protected only that long.
  FLock.Acquire();
  return FList;
}

void TThreadList::UnlockList() { FLock.Release(); }

void TThreadList::Add(TObject* AItem) {
  std::lock_guard<TCriticalSection> LLock(FLock);
  if (std::find(FList.begin(), FList.end(), AItem) == FList.end()) FList.push_back(AItem);
}

void TThreadList::Remove(TObject* AItem) {
  std::lock_guard<TCriticalSection> LLock(FLock);
  auto LPos = std::find(FList.begin(), FList.end(), AItem);
  if (LPos != FList.end()) FList.erase(LPos);
}

void TThreadList::Clear() {
  std::lock_guard<TCriticalSection> LLock(FLock);
  // Drops the pointers; the objects themselves are not deleted.
  FList.clear();
}

}  // namespace portico
