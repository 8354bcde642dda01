// libFuzzer target: the whole request loop on one connection whose peer
// sends the input and then closes. The server keeps connections alive (so
// pipelined requests run too), starts sessions and caps bodies; its handler
// answers with what it was given. The loop reports a bad peer through
// Exception and its subclasses, which are caught here; anything else, and
// every sanitizer report, is a fault.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <string_view>

#include "../tests/common/MemoryIOHandler.h"
#include "http/IdCustomHTTPServer.h"
#include "io/IdTCPConnection.h"
#include "platform/Classes.h"
#include "platform/Exception.h"

using namespace portico;

namespace {

class TFuzzServer : public TIdHTTPServer {
public:
  using TIdHTTPServer::TIdHTTPServer;
  using TIdCustomHTTPServer::DoExecute;
};

// Made once: a server is costly to make (the socket stack, the MIME table).
TFuzzServer& Server() {
  static TFuzzServer* const GServer = [] {
    TFuzzServer* LServer = Create<TFuzzServer>(nullptr);
    LServer->KeepAlive = true;
    LServer->MaximumBodySize = 1 << 16;
    LServer->SetSessionList(Create<TIdHTTPDefaultSessionList>(LServer));
    LServer->SetSessionState(true);
    LServer->AutoStartSession = true;
    LServer->OnCommandGet = [](TIdContext*, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo* AResponse) {
      AResponse->ContentText = ARequest->Document + u"?" + ARequest->UnparsedParams;
      if (ARequest->PostStream != nullptr) {
        AResponse->SetContentStream(std::move(ARequest->PostStream));
        AResponse->SetContentType(ARequest->GetContentType());
      }
      if (ARequest->Document == u"/close") AResponse->CloseSession();
    };
    LServer->OnCommandOther = [](TIdContext*, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo* AResponse) {
      AResponse->Redirect(ARequest->URI);
      AResponse->AuthRealm = ARequest->AuthUsername;
    };
    return LServer;
  }();
  return *GServer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TFuzzServer& LServer = Server();
  std::unique_ptr<TIdTCPConnection> LConnection = CreateUnique<TIdTCPConnection>(nullptr);
  std::unique_ptr<TMemoryIOHandler> LIOHandler = CreateUnique<TMemoryIOHandler>(nullptr);
  LIOHandler->Open();
  LIOHandler->PeerSends(std::string_view(reinterpret_cast<const char*>(AData), ASize));
  LIOHandler->PeerCloses();
  LConnection->SetIOHandler(std::move(LIOHandler));
  TIdContext LContext(std::move(LConnection), nullptr);
  try {
    LServer.DoExecute(&LContext);
  } catch (const Exception&) {
  }
  LServer.GetSessionList()->Clear();
  return 0;
}
