/*
 * Ties a connection's lifetime to its task and forwards each stage of the run to an optional
 * event. BeforeRun joins the list before its event fires, and AfterRun leaves it after its event,
 * so both handlers see the context listed.
 */
#include "tcpserver/IdContext.h"

#include <utility>

#include "io/IdIOHandlerSocket.h"
#include "io/IdTCPConnection.h"
#include "tcpserver/IdThreadSafe.h"

namespace portico {

TIdContext::TIdContext(std::unique_ptr<TIdTCPConnection> AConnection, TIdYarn* AYarn,
                       TIdThreadSafeObjectList* AList)
    : TIdTask(AYarn), FContextList(AList), FConnection(std::move(AConnection)) {}

TIdContext::~TIdContext() {
  // Leaves the list first, so nobody can find a context there whose connection is already freed.
  if (FContextList != nullptr) FContextList->Remove(this);
  FConnection.reset();
}

TIdSocketHandle* TIdContext::GetBinding() const {
  TIdIOHandlerSocket* const LSocket = FConnection != nullptr ? FConnection->GetSocket() : nullptr;
  return LSocket != nullptr ? LSocket->GetBinding() : nullptr;
}

void TIdContext::BeforeRun() {
  if (FContextList != nullptr) FContextList->Add(this);
  if (OnBeforeRun) OnBeforeRun(this);
}

bool TIdContext::Run() { return OnRun ? OnRun(this) : true; }

void TIdContext::AfterRun() {
  if (OnAfterRun) OnAfterRun(this);
  if (FContextList != nullptr) FContextList->Remove(this);
}

void TIdContext::HandleException(const Exception& AException) {
  if (OnException) OnException(this, AException);
}

}  // namespace portico
