/*
 * Passes connection events and blocks of bytes along a linked chain of intercepts. Connect and
 * Send run this one's event before the next intercept, Disconnect and Receive after it, so a
 * change made in sending can be undone in reverse order.
 */
#include "io/IdIntercept.h"

#include "platform/Format.h"
#include "stack/IdResourceStringsCore.h"

namespace portico {

void TIdConnectionIntercept::Connect(TComponent* AConnection) {
  FConnection = AConnection;
  if (OnConnect) OnConnect(this);
  if (FIntercept != nullptr) FIntercept->Connect(AConnection);
}

void TIdConnectionIntercept::Disconnect() {
  if (FIntercept != nullptr) FIntercept->Disconnect();
  if (OnDisconnect) OnDisconnect(this);
  // Cleared last, so that OnDisconnect can still ask for the connection.
  FConnection = nullptr;
}

void TIdConnectionIntercept::Receive(TIdBytes& VBuffer) {
  if (FIntercept != nullptr) FIntercept->Receive(VBuffer);
  if (OnReceive) OnReceive(this, VBuffer);
}

void TIdConnectionIntercept::Send(TIdBytes& VBuffer) {
  if (OnSend) OnSend(this, VBuffer);
  if (FIntercept != nullptr) FIntercept->Send(VBuffer);
}

void TIdConnectionIntercept::SetIntercept(TIdConnectionIntercept* AValue) {
  if (AValue == FIntercept) return;
  // With A linked to B, giving B the next intercept A walks A, then B, and throws before any link
  // changes.
  for (const TIdConnectionIntercept* LNext = AValue; LNext != nullptr; LNext = LNext->FIntercept)
    if (LNext == this) throw EIdInterceptCircularLink(Format(RSInterceptCircularLink, {ClassName()}));
  SetReference(FIntercept, AValue);
}

void TIdConnectionIntercept::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == TOperation::opRemove && AComponent == FIntercept) FIntercept = nullptr;
  TIdBaseComponent::Notification(AComponent, Operation);
}

}  // namespace portico
