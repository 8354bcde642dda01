/*
 * Makes, finds and ends server sessions for a list that several threads share. A new session
 * announces itself to its owner's start event before it enters the vector, and a successful lookup
 * renews the time stamp that the staleness test reads. EndSession and a purge both take a session
 * out first, then fire the end event, then clear Owner. The cleaner thread repeats timed purges,
 * and a flag under its own mutex cuts the pause short.
 */
#include "http/IdHTTPSession.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "platform/OS.h"

namespace portico {

namespace {
constexpr StringView SessionIDChars = u"qwertzuiopasdfghjklyxcvbnmQWERTZUIOPASDFGHJKLYXCVBNM123456789";
}  // namespace

String GetRandomString(int32_t NumChar) {
  // A byte picks a character only below the largest multiple of the
  // alphabet's size (244): the bytes above would favour the first few.
  constexpr unsigned LLimit = 256 / SessionIDChars.size() * SessionIDChars.size();
  String LResult;
  LResult.reserve(static_cast<size_t>(std::max(NumChar, 0)));
  uint8_t LBytes[64];
  // Rejected bytes leave the string short, so the loop draws again for the rest: for 15
  // characters, a first draw with one byte of 250 yields 14, and the next round asks for one byte.
  while (static_cast<int32_t>(LResult.size()) < NumChar) {
    const size_t LWanted = std::min(sizeof(LBytes), static_cast<size_t>(NumChar) - LResult.size());
    GetSecureRandomBytes(LBytes, LWanted);
    for (size_t i = 0; i < LWanted; ++i)
      if (LBytes[i] < LLimit) LResult += SessionIDChars[LBytes[i] % SessionIDChars.size()];
  }
  return LResult;
}

int32_t TimeStampInterval(TDateTime AStartStamp, TDateTime AEndStamp) {
  // A TDateTime counts days: half a day gives 0.5 * 86400000 = 43200000, while 30 days give
  // 2592000000 and are held to 2147483647.
  const double LMilliseconds = (AEndStamp - AStartStamp) * 86400000.0;
  // Written so that NaN, too, lands on a bound rather than in an undefined
  // conversion.
  if (!(LMilliseconds < 2147483647.0)) return std::numeric_limits<int32_t>::max();
  if (!(LMilliseconds > -2147483648.0)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(LMilliseconds);
}

// TIdHTTPSession ------------------------------------------------------------

TIdHTTPSession::TIdHTTPSession(TIdHTTPCustomSessionList* AOwner) : Owner(AOwner) {}

TIdHTTPSession::TIdHTTPSession(TIdHTTPCustomSessionList* AOwner, const String& SessionID,
                               const String& RemoteIP)
    : SessionID(SessionID), RemoteHost(RemoteIP), LastTimeStamp(Now()), Owner(AOwner) {
  // No shared_ptr owns the object yet, so the handler gets a bare pointer. If it raises, the
  // destructor does not run and no end event follows.
  if (Owner != nullptr && Owner->OnSessionStart) Owner->OnSessionStart(this);
}

TIdHTTPSession::~TIdHTTPSession() { DoSessionEnd(); }

bool TIdHTTPSession::IsSessionStale() {
  return Owner == nullptr || TimeStampInterval(LastTimeStamp, Now()) > Owner->SessionTimeout;
}

void TIdHTTPSession::DoSessionEnd() {
  if (Owner != nullptr && Owner->OnSessionEnd) Owner->OnSessionEnd(this);
}

void TIdHTTPSession::SetContent(const TStrings* AValue) { FContent->Assign(AValue); }

// TIdHTTPCustomSessionList ----------------------------------------------------

bool TIdHTTPCustomSessionList::EndSession(TIdHTTPSession* ASession) {
  // The caller must hold a reference of its own: removal drops the list's, and the next step still
  // uses the object.
  if (!RemoveSession(ASession)) return false;
  EndRemovedSession(*ASession);
  return true;
}

void TIdHTTPCustomSessionList::EndRemovedSession(TIdHTTPSession& ASession) {
  // Owner has to last through the event, because DoSessionEnd finds the handler through it.
  TFinally LLetGo([&ASession] { ASession.Owner = nullptr; });
  ASession.DoSessionEnd();
}

// TIdHTTPDefaultSessionList ---------------------------------------------------

TIdHTTPDefaultSessionList::~TIdHTTPDefaultSessionList() { Clear(); }

void TIdHTTPDefaultSessionList::InitComponent() {
  TIdHTTPCustomSessionList::InitComponent();
  FSessionList.reserve(SessionCapacity);
}

bool TIdHTTPDefaultSessionList::RemoveSession(TIdHTTPSession* Session) {
  std::lock_guard<TIdCriticalSection> LLock(FLock);
  auto LEntry = std::find_if(FSessionList.begin(), FSessionList.end(),
                             [Session](const auto& AEntry) { return AEntry.get() == Session; });
  if (LEntry == FSessionList.end()) return false;
  FSessionList.erase(LEntry);
  return true;
}

void TIdHTTPDefaultSessionList::Clear() {
  // PurgeStaleSessions takes the same lock again on this thread, so the lock must be re-entrant.
  std::lock_guard<TIdCriticalSection> LLock(FLock);
  PurgeStaleSessions(true);
  FSessionList = {};
  FSessionList.reserve(SessionCapacity);
}

void TIdHTTPDefaultSessionList::PurgeStaleSessions(bool PurgeAll) {
  std::lock_guard<TIdCriticalSection> LLock(FLock);
  for (size_t i = FSessionList.size(); i > 0;) {
    --i;
    if (!PurgeAll && !FSessionList[i]->IsSessionStale()) continue;
    // Out of the list before its end event, which may use the list.
    std::shared_ptr<TIdHTTPSession> LSession = std::move(FSessionList[i]);
    // The move left a null pointer in this slot, which a handler searching the list would
    // dereference.
    FSessionList.erase(FSessionList.begin() + static_cast<ptrdiff_t>(i));
    EndRemovedSession(*LSession);
    // The handler may have removed more sessions: if the erase left 5 entries and it took out 3, i
    // drops from 5 to 2 and the walk goes on at index 1.
    i = std::min(i, FSessionList.size());
  }
}

std::shared_ptr<TIdHTTPSession> TIdHTTPDefaultSessionList::CreateUniqueSession(const String& RemoteIP) {
  String LSessionID = GetRandomString(SessionIDLength);
  while (GetSession(LSessionID, RemoteIP)) LSessionID = GetRandomString(SessionIDLength);
  return CreateSession(RemoteIP, LSessionID);
}

std::shared_ptr<TIdHTTPSession> TIdHTTPDefaultSessionList::CreateSession(const String& RemoteIP,
                                                                         const String& SessionID) {
  // Made (and OnSessionStart fired) outside the lock.
  auto LSession = std::make_shared<TIdHTTPSession>(this, SessionID, RemoteIP);
  std::lock_guard<TIdCriticalSection> LLock(FLock);
  FSessionList.push_back(LSession);
  return LSession;
}

std::shared_ptr<TIdHTTPSession> TIdHTTPDefaultSessionList::GetSession(const String& SessionID,
                                                                      const String& RemoteIP) {
  std::lock_guard<TIdCriticalSection> LLock(FLock);
  for (const auto& LSession : FSessionList) {
    if (!TextIsSame(LSession->SessionID, SessionID)) continue;
    if (!RemoteIP.empty() && !TextIsSame(LSession->RemoteHost, RemoteIP)) continue;
    // Renewed under the lock a purge also takes, so no purge can end the session between match and
    // renewal. A stale session not yet purged becomes fresh again.
    LSession->LastTimeStamp = Now();
    return LSession;
  }
  return nullptr;
}

void TIdHTTPDefaultSessionList::Add(std::shared_ptr<TIdHTTPSession> ASession) {
  std::lock_guard<TIdCriticalSection> LLock(FLock);
  // Compares pointers, not identifiers: another session with the same SessionID is still added.
  if (std::find(FSessionList.begin(), FSessionList.end(), ASession) == FSessionList.end())
    FSessionList.push_back(std::move(ASession));
}

// TIdHTTPSessionCleanerThread -------------------------------------------------

TIdHTTPSessionCleanerThread::TIdHTTPSessionCleanerThread(TIdHTTPCustomSessionList* ASessionList,
                                                         uint32_t ASleepTime)
    : TIdThread(false, true), FSessionList(ASessionList), FSleepTime(ASleepTime) {
  SetPriority(tpLowest);
}

TIdHTTPSessionCleanerThread::~TIdHTTPSessionCleanerThread() {
  // Woken first, or the wait would last out the pause.
  Terminate();
  // The thread uses this class's mutex and condition variable, which are destroyed before the base
  // class, so it must have ended by here.
  WaitForEnd();
}

void TIdHTTPSessionCleanerThread::Stop() {
  TIdThread::Stop();
  WakeUp();
}

void TIdHTTPSessionCleanerThread::Terminate() {
  // Recorded before the wake-up, so that Run, once awake, sees Terminated and purges every
  // session.
  TIdThread::Terminate();
  WakeUp();
}

void TIdHTTPSessionCleanerThread::WakeUp() {
  {
    std::lock_guard<std::mutex> LLock(FWakeLock);
    // Set under the mutex, or a wake-up falling between the waiter's test and its sleep would be
    // lost.
    FWoken = true;
  }
  FWakeUp.notify_all();
}

void TIdHTTPSessionCleanerThread::Run() {
  {
    std::unique_lock<std::mutex> LLock(FWakeLock);
    FWakeUp.wait_for(LLock, std::chrono::milliseconds(FSleepTime), [this] { return FWoken; });
    // Used up here, or the next pause would end at once.
    FWoken = false;
  }
  if (FSessionList != nullptr) FSessionList->PurgeStaleSessions(Terminated());
}

void TIdHTTPSessionCleanerThread::AfterRun() {
  if (FSessionList != nullptr) FSessionList->PurgeStaleSessions(true);
  TIdThread::AfterRun();
}

}  // namespace portico
