// What a server asks for each client: an I/O handler for the next accepted
// connection.
#pragma once

#include <functional>
#include <memory>

#include "io/IdComponent.h"
#include "io/IdIOHandler.h"

namespace portico {

class TIdSocketHandle;
class TIdYarn;

// Whether the thread waiting in Accept has been told to stop; empty: never.
using TIdAcceptStopped = std::function<bool()>;

class TIdServerIOHandler : public TIdComponent {
public:
  using TIdComponent::TIdComponent;
  ~TIdServerIOHandler() override;

  // A ready handler for the next connection on AListener, or null when
  // AStopped says so first.
  virtual std::unique_ptr<TIdIOHandler> Accept(TIdSocketHandle* AListener, const TIdAcceptStopped& AStopped,
                                               TIdYarn* AYarn);
  virtual std::unique_ptr<TIdIOHandler> MakeClientIOHandler(TIdYarn* AYarn);
  virtual void Init() {}
  virtual void Shutdown() {}

  TIdBaseComponent* GetScheduler() const { return FScheduler; }
  // Kept with a free notification.
  virtual void SetScheduler(TIdBaseComponent* AValue);

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  TIdBaseComponent* FScheduler = nullptr;
};

}  // namespace portico
