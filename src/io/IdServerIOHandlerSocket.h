// The server side of socket I/O: waits on a listening binding and accepts.
#pragma once

#include <functional>
#include <memory>

#include "io/IdIOHandlerSocket.h"
#include "io/IdServerIOHandler.h"

namespace portico {

class TIdServerIOHandlerSocket : public TIdServerIOHandler {
public:
  using TIdServerIOHandler::TIdServerIOHandler;

  // Waits for a client in steps of AcceptWait ms, so that a stopped
  // listener notices within one step; null when stopped first. A failed
  // accept raises, and the half-made handler is freed. An accept that fails
  // for lack of descriptors or memory is tried again after
  // OutOfResourcesPause ms (less when stopped), not at once.
  std::unique_ptr<TIdIOHandler> Accept(TIdSocketHandle* AListener, const TIdAcceptStopped& AStopped,
                                       TIdYarn* AYarn) override;

  static constexpr int32_t AcceptWait = 250;
  static constexpr int32_t OutOfResourcesPause = 100;

  // The handler made for each connection. A socket handler needs a
  // transport, so this is the stack's handler unless set otherwise.
  std::function<std::unique_ptr<TIdIOHandlerSocket>()> IOHandlerSocketClass;

protected:
  void InitComponent() override;

private:
  static constexpr int32_t PauseSlice = 10;
};

}  // namespace portico
