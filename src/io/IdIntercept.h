// Intercepts: hooks in a chain that see, and may replace, every block of
// bytes a connection receives and sends.
#pragma once

#include <functional>

#include "platform/Component.h"
#include "util/IdBaseComponent.h"
#include "util/IdException.h"
#include "util/IdGlobal.h"

namespace portico {

PORTICO_DECLARE_EXCEPTION(EIdInterceptCircularLink, EIdException)

class TIdConnectionIntercept;
using TIdInterceptNotifyEvent = std::function<void(TIdConnectionIntercept* ASender)>;
using TIdInterceptStreamEvent = std::function<void(TIdConnectionIntercept* ASender, TIdBytes& ABuffer)>;

// Received bytes pass the chain from its far end inward (the next intercept
// first), sent bytes from this one outward (this one first).
class TIdConnectionIntercept : public TIdBaseComponent {
public:
  using TIdBaseComponent::TIdBaseComponent;

  virtual void Connect(TComponent* AConnection);
  virtual void Disconnect();
  virtual void Receive(TIdBytes& VBuffer);
  virtual void Send(TIdBytes& VBuffer);

  TComponent* GetConnection() const { return FConnection; }
  TIdConnectionIntercept* GetIntercept() const { return FIntercept; }
  // The next intercept; raises EIdInterceptCircularLink when the chain
  // starting at AValue leads back here.
  void SetIntercept(TIdConnectionIntercept* AValue);

  bool IsClient = true;
  // The user's; not owned.
  TObject* Data = nullptr;
  TIdInterceptNotifyEvent OnConnect;
  TIdInterceptNotifyEvent OnDisconnect;
  TIdInterceptStreamEvent OnReceive;
  TIdInterceptStreamEvent OnSend;

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  TComponent* FConnection = nullptr;
  TIdConnectionIntercept* FIntercept = nullptr;
};

// Gives each connection a server accepts an intercept of its own.
class TIdServerIntercept : public TIdBaseComponent {
public:
  using TIdBaseComponent::TIdBaseComponent;

  virtual void Init() = 0;
  virtual TIdConnectionIntercept* Accept(TComponent* AConnection) = 0;
};

}  // namespace portico
