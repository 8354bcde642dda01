// The thread every server thread is: a restartable worker with a stop state
// apart from termination, before/after hooks around a repeated Run, and one
// way of ending on an exception.
#pragma once

#include <bitset>
#include <functional>
#include <memory>

#include "platform/Thread.h"
#include "tcpserver/IdTask.h"
#include "tcpserver/IdThreadSafe.h"
#include "tcpserver/IdYarn.h"
#include "util/IdException.h"
#include "util/IdGlobal.h"

namespace portico {

class TIdThread;

PORTICO_DECLARE_EXCEPTION(EIdThreadException, EIdException)
PORTICO_DECLARE_EXCEPTION(EIdThreadTerminateAndWaitFor, EIdThreadException)

// smTerminate: stopping terminates the thread. smSuspend: a stopped thread
// suspends itself until Start.
enum TIdThreadStopMode { smTerminate, smSuspend };
enum TIdThreadOption { itoStopped, itoReqCleanup, itoDataOwner, itoTag };
using TIdThreadOptions = std::bitset<4>;  // indexed by TIdThreadOption

using TIdExceptionThreadEvent = std::function<void(TIdThread* AThread, const Exception& AException)>;
using TIdNotifyThreadEvent = std::function<void(TIdThread* AThread)>;

// Every TIdThread alive, counted by its constructor and destructor. Never
// destroyed: a thread freeing itself may still be counting itself out while
// the process ends.
extern TIdThreadSafeInteger& GThreadCount;

class TIdThread : public TThread {
public:
  // A thread created running needs Create<T> (see TThread).
  explicit TIdThread(bool ACreateSuspended = true, bool ALoop = true, const String& AName = u"");
  ~TIdThread() override;

  // Runs a stopped thread (again); a running one is left alone.
  virtual void Start();
  // smTerminate: terminates. smSuspend: the thread suspends itself once its
  // current Run returns.
  virtual void Stop();
  virtual void Terminate();
  // Terminates, lets a suspended thread run to its end, and waits for it.
  // Raises EIdThreadTerminateAndWaitFor on a thread that frees itself.
  virtual void TerminateAndWaitFor();
  bool GetStopped();

  String GetName();
  void SetName(const String& AValue);
  TIdThreadOptions GetOptions();
  void SetDataOwner(bool AValue);
  // The thread frees its yarn in Cleanup, which releases it from its
  // scheduler. A scheduler gives the thread its yarn, and takes the yarn of
  // a thread that never ran to free it.
  TIdYarn* GetYarn() const { return FYarn.get(); }
  void SetYarn(std::unique_ptr<TIdYarn> AValue) { FYarn = std::move(AValue); }
  std::unique_ptr<TIdYarn> TakeYarn() { return std::move(FYarn); }
  // Read once the thread has ended.
  const String& GetTerminatingException() const { return FTerminatingException; }
  const String& GetTerminatingExceptionClass() const { return FTerminatingExceptionClass; }

  // Set before the thread runs.
  bool Loop;
  TIdThreadStopMode StopMode = smTerminate;
  // Freed by Cleanup while the thread is its data owner (the default).
  TObject* Data = nullptr;
  TIdExceptionThreadEvent OnException;
  TIdNotifyThreadEvent OnStopped;

protected:
  virtual void AfterRun() {}
  virtual void AfterExecute() {}
  virtual void BeforeExecute() {}
  virtual void BeforeRun() {}
  // Frees the yarn, and the data when the thread owns it.
  virtual void Cleanup();
  virtual void DoException(const Exception& AException);
  virtual void DoStopped();
  // True: the exception is dealt with and the thread goes on.
  virtual bool HandleRunException(const Exception& /*AException*/) { return false; }
  virtual void Run() = 0;

  void Execute() override;

private:
  void SetOption(TIdThreadOption AOption, bool AValue);
  void RunGuarded();
  // Suspends the thread if it is still stopped, deciding under FLock so that
  // a Start cannot slip in between. False when the thread is to end.
  bool SuspendWhileStopped();

  TIdCriticalSection FLock;  // guards the stop state, the options and the name
  String FName;
  TIdThreadOptions FOptions;
  String FTerminatingException;
  String FTerminatingExceptionClass;
  std::unique_ptr<TIdYarn> FYarn;
};

// A looping thread created suspended that runs one task.
class TIdThreadWithTask : public TIdThread {
public:
  explicit TIdThreadWithTask(std::unique_ptr<TIdTask> ATask = nullptr, const String& AName = u"");
  ~TIdThreadWithTask() override;

  TIdTask* GetTask() const { return FTask.get(); }
  // Frees the task it replaces.
  void SetTask(std::unique_ptr<TIdTask> AValue) { FTask = std::move(AValue); }

protected:
  void AfterRun() override;
  void BeforeRun() override;
  void DoException(const Exception& AException) override;
  void Run() override;

private:
  std::unique_ptr<TIdTask> FTask;
};

}  // namespace portico
