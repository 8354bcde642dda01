// Sessions: random identifiers, lookups bound to the client's address,
// ending each session exactly once (purges, Clear, ending from a request,
// events that raise or use the list), the cleaner thread, and many threads
// using one list while the cleaner purges it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../common/EventLog.h"
#include "http/IdHTTPSession.h"
#include "platform/Classes.h"
#include "platform/DateTime.h"

using namespace portico;

namespace {

constexpr StringView Alphabet = u"qwertzuiopasdfghjklyxcvbnmQWERTZUIOPASDFGHJKLYXCVBNM123456789";
constexpr TDateTime OneMinute = 1.0 / 24 / 60;

std::string Id(const TIdHTTPSession* ASession) { return StringToUTF8(ASession->SessionID); }

// A default list that reports "start ID" and "end ID" to Log.
class SessionListTest : public ::testing::Test {
protected:
  SessionListTest() {
    List->SessionTimeout = 60000;
    List->OnSessionStart = [this](TIdHTTPSession* ASession) { Log.Add("start " + Id(ASession)); };
    List->OnSessionEnd = [this](TIdHTTPSession* ASession) { Log.Add("end " + Id(ASession)); };
  }

  TEventLog Log;
  std::unique_ptr<TIdHTTPDefaultSessionList> List{Create<TIdHTTPDefaultSessionList>(nullptr)};
};

TEST(RandomStringTest, DrawsTheAskedNumberOfCharactersFromTheAlphabet) {
  for (int32_t LLength : {-1, 0, 1, 15, 200}) {
    const String LText = GetRandomString(LLength);
    EXPECT_EQ(LText.size(), static_cast<size_t>(std::max(LLength, 0))) << LLength;
    EXPECT_EQ(LText.find_first_not_of(Alphabet), String::npos) << StringToUTF8(LText);
  }
}

// A byte taken modulo 61 would give the first 12 characters a quarter more
// chances than the rest: with 4000 draws expected per character that is
// about 4770 against 3810, far outside the bounds below (six standard
// deviations each way).
TEST(RandomStringTest, GivesEveryCharacterAnEqualChance) {
  const String LText = GetRandomString(static_cast<int32_t>(Alphabet.size()) * 4000);
  std::map<Char, int> LCounts;
  for (Char C : LText) ++LCounts[C];
  ASSERT_EQ(LCounts.size(), Alphabet.size());
  for (const auto& [LChar, LCount] : LCounts) {
    EXPECT_GT(LCount, 3600) << static_cast<char>(LChar);
    EXPECT_LT(LCount, 4400) << static_cast<char>(LChar);
  }
}

TEST(TimeStampIntervalTest, MillisecondsTruncatedTowardZeroAndHeldTo32Bits) {
  const TDateTime LStart = 45000.25;
  constexpr TDateTime LMillisecond = 1.0 / 86400000;
  const struct {
    TDateTime Days;
    int32_t Expected;
  } LCases[] = {
      {0, 0},
      {1000.5 * LMillisecond, 1000},
      {-1000.5 * LMillisecond, -1000},
      {1, 86400000},
      {30, 2147483647},  // no wrap into the negative
      {-30, -2147483647 - 1},
  };
  for (const auto& LCase : LCases)
    EXPECT_EQ(TimeStampInterval(LStart, LStart + LCase.Days), LCase.Expected) << LCase.Days;
}

TEST_F(SessionListTest, CreatesFindsAndRemovesSessions) {
  bool LListedAtStart = true;
  List->OnSessionStart = [&](TIdHTTPSession* ASession) {
    LListedAtStart = List->GetSession(ASession->SessionID, u"") != nullptr;
  };
  const auto LSession = List->CreateSession(u"10.0.0.1", u"Abc");
  EXPECT_FALSE(LListedAtStart);
  EXPECT_EQ(LSession->Owner, List.get());
  EXPECT_EQ(LSession->RemoteHost, u"10.0.0.1");

  LSession->LastTimeStamp = Now() - OneMinute;
  EXPECT_EQ(List->GetSession(u"Abc", u"10.0.0.1"), LSession);
  EXPECT_GT(LSession->LastTimeStamp, Now() - OneMinute / 2) << "a lookup refreshes the time stamp";

  EXPECT_TRUE(List->RemoveSession(LSession.get()));
  EXPECT_FALSE(List->RemoveSession(LSession.get()));
  EXPECT_EQ(List->GetSession(u"Abc", u""), nullptr);
  EXPECT_EQ(Log.Count("end Abc"), 0u) << "removing is not ending";

  // Added twice, listed once.
  List->Add(LSession);
  List->Add(LSession);
  EXPECT_TRUE(List->RemoveSession(LSession.get()));
  EXPECT_EQ(List->GetSession(u"Abc", u""), nullptr);
}

TEST_F(SessionListTest, LookupMatchesTheIdentifierAndTheClientAddressWithoutRegardToCase) {
  const auto LFirst = List->CreateSession(u"10.0.0.1", u"AbC12");
  const auto LSecond = List->CreateSession(u"10.0.0.2", u"AbC12");
  const struct {
    const char16_t* SessionID;
    const char16_t* RemoteIP;
    TIdHTTPSession* Expected;
  } LCases[] = {
      {u"AbC12", u"10.0.0.1", LFirst.get()},  {u"abc12", u"10.0.0.1", LFirst.get()},
      {u"AbC12", u"10.0.0.2", LSecond.get()}, {u"AbC12", u"", LFirst.get()},
      {u"AbC12", u"10.0.0.3", nullptr},       {u"AbC1", u"10.0.0.1", nullptr},
      {u"", u"", nullptr},
  };
  for (const auto& LCase : LCases)
    EXPECT_EQ(List->GetSession(LCase.SessionID, LCase.RemoteIP).get(), LCase.Expected)
        << StringToUTF8(LCase.SessionID) << " from " << StringToUTF8(LCase.RemoteIP);
}

TEST_F(SessionListTest, UniqueSessionsGetDistinctIdentifiersOfFifteenCharacters) {
  std::set<String> LIds;
  for (int i = 0; i < 200; ++i) {
    const auto LSession = List->CreateUniqueSession(u"127.0.0.1");
    EXPECT_EQ(LSession->SessionID.size(), 15u);
    EXPECT_EQ(LSession->SessionID.find_first_not_of(Alphabet), String::npos);
    EXPECT_EQ(LSession->RemoteHost, u"127.0.0.1");
    EXPECT_EQ(List->GetSession(LSession->SessionID, u"127.0.0.1"), LSession);
    LIds.insert(LSession->SessionID);
  }
  EXPECT_EQ(LIds.size(), 200u);
  EXPECT_EQ(Log.Events().size(), 200u) << "one start event each";
}

TEST_F(SessionListTest, PurgeEndsTheStaleSessionsOnceAndPurgeAllTheRest) {
  const auto LStale = List->CreateSession(u"", u"stale");
  const auto LFresh = List->CreateSession(u"", u"fresh");
  LStale->LastTimeStamp = Now() - 2 * OneMinute;
  EXPECT_TRUE(LStale->IsSessionStale());
  EXPECT_FALSE(LFresh->IsSessionStale());

  List->PurgeStaleSessions();
  EXPECT_EQ(Log.Count("end stale"), 1u);
  EXPECT_EQ(Log.Count("end fresh"), 0u);
  EXPECT_EQ(LStale->Owner, nullptr);
  EXPECT_TRUE(LStale->IsSessionStale()) << "without an owner";
  EXPECT_EQ(List->GetSession(u"stale", u""), nullptr);
  EXPECT_EQ(List->GetSession(u"fresh", u""), LFresh);
  // An ended session a handler still holds stays usable.
  LStale->GetContent()->Add(u"user=x");
  EXPECT_EQ(LStale->GetContent()->GetValue(u"user"), u"x");

  List->PurgeStaleSessions(true);
  List->PurgeStaleSessions(true);
  EXPECT_EQ(Log.Count("end stale"), 1u);
  EXPECT_EQ(Log.Count("end fresh"), 1u);
  EXPECT_EQ(List->GetSession(u"fresh", u""), nullptr);
}

TEST_F(SessionListTest, ClearAndDestructionEndEverySessionOnce) {
  List->CreateSession(u"", u"a");
  List->CreateSession(u"", u"b");
  List->Clear();
  EXPECT_EQ(Log.Count("end a"), 1u);
  EXPECT_EQ(Log.Count("end b"), 1u);
  EXPECT_EQ(List->GetSession(u"a", u""), nullptr);

  List->CreateSession(u"", u"c");
  List.reset();
  EXPECT_EQ(Log.Count("end c"), 1u);
  EXPECT_EQ(Log.Count("end a"), 1u);
}

TEST_F(SessionListTest, EndingASessionFromTwoPlacesEndsItOnce) {
  const auto LSession = List->CreateSession(u"", u"a");
  EXPECT_TRUE(List->EndSession(LSession.get()));
  EXPECT_FALSE(List->EndSession(LSession.get()));
  List->PurgeStaleSessions(true);
  EXPECT_EQ(Log.Count("end a"), 1u);
  EXPECT_EQ(LSession->Owner, nullptr);

  // Purged first: ending it afterwards finds nothing to end.
  const auto LPurged = List->CreateSession(u"", u"b");
  List->PurgeStaleSessions(true);
  EXPECT_FALSE(List->EndSession(LPurged.get()));
  EXPECT_EQ(Log.Count("end b"), 1u);
}

// A session freed while it still names its owner, never listed: its end
// event balances its start event.
TEST_F(SessionListTest, FreeingAnUnlistedOwnedSessionEndsIt) {
  std::make_shared<TIdHTTPSession>(List.get(), u"x", u"").reset();
  EXPECT_EQ(Log.Events(), (TEventLog::TEvents{"start x", "end x"}));
  // Made without identifier, host or time stamp, and without start event.
  TIdHTTPSession LBare(nullptr);
  EXPECT_EQ(LBare.LastTimeStamp, 0);
  EXPECT_TRUE(LBare.IsSessionStale());
}

TEST_F(SessionListTest, AnEndEventThatRaisesStillEndsTheSessionOnce) {
  const auto LSession = List->CreateSession(u"", u"a");
  List->CreateSession(u"", u"b");
  int LEnds = 0;
  List->OnSessionEnd = [&](TIdHTTPSession* ASession) {
    ++LEnds;
    if (ASession->SessionID == u"b") throw std::runtime_error("handler failed");
  };
  EXPECT_THROW(List->PurgeStaleSessions(true), std::runtime_error);
  EXPECT_EQ(LEnds, 1) << "the last entry first; the failure stops the purge";
  List->PurgeStaleSessions(true);
  EXPECT_EQ(LEnds, 2) << "b is not ended again, a is ended now";
  EXPECT_EQ(LSession->Owner, nullptr);
}

// An end event may end other sessions of the list while a purge walks it.
TEST_F(SessionListTest, AnEndEventMayEndOtherSessionsDuringAPurge) {
  std::vector<std::shared_ptr<TIdHTTPSession>> LSessions;
  for (const char16_t* LId : {u"a", u"b", u"c", u"d"}) LSessions.push_back(List->CreateSession(u"", LId));
  List->OnSessionEnd = [&](TIdHTTPSession* ASession) {
    Log.Add("end " + Id(ASession));
    for (const auto& LOther : LSessions) List->EndSession(LOther.get());
  };
  List->PurgeStaleSessions(true);
  for (const char* LId : {"a", "b", "c", "d"}) EXPECT_EQ(Log.Count(std::string("end ") + LId), 1u) << LId;
}

TEST_F(SessionListTest, TheCleanerEndsStaleSessionsAndAllOfThemWhenItStops) {
  List->CreateSession(u"", u"stale")->LastTimeStamp = Now() - 2 * OneMinute;
  List->CreateSession(u"", u"fresh");
  std::unique_ptr<TIdHTTPSessionCleanerThread> LCleaner(Create<TIdHTTPSessionCleanerThread>(List.get(), 10));
  ASSERT_TRUE(Log.WaitFor("end stale"));
  EXPECT_NE(List->GetSession(u"fresh", u""), nullptr);
  EXPECT_EQ(Log.Count("end fresh"), 0u);

  LCleaner->TerminateAndWaitFor();
  EXPECT_EQ(Log.Count("end fresh"), 1u);
  EXPECT_EQ(Log.Count("end stale"), 1u);
}

// Reports each pass; once one is reported the thread runs its loop, so its
// final purge is sure to come.
class TObservedCleaner : public TIdHTTPSessionCleanerThread {
public:
  TObservedCleaner(TIdHTTPCustomSessionList* AList, uint32_t ASleepTime, TEventLog& ALog)
      : TIdHTTPSessionCleanerThread(AList, ASleepTime), FLog(ALog) {}
  ~TObservedCleaner() override {
    Terminate();
    WaitForEnd();
  }

protected:
  void Run() override {
    FLog.Add("pass");
    TIdHTTPSessionCleanerThread::Run();
  }

private:
  TEventLog& FLog;
};

// With an hour's pause, a cleaner that slept it out, or missed a wake-up
// that came just before its wait, would hold the test until its time limit.
TEST_F(SessionListTest, TheCleanerStopsWithoutSleepingOutItsPause) {
  constexpr uint32_t LHour = 3600000;
  const std::function<void(TObservedCleaner&)> LWaysToStop[] = {
      [](TObservedCleaner& ACleaner) { ACleaner.TerminateAndWaitFor(); },
      [](TObservedCleaner& ACleaner) {
        ACleaner.Stop();
        ACleaner.WaitFor();
      },
      [](TObservedCleaner& ACleaner) { delete &ACleaner; },
  };
  for (const auto& LStop : LWaysToStop) {
    const auto LSession = List->CreateSession(u"", u"a");
    TEventLog LPasses;
    auto* LCleaner = Create<TObservedCleaner>(List.get(), LHour, LPasses);
    ASSERT_TRUE(LPasses.WaitFor("pass"));
    LStop(*LCleaner);
    EXPECT_EQ(LSession->Owner, nullptr) << "ended by the last pass";
    if (&LStop != &LWaysToStop[2]) delete LCleaner;
  }
  EXPECT_EQ(Log.Count("end a"), 3u);
}

// Request threads make, find, use and end sessions while the cleaner purges
// them every millisecond; every session starts once and ends once, and a
// session ended under a thread's hands stays usable to it.
TEST(SessionConcurrencyTest, ManyThreadsAndTheCleanerShareOneList) {
  std::mutex LMutex;
  std::map<String, std::pair<int, int>> LStartsAndEnds;
  std::unique_ptr<TIdHTTPDefaultSessionList> LList(Create<TIdHTTPDefaultSessionList>(nullptr));
  LList->SessionTimeout = 1;
  LList->OnSessionStart = [&](TIdHTTPSession* ASession) {
    std::lock_guard<std::mutex> LLock(LMutex);
    ++LStartsAndEnds[ASession->SessionID].first;
  };
  LList->OnSessionEnd = [&](TIdHTTPSession* ASession) {
    std::lock_guard<std::mutex> LLock(LMutex);
    ++LStartsAndEnds[ASession->SessionID].second;
  };
  std::unique_ptr<TIdHTTPSessionCleanerThread> LCleaner(Create<TIdHTTPSessionCleanerThread>(LList.get(), 1));

  constexpr int LThreads = 4, LRounds = 300;
  std::vector<std::thread> LWorkers;
  for (int t = 0; t < LThreads; ++t) {
    LWorkers.emplace_back([&LList, t] {
      const String LAddress = u"10.0.0." + UTF8ToString(std::to_string(t));
      std::shared_ptr<TIdHTTPSession> LKept = LList->CreateUniqueSession(LAddress);
      for (int i = 0; i < LRounds; ++i) {
        const auto LSession = LList->CreateUniqueSession(LAddress);
        if (const auto LFound = LList->GetSession(LKept->SessionID, LAddress)) {
          EXPECT_EQ(LFound, LKept);
        }
        LKept->Lock();
        LKept->GetContent()->Add(u"n=" + UTF8ToString(std::to_string(i)));
        LKept->Unlock();
        if (i % 3 == 0) LList->EndSession(LSession.get());
        if (i % 50 == 0) LKept = LSession;
      }
    });
  }
  for (auto& LWorker : LWorkers) LWorker.join();
  LCleaner.reset();
  LList->Clear();

  EXPECT_EQ(LStartsAndEnds.size(), static_cast<size_t>(LThreads * (LRounds + 1)));
  for (const auto& [LId, LCounts] : LStartsAndEnds) {
    EXPECT_EQ(LCounts.first, 1) << StringToUTF8(LId);
    EXPECT_EQ(LCounts.second, 1) << StringToUTF8(LId);
  }
}

}  // namespace
