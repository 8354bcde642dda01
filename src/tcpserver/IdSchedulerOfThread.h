// Schedulers whose yarns are threads.
#pragma once

#include <functional>
#include <memory>

#include "platform/OS.h"
#include "platform/String.h"
#include "tcpserver/IdScheduler.h"
#include "tcpserver/IdYarn.h"

namespace portico {

class TIdThreadWithTask;

// Makes the thread of a yarn (the scheduler's thread class): created
// suspended, looping, with ATask (may be null) and the name AName.
using TIdThreadWithTaskClass =
    std::function<std::unique_ptr<TIdThreadWithTask>(std::unique_ptr<TIdTask> ATask, const String& AName)>;

// A yarn is one thread. The thread owns its yarn; freeing the yarn releases
// it from its scheduler, which frees a thread that never ran.
class TIdYarnOfThread : public TIdYarn {
public:
  TIdYarnOfThread(TIdScheduler* AScheduler, TIdThreadWithTask* AThread);
  ~TIdYarnOfThread() override;

  TIdScheduler* GetScheduler() const { return FScheduler; }
  TIdThreadWithTask* GetThread() const { return FThread; }
  // The yarn lets go of its thread (the scheduler's business).
  void SetThread(TIdThreadWithTask* AValue) { FThread = AValue; }

private:
  TIdScheduler* FScheduler;
  TIdThreadWithTask* FThread;
};

class TIdSchedulerOfThread : public TIdScheduler {
public:
  using TIdScheduler::TIdScheduler;
  ~TIdSchedulerOfThread() override;

  // A suspended thread named after the scheduler ("<name> User"), with no
  // task. Raises EIdSchedulerMaxThreadsExceeded when MaxThreads + 1 yarns
  // are active already.
  virtual std::unique_ptr<TIdThreadWithTask> NewThread();
  // A new yarn, given to AThread, which owns it. Raises without a thread.
  TIdYarnOfThread* NewYarn(TIdThreadWithTask* AThread);
  // The task replaces (and frees) the thread's previous one; the thread
  // starts.
  void StartYarn(TIdYarn* AYarn, std::unique_ptr<TIdTask> ATask) override;
  // A running thread is stopped (it releases its yarn as it ends); a yarn
  // whose thread never ran is freed at once.
  void TerminateYarn(TIdYarn* AYarn) override;

  // 0: no limit.
  int32_t MaxThreads = 0;
  TThreadPriority ThreadPriority = tpNormal;
  TIdThreadWithTaskClass ThreadClass;

protected:
  void InitComponent() override;
  // Raises EIdSchedulerMaxThreadsExceeded when MaxThreads + 1 yarns are
  // active already.
  void CheckThreadLimit();
};

}  // namespace portico
