#include "tcpserver/IdScheduler.h"

#include <chrono>

#include "platform/Thread.h"
#include "tcpserver/IdYarn.h"

namespace portico {

void TIdScheduler::ReleaseYarn(TIdYarn* AYarn) {
  FActiveYarns.Remove(AYarn);
  {
    std::lock_guard<std::mutex> LLock(FReleasedLock);
    ++FReleases;
  }
  FReleased.notify_all();
}

void TIdScheduler::TerminateAllYarns() {
  while (true) {
    uint64_t LSeen;
    {
      std::lock_guard<std::mutex> LLock(FReleasedLock);
      LSeen = FReleases;
    }
    {
      TThreadListGuard LList(FActiveYarns);
      if (LList->empty()) return;
      // A yarn terminated here may be released, and leave the list, at once.
      const TList LYarns = *LList;
      for (auto LYarn = LYarns.rbegin(); LYarn != LYarns.rend(); ++LYarn) TerminateYarn(static_cast<TIdYarn*>(*LYarn));
    }
    // Until the next round, each release is a chance to be done early.
    const auto LNextRound = std::chrono::steady_clock::now() + std::chrono::milliseconds(TerminateRetryInterval);
    std::unique_lock<std::mutex> LLock(FReleasedLock);
    while (FReleased.wait_until(LLock, LNextRound, [&] { return FReleases != LSeen; })) {
      LSeen = FReleases;
      LLock.unlock();
      if (FActiveYarns.IsEmpty()) return;
      LLock.lock();
    }
  }
}

}  // namespace portico
