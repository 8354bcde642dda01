// Server-side sessions: the session record, the lists that hold sessions, the
// thread that ends idle ones, and the random identifiers.
//
// Sessions are shared (std::shared_ptr): a list holds one reference, and each
// request and response record using the session holds another. Ending a
// session (out of its list, OnSessionEnd once, Owner cleared) is apart from
// freeing it, so a handler still working with a session that the cleaner or
// another request has just ended keeps a valid object; it is freed when the
// last holder lets go.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Classes.h"
#include "platform/DateTime.h"
#include "platform/String.h"
#include "tcpserver/IdThread.h"
#include "util/IdBaseComponent.h"
#include "util/IdGlobal.h"

namespace portico {

class TIdHTTPCustomSessionList;
class TIdHTTPSession;

using TIdHTTPSessionEndEvent = std::function<void(TIdHTTPSession* Sender)>;
using TIdHTTPSessionStartEvent = std::function<void(TIdHTTPSession* Sender)>;

// The list's capacity when it is made and after Clear.
inline constexpr size_t SessionCapacity = 128;
// Characters in a session identifier.
inline constexpr int32_t SessionIDLength = 15;
// How long the cleaner pauses before each purge, in milliseconds.
inline constexpr uint32_t SessionCleanerSleepTime = 1000;

// NumChar characters, each drawn with equal chances from 61 letters and
// digits (no "0") by the system's secure random generator: identifiers made
// of them are bearer secrets.
String GetRandomString(int32_t NumChar);

// The milliseconds from AStartStamp to AEndStamp, truncated toward zero and
// held to the 32-bit range (an idle time beyond about 24.8 days counts as
// the largest one, never wraps round).
int32_t TimeStampInterval(TDateTime AStartStamp, TDateTime AEndStamp);

class TIdHTTPSession : public TObject {
public:
  // No identifier, host or time stamp yet.
  explicit TIdHTTPSession(TIdHTTPCustomSessionList* AOwner);
  // LastTimeStamp := now. Fires the owner's OnSessionStart, before the
  // session is in any list.
  TIdHTTPSession(TIdHTTPCustomSessionList* AOwner, const String& SessionID, const String& RemoteIP);
  // A session freed while it still has an owner ends here (OnSessionEnd).
  // A listed session is never freed: its list holds a reference.
  ~TIdHTTPSession() override;

  // Guard Content between concurrent requests of one client; the server
  // never takes this lock.
  void Lock() { FLock.Acquire(); }
  void Unlock() { FLock.Release(); }

  // True without an owner, or when idle longer than the owner's
  // SessionTimeout.
  virtual bool IsSessionStale();
  // Fires the owner's OnSessionEnd when there is an owner.
  virtual void DoSessionEnd();

  TStringList* GetContent() const { return FContent.get(); }
  // Copies AValue.
  void SetContent(const TStrings* AValue);

  String SessionID;
  // The IP address of the client that made the session.
  String RemoteHost;
  // The last time the session was found or made; written by the list under
  // its lock.
  TDateTime LastTimeStamp = 0;
  // The list that holds the session; none once it has ended.
  TIdHTTPCustomSessionList* Owner;

private:
  TIdCriticalSection FLock;
  std::unique_ptr<TStringList> FContent = std::make_unique<TStringList>();
};

// What the server needs of a session list. Every operation may be called
// from several threads at once.
class TIdHTTPCustomSessionList : public TIdBaseComponent {
public:
  using TIdBaseComponent::TIdBaseComponent;

  // Takes Session out of the list without ending it; false when it was not
  // there.
  virtual bool RemoveSession(TIdHTTPSession* Session) = 0;
  // Ends every session.
  virtual void Clear() = 0;
  // Ends every stale session, or all of them.
  virtual void PurgeStaleSessions(bool PurgeAll = false) = 0;
  // A new session with a fresh random identifier.
  virtual std::shared_ptr<TIdHTTPSession> CreateUniqueSession(const String& RemoteIP) = 0;
  virtual std::shared_ptr<TIdHTTPSession> CreateSession(const String& RemoteIP, const String& SessionID) = 0;
  // The first session with that identifier (case ignored) and, when
  // RemoteIP is not empty, that host; its LastTimeStamp is refreshed. Null
  // when there is none.
  virtual std::shared_ptr<TIdHTTPSession> GetSession(const String& SessionID, const String& RemoteIP) = 0;
  // An entry already in the list is not added twice.
  virtual void Add(std::shared_ptr<TIdHTTPSession> ASession) = 0;

  // Ends ASession if it is still in this list: takes it out, fires
  // OnSessionEnd and clears its Owner. Whoever takes it out ends it, so a
  // session ended from two threads at once (a request closing it, the
  // cleaner purging it) ends once; the other gets false. What the server's
  // EndSession and a response's CloseSession do.
  bool EndSession(TIdHTTPSession* ASession);

  // Milliseconds of idleness after which a session is stale.
  int32_t SessionTimeout = 0;
  TIdHTTPSessionEndEvent OnSessionEnd;
  TIdHTTPSessionStartEvent OnSessionStart;

protected:
  // Ends a session already taken out of the list: DoSessionEnd, then its
  // Owner cleared, also when the event raises, so that nothing ends it again.
  static void EndRemovedSession(TIdHTTPSession& ASession);
};

// Sessions in one list behind one lock; every operation holds the lock for
// its whole run. OnSessionStart runs outside it; OnSessionEnd inside it for
// purges and Clear.
class TIdHTTPDefaultSessionList : public TIdHTTPCustomSessionList {
public:
  using TIdHTTPCustomSessionList::TIdHTTPCustomSessionList;
  // Ends the sessions still held.
  ~TIdHTTPDefaultSessionList() override;

  bool RemoveSession(TIdHTTPSession* Session) override;
  void Clear() override;
  void PurgeStaleSessions(bool PurgeAll = false) override;
  std::shared_ptr<TIdHTTPSession> CreateUniqueSession(const String& RemoteIP) override;
  std::shared_ptr<TIdHTTPSession> CreateSession(const String& RemoteIP, const String& SessionID) override;
  std::shared_ptr<TIdHTTPSession> GetSession(const String& SessionID, const String& RemoteIP) override;
  void Add(std::shared_ptr<TIdHTTPSession> ASession) override;

protected:
  void InitComponent() override;

private:
  TIdCriticalSection FLock;
  std::vector<std::shared_ptr<TIdHTTPSession>> FSessionList;
};

// Purges the stale sessions of a list every SleepTime milliseconds and, once
// asked to end, all of them. Stop and Terminate wake it at once rather than
// letting it sleep out its pause. Created running, so built with Create<T>;
// the list must outlive the thread.
class TIdHTTPSessionCleanerThread : public TIdThread {
public:
  explicit TIdHTTPSessionCleanerThread(TIdHTTPCustomSessionList* ASessionList,
                                       uint32_t ASleepTime = SessionCleanerSleepTime);
  ~TIdHTTPSessionCleanerThread() override;

  void Stop() override;
  void Terminate() override;

protected:
  void AfterRun() override;
  void Run() override;

private:
  void WakeUp();

  TIdHTTPCustomSessionList* const FSessionList;
  const uint32_t FSleepTime;
  std::mutex FWakeLock;  // guards FWoken
  std::condition_variable FWakeUp;
  bool FWoken = false;
};

}  // namespace portico
