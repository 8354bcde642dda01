// The server side of socket I/O over the process-wide socket stack.
#pragma once

#include "io/IdServerIOHandlerSocket.h"

namespace portico {

class TIdServerIOHandlerStack : public TIdServerIOHandlerSocket {
public:
  using TIdServerIOHandlerSocket::TIdServerIOHandlerSocket;

  // A new, unopened handler of IOHandlerSocketClass.
  std::unique_ptr<TIdIOHandler> MakeClientIOHandler(TIdYarn* AYarn) override;
};

}  // namespace portico
