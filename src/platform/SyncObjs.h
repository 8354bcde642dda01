// Locks.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace portico {

// A lock that the thread holding it may take again; each Acquire needs its
// Release.
class TCriticalSection {
public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;
  virtual ~TCriticalSection() = default;

  void Acquire() { FMutex.lock(); }
  void Release() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }
  void Enter() { Acquire(); }
  void Leave() { Release(); }

  // For std::lock_guard / std::unique_lock.
  void lock() { Acquire(); }
  void unlock() { Release(); }

private:
  std::recursive_mutex FMutex;
};

// Readers share the lock; a writer is alone. The thread holding it for
// writing may take it again for writing or reading (each take needs its
// release). A reader may not ask to write while it still reads: that waits
// for itself.
class TMultiReadExclusiveWriteSynchronizer {
public:
  TMultiReadExclusiveWriteSynchronizer() = default;
  TMultiReadExclusiveWriteSynchronizer(const TMultiReadExclusiveWriteSynchronizer&) = delete;
  TMultiReadExclusiveWriteSynchronizer& operator=(const TMultiReadExclusiveWriteSynchronizer&) = delete;

  void BeginRead();
  void EndRead();
  void BeginWrite();
  void EndWrite();

private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  int FReaders = 0;
  std::thread::id FWriter;
  int FWriterDepth = 0;  // writes and reads taken by the writer
};

}  // namespace portico
