// Contexts and the thread-per-connection scheduler: the life of a task on a
// yarn, the thread limit, and terminating every yarn.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "../common/EventLog.h"
#include "io/IdTCPConnection.h"
#include "tcpserver/IdContext.h"
#include "tcpserver/IdResourceStringsTCPServer.h"
#include "tcpserver/IdSchedulerOfThreadDefault.h"
#include "tcpserver/IdThread.h"
#include "tcpserver/IdThreadSafe.h"

using namespace portico;
using namespace std::chrono_literals;
using TEvents = TEventLog::TEvents;

namespace {

// Reports its own destruction.
class TReporter : public TObject {
public:
  // Both arguments are kept by reference or pointer, so the log and the name must outlive the
  // reporter.
  TReporter(TEventLog& ALog, const char* AName) : FLog(ALog), FName(AName) {}
  ~TReporter() override { FLog.Add(FName); }

private:
  TEventLog& FLog;
  const char* FName;
};

// Shows when a context lets go of its connection, which cannot be seen from outside otherwise.
class TReportingConnection : public TIdTCPConnection {
public:
  using TIdTCPConnection::TIdTCPConnection;
  ~TReportingConnection() override {
    if (Log != nullptr) Log->Add("connection freed");
  }
  // Set after construction, since the inherited constructors know nothing of it; while it is null
  // the destructor reports nothing.
  TEventLog* Log = nullptr;
};

struct TSchedulerTest : ::testing::Test {
  void SetUp() override { FThreads = GThreadCount.GetValue(); }
  void TearDown() override {
    // The scheduler has to go first, as its threads must have ended before they are counted
    // against the number noted in SetUp.
    Scheduler.reset();
    EXPECT_EQ(GThreadCount.GetValue(), FThreads);
  }
  std::unique_ptr<TIdSchedulerOfThreadDefault> Scheduler{Create<TIdSchedulerOfThreadDefault>(nullptr)};
  int32_t FThreads = 0;
};

TEST_F(TSchedulerTest, AContextRunsConnectOneIterationAndDisconnectThenGoesWithItsConnectionAndData) {
  TEventLog LLog;
  TIdThreadSafeObjectList LContexts;
  std::unique_ptr<TReportingConnection> LConnection = CreateUnique<TReportingConnection>(nullptr);
  LConnection->Log = &LLog;
  TIdYarn* const LYarn = Scheduler->AcquireYarn();
  // The context is given the list it enters itself in, and OnBeforeRun checks that it is already
  // there by then.
  auto LContext = std::make_unique<TIdContext>(std::move(LConnection), LYarn, &LContexts);
  LContext->Data = std::make_unique<TReporter>(LLog, "data freed");
  LContext->OnBeforeRun = [&](TIdContext* AContext) {
    TThreadListGuard LListed(LContexts);
    LLog.Add(std::find(LListed->begin(), LListed->end(), AContext) != LListed->end() ? "connect (listed)" : "connect");
  };
  LContext->OnRun = [&](TIdContext*) {
    LLog.Add("run");
    // False ends the loop after this one iteration; true would ask for another.
    return false;
  };
  LContext->OnAfterRun = [&](TIdContext*) { LLog.Add("disconnect"); };
  Scheduler->StartYarn(LYarn, std::move(LContext));
  ASSERT_TRUE(LLog.WaitFor("data freed"));
  // "data freed" is the last event, but the thread may still be finishing. Waiting for its end
  // keeps the checks below from racing with it, and the callbacks from outliving the locals they
  // refer to.
  Scheduler->TerminateAllYarns();
  EXPECT_EQ(LLog.Events(), (TEvents{"connect (listed)", "run", "disconnect", "connection freed", "data freed"}));
  EXPECT_TRUE(LContexts.IsEmpty());
  EXPECT_TRUE(Scheduler->GetActiveYarns().IsEmpty());
}

TEST_F(TSchedulerTest, AnExceptionEndsTheContextThroughDisconnectAndReachesItsExceptionEvent) {
  TEventLog LLog;
  TIdYarn* const LYarn = Scheduler->AcquireYarn();
  auto LContext = std::make_unique<TIdContext>(CreateUnique<TIdTCPConnection>(nullptr), LYarn);
  // The body only throws, so the bool has to be written out; it would otherwise be deduced as
  // void.
  LContext->OnRun = [](TIdContext*) -> bool { throw EIdException(u"boom"); };
  LContext->OnAfterRun = [&](TIdContext*) { LLog.Add("disconnect"); };
  LContext->OnException = [&](TIdContext*, const Exception& E) { LLog.Add(StringToUTF8(E.Message)); };
  Scheduler->StartYarn(LYarn, std::move(LContext));
  ASSERT_TRUE(LLog.WaitFor("boom"));
  Scheduler->TerminateAllYarns();
  // The disconnect step comes first even after a failure, and only then is the exception reported.
  EXPECT_EQ(LLog.Events(), (TEvents{"disconnect", "boom"}));
}

// A stop that reaches a thread between its start and its first step: the
// thread never runs its task, yet lets its yarn go and frees the task.
TEST_F(TSchedulerTest, AThreadTerminatedBeforeItRunsStillReleasesItsYarnAndFreesItsTask) {
  TEventLog LLog;
  // The cast gives access to the thread behind the yarn, which the test must stop by hand.
  auto* const LYarn = static_cast<TIdYarnOfThread*>(Scheduler->AcquireYarn());
  std::unique_ptr<TReportingConnection> LConnection = CreateUnique<TReportingConnection>(nullptr);
  LConnection->Log = &LLog;
  auto LContext = std::make_unique<TIdContext>(std::move(LConnection), LYarn);
  LContext->OnRun = [&](TIdContext*) {
    LLog.Add("run");
    return false;
  };
  // The thread is still suspended here, so the stop is certain to be in place before StartYarn
  // lets it go.
  LYarn->GetThread()->Terminate();
  Scheduler->StartYarn(LYarn, std::move(LContext));
  ASSERT_TRUE(LLog.WaitFor("connection freed"));
  Scheduler->TerminateAllYarns();
  EXPECT_TRUE(Scheduler->GetActiveYarns().IsEmpty());
  EXPECT_EQ(LLog.Count("run"), 0u);
}

TEST_F(TSchedulerTest, MaxThreadsAllowsOneYarnBeyondTheLimitThenRefuses) {
  Scheduler->Name = u"Pool";
  Scheduler->MaxThreads = 2;
  // With a limit of 2 the third yarn is the one allowed beyond it, and the fourth must be refused.
  for (int i = 0; i < 3; ++i) ASSERT_NE(Scheduler->AcquireYarn(), nullptr);
  try {
    Scheduler->AcquireYarn();
    FAIL() << "a fourth yarn was handed out";
  } catch (const EIdSchedulerMaxThreadsExceeded& E) {
    EXPECT_EQ(E.Message, String(RSchedMaxThreadEx));
  }
  // The spare yarns' threads never ran: terminating frees them at once.
  Scheduler->TerminateAllYarns();
  EXPECT_TRUE(Scheduler->GetActiveYarns().IsEmpty());
  // Terminating gives the places back, so a yarn can be had again.
  EXPECT_NE(Scheduler->AcquireYarn(), nullptr);
}

TEST_F(TSchedulerTest, ThreadsAreNamedAfterTheSchedulerAndAYarnNeedsAThread) {
  Scheduler->Name = u"Pool";
  // No yarn has taken this thread over, so the test owns it and frees it unstarted.
  std::unique_ptr<TIdThreadWithTask> LThread(Scheduler->NewThread());
  EXPECT_EQ(LThread->GetName(), u"Pool User");
  EXPECT_TRUE(LThread->GetSuspended());
  EXPECT_THROW(Scheduler->NewYarn(nullptr), EIdException);
}

TEST_F(TSchedulerTest, TerminateAllYarnsWaitsForARunningThreadAndReturnsAtOnceWithoutOne) {
  const auto LStart = std::chrono::steady_clock::now();
  Scheduler->TerminateAllYarns();
  // With no yarns there is nothing to wait for, so even a short pause between checks would show up
  // against this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - LStart, 400ms);

  TEventLog LLog;
  std::atomic<bool> LRelease{false};
  TIdYarn* const LYarn = Scheduler->AcquireYarn();
  auto LContext = std::make_unique<TIdContext>(CreateUnique<TIdTCPConnection>(nullptr), LYarn);
  // Busy in "application code" for a while, then done.
  LContext->OnRun = [&](TIdContext*) {
    LLog.Add("running");
    while (!LRelease) std::this_thread::sleep_for(1ms);
    // The task asks for another iteration, so it is the termination that ends the context, not the
    // task.
    return true;
  };
  LContext->OnAfterRun = [&](TIdContext*) { LLog.Add("ended"); };
  Scheduler->StartYarn(LYarn, std::move(LContext));
  ASSERT_TRUE(LLog.WaitFor("running"));
  // The call blocks until the thread has ended, so it needs a thread of its own while the test
  // watches it.
  auto LTerminated = std::async(std::launch::async, [&] { Scheduler->TerminateAllYarns(); });
  // Still waiting after 50 ms shows that a busy task is not abandoned.
  EXPECT_EQ(LTerminated.wait_for(50ms), std::future_status::timeout);
  LRelease = true;
  ASSERT_EQ(LTerminated.wait_for(10s), std::future_status::ready);
  // Termination has returned, so the disconnect step must already have run, and just once.
  EXPECT_EQ(LLog.Count("ended"), 1u);
  EXPECT_TRUE(Scheduler->GetActiveYarns().IsEmpty());
}

}  // namespace
