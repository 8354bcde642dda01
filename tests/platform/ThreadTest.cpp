// The platform thread: suspended creation, self-suspension, termination on
// destruction, freeing itself, work run on the main thread, and the
// lock-guarded list.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "../common/EventLog.h"
#include "platform/OS.h"
#include "platform/Thread.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace portico;
using namespace std::chrono_literals;

namespace {

// A thread whose body is a function of the test's; the body gets the thread.
class TTestThread : public TThread {
public:
  using TBody = std::function<void(TTestThread&)>;
  // ADestroyed is borrowed, may be null, and must outlive the thread object.
  TTestThread(bool ACreateSuspended, TBody ABody, std::promise<void>* ADestroyed = nullptr)
      : TThread(ACreateSuspended), FBody(std::move(ABody)), FDestroyed(ADestroyed) {}
  // The wait belongs here and not in the base destructor: FBody is destroyed as soon as this body
  // ends, and Execute may still be running it. The promise is set after the wait, so it also tells
  // that the body is over.
  ~TTestThread() override {
    WaitForEnd();
    if (FDestroyed != nullptr) FDestroyed->set_value();
  }
  using TThread::Terminated;

protected:
  void Execute() override { FBody(*this); }

private:
  TBody FBody;
  std::promise<void>* FDestroyed;
};

TEST(PlatformThread, CreatedSuspendedRunsOnlyOnceResumed) {
  TEventLog LLog;
  // Written by the thread and read after WaitFor, which puts the two accesses in order without a
  // lock.
  TThreadID LSeenID = 0;
  TTestThread LThread(true, [&](TTestThread& T) {
    LSeenID = T.GetThreadID();
    LLog.Add("ran");
  });
  EXPECT_TRUE(LThread.GetSuspended());
  // An id of 0 means not started yet; after the run the real id stays readable.
  EXPECT_EQ(LThread.GetThreadID(), 0u);
  LThread.WaitFor();  // nothing to wait for yet
  EXPECT_EQ(LLog.Count("ran"), 0u);

  LThread.Resume();
  LThread.WaitFor();
  EXPECT_EQ(LLog.Events(), TEventLog::TEvents{"ran"});
  EXPECT_FALSE(LThread.GetSuspended());
  EXPECT_EQ(LSeenID, LThread.GetThreadID());
  EXPECT_NE(LSeenID, 0u);
  EXPECT_NE(LSeenID, GetCurrentThreadId());
}

// A body that reads what the derived constructor set: it starts only once
// the whole object is built.
class TStartsAfterConstruction : public TThread {
public:
  // The base is told to start at once, although FText is set only after the base constructor has
  // returned. The start therefore has to be held back until Create has the finished object.
  explicit TStartsAfterConstruction(std::promise<std::string>& AResult) : TThread(false), FResult(AResult) {
    FText = "constructed";
  }
  // Execute uses members of this class, so the thread must end before they are destroyed.
  ~TStartsAfterConstruction() override { WaitForEnd(); }

protected:
  void Execute() override { FResult.set_value(FText); }

private:
  std::promise<std::string>& FResult;
  std::string FText;
};

TEST(PlatformThread, CreatedRunningStartsOnceConstructed) {
  std::promise<std::string> LResult;
  // LResult is declared first and so outlives the thread that holds a reference to it.
  std::unique_ptr<TStartsAfterConstruction> LThread(Create<TStartsAfterConstruction>(LResult));
  auto LFuture = LResult.get_future();
  // The limit turns a thread that never starts into a failed assertion.
  ASSERT_EQ(LFuture.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(LFuture.get(), "constructed");
}

TEST(PlatformThread, SuspendsItselfUntilResumed) {
  TEventLog LLog;
  TCriticalSection LHeld;
  // The body logs while holding the lock and hands the lock to Suspend, which lets go of it.
  // Whoever then acquires it knows that the thread has got as far as being suspended, which the
  // log entry alone does not prove.
  TTestThread LThread(true, [&](TTestThread& T) {
    for (int i = 0; i < 2; ++i) {
      LHeld.Acquire();
      LLog.Add("suspending");
      T.Suspend(&LHeld);
      LLog.Add("resumed");
    }
  });
  LThread.Resume();
  for (size_t i = 1; i <= 2; ++i) {
    ASSERT_TRUE(LLog.WaitFor("suspending", i));
    // The lock comes free only once the thread counts as suspended.
    LHeld.Acquire();
    EXPECT_TRUE(LThread.GetSuspended());
    // Nothing has run past the current Suspend: in round 1 no resume is logged yet, in round 2
    // just the first.
    EXPECT_EQ(LLog.Count("resumed"), i - 1);
    // The lock is given back before Resume because the body acquires it again in its next round.
    LHeld.Release();
    LThread.Resume();
    ASSERT_TRUE(LLog.WaitFor("resumed", i));
  }
  LThread.WaitFor();
}

TEST(PlatformThread, OnlyTheThreadItselfSuspendsOrIsForbiddenToWaitForItself) {
  std::promise<std::string> LOwnWait;
  // An exception caught on the other thread cannot fail an expectation by itself here, so its text
  // travels back through the promise.
  TTestThread LThread(true, [&](TTestThread& T) {
    try {
      T.WaitFor();
      LOwnWait.set_value("returned");
    } catch (const EThread& E) {
      LOwnWait.set_value(StringToUTF8(E.Message));
    }
  });
  // Suspend is refused when called from another thread, even on one that has not started.
  EXPECT_THROW(LThread.Suspend(), EThread);
  LThread.Resume();
  LThread.WaitFor();
  EXPECT_EQ(LOwnWait.get_future().get(), "A thread cannot wait for itself");
}

TEST(PlatformThread, DestroyingARunningThreadTerminatesAndWaitsForIt) {
  TEventLog LLog;
  TCriticalSection LHeld;
  // The log and the lock are declared before the thread and so outlive it, whichever way the test
  // ends.
  auto LThread = std::make_unique<TTestThread>(true, [&](TTestThread& T) {
    LHeld.Acquire();
    LLog.Add("suspending");
    T.Suspend(&LHeld);
    LLog.Add(T.Terminated() ? "terminated" : "resumed");
  });
  LThread->Resume();
  ASSERT_TRUE(LLog.WaitFor("suspending"));
  // The thread is suspended or about to be. Destruction has to mark it terminated and wake it,
  // then wait for it; a wait without the wake-up would never end.
  LThread.reset();
  EXPECT_EQ(LLog.Events(), (TEventLog::TEvents{"suspending", "terminated"}));
}

TEST(PlatformThread, FreeOnTerminateFreesTheObjectOnItsOwnThread) {
  std::promise<void> LDestroyed;
  // From Resume on the object belongs to itself, so the pointer must not be used again. The
  // promise, set by the destructor, is the sign that it was freed.
  auto* LThread = new TTestThread(true, [](TTestThread& T) { T.SetFreeOnTerminate(true); }, &LDestroyed);
  LThread->Resume();
  EXPECT_EQ(LDestroyed.get_future().wait_for(10s), std::future_status::ready);
}

TEST(PlatformThread, WhatEscapesTheBodyIsKeptAsAnException) {
  struct Case {
    std::function<void()> Raise;
    String ClassName;
    String Message;
  };
  // A platform exception keeps its class, a standard one becomes a plain Exception with its text,
  // and a thrown value of another type gets a fixed text.
  const Case LCases[] = {
      {[] { throw EConvertError(u"not a number"); }, u"EConvertError", u"not a number"},
      {[] { throw std::runtime_error("plain"); }, u"Exception", u"plain"},
      {[] { throw 42; }, u"Exception", u"Unknown exception"},
  };
  for (const Case& c : LCases) {
    TTestThread LThread(true, [&](TTestThread&) { c.Raise(); });
    LThread.Resume();
    // WaitFor does not raise what the body threw; the exception is fetched separately.
    LThread.WaitFor();
    auto LError = LThread.GetFatalException();
    ASSERT_NE(LError, nullptr);
    EXPECT_EQ(LError->ClassName(), c.ClassName);
    EXPECT_EQ(LError->Message, c.Message);
  }
}

TEST(PlatformThread, SynchronizeRunsOnTheMainThreadWhileTheCallerWaits) {
  TEventLog LLog;
  std::promise<std::string> LRaised;
  TTestThread LThread(true, [&](TTestThread&) {
    // The call blocks until the main thread has run the function, which is why the log must show
    // it before the next entry.
    TThread::Synchronize([&] { LLog.Add(GetCurrentThreadId() == MainThreadID() ? "on main" : "elsewhere"); });
    LLog.Add("after");
    try {
      // What the function raises on the main thread is passed back and raised in the calling
      // thread.
      TThread::Synchronize([] { throw EConvertError(u"from main"); });
    } catch (const EConvertError& E) {
      LRaised.set_value(StringToUTF8(E.Message));
    }
  });
  LThread.Resume();
  auto LRaisedFuture = LRaised.get_future();
  // The test's thread is the main thread and has to run the queued calls itself. The loop ends
  // when the promise is set, or after 1000 rounds if it never is.
  for (int i = 0; i < 1000 && LRaisedFuture.wait_for(0s) != std::future_status::ready; ++i) CheckSynchronize(10);
  ASSERT_EQ(LRaisedFuture.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(LRaisedFuture.get(), "from main");
  EXPECT_EQ(LLog.Events(), (TEventLog::TEvents{"on main", "after"}));
  LThread.WaitFor();

  bool LRanAtOnce = false;
  // On the main thread the function runs directly, since nobody else would empty the queue, and
  // nothing is left behind for CheckSynchronize.
  TThread::Synchronize([&] { LRanAtOnce = true; });
  EXPECT_TRUE(LRanAtOnce);
  EXPECT_FALSE(CheckSynchronize());
}

TEST(PlatformThread, WaitForOnTheMainThreadRunsWhatTheThreadSynchronizes) {
  TEventLog LLog;
  TTestThread LThread(true, [&](TTestThread&) { TThread::Synchronize([&] { LLog.Add("synchronized"); }); });
  LThread.Resume();
  // Each side would otherwise wait for the other: the main thread for the end of the thread, the
  // thread for its function to run. WaitFor breaks this by running queued calls while it waits.
  LThread.WaitFor();
  EXPECT_EQ(LLog.Events(), TEventLog::TEvents{"synchronized"});

  std::promise<std::string> LRaised;
  TTestThread LOther(true, [&](TTestThread&) {
    try {
      // Only the main thread may run the queue; a call from elsewhere raises.
      CheckSynchronize();
    } catch (const EThread&) {
      LRaised.set_value("EThread");
    }
  });
  LOther.Resume();
  LOther.WaitFor();
  EXPECT_EQ(LRaised.get_future().get(), "EThread");
}

int OSPriorityOfCallingThread() {
#ifdef _WIN32
  return ::GetThreadPriority(::GetCurrentThread());
#else
  // Linux accepts a thread id here and gives the nice value of that one thread, where a larger
  // number means a lower priority.
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(GetCurrentThreadId()));
#endif
}

TEST(PlatformThread, PriorityIsAppliedWhenTheThreadStartsAndWhileItRuns) {
#ifdef _WIN32
  const int LLowest = -2, LBelowNormal = -1;
#else
  const int LLowest = 10, LBelowNormal = 5;
#endif
  TEventLog LLog;
  TCriticalSection LHeld;
  int LAtStart = 0, LLater = 0;
  TTestThread LThread(true, [&](TTestThread& T) {
    LAtStart = OSPriorityOfCallingThread();
    LHeld.Acquire();
    LLog.Add("suspending");
    T.Suspend(&LHeld);
    LLater = OSPriorityOfCallingThread();
  });
  // Set before a system thread exists, so the value must be remembered and applied at the start.
  LThread.SetPriority(tpLower);
  LThread.Resume();
  ASSERT_TRUE(LLog.WaitFor("suspending"));
  // Getting the lock proves that the thread is suspended, so the next change reaches it after its
  // first reading and before its second.
  LHeld.Acquire();  // suspended now
  LHeld.Release();
  // Lowering only: raising it again may need a privilege on Linux.
  LThread.SetPriority(tpLowest);
  EXPECT_EQ(LThread.GetPriority(), tpLowest);
  LThread.Resume();
  LThread.WaitFor();
  EXPECT_EQ(LAtStart, LBelowNormal);
  EXPECT_EQ(LLater, LLowest);
}

#ifndef _WIN32
TEST(PlatformThread, NamesAreCutToWhatTheKernelKeepsWithoutSplittingACharacter) {
  struct Case {
    String Name;
    std::string Seen;
  };
  // Linux keeps 15 bytes and a terminator. The second name is cut after exactly 15; in the third,
  // 14 bytes are used and the two-byte letter no longer fits, so it is dropped whole.
  const Case LCases[] = {
      {u"Short", "Short"},
      {u"Server Listener #1", "Server Listener"},
      {u"12345678901234\u00E9", "12345678901234"},  // é would need bytes 15 and 16
  };
  for (const Case& c : LCases) {
    std::string LSeen;
    TTestThread LThread(true, [&](TTestThread&) {
      SetThreadName(c.Name);
      char LName[32] = {};
      ::pthread_getname_np(::pthread_self(), LName, sizeof(LName));
      LSeen = LName;
    });
    LThread.Resume();
    LThread.WaitFor();
    EXPECT_EQ(LSeen, c.Seen);
  }
}

TEST(PlatformThread, TheChildOfAForkHasItsOwnThreadId) {
  const TThreadID LParent = GetCurrentThreadId();
  // The child is a copy of the calling thread under a new id, so an id remembered from before the
  // fork would be wrong in it. It answers through its exit status, 0 for success.
  const pid_t LChild = ::fork();
  ASSERT_GE(LChild, 0);
  if (LChild == 0) {
    // Only what is async-signal-safe enough for a forked child: compare, exit.
    const bool LOwn = GetCurrentThreadId() == static_cast<TThreadID>(::getpid()) && LParent != GetCurrentThreadId();
    ::_exit(LOwn ? 0 : 1);
  }
  int LStatus = 0;
  ASSERT_EQ(::waitpid(LChild, &LStatus, 0), LChild);
  EXPECT_TRUE(WIFEXITED(LStatus) && WEXITSTATUS(LStatus) == 0);
  EXPECT_EQ(GetCurrentThreadId(), LParent);
}
#endif

class TItem : public TObject {};

TEST(PlatformThreadList, AddsOnceRemovesTheFirstOccurrenceAndIteratesUnderItsLock) {
  // The items live on the stack: Remove and Clear may drop the pointers but must not delete them.
  TItem a, b, c;
  TThreadList LList;
  LList.Add(&a);
  LList.Add(&b);
  LList.Add(&a);
  LList.Add(&c);
  LList.Remove(&b);
  // Removing what is no longer there does nothing.
  LList.Remove(&b);
  {
    // The guard holds the lock for as long as it lives; the inner scope releases it before Clear
    // is called.
    TThreadListGuard LItems(LList);
    EXPECT_EQ(*LItems, (TList{&a, &c}));
  }
  LList.Clear();
  EXPECT_TRUE(TThreadListGuard(LList)->empty());
}

}  // namespace
