#include "tcpserver/IdSchedulerOfThreadPool.h"

#include <algorithm>
#include <chrono>

#include "platform/OS.h"
#include "tcpserver/IdThread.h"
#include "util/IdGlobal.h"

namespace portico {

// Lives on the waiting thread's stack while it is in FWaiting.
struct TIdSchedulerOfThreadPool::TWaitingThread {
  explicit TWaitingThread(TIdThreadWithTask* AThread) : Thread(AThread) {}
  TIdThreadWithTask* const Thread;
  std::condition_variable Wake;
  // Handed out by AcquireYarn; it still sleeps until its task is set (or its
  // end decided), so that handing over a connection wakes it once.
  bool Taken = false;
  bool Released = false;
};

TIdSchedulerOfThreadPool::~TIdSchedulerOfThreadPool() {
  // Here, while the waiting threads can still reach the pool.
  TerminateAllYarns();
}

std::unique_ptr<TIdThreadWithTask> TIdSchedulerOfThreadPool::NewThread() {
  std::unique_ptr<TIdThreadWithTask> LThread = TIdSchedulerOfThreadDefault::NewThread();
  LThread->StopMode = smSuspend;
  LThread->OnStopped = [this](TIdThread* AThread) { WaitForTask(AThread); };
  return LThread;
}

TIdYarn* TIdSchedulerOfThreadPool::AcquireYarn() {
  CheckThreadLimit();
  std::unique_lock<std::mutex> LLock(FPoolLock);
  if (FWaiting.empty()) {
    LLock.unlock();
    return TIdSchedulerOfThreadDefault::AcquireYarn();
  }
  TWaitingThread* const LWaiting = FWaiting.back();
  FWaiting.pop_back();
  --FParked;
  TIdYarnOfThread* const LYarn = NewYarn(LWaiting->Thread);
  LWaiting->Taken = true;
  FHandedOver.push_back(LWaiting);
  LLock.unlock();
  FActiveYarns.Add(LYarn);
  return LYarn;
}

void TIdSchedulerOfThreadPool::Init() {
  TIdSchedulerOfThreadDefault::Init();
  std::lock_guard<std::mutex> LLock(FPoolLock);
  FClosed = false;
}

void TIdSchedulerOfThreadPool::ReleaseYarn(TIdYarn* AYarn) {
  auto* const LYarn = static_cast<TIdYarnOfThread*>(AYarn);
  TIdThreadWithTask* const LThread = LYarn->GetThread();
  const bool LKeep = LThread != nullptr && IsCurrentThread(LThread) && !LThread->GetTerminated() && [this] {
    std::lock_guard<std::mutex> LLock(FPoolLock);
    if (FClosed || FParked >= PoolSize) return false;
    ++FParked;
    return true;
  }();
  if (!LKeep) {
    TIdSchedulerOfThreadDefault::ReleaseYarn(AYarn);
    return;
  }
  {
    TThreadListGuard LList(FActiveYarns);
    LYarn->SetThread(nullptr);
    TIdScheduler::ReleaseYarn(AYarn);
  }
  LThread->SetTask(nullptr);
}

void TIdSchedulerOfThreadPool::StartYarn(TIdYarn* AYarn, std::unique_ptr<TIdTask> ATask) {
  TWaitingThread* const LHandedOver = TakeHandedOver(static_cast<TIdYarnOfThread*>(AYarn)->GetThread());
  TIdSchedulerOfThreadDefault::StartYarn(AYarn, std::move(ATask));
  if (LHandedOver != nullptr) Release(LHandedOver);
}

void TIdSchedulerOfThreadPool::TerminateYarn(TIdYarn* AYarn) {
  TIdThreadWithTask* const LThread = static_cast<TIdYarnOfThread*>(AYarn)->GetThread();
  TWaitingThread* const LHandedOver = TakeHandedOver(LThread);
  if (!LThread->GetSuspended()) LThread->Terminate();
  else LThread->TakeYarn().reset();
  if (LHandedOver != nullptr) Release(LHandedOver);
}

TIdSchedulerOfThreadPool::TWaitingThread* TIdSchedulerOfThreadPool::TakeHandedOver(TIdThreadWithTask* AThread) {
  std::lock_guard<std::mutex> LLock(FPoolLock);
  const auto LFound = std::find_if(FHandedOver.begin(), FHandedOver.end(),
                                   [AThread](const TWaitingThread* AWaiting) { return AWaiting->Thread == AThread; });
  if (LFound == FHandedOver.end()) return nullptr;
  TWaitingThread* const LWaiting = *LFound;
  FHandedOver.erase(LFound);
  return LWaiting;
}

void TIdSchedulerOfThreadPool::Release(TWaitingThread* AWaiting) {
  // Notified under the lock: the record lives on the waiting thread's stack,
  // which may leave as soon as it can take the lock.
  std::lock_guard<std::mutex> LLock(FPoolLock);
  AWaiting->Released = true;
  AWaiting->Wake.notify_one();
}

void TIdSchedulerOfThreadPool::WaitForTask(TIdThread* AThread) {
  auto* const LThread = static_cast<TIdThreadWithTask*>(AThread);
  TWaitingThread LWaiting(LThread);
  std::unique_lock<std::mutex> LLock(FPoolLock);
  if (!FClosed) {
    FWaiting.push_back(&LWaiting);
    LWaiting.Wake.wait_for(LLock, std::chrono::milliseconds(IdleTimeout),
                           [&] { return LWaiting.Taken || FClosed; });
    if (LWaiting.Taken) {
      // Its task is set, or it is terminated, before it wakes: it runs the
      // task, or ends, without suspending first.
      LWaiting.Wake.wait(LLock, [&] { return LWaiting.Released; });
      return;
    }
    FWaiting.erase(std::find(FWaiting.begin(), FWaiting.end(), &LWaiting));
    // The last one waiting, idle all that time: what the busy time took
    // and freed can go back to the system.
    if (FWaiting.empty() && !FClosed) ReleaseFreeMemory();
  }
  // Counted as ending before it stops counting as parked, so that
  // TerminateAllYarns never finds both at nought while it is still here.
  CountEndingThread();
  --FParked;
  FParkedLeft.notify_all();
  LLock.unlock();
  LetThreadEnd(LThread);
}

int32_t TIdSchedulerOfThreadPool::GetWaitingCount() {
  std::lock_guard<std::mutex> LLock(FPoolLock);
  return static_cast<int32_t>(FWaiting.size());
}

void TIdSchedulerOfThreadPool::TerminateAllYarns() {
  {
    std::unique_lock<std::mutex> LLock(FPoolLock);
    FClosed = true;
    for (TWaitingThread* LWaiting : FWaiting) LWaiting->Wake.notify_one();
    FParkedLeft.wait(LLock, [this] { return FParked == 0; });
  }
  TIdSchedulerOfThreadDefault::TerminateAllYarns();
}

}  // namespace portico
