#include "io/IdServerIOHandlerSocket.h"

#include <memory>

#include "io/IdIOHandlerStack.h"
#include "platform/OS.h"
#include "stack/IdStack.h"

namespace portico {

void TIdServerIOHandlerSocket::InitComponent() {
  TIdServerIOHandler::InitComponent();
  IOHandlerSocketClass = []() -> std::unique_ptr<TIdIOHandlerSocket> {
    return CreateUnique<TIdIOHandlerStack>(nullptr);
  };
}

std::unique_ptr<TIdIOHandler> TIdServerIOHandlerSocket::Accept(TIdSocketHandle* AListener,
                                                               const TIdAcceptStopped& AStopped, TIdYarn* /*AYarn*/) {
  std::unique_ptr<TIdIOHandlerSocket> LIOHandler = IOHandlerSocketClass();
  LIOHandler->Open();
  const auto LStopped = [&] { return AStopped && AStopped(); };
  while (!LStopped()) {
    if (!AListener->Select(AcceptWait)) continue;
    if (LIOHandler->GetBinding()->Accept(*AListener)) {
      LIOHandler->AfterAccept();
      return LIOHandler;
    }
    // The client is still queued, and accepting again at once would fail
    // again at once: the pause lets connections that end free some.
    const int32_t LError = GStack->WSGetLastError();
    if (LError != Id_WSAEMFILE && LError != Id_WSAENOBUFS) continue;
    for (int32_t LWaited = 0; LWaited < OutOfResourcesPause && !LStopped(); LWaited += PauseSlice) Sleep(PauseSlice);
  }
  return nullptr;
}

}  // namespace portico
