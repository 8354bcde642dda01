// The scheduler that keeps threads between tasks: reuse, the bound on
// waiting threads, their end after the idle time, and terminating with
// threads waiting, working, or just handed a task.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "../common/EventLog.h"
#include "io/IdTCPConnection.h"
#include "platform/OS.h"
#include "tcpserver/IdContext.h"
#include "tcpserver/IdSchedulerOfThreadPool.h"
#include "tcpserver/IdThread.h"

using namespace portico;
using namespace std::chrono_literals;

namespace {

class TReportingConnection : public TIdTCPConnection {
public:
  using TIdTCPConnection::TIdTCPConnection;
  ~TReportingConnection() override { Log->Add("connection freed"); }
  TEventLog* Log = nullptr;
};

struct TPoolTest : ::testing::Test {
  void SetUp() override { FThreads = GThreadCount.GetValue(); }
  void TearDown() override {
    Pool.reset();
    EXPECT_EQ(GThreadCount.GetValue(), FThreads);
  }

  // Starts a task on a yarn of the pool (AYarn, or one taken now) that
  // reports the thread it ran on and, once AGo is set (at once without one),
  // ends.
  void Run(std::atomic<bool>* AGo = nullptr, bool AThrow = false, TIdYarn* AYarn = nullptr) {
    TIdYarn* const LYarn = AYarn != nullptr ? AYarn : Pool->AcquireYarn();
    std::unique_ptr<TReportingConnection> LConnection = CreateUnique<TReportingConnection>(nullptr);
    LConnection->Log = &Log;
    auto LContext = std::make_unique<TIdContext>(std::move(LConnection), LYarn);
    LContext->OnRun = [this, AGo, AThrow](TIdContext*) {
      {
        std::lock_guard<std::mutex> LLock(FLock);
        RanOn.insert(GetCurrentThreadId());
      }
      Log.Add("run");
      while (AGo != nullptr && !*AGo) std::this_thread::sleep_for(1ms);
      if (AThrow) throw EIdException(u"boom");
      return false;
    };
    LContext->OnException = [this](TIdContext*, const Exception&) { Log.Add("exception"); };
    Pool->StartYarn(LYarn, std::move(LContext));
  }

