#include "tcpserver/IdSchedulerOfThread.h"

#include <memory>

#include "platform/Format.h"
#include "tcpserver/IdResourceStringsTCPServer.h"
#include "tcpserver/IdThread.h"
#include "util/IdGlobal.h"

namespace portico {

TIdYarnOfThread::TIdYarnOfThread(TIdScheduler* AScheduler, TIdThreadWithTask* AThread)
    : FScheduler(AScheduler), FThread(AThread) {
  FThread->SetYarn(this);
}

TIdYarnOfThread::~TIdYarnOfThread() { FScheduler->ReleaseYarn(this); }

void TIdSchedulerOfThread::InitComponent() {
  TIdScheduler::InitComponent();
  ThreadClass = [](TIdTask* ATask, const String& AName) { return new TIdThreadWithTask(ATask, AName); };
}

TIdSchedulerOfThread::~TIdSchedulerOfThread() { TerminateAllYarns(); }

void TIdSchedulerOfThread::CheckThreadLimit() {
  if (MaxThreads != 0 && !FActiveYarns.IsCountLessThan(static_cast<uint32_t>(MaxThreads) + 1))
    throw EIdSchedulerMaxThreadsExceeded(String(RSchedMaxThreadEx));
}

TIdThreadWithTask* TIdSchedulerOfThread::NewThread() {
  CheckThreadLimit();
  std::unique_ptr<TIdThreadWithTask> LThread(ThreadClass(nullptr, Format(RSSchedulerThreadName, {Name})));
  if (ThreadPriority != tpNormal) IdSetThreadPriority(LThread.get(), ThreadPriority);
  return LThread.release();
}

TIdYarnOfThread* TIdSchedulerOfThread::NewYarn(TIdThreadWithTask* AThread) {
  if (AThread == nullptr) throw EIdException(String(RSThreadSchedulerThreadRequired));
  return new TIdYarnOfThread(this, AThread);
}

void TIdSchedulerOfThread::StartYarn(TIdYarn* AYarn, TIdTask* ATask) {
  TIdThreadWithTask* const LThread = static_cast<TIdYarnOfThread*>(AYarn)->GetThread();
  LThread->SetTask(ATask);
  LThread->Start();
}

void TIdSchedulerOfThread::TerminateYarn(TIdYarn* AYarn) {
  auto* const LYarn = static_cast<TIdYarnOfThread*>(AYarn);
  if (LYarn->GetThread() != nullptr && !LYarn->GetThread()->GetSuspended()) LYarn->GetThread()->Stop();
  else delete LYarn;
}

}  // namespace portico
