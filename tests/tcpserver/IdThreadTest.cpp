// The server's thread: the order of its hooks, stopping and restarting,
// ending on an exception, what it frees, and the thread that runs a task.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "../common/EventLog.h"
#include "tcpserver/IdTask.h"
#include "tcpserver/IdThread.h"
#include "tcpserver/IdYarn.h"
#include "util/IdGlobal.h"

#ifndef _WIN32
#include <pthread.h>
#endif

using namespace portico;
using namespace std::chrono_literals;
using TEvents = TEventLog::TEvents;

namespace {

// Reports every hook; Run does what the test says.
class TRecordingThread : public TIdThread {
public:
  using TRunBody = std::function<void(TRecordingThread&)>;
  // The base gets true as its first argument, which creates the thread stopped. Nothing runs until
  // a test calls Start, so Data, the yarn and the handlers can be set before that.
  TRecordingThread(TEventLog& ALog, TRunBody ARun, bool ALoop = true, const String& AName = u"")
      : TIdThread(true, ALoop, AName), FLog(ALog), FRun(std::move(ARun)) {}
  // The hooks are virtual and use FLog and FRun, so the thread's body has to be over before this
  // part of the object is destroyed. Waiting in the base destructor would be too late.
  ~TRecordingThread() override { WaitForEnd(); }