  // True once ACount threads wait in the pool.
  bool Waiting(int32_t ACount) {
    for (int i = 0; i < 1000; ++i) {
      if (Pool->GetWaitingCount() == ACount) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  size_t ThreadsUsed() {
    std::lock_guard<std::mutex> LLock(FLock);
    return RanOn.size();
  }

  std::unique_ptr<TIdSchedulerOfThreadPool> Pool{Create<TIdSchedulerOfThreadPool>(nullptr)};
  TEventLog Log;
  std::mutex FLock;
  std::set<TThreadID> RanOn;
  int32_t FThreads = 0;
};

TEST_F(TPoolTest, OneThreadServesTasksInTurnAndEachTaskEndsWithItsConnection) {
  for (int i = 1; i <= 3; ++i) {
    Run();
    // The connection goes when its task ends, not when the thread next runs.
    ASSERT_TRUE(Log.WaitFor("connection freed", i));
    ASSERT_TRUE(Waiting(1));
  }
  EXPECT_EQ(ThreadsUsed(), 1u);
  EXPECT_EQ(GThreadCount.GetValue(), FThreads + 1);
  EXPECT_TRUE(Pool->GetActiveYarns().IsEmpty());
}

TEST_F(TPoolTest, AtMostPoolSizeThreadsWaitAndTheRestEnd) {
  Pool->PoolSize = 2;
  std::atomic<bool> LGo{false};
  for (int i = 0; i < 4; ++i) Run(&LGo);
  ASSERT_TRUE(Log.WaitFor("run", 4));
  LGo = true;
  ASSERT_TRUE(Log.WaitFor("connection freed", 4));
  ASSERT_TRUE(Waiting(2));
  for (int i = 0; i < 100 && GThreadCount.GetValue() != FThreads + 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(GThreadCount.GetValue(), FThreads + 2);
}

TEST_F(TPoolTest, AWaitingThreadEndsAfterTheIdleTime) {
  Pool->IdleTimeout = 50;
  Run();
  ASSERT_TRUE(Log.WaitFor("connection freed"));
  ASSERT_TRUE(Waiting(0));
  for (int i = 0; i < 100 && GThreadCount.GetValue() != FThreads; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(GThreadCount.GetValue(), FThreads);
  // And a new one serves the next task.
  Run();
  EXPECT_TRUE(Log.WaitFor("connection freed", 2));
}

TEST_F(TPoolTest, AThreadEndedByAnExceptionIsNotKept) {
  Run(nullptr, true);
  ASSERT_TRUE(Log.WaitFor("exception"));
  Run();
  ASSERT_TRUE(Log.WaitFor("connection freed", 2));
  ASSERT_TRUE(Waiting(1));
  EXPECT_EQ(ThreadsUsed(), 2u);
}

TEST_F(TPoolTest, TerminateAllYarnsEndsWaitingAndWorkingThreadsAndInitOpensThePoolAgain) {
  Run();
  ASSERT_TRUE(Waiting(1));
  std::atomic<bool> LGo{false};
  Run(&LGo);
  Run(&LGo);
  ASSERT_TRUE(Log.WaitFor("run", 3));
  std::thread LRelease([&] {
    std::this_thread::sleep_for(50ms);
    LGo = true;
  });
  Pool->TerminateAllYarns();
  LRelease.join();
  EXPECT_EQ(GThreadCount.GetValue(), FThreads);
  EXPECT_EQ(Log.Count("connection freed"), 3u);
  // Closed: a thread that finishes now is not kept.
  Run();
  ASSERT_TRUE(Log.WaitFor("connection freed", 4));
  EXPECT_TRUE(Waiting(0));
  Pool->Init();
  Run();
  ASSERT_TRUE(Log.WaitFor("connection freed", 5));
  EXPECT_TRUE(Waiting(1));
}

// A yarn taken from the pool and given up before its task starts (the
// listener stopping, or a connection refused): the thread ends, whatever
// point between two tasks it had reached.
TEST_F(TPoolTest, AYarnTakenAndTerminatedBeforeItsTaskStartsEndsItsThread) {
  for (int i = 0; i < 50; ++i) {
    Run();
    ASSERT_TRUE(Waiting(1));
    TIdYarn* const LYarn = Pool->AcquireYarn();
    Pool->TerminateYarn(LYarn);
    Pool->TerminateAllYarns();
    EXPECT_EQ(GThreadCount.GetValue(), FThreads);
    Pool->Init();
  }
}

// A thread taken from the pool sleeps on until its task is set, and then
// wakes once to run it: it never suspends in between.
TEST_F(TPoolTest, ATakenThreadSleepsUntilItsTaskIsSetAndThenRunsIt) {
  Run();
  ASSERT_TRUE(Waiting(1));
  TIdYarn* const LYarn = Pool->AcquireYarn();
  TIdThreadWithTask* const LThread = static_cast<TIdYarnOfThread*>(LYarn)->GetThread();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(LThread->GetSuspended());
  EXPECT_EQ(Log.Count("run"), 1u);
  Run(nullptr, false, LYarn);
  ASSERT_TRUE(Log.WaitFor("connection freed", 2));
  EXPECT_EQ(ThreadsUsed(), 1u);
}

// Many tasks from several threads at once; every one runs and ends with its
// connection, on fewer threads than tasks. How many fewer depends on how
// soon a finished thread is back in the pool, which a loaded machine
// delays: reuse as such is shown exactly by the tests above.
TEST_F(TPoolTest, ManyTasksFromSeveralStartersShareAFewThreads) {
  constexpr int kStarters = 4, kTasks = 250;
  std::vector<std::thread> LStarters;
  for (int s = 0; s < kStarters; ++s)
    LStarters.emplace_back([&] {
      for (int i = 0; i < kTasks; ++i) Run();
    });
  for (auto& LStarter : LStarters) LStarter.join();
  ASSERT_TRUE(Log.WaitFor("connection freed", kStarters * kTasks));
  EXPECT_LT(ThreadsUsed(), static_cast<size_t>(kStarters * kTasks));
}

}  // namespace
