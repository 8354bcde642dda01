#include "tcpserver/IdSchedulerOfThreadDefault.h"

#include <memory>

#include "tcpserver/IdThread.h"
#include "util/IdGlobal.h"

namespace portico {

TIdSchedulerOfThreadDefault::~TIdSchedulerOfThreadDefault() {
  // Here, while releasing a yarn still ends its thread.
  TerminateAllYarns();
}

TIdYarn* TIdSchedulerOfThreadDefault::AcquireYarn() {
  std::unique_ptr<TIdThreadWithTask> LThread = NewThread();
  TIdYarnOfThread* const LYarn = NewYarn(LThread.get());
  // Until it runs, the thread goes with its yarn: ReleaseYarn frees it.
  LThread.release();
  FActiveYarns.Add(LYarn);
  return LYarn;
}

void TIdSchedulerOfThreadDefault::ReleaseYarn(TIdYarn* AYarn) {
  auto* const LYarn = static_cast<TIdYarnOfThread*>(AYarn);
  TIdThreadWithTask* LThread;
  bool LOwnThread;
  {
    // Under the list's lock: TerminateYarn looks at the thread under it too.
    TThreadListGuard LList(FActiveYarns);
    LThread = LYarn->GetThread();
    LYarn->SetThread(nullptr);
    LOwnThread = LThread != nullptr && IsCurrentThread(LThread);
    // Counted as ending before the yarn leaves the list, so that nobody
    // finds both empty while the thread is still on its way out.
    if (LOwnThread) CountEndingThread();
    TIdSchedulerOfThread::ReleaseYarn(AYarn);
  }
  if (LThread == nullptr) return;
  if (LOwnThread) {
    LetThreadEnd(LThread);
  } else {
    const std::unique_ptr<TIdThreadWithTask> LNeverRan(LThread);
    LThread->Terminate();
    LThread->Start();
    LThread->WaitFor();
  }
}

void TIdSchedulerOfThreadDefault::CountEndingThread() {
  std::lock_guard<std::mutex> LLock(FEndingLock);
  ++FEndingThreads;
}

void TIdSchedulerOfThreadDefault::LetThreadEnd(TIdThreadWithTask* AThread) {
  AThread->Terminate();
  AThread->OnFreed = [this] {
    // Notified under the lock: the waiter may free the scheduler as soon
    // as it can take it.
    std::lock_guard<std::mutex> LLock(FEndingLock);
    --FEndingThreads;
    FEnded.notify_all();
  };
  AThread->SetFreeOnTerminate(true);
}

void TIdSchedulerOfThreadDefault::TerminateAllYarns() {
  TIdSchedulerOfThread::TerminateAllYarns();
  std::unique_lock<std::mutex> LLock(FEndingLock);
  FEnded.wait(LLock, [this] { return FEndingThreads == 0; });
}

}  // namespace portico