  // While this is false the base class decides, and its answer ends the thread. Set it before
  // Start, since the running thread reads it.
  bool HandleRunExceptions = false;

protected:
  void BeforeExecute() override { FLog.Add("BeforeExecute"); }
  void AfterExecute() override { FLog.Add("AfterExecute"); }
  void BeforeRun() override { FLog.Add("BeforeRun"); }
  void AfterRun() override { FLog.Add("AfterRun"); }
  // The event is logged before the base call, which has to stay because the base does the actual
  // cleanup.
  void Cleanup() override {
    FLog.Add("Cleanup");
    TIdThread::Cleanup();
  }
  void DoStopped() override {
    FLog.Add("Stopped");
    TIdThread::DoStopped();
  }
  // The base call comes last, so "DoException" is logged ahead of whatever the OnException handler
  // adds.
  void DoException(const Exception& AException) override {
    FLog.Add("DoException " + StringToUTF8(AException.ClassName()) + ": " + StringToUTF8(AException.Message));
    TIdThread::DoException(AException);
  }
  bool HandleRunException(const Exception& AException) override {
    FLog.Add("HandleRunException");
    return HandleRunExceptions || TIdThread::HandleRunException(AException);
  }
  void Run() override {
    FLog.Add("Run");
    FRun(*this);
  }

private:
  TEventLog& FLog;
  TRunBody FRun;
};

// Runs n times, then stops.
TRecordingThread::TRunBody StopOnRun(int n) {
  // The counter lives inside the lambda, hence mutable, and each thread gets its own copy. It is
  // not reset between runs: with n = 3, runs 1 and 2 return without stopping and run 3 calls Stop.
  return [n, LRuns = 0](TRecordingThread& T) mutable {
    if (++LRuns == n) T.Stop();
  };
}

// Reports its own destruction.
class TWatched : public TObject {
public:
  TWatched(TEventLog& ALog, std::string AName) : FLog(ALog), FName(std::move(AName)) {}
  // The name is still valid here, since members are destroyed after the destructor body. The log
  // must outlive the object.
  ~TWatched() override { FLog.Add(FName + " freed"); }

private:
  TEventLog& FLog;
  std::string FName;
};

class TWatchedYarn : public TIdYarn {
public:
  explicit TWatchedYarn(TEventLog& ALog) : FLog(ALog) {}
  ~TWatchedYarn() override { FLog.Add("yarn freed"); }

private:
  TEventLog& FLog;
};

// HandleRunException is asked first. When it declines, AfterRun, Cleanup and AfterExecute still
// run, and only then is the exception reported. A std::exception that is not of the library's own
// kind arrives as a plain Exception carrying its what() text.
TEST(IdThread, AnExceptionInRunEndsTheThreadThroughAfterRunCleanupAndAfterExecute) {
  struct Case {
    std::function<void()> Raise;
    std::string Reported;
    String ClassName;
  };
  const Case LCases[] = {
      {[] { throw EIdException(u"boom"); }, "DoException EIdException: boom", u"EIdException"},
      {[] { throw std::runtime_error("plain"); }, "DoException Exception: plain", u"Exception"},
  };
  for (const Case& c : LCases) {
    TEventLog LLog;
    TRecordingThread LThread(LLog, [&](TRecordingThread&) { c.Raise(); });
    LThread.OnException = [&](TIdThread* AThread, const Exception&) {
      LLog.Add(AThread == &LThread ? "OnException" : "OnException from elsewhere");
    };
    LThread.Start();
    LThread.WaitFor();
    EXPECT_EQ(LLog.Events(), (TEvents{"BeforeExecute", "BeforeRun", "Run", "HandleRunException", "AfterRun", "Cleanup",
                                      "AfterExecute", c.Reported, "OnException"}));
    EXPECT_EQ(LThread.GetTerminatingExceptionClass(), c.ClassName);
    EXPECT_TRUE(LThread.GetTerminated());
    EXPECT_EQ(LThread.GetFatalException(), nullptr);  // nothing escaped the body
  }
}

// The first run throws and the second stops. Once the handler accepts, the loop simply goes on:
// the log shows a second Run without another BeforeRun, and no terminating exception class is
// kept.
TEST(IdThread, AnExceptionItsHandlerAcceptsLetsTheThreadGoOn) {
  TEventLog LLog;
  int LRuns = 0;
  TRecordingThread LThread(LLog, [&](TRecordingThread& T) {
    if (++LRuns == 1) throw EIdException(u"once");
    T.Stop();
  });
  LThread.HandleRunExceptions = true;
  LThread.Start();
  LThread.WaitFor();
  EXPECT_EQ(LLog.Events(), (TEvents{"BeforeExecute", "BeforeRun", "Run", "HandleRunException", "Run", "AfterRun",
                                    "Cleanup", "AfterExecute"}));
  EXPECT_TRUE(LThread.GetTerminatingExceptionClass().empty());
}

TEST(IdThread, LoopingRunsBetweenOneBeforeRunAndOneAfterRunAndStopTerminatesForGood) {
  TEventLog LLog;
  TRecordingThread LThread(LLog, StopOnRun(3));
  LThread.Start();
  LThread.WaitFor();
  const TEvents LExpected{"BeforeExecute", "BeforeRun", "Run", "Run", "Run", "AfterRun", "Cleanup", "AfterExecute"};
  EXPECT_EQ(LLog.Events(), LExpected);
  EXPECT_TRUE(LThread.GetTerminated());

  LThread.Start();  // a terminated thread does not run its work again
  LThread.WaitFor();
  EXPECT_EQ(LLog.Events(), LExpected);
  EXPECT_TRUE(LThread.GetStopped());
  // The option is checked besides GetStopped because a thread that has ended must show both.
  EXPECT_TRUE(LThread.GetOptions()[itoStopped]);
}

TEST(IdThread, WithoutLoopEveryRunHasItsOwnBeforeRunAfterRunAndCleanup) {
  TEventLog LLog;
  // With ALoop false one Run does not end the thread. The whole round from BeforeRun to Cleanup
  // repeats until Stop, here in the second round, while BeforeExecute and AfterExecute still frame
  // everything once.
  TRecordingThread LThread(LLog, StopOnRun(2), false);
  LThread.Start();
  LThread.WaitFor();
  EXPECT_EQ(LLog.Events(), (TEvents{"BeforeExecute", "BeforeRun", "Run", "AfterRun", "Cleanup", "BeforeRun", "Run",
                                    "AfterRun", "Cleanup", "AfterExecute"}));
}

TEST(IdThread, StartAfterTerminateWhileSuspendedEndsTheThreadAtOnce) {
  TEventLog LLog;
  TRecordingThread LThread(LLog, StopOnRun(1));
  EXPECT_TRUE(LThread.GetStopped());
  // Terminate comes before the body has begun. Start then lets the body enter and leave, so
  // BeforeExecute and AfterExecute are logged but none of the hooks between them.
  LThread.Terminate();
  LThread.Start();
  LThread.WaitFor();
  EXPECT_EQ(LLog.Events(), (TEvents{"BeforeExecute", "AfterExecute"}));
  EXPECT_TRUE(LThread.GetOptions()[itoStopped]);
}

TEST(IdThread, SuspendModeStopsIntoSuspensionAndStartRunsAgain) {
  TEventLog LLog;
  TRecordingThread LThread(LLog, [](TRecordingThread& T) { T.Stop(); });
  // In this mode Stop parks the thread instead of terminating it, so the same object can be
  // started again.
  LThread.StopMode = smSuspend;
  // Each Start races the thread on its way into suspension; none may be lost.
  const size_t LCycles = 50;
  for (size_t i = 1; i <= LCycles; ++i) {
    LThread.Start();
    // "Stopped" is logged before the thread is really suspended, so the next Start may arrive in
    // between. ASSERT ends the test at the first lost Start, since every later wait would fail as
    // well.
    ASSERT_TRUE(LLog.WaitFor("Stopped", i)) << i;
  }
  EXPECT_EQ(LLog.Count("Run"), LCycles);
  // Each Start opens a new round: 50 starts give 50 BeforeRun and 50 Run.
  EXPECT_EQ(LLog.Count("BeforeRun"), LCycles);
  EXPECT_FALSE(LThread.GetTerminated());
  // This ends a thread that is suspended. It must wake up and leave its body without another Run,
  // so the count stays at 50.
  LThread.TerminateAndWaitFor();
  EXPECT_EQ(LLog.Count("Run"), LCycles);
  EXPECT_EQ(LLog.Events().back(), "AfterExecute");
}

TEST(IdThread, TerminateAndWaitForRefusesAThreadThatFreesItself) {
  TEventLog LLog;
  TRecordingThread LThread(LLog, StopOnRun(1));
  // A thread that frees itself may be gone before the wait is over, so the call has to refuse
  // instead of waiting on a dead object.
  LThread.SetFreeOnTerminate(true);
  try {
    LThread.TerminateAndWaitFor();
    ADD_FAILURE() << "no exception";
  } catch (const EIdThreadTerminateAndWaitFor& E) {
    EXPECT_EQ(E.Message, u"Cannot call TerminateAndWaitFor on FreeAndTerminate threads");
  }
  // The flag must be cleared before the thread ends, because LThread is on the stack and must not
  // delete itself. The second call then works, and shows that the refused one left the thread
  // usable.
  LThread.SetFreeOnTerminate(false);
  LThread.TerminateAndWaitFor();
  EXPECT_EQ(LLog.Events(), (TEvents{"BeforeExecute", "AfterExecute"}));
}

TEST(IdThread, GThreadCountCountsTheLiveThreads) {
  TEventLog LLog;
  // The counter is shared by the whole process, so the test compares against the value found here
  // rather than against 0.
  const int32_t LBefore = GThreadCount.GetValue();
  auto LFirst = std::make_unique<TRecordingThread>(LLog, StopOnRun(1));
  {
    TRecordingThread LSecond(LLog, StopOnRun(1));
    // Objects count from construction, not from Start: neither thread has been started yet. LFirst
    // never is, and still counts until it is destroyed.
    EXPECT_EQ(GThreadCount.GetValue(), LBefore + 2);
    LSecond.Start();
    LSecond.WaitFor();
  }
  EXPECT_EQ(GThreadCount.GetValue(), LBefore + 1);
  LFirst.reset();
  EXPECT_EQ(GThreadCount.GetValue(), LBefore);
}

TEST(IdThread, CleanupFreesTheYarnAndTheDataItOwns) {
  struct Case {
    bool DataOwner;
    bool Runs;
    TEvents Freed;  // after the thread has ended, before it is destroyed
  };
  // The third row never starts its thread, so Cleanup does not run and nothing is freed early; the
  // destructor has to free both instead. In the second row the data is not owned and must survive
  // the thread.
  const Case LCases[] = {
      {true, true, {"yarn freed", "data freed"}},
      {false, true, {"yarn freed"}},
      {true, false, {}},
  };
  for (const Case& c : LCases) {
    // LFreed is kept apart from the hook log so that it can be compared as a whole. It is declared
    // before LNotOwned, whose destructor still writes to it.
    TEventLog LLog, LFreed;
    TWatched LNotOwned(LFreed, "data");
    {
      TRecordingThread LThread(LLog, StopOnRun(1));
      LThread.SetYarn(std::make_unique<TWatchedYarn>(LFreed));
      LThread.Data = c.DataOwner ? new TWatched(LFreed, "data") : &LNotOwned;
      LThread.SetDataOwner(c.DataOwner);
      if (c.Runs) {
        LThread.Start();
        LThread.WaitFor();
        EXPECT_EQ(LThread.GetYarn(), nullptr);
      }
      EXPECT_EQ(LFreed.Events(), c.Freed);
    }
    // Whatever the thread still held goes with it.
    EXPECT_EQ(LFreed.Count("yarn freed"), 1u);
    // LNotOwned is still alive at this point and reports its own end only when the pass is over,
    // so a count of 0 means that the thread left it alone.
    EXPECT_EQ(LFreed.Count("data freed"), c.DataOwner ? 1u : 0u);
  }
}

TEST(IdThread, AThreadWithoutANameIsNamedForDebuggers) {
  struct Case {
    String Name;
    String Kept;
    std::string SeenBySystem;
  };
  // Linux keeps at most 15 characters of a thread name. The 18 of "IdThread (unknown)" are
  // therefore cut to "IdThread (unkno" for the system, while GetName returns the full text.
  const Case LCases[] = {
      {u"", u"IdThread (unknown)", "IdThread (unkno"},
      {u"Srv User", u"Srv User", "Srv User"},
  };
  for (const Case& c : LCases) {
    TEventLog LLog;
    std::string LSeen;
    TRecordingThread LThread(
        LLog,
        [&](TRecordingThread& T) {
#ifndef _WIN32
          char LName[32] = {};
          ::pthread_getname_np(::pthread_self(), LName, sizeof(LName));
          // The name is read on the thread itself while it runs. The test reads LSeen only after
          // WaitFor, so the two accesses cannot overlap.
          LSeen = LName;
#endif
          T.Stop();
        },
        true, c.Name);
    LThread.Start();
    LThread.WaitFor();
    EXPECT_EQ(LThread.GetName(), c.Kept);
#ifndef _WIN32
    EXPECT_EQ(LSeen, c.SeenBySystem);
#endif
  }
}

TEST(IdThread, IdentityAndPriorityHelpers) {
  TEventLog LLog;
  bool LIsCurrent = false;
  TRecordingThread LThread(LLog, [&](TRecordingThread& T) {
    // This has to be evaluated inside Run: the same question asked from the test's thread gives
    // false both before and after.
    LIsCurrent = IsCurrentThread(&T);
    T.Stop();
  });
  EXPECT_FALSE(IsCurrentThread(&LThread));
  // The priority is set while the thread is still waiting for its first Start, and must already
  // read back as set.
  IdSetThreadPriority(&LThread, tpLowest);
  EXPECT_EQ(LThread.GetPriority(), tpLowest);
  LThread.Start();
  LThread.WaitFor();
  EXPECT_TRUE(LIsCurrent);
  EXPECT_FALSE(IsCurrentThread(&LThread));
}

// A task that reports its steps; Run answers from a script.
class TScriptedTask : public TIdTask {
public:
  TScriptedTask(TEventLog& ALog, std::function<bool(int)> ARun) : TIdTask(nullptr), FLog(ALog), FRun(std::move(ARun)) {}
  ~TScriptedTask() override { FLog.Add("task freed"); }

protected:
  void BeforeRun() override { FLog.Add("task BeforeRun"); }
  void AfterRun() override { FLog.Add("task AfterRun"); }
  // The script gets the number of the run, counted from 1. Returning false tells the thread that
  // the task is done.
  bool Run() override {
    FLog.Add("task Run");
    return FRun(++FRuns);
  }
  void HandleException(const Exception& AException) override {
    FLog.Add("task HandleException " + StringToUTF8(AException.Message));
  }

private:
  TEventLog& FLog;
  std::function<bool(int)> FRun;
  int FRuns = 0;
};

TEST(IdThreadWithTask, RunsTheTaskUntilItDeclinesAndFreesItWithTheThread) {
  TEventLog LLog;
  {
    // 1 < 3 and 2 < 3 ask for another run and 3 < 3 declines, so Run is called three times.
    auto LTask = std::make_unique<TScriptedTask>(LLog, [](int ARun) { return ARun < 3; });
    LTask->Data = std::make_unique<TWatched>(LLog, "task data");
    TIdThreadWithTask LThread(std::move(LTask), u"Srv User");
    EXPECT_TRUE(LThread.Loop);
    EXPECT_TRUE(LThread.GetSuspended());
    LThread.Start();
    LThread.WaitFor();
    EXPECT_TRUE(LThread.GetTerminated());
    EXPECT_EQ(LLog.Events(), (TEvents{"task BeforeRun", "task Run", "task Run", "task Run", "task AfterRun"}));
  }
  const TEvents LEvents = LLog.Events();
  // The first five events were checked above. The task reports before its data because its
  // destructor body runs before the base part releases Data.
  EXPECT_EQ(TEvents(LEvents.begin() + 5, LEvents.end()), (TEvents{"task freed", "task data freed"}));
}

TEST(IdThreadWithTask, AnExceptionReachesTheThreadsEventThenTheTask) {
  TEventLog LLog;
  // The lambda only throws, so without the written return type it would be deduced as void and
  // would not fit a function returning bool.
  TIdThreadWithTask LThread(std::make_unique<TScriptedTask>(LLog, [](int) -> bool { throw EIdException(u"lost"); }));
  LThread.OnException = [&](TIdThread*, const Exception& E) { LLog.Add("OnException " + StringToUTF8(E.Message)); };
  LThread.Start();
  LThread.WaitFor();
  // AfterRun runs although Run failed. The thread's event comes before the task's own handler, so
  // a handler on the thread sees the exception first.
  EXPECT_EQ(LLog.Events(), (TEvents{"task BeforeRun", "task Run", "task AfterRun", "OnException lost",
                                    "task HandleException lost"}));
}

TEST(IdThreadWithTask, ANewTaskReplacesAndFreesTheOldOne) {
  TEventLog LLog;
  TIdThreadWithTask LThread(std::make_unique<TScriptedTask>(LLog, [](int) { return false; }));
  EXPECT_EQ(LLog.Count("task freed"), 0u);
  // SetTask takes ownership and frees the previous task at once, not when the thread is destroyed.
  // Passing nullptr leaves the thread without a task.
  LThread.SetTask(std::make_unique<TScriptedTask>(LLog, [](int) { return false; }));
  EXPECT_EQ(LLog.Count("task freed"), 1u);
  LThread.SetTask(nullptr);
  EXPECT_EQ(LLog.Count("task freed"), 2u);
}

// The yarn of a connection thread: freed on the thread itself, it tells the
// thread to free itself once its body returns.
class TSelfReleasingYarn : public TIdYarn {
public:
  explicit TSelfReleasingYarn(TIdThread& AThread) : FThread(AThread) {}
  ~TSelfReleasingYarn() override {
    // Freed on another thread, for example by the one that destroys a thread that never ran, the
    // yarn leaves the flag alone; otherwise the thread object could be deleted twice. FThread must
    // still exist here.
    if (IsCurrentThread(&FThread)) FThread.SetFreeOnTerminate(true);
  }

private:
  TIdThread& FThread;
};

// Reports its own destruction through a promise, for a bounded wait.
class TPromisingTask : public TIdTask {
public:
  explicit TPromisingTask(std::promise<void>& AFreed) : TIdTask(nullptr), FFreed(AFreed) {}
  // A promise can be set only once, so each one serves a single task, and it must outlive that
  // task.
  ~TPromisingTask() override { FFreed.set_value(); }

protected:
  bool Run() override { return false; }

private:
  std::promise<void>& FFreed;
};

TEST(IdThreadWithTask, AThreadWhoseYarnIsReleasedOnItsOwnThreadFreesItselfAndItsTask) {
  const int32_t LThreads = GThreadCount.GetValue();
  std::promise<void> LFreed;
  // There is no smart pointer on purpose: the thread deletes itself, and a second owner would
  // delete it again.
  auto* LThread = new TIdThreadWithTask(std::make_unique<TPromisingTask>(LFreed));
  // The yarn needs a reference to the thread, so it can only be handed over once the thread
  // exists, and before Start.
  LThread->SetYarn(std::make_unique<TSelfReleasingYarn>(*LThread));
  // From here on LThread may be deleted at any moment and must not be used again.
  LThread->Start();
  EXPECT_EQ(LFreed.get_future().wait_for(10s), std::future_status::ready);
  // The thread object goes right after its task.
  for (int i = 0; i < 1000 && GThreadCount.GetValue() != LThreads; ++i) std::this_thread::sleep_for(10ms);
  // The loop above polls up to 1000 times for 10 ms, about ten seconds, so a thread that is never
  // freed fails here instead of hanging the test.
  EXPECT_EQ(GThreadCount.GetValue(), LThreads);
}

}  // namespace
