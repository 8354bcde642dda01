// A scheduler that keeps threads between connections: a thread whose task
// has ended waits a while for the next one instead of ending, so a new
// connection usually costs no thread start. Threads that wait longer than
// IdleTimeout end; at most PoolSize wait at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "tcpserver/IdSchedulerOfThreadDefault.h"

namespace portico {

class TIdThread;

class TIdSchedulerOfThreadPool : public TIdSchedulerOfThreadDefault {
public:
  using TIdSchedulerOfThreadDefault::TIdSchedulerOfThreadDefault;
  ~TIdSchedulerOfThreadPool() override;

  // The thread that began waiting last, when one waits; a new one otherwise.
  TIdYarn* AcquireYarn() override;
  // Opens the pool again after TerminateAllYarns.
  void Init() override;
  // A thread releasing its own yarn after its task ended (rather than being
  // terminated) frees the task, which ends the connection, and waits for the
  // next one when there is room. Everything else as the default scheduler.
  void ReleaseYarn(TIdYarn* AYarn) override;
  // A thread taken from the pool wakes here, once, with its task set.
  void StartYarn(TIdYarn* AYarn, std::unique_ptr<TIdTask> ATask) override;
  // A thread that is not suspended is terminated: between two tasks it
  // then ends on its own, releasing its yarn.
  void TerminateYarn(TIdYarn* AYarn) override;
  // Closes the pool, ends the waiting threads, then terminates the active
  // yarns as the default scheduler does. The pool stays closed until Init.
  void TerminateAllYarns() override;
  // A thread that stops (rather than ends) when its task is done, and then
  // waits in the pool.
  std::unique_ptr<TIdThreadWithTask> NewThread() override;

  // How many threads wait now.
  int32_t GetWaitingCount();

  // Threads that may wait at once; 0 keeps none.
  int32_t PoolSize = 32;
  // Milliseconds a thread waits for a task before it ends.
  int32_t IdleTimeout = 5000;

private:
  struct TWaitingThread;
  // On a thread between tasks: waits until AcquireYarn takes it and its
  // task is started (or it is terminated), or until the pool closes or the
  // wait times out, which ends it.
  void WaitForTask(TIdThread* AThread);
  // The taken thread's record, out of FHandedOver; none for another thread.
  TWaitingThread* TakeHandedOver(TIdThreadWithTask* AThread);
  // Wakes a taken thread.
  void Release(TWaitingThread* AWaiting);

  // Guards what follows; taken after the active list's (TerminateYarn runs
  // under it), never before.
  std::mutex FPoolLock;
  std::condition_variable FParkedLeft;
  // Waiting, the last to begin at the back.
  std::vector<TWaitingThread*> FWaiting;
  // Taken by AcquireYarn and still asleep until StartYarn or TerminateYarn.
  std::vector<TWaitingThread*> FHandedOver;
  // Threads given a place in the pool and neither taken nor ended yet: the
  // waiting ones and those on their way to wait.
  int32_t FParked = 0;
  bool FClosed = false;
};

}  // namespace portico
