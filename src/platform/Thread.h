// Threads, running work on the main thread, and the lock-guarded list.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <pthread.h>

#include "platform/Classes.h"
#include "platform/Exception.h"
#include "platform/OS.h"
#include "platform/SyncObjs.h"

namespace portico {

PORTICO_DECLARE_EXCEPTION(EThread, Exception)

using TThreadMethod = std::function<void()>;

// The stack of every thread a TThread starts, on Linux. The system's default
// (8 MiB) is more than the engine needs and makes starting and ending a
// thread per connection cost more than answering a small request: the C
// library keeps only 40 MiB of ended threads' stacks for reuse, so most new
// threads map, guard and later unmap a fresh stack. Windows threads only
// reserve their stacks and keep the executable's default.
inline constexpr size_t ThreadStackSize = 1024 * 1024;

// An operating-system thread with the engine's stack size (std::thread
// cannot be given one). Like std::thread it must be joined or detached
// before it is destroyed.
class TOSThread {
public:
  TOSThread() = default;
  TOSThread(const TOSThread&) = delete;
  TOSThread& operator=(const TOSThread&) = delete;

  // Runs ABody on a new thread; raises EThread when the system refuses one.
  void Start(std::function<void()> ABody);
  bool Joinable() const { return FStarted; }
  // Whether the calling thread is this one.
  bool IsCurrent() const { return FStarted && pthread_equal(FHandle, pthread_self()); }
  void Join();
  void Detach();

private:
  pthread_t FHandle{};
  bool FStarted = false;
};

// A thread object whose body is Execute. The operating-system thread (a
// TOSThread) is created by the first Resume, so a thread created suspended
// has none yet, and one created running must be built with Create<T>: its
// body starts in AfterConstruction, once the most derived class exists.
//
// Destroying the object terminates the thread and waits for it. ~TThread
// runs after the derived destructors, so a class whose Execute uses its own
// members calls WaitForEnd first in its destructor.
class TThread : public TObject {
public:
  explicit TThread(bool ACreateSuspended);
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  ~TThread() override;

  void AfterConstruction() override;

  // Starts a thread never started, or wakes one that suspended itself;
  // nothing else.
  void Resume();
  // The calling thread, which must be this one, sleeps until Resume. When
  // AHeld is given (a lock the caller holds once), it is released only once
  // the thread counts as suspended: whoever takes that lock next and resumes
  // the thread cannot miss it.
  void Suspend(TCriticalSection* AHeld = nullptr);
  bool GetSuspended() const;

  // Only sets the flag; the body reads it (Terminated) and ends itself.
  void Terminate() { FTerminated = true; }
  bool GetTerminated() const { return FTerminated; }
  // Blocks until the body has returned; at once for a thread never started.
  // On the main thread it runs what other threads Synchronize meanwhile, so
  // that a thread synchronizing on its way out cannot deadlock its waiter.
  void WaitFor();

  // The object deletes itself, on its own thread, when its body returns.
  // It may be set while the body runs (by the thread itself, too).
  bool GetFreeOnTerminate() const { return FFreeOnTerminate; }
  void SetFreeOnTerminate(bool AValue) { FFreeOnTerminate = AValue; }

  // For a thread that frees itself: called on the thread once the object is
  // gone, as the last thing the thread does, so that whoever waits for the
  // thread's work to end knows that everything it owned is freed too. Set
  // it on the thread itself, like FreeOnTerminate.
  std::function<void()> OnFreed;

  // 0 until the thread has started.
  TThreadID GetThreadID() const { return FThreadID; }
  TThreadPriority GetPriority() const;
  // Applied now when the thread runs, else when it starts.
  void SetPriority(TThreadPriority AValue);

  // What escaped Execute, if anything.
  std::shared_ptr<Exception> GetFatalException() const;

  // Runs AMethod on the main thread and returns when it has run; on the main
  // thread it runs at once. An exception it raises is raised here too.
  static void Synchronize(const TThreadMethod& AMethod);

protected:
  virtual void Execute() = 0;
  bool Terminated() const { return FTerminated; }
  // Terminates the thread, wakes it if it suspended itself, and waits for
  // its body to return; on the thread itself (a thread freeing itself) it
  // lets the thread go instead. Safe to call more than once.
  void WaitForEnd();

private:
  // Runs the body; true when the object is to free itself.
  bool ThreadProc();
  void StartLocked();

  const bool FCreateSuspended;
  mutable std::mutex FMutex;  // guards what follows, down to FThread
  std::condition_variable FChanged;
  bool FSuspended;
  bool FFinished = false;
  bool FEnding = false;  // WaitForEnd has begun: Suspend no longer sleeps
  TThreadPriority FPriority = tpNormal;
  std::shared_ptr<Exception> FFatalException;
  TOSThread FThread;

  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFreeOnTerminate{false};
  std::atomic<TThreadID> FThreadID{0};
};

// Runs what other threads have passed to Synchronize, on the main thread,
// waiting up to ATimeout milliseconds for the first one. True when anything
// ran. The program's window calls it from its message loop; elsewhere raises
// EThread.
bool CheckSynchronize(uint32_t ATimeout = 0);
// Called (on the synchronizing thread) whenever work is queued for the main
// thread, so that a window can wake its message loop. Set it before threads
// start.
extern std::function<void()> WakeMainThread;

// The list of references a lock-guarded list hands out for iteration.
using TList = std::vector<TObject*>;

// A list of references behind one lock. Iterate between LockList and
// UnlockList; every other operation takes the lock itself.
class TThreadList {
public:
  TThreadList() = default;
  TThreadList(const TThreadList&) = delete;
  TThreadList& operator=(const TThreadList&) = delete;
  virtual ~TThreadList() = default;

  TList& LockList();
  void UnlockList();
  // An item already in the list is not added again.
  void Add(TObject* AItem);
  // The first occurrence, if any.
  void Remove(TObject* AItem);
  void Clear();

private:
  TCriticalSection FLock;
  TList FList;
};

// LockList for as long as the guard lives; the list through * and ->.
class TThreadListGuard {
public:
  explicit TThreadListGuard(TThreadList& AList) : FList(AList), FItems(AList.LockList()) {}
  ~TThreadListGuard() { FList.UnlockList(); }
  TThreadListGuard(const TThreadListGuard&) = delete;
  TThreadListGuard& operator=(const TThreadListGuard&) = delete;
  TList& operator*() { return FItems; }
  TList* operator->() { return &FItems; }

private:
  TThreadList& FList;
  TList& FItems;
};

}  // namespace portico
