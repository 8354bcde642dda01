// Locks.
#pragma once

#include <mutex>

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
