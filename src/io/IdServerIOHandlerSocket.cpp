#include "io/IdServerIOHandlerSocket.h"

#include <memory>

#include "io/IdIOHandlerStack.h"

namespace portico {

void TIdServerIOHandlerSocket::InitComponent() {
  TIdServerIOHandler::InitComponent();
  IOHandlerSocketClass = [] { return Create<TIdIOHandlerStack>(nullptr); };
}

TIdIOHandler* TIdServerIOHandlerSocket::Accept(TIdSocketHandle* AListener, const TIdAcceptStopped& AStopped,
                                               TIdYarn* /*AYarn*/) {
  std::unique_ptr<TIdIOHandlerSocket> LIOHandler(IOHandlerSocketClass());
  LIOHandler->Open();
  while (!AStopped || !AStopped()) {
    if (AListener->Select(AcceptWait) && LIOHandler->GetBinding()->Accept(*AListener)) {
      LIOHandler->AfterAccept();
      return LIOHandler.release();
    }
  }
  return nullptr;
}

}  // namespace portico
