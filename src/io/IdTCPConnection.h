// One connection: the component that owns (or borrows) its I/O handler and
// gathers the handler's work events.
#pragma once

#include <functional>
#include <memory>

#include "io/IdComponent.h"
#include "io/IdIOHandler.h"

namespace portico {

class TIdConnectionIntercept;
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
  // Lends AValue to the connection, which never frees it. Frees a handler
  // of its own it replaces; the new one forwards its work to this
  // connection and takes its intercept.
  virtual void SetIOHandler(TIdIOHandler* AValue);
  // The same, and the connection owns AValue: it frees the handler when it
  // is replaced or the connection is destroyed.
  void SetIOHandler(std::unique_ptr<TIdIOHandler> AValue);
  // Whether the connection owns (manages) its handler.
  bool GetManagedIOHandler() const { return FManagedIOHandler != nullptr; }
  virtual TIdConnectionIntercept* GetIntercept() const;
  virtual void SetIntercept(TIdConnectionIntercept* AValue);

  std::function<void(TIdTCPConnection* ASender)> OnDisconnected;

protected:
  virtual void DoOnDisconnected();
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  TIdIOHandler* FIOHandler = nullptr;
  // FIOHandler when the connection owns it.
  std::unique_ptr<TIdIOHandler> FManagedIOHandler;
  TIdIOHandlerSocket* FSocket = nullptr;
  TIdConnectionIntercept* FIntercept = nullptr;
};

}  // namespace portico
