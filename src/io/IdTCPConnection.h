// One connection: the component that owns (or borrows) its I/O handler and
// gathers the handler's work events.
#pragma once

#include <functional>

#include "io/IdComponent.h"

namespace portico {

class TIdConnectionIntercept;
class TIdIOHandler;
class TIdIOHandlerSocket;

class TIdTCPConnection : public TIdComponent {
public:
  using TIdComponent::TIdComponent;
  ~TIdTCPConnection() override;

  // The handler's Connected; false without one.
  virtual bool Connected();
  // Closes an open handler once, reporting hsDisconnecting and
  // hsDisconnected around it; a second call does nothing.
  virtual void Disconnect(bool ANotifyPeer = true);
  // Tells the peer before a disconnect; nothing here.
  virtual void DisconnectNotifyPeer() {}
  virtual void CheckForGracefulDisconnect(bool ARaiseExceptionIfDisconnected = true);
  // Raises EIdNotConnected without a handler.
  void CheckConnected();

  TIdIOHandler* GetIOHandler() const { return FIOHandler; }
  // The handler when it is a socket handler.
  TIdIOHandlerSocket* GetSocket() const { return FSocket; }
  // Frees a managed handler it replaces; the new one forwards its work to
  // this connection and takes its intercept.
  virtual void SetIOHandler(TIdIOHandler* AValue);
  virtual TIdConnectionIntercept* GetIntercept() const;
  virtual void SetIntercept(TIdConnectionIntercept* AValue);

  // The connection frees its handler.
  bool ManagedIOHandler = false;
  std::function<void(TIdTCPConnection* ASender)> OnDisconnected;

protected:
  virtual void DoOnDisconnected();
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  TIdIOHandler* FIOHandler = nullptr;
  TIdIOHandlerSocket* FSocket = nullptr;
  TIdConnectionIntercept* FIntercept = nullptr;
};

}  // namespace portico
