/*
 * Runs a restartable worker: Execute goes through rounds of BeforeRun, repeated Run, AfterRun and
 * Cleanup, and suspends between rounds while the thread is stopped but not terminated. Start, Stop
 * and Terminate set flags under FLock, and the loop notices them between calls of Run. The task
 * thread forwards the steps to its TIdTask, which ends a round by returning false from DoRun.
 * Cleanup comes after AfterRun because freeing the yarn releases it from its scheduler.
 */
#include "tcpserver/IdThread.h"

#include <mutex>
#include <utility>

#include "tcpserver/IdResourceStringsTCPServer.h"
#include "tcpserver/IdTask.h"
#include "tcpserver/IdYarn.h"

namespace portico {

TIdThreadSafeInteger& GThreadCount = *new TIdThreadSafeInteger;

namespace {
// Runs AFinally after ABody whether or not ABody raised; an exception from
// AFinally replaces the one from ABody.
template <class TBody, class TFinally>
void TryFinally(TBody ABody, TFinally AFinally) {
  // On failure the handler runs AFinally and rethrows; the call on the normal path sits outside
  // the try, so an AFinally that raises there is not run a second time.
  try {
    ABody();
  } catch (...) {
    AFinally();
    throw;
  }
  AFinally();
}
}  // namespace

TIdThread::TIdThread(bool ACreateSuspended, bool ALoop, const String& AName)
    : TThread(ACreateSuspended), Loop(ALoop), FName(AName) {
  FOptions.set(itoDataOwner);
  FOptions.set(itoStopped, ACreateSuspended);
  GThreadCount.Increment();
}

TIdThread::~TIdThread() {
  WaitForEnd();
  // Also for a thread that never ran: its yarn and data go with it.
  Cleanup();
  // Wait out whoever still holds the lock (a Stop from another thread).
  FLock.Acquire();
  FLock.Release();
  GThreadCount.Decrement();
}

void TIdThread::Start() {
  // Held across the test and the resume, and taken again inside GetStopped and SetOption, so FLock
  // has to be re-entrant.
  std::lock_guard<TIdCriticalSection> LLock(FLock);
  if (!GetStopped()) return;
  // A terminated thread stays marked stopped but is still resumed, so that it can leave Execute
  // and be waited for.
  SetOption(itoStopped, Terminated());
  Resume();
}

void TIdThread::Stop() {
  std::lock_guard<TIdCriticalSection> LLock(FLock);
  if (GetStopped()) return;
  if (StopMode == smTerminate) Terminate();
  SetOption(itoStopped, true);
}

void TIdThread::Terminate() {
  std::lock_guard<TIdCriticalSection> LLock(FLock);
  SetOption(itoStopped, true);
  TThread::Terminate();
}

void TIdThread::TerminateAndWaitFor() {
  // A thread that frees itself could be gone before WaitFor returns.
  if (GetFreeOnTerminate()) throw EIdThreadTerminateAndWaitFor(String(RSThreadTerminateAndWaitFor));
  Terminate();
  Start();
  WaitFor();
}

bool TIdThread::GetStopped() {
  std::lock_guard<TIdCriticalSection> LLock(FLock);
  return Terminated() || FOptions[itoStopped] || GetSuspended();
}

String TIdThread::GetName() {
  std::lock_guard<TIdCriticalSection> LLock(FLock);
  return FName;
}

void TIdThread::SetName(const String& AValue) {
  std::lock_guard<TIdCriticalSection> LLock(FLock);
  FName = AValue;
}

TIdThreadOptions TIdThread::GetOptions() {
  std::lock_guard<TIdCriticalSection> LLock(FLock);
  return FOptions;
}

void TIdThread::SetDataOwner(bool AValue) { SetOption(itoDataOwner, AValue); }

void TIdThread::SetOption(TIdThreadOption AOption, bool AValue) {
  std::lock_guard<TIdCriticalSection> LLock(FLock);
  FOptions.set(AOption, AValue);
}

void TIdThread::Cleanup() {
  SetOption(itoReqCleanup, false);
  // This calls back into the scheduler, which may terminate this thread or, in the pool, drop its
  // task.
  FYarn.reset();
  if (GetOptions()[itoDataOwner]) delete std::exchange(Data, nullptr);
}

void TIdThread::DoException(const Exception& AException) {
  if (OnException) OnException(this, AException);
}

void TIdThread::DoStopped() {
  if (OnStopped) OnStopped(this);
}

void TIdThread::RunGuarded() {
  try {
    Run();
  } catch (...) {
    if (!HandleRunException(*CaptureCurrentException())) {
      Terminate();
      throw;
    }
  }
}

bool TIdThread::SuspendWhileStopped() {
  FLock.Acquire();
  // OnStopped may have waited and been given a new task by now, so a thread started meanwhile goes
  // on without suspending.
  if (!GetStopped()) {
    FLock.Release();
    return true;
  }
  if (Terminated()) {
    FLock.Release();
    return false;
  }
  Suspend(&FLock);
  return !Terminated();
}

void TIdThread::Execute() {
  {
    std::lock_guard<TIdCriticalSection> LLock(FLock);
    if (FName.empty()) FName = String(RSUnknownThreadName);
    SetThreadName(FName);
  }
  try {
    TryFinally(
        [this] {
          BeforeExecute();
          while (!Terminated()) {
            if (GetStopped()) {
              DoStopped();
              if (!SuspendWhileStopped()) break;
            }
            SetOption(itoReqCleanup, true);
            TryFinally(
                [this] {
                  try {
                    TryFinally(
                        [this] {
                          // Inside the guarded body, so AfterRun and then Cleanup run even when
                          // BeforeRun raises.
                          BeforeRun();
                          if (Loop) {
                            while (!GetStopped()) RunGuarded();
                          } else {
                            RunGuarded();
                          }
                        },
                        [this] { AfterRun(); });
                  } catch (...) {
                    Terminate();
                    throw;
                  }
                },
                [this] { Cleanup(); });
          }
          // Terminated before it ever ran: the yarn goes now all the same,
          // since its scheduler waits for that, not for the destructor.
          if (FYarn != nullptr) Cleanup();
        },
        [this] { AfterExecute(); });
  } catch (...) {
    // Nothing leaves the thread: the exception is kept and reported.
    const std::shared_ptr<Exception> LError = CaptureCurrentException();
    FTerminatingExceptionClass = LError->ClassName();
    FTerminatingException = LError->Message;
    DoException(*LError);
    Terminate();
  }
}

TIdThreadWithTask::TIdThreadWithTask(std::unique_ptr<TIdTask> ATask, const String& AName)
    : TIdThread(true, true, AName), FTask(std::move(ATask)) {}

TIdThreadWithTask::~TIdThreadWithTask() {
  // Waited for here as well as in the base: the running thread still uses FTask and these
  // overrides, which are gone by then.
  WaitForEnd();
  FTask.reset();
}

void TIdThreadWithTask::BeforeRun() {
  TIdThread::BeforeRun();
  // The task must be set before the thread starts; a thread terminated before its start never gets
  // here, so it may have none.
  FTask->DoBeforeRun();
}

void TIdThreadWithTask::Run() {
  // With smTerminate this ends the thread; with smSuspend only the round ends, and after Cleanup
  // the thread can be started again.
  if (!FTask->DoRun()) Stop();
}

void TIdThreadWithTask::AfterRun() {
  FTask->DoAfterRun();
  TIdThread::AfterRun();
}

void TIdThreadWithTask::DoException(const Exception& AException) {
  TIdThread::DoException(AException);
  // An exception may end the thread before it ever had a task.
  if (FTask != nullptr) FTask->DoException(AException);
}

}  // namespace portico
