/*
 * Gives each yarn a thread and ties the yarn's lifetime to it. NewYarn makes a yarn owned by its
 * thread, StartYarn hands that thread a task and starts it, and TerminateYarn stops it. A yarn's
 * destructor calls ReleaseYarn, which is what TerminateAllYarns waits for, so the scheduler must
 * outlive its yarns.
 */
#include "tcpserver/IdSchedulerOfThread.h"

#include <memory>

#include "platform/Format.h"
#include "tcpserver/IdResourceStringsTCPServer.h"
#include "tcpserver/IdThread.h"
#include "util/IdGlobal.h"

namespace portico {

TIdYarnOfThread::TIdYarnOfThread(TIdScheduler* AScheduler, TIdThreadWithTask* AThread)
    : FScheduler(AScheduler), FThread(AThread) {}

TIdYarnOfThread::~TIdYarnOfThread() { FScheduler->ReleaseYarn(this); }

void TIdSchedulerOfThread::InitComponent() {
  TIdScheduler::InitComponent();
  ThreadClass = [](std::unique_ptr<TIdTask> ATask, const String& AName) {
    return std::make_unique<TIdThreadWithTask>(std::move(ATask), AName);
  };
}

// Done here because TerminateAllYarns calls TerminateYarn, which is pure virtual in the base class
// and no longer available once this destructor is over.
TIdSchedulerOfThread::~TIdSchedulerOfThread() { TerminateAllYarns(); }

void TIdSchedulerOfThread::CheckThreadLimit() {
  if (MaxThreads != 0 && !FActiveYarns.IsCountLessThan(static_cast<uint32_t>(MaxThreads) + 1))
    throw EIdSchedulerMaxThreadsExceeded(String(RSchedMaxThreadEx));
}

std::unique_ptr<TIdThreadWithTask> TIdSchedulerOfThread::NewThread() {
  CheckThreadLimit();
  std::unique_ptr<TIdThreadWithTask> LThread = ThreadClass(nullptr, Format(RSSchedulerThreadName, {Name}));
  if (ThreadPriority != tpNormal) IdSetThreadPriority(LThread.get(), ThreadPriority);
  return LThread;
}

TIdYarnOfThread* TIdSchedulerOfThread::NewYarn(TIdThreadWithTask* AThread) {
  if (AThread == nullptr) throw EIdException(String(RSThreadSchedulerThreadRequired));
  auto LYarn = std::make_unique<TIdYarnOfThread>(this, AThread);
  TIdYarnOfThread* const LResult = LYarn.get();
  AThread->SetYarn(std::move(LYarn));
  return LResult;
}

void TIdSchedulerOfThread::StartYarn(TIdYarn* AYarn, std::unique_ptr<TIdTask> ATask) {
  TIdThreadWithTask* const LThread = static_cast<TIdYarnOfThread*>(AYarn)->GetThread();
  LThread->SetTask(std::move(ATask));
  LThread->Start();
}

void TIdSchedulerOfThread::TerminateYarn(TIdYarn* AYarn) {
  TIdThreadWithTask* const LThread = static_cast<TIdYarnOfThread*>(AYarn)->GetThread();
  // A thread that has started is only asked to stop; its yarn stays in the active list until it is
  // destroyed.
  if (!LThread->GetSuspended()) LThread->Stop();
  // Never ran: its yarn is freed here, which releases it.
  else LThread->TakeYarn().reset();
}

}  // namespace portico
