// Schedulers hand out yarns (the handle of whatever runs one task) and start
// tasks on them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "tcpserver/IdTask.h"
#include "tcpserver/IdThreadSafe.h"
#include "util/IdBaseComponent.h"
#include "util/IdException.h"

namespace portico {

class TIdYarn;

PORTICO_DECLARE_EXCEPTION(EIdSchedulerException, EIdException)
PORTICO_DECLARE_EXCEPTION(EIdSchedulerMaxThreadsExceeded, EIdSchedulerException)

// A yarn handed out by AcquireYarn is the caller's to give back: to
// StartYarn with its task, or to TerminateYarn (TIdYarnLease does that on
// every path that does not start it).
class TIdScheduler : public TIdBaseComponent {
public:
  using TIdBaseComponent::TIdBaseComponent;

  virtual TIdYarn* AcquireYarn() = 0;
  // Called by the server when it starts.
  virtual void Init() {}
  // The yarn leaves the active list.
  virtual void ReleaseYarn(TIdYarn* AYarn);
  virtual void StartYarn(TIdYarn* AYarn, std::unique_ptr<TIdTask> ATask) = 0;
  virtual void TerminateYarn(TIdYarn* AYarn) = 0;
  // Terminates every active yarn, last first, and returns once all of them
  // have been released, trying again every 500 ms for those that are slow
  // to go. No time limit: a yarn busy in application code holds it up.
  virtual void TerminateAllYarns();

  // Every yarn handed out and not yet released.
  TIdThreadSafeObjectList& GetActiveYarns() { return FActiveYarns; }

  static constexpr int32_t TerminateRetryInterval = 500;

protected:
  TIdThreadSafeObjectList FActiveYarns;

private:
  // Wakes TerminateAllYarns when a yarn is released. Taken after the active
  // list's lock, never before it.
  std::mutex FReleasedLock;
  std::condition_variable FReleased;
  uint64_t FReleases = 0;
};

// A yarn from AcquireYarn, given back to its scheduler's TerminateYarn unless
// it is released into StartYarn.
class TIdYarnLease {
public:
  explicit TIdYarnLease(TIdScheduler* AScheduler) : FScheduler(AScheduler), FYarn(AScheduler->AcquireYarn()) {}
  TIdYarnLease(const TIdYarnLease&) = delete;
  TIdYarnLease& operator=(const TIdYarnLease&) = delete;
  ~TIdYarnLease() {
    if (FYarn != nullptr) FScheduler->TerminateYarn(FYarn);
  }

  TIdYarn* Get() const { return FYarn; }
  // Runs ATask on the yarn; from here on the yarn is its thread's. Should
  // the start fail, the yarn (holding the task by then) is still given back.
  void Start(std::unique_ptr<TIdTask> ATask) {
    FScheduler->StartYarn(FYarn, std::move(ATask));
    FYarn = nullptr;
  }

private:
  TIdScheduler* const FScheduler;
  TIdYarn* FYarn;
};

}  // namespace portico
