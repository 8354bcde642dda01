/*
 * Joins a connection to the I/O handler that carries its bytes and the intercept that sees them.
 * FIOHandler points to the handler in use, whether borrowed or owned through FManagedIOHandler,
 * and FSocket is the same object when it is a socket handler. Notification clears these pointers
 * when their object is freed elsewhere.
 */
#include "io/IdTCPConnection.h"

#include <utility>

#include "io/IdIOHandlerSocket.h"
#include "io/IdIntercept.h"
#include "stack/IdExceptionCore.h"
#include "stack/IdResourceStringsCore.h"

namespace portico {

TIdTCPConnection::~TIdTCPConnection() {
  if (FIOHandler != nullptr) {
    // Closes a borrowed handler too, and without the events that Disconnect raises.
    FIOHandler->Close();
    SetIOHandler(nullptr);
  }
  SetIntercept(nullptr);
}

bool TIdTCPConnection::Connected() { return FIOHandler != nullptr && FIOHandler->Connected(); }

void TIdTCPConnection::Disconnect(bool ANotifyPeer) {
  if (ANotifyPeer && Connected()) {
    try {
      DisconnectNotifyPeer();
    } catch (...) {
      // The peer may be gone already; the disconnect goes on regardless.
    }
  }
  // A handler already closed ends the call here, so a repeated Disconnect raises no second round
  // of events.
  if (FIOHandler == nullptr || !FIOHandler->GetOpened()) return;
  DoStatus(hsDisconnecting);
  FIOHandler->Close();
  DoOnDisconnected();
  DoStatus(hsDisconnected);
}

void TIdTCPConnection::DoOnDisconnected() {
  if (OnDisconnected) OnDisconnected(this);
}

void TIdTCPConnection::CheckForGracefulDisconnect(bool ARaiseExceptionIfDisconnected) {
  if (FIOHandler != nullptr) FIOHandler->CheckForDisconnect(ARaiseExceptionIfDisconnected, false);
  else if (ARaiseExceptionIfDisconnected) throw EIdException(String(RSNotConnected));
}

void TIdTCPConnection::CheckConnected() {
  if (FIOHandler == nullptr) throw EIdNotConnected(String(RSNotConnected));
}

void TIdTCPConnection::SetIOHandler(TIdIOHandler* AValue) {
  if (AValue == FIOHandler) return;
  // Tested before anything changes, so a refusal leaves the old handler in place. Only two
  // different intercepts clash; one side having none is fine.
  if (AValue != nullptr && FIntercept != nullptr && AValue->GetIntercept() != nullptr &&
      AValue->GetIntercept() != FIntercept)
    throw EIdException(String(RSIOHandlerInterceptAssigned));
  if (FManagedIOHandler != nullptr) {
    // Cleared before the handler is freed, so that Notification finds no match and the
    // borrowed-handler branch below is skipped.
    FIOHandler = nullptr;
    FManagedIOHandler.reset();  // the free notification has nothing left to forget
  }
  FSocket = nullptr;
  if (FIOHandler != nullptr) {
    FIOHandler->SetWorkTarget(nullptr);
    RemoveFreeNotification(FIOHandler);
  }
  if (AValue != nullptr) {
    FreeNotification(AValue);
    AValue->SetWorkTarget(this);
    // Without an intercept here, the handler keeps its own, and GetIntercept reports that one.
    if (FIntercept != nullptr) AValue->SetIntercept(FIntercept);
    FSocket = dynamic_cast<TIdIOHandlerSocket*>(AValue);
  }
  FIOHandler = AValue;
}

void TIdTCPConnection::SetIOHandler(std::unique_ptr<TIdIOHandler> AValue) {
  // Must come before the move: it frees the old owned handler, and if it throws, AValue still owns
  // the new one.
  SetIOHandler(AValue.get());
  FManagedIOHandler = std::move(AValue);
}

TIdConnectionIntercept* TIdTCPConnection::GetIntercept() const {
  return FIOHandler != nullptr ? FIOHandler->GetIntercept() : FIntercept;
}

void TIdTCPConnection::SetIntercept(TIdConnectionIntercept* AValue) {
  // One intercept cannot directly replace another: with A set through here, B throws, but null and
  // then B works.
  if (FIOHandler != nullptr && FIOHandler->GetIntercept() != nullptr && FIOHandler->GetIntercept() != AValue &&
      AValue != nullptr)
    throw EIdException(String(RSIOHandlerInterceptAssigned));
  if (AValue == FIntercept) return;
  SetReference(FIntercept, AValue);
  if (FIOHandler != nullptr) FIOHandler->SetIntercept(AValue);
}

void TIdTCPConnection::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == TOperation::opRemove) {
    if (AComponent == FIOHandler) {
      FIOHandler = nullptr;
      FSocket = nullptr;
      // Freed by someone else: nothing left to own.
      static_cast<void>(FManagedIOHandler.release());
    }
    if (AComponent == FIntercept) FIntercept = nullptr;
  }
  TIdComponent::Notification(AComponent, Operation);
}

}  // namespace portico
