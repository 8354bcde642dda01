#include "app/Unit1.h"

#include <memory>

#include "http/IdCustomHTTPServer.h"
#include "http/IdHTTPFileAnswer.h"
#include "io/IdIOHandler.h"
#include "io/IdTCPConnection.h"
#include "platform/Classes.h"
#include "platform/OS.h"
#include "stack/IdSocketHandle.h"
#include "tcpserver/IdContext.h"
#include "tcpserver/IdCustomTCPServer.h"
#include "util/IdGlobal.h"
#include "util/IdHeaderList.h"

namespace portico {

namespace {

// *DIGIT, at most 65535.
bool IsPortText(StringView APort) {
  if (APort.size() > 5) return false;
  int32_t LValue = 0;
  for (Char C : APort) {
    if (!IsNumeric(C)) return false;
    LValue = LValue * 10 + (C - u'0');
  }
  return LValue <= 65535;
}

// Exactly "127.d.d.d", each part 0..255 in plain decimal.
bool IsLoopbackIPv4(StringView AName) {
  int32_t LParts = 0;
  while (true) {
    const size_t LDot = AName.find(u'.');
    const StringView LPart = AName.substr(0, LDot);
    if (LPart.empty() || LPart.size() > 3 || (LPart.size() > 1 && LPart.front() == u'0')) return false;
    int32_t LValue = 0;
    for (Char C : LPart) {
      if (!IsNumeric(C)) return false;
      LValue = LValue * 10 + (C - u'0');
    }
    if (LValue > 255 || (LParts == 0 && LValue != 127)) return false;
    ++LParts;
    if (LDot == StringView::npos) break;
    AName.remove_prefix(LDot + 1);
  }
  return LParts == 4;
}

// "\\server\share\x" or "//server/share/x" (any mix of the two slashes):
// on Windows opening it makes the system connect to that server and offer the
// user's credentials, and any web page can make the browser ask for such a
// path. The program serves files of this machine only.
bool IsNetworkPath(StringView AName) {
  auto IsSlash = [](Char C) { return C == u'/' || C == u'\\'; };
  return AName.size() >= 2 && IsSlash(AName[0]) && IsSlash(AName[1]);
}

}  // namespace

bool IsLoopbackHost(StringView AHost, bool AHostSent) {
  const String LHost = Trim(AHost);
  if (LHost.empty()) return !AHostSent;
  StringView LName = LHost;
  StringView LPort;
  if (LName.front() == u'[') {
    const size_t LClose = LName.find(u']');
    if (LClose == StringView::npos) return false;
    LPort = LName.substr(LClose + 1);
    if (!LPort.empty()) {
      if (LPort.front() != u':') return false;
      LPort.remove_prefix(1);
    }
    return IsPortText(LPort) && MakeCanonicalIPv6Address(LName.substr(1, LClose - 1)) == u"0:0:0:0:0:0:0:1";
  }
  const size_t LColon = LName.find(u':');
  if (LColon != StringView::npos) {
    LPort = LName.substr(LColon + 1);
    LName = LName.substr(0, LColon);
  }
  return IsPortText(LPort) && (SameText(LName, u"localhost") || IsLoopbackIPv4(LName));
}

TForm1::TForm1(TComponent* AOwner) : TComponent(AOwner) {
  // The server component and its stored settings; everything else keeps its
  // default.
  IdHTTPServer1 = Create<TIdHTTPServer>(this);
  IdHTTPServer1->SetDefaultPort(888);
  IdHTTPServer1->OnCommandGet = [this](TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo,
                                       TIdHTTPResponseInfo* AResponseInfo) {
    IdHTTPServer1CommandGet(AContext, ARequestInfo, AResponseInfo);
  };
  IdHTTPServer1->OnConnect = [this](TIdContext* AContext) { IdHTTPServer1Connect(AContext); };
  // A web page cannot make the program read a huge upload into memory.
  IdHTTPServer1->MaximumBodySize = MaximumRequestBody;
}

TForm1::~TForm1() {
  delete IdHTTPServer1;
}

void TForm1::Button1Click(TObject* /*Sender*/) {
  // Starting again would clear the bindings of a running server.
  if (IdHTTPServer1->GetActive()) return;
  try {
    IdHTTPServer1->GetBindings()->Clear();
    IdHTTPServer1->SetDefaultPort(StartPort);
    IdHTTPServer1->GetBindings()->Add()->IP = String(StartIP);
    IdHTTPServer1->SetActive(true);
  } catch (...) {
    // A failed activation has already shut the server down again.
    ShowMessage(RSStartFailed);
  }
}

void TForm1::IdHTTPServer1Connect(TIdContext* AContext) {
  AContext->GetConnection()->GetIOHandler()->ReadTimeout = ConnectionReadTimeout;
}

void TForm1::IdHTTPServer1CommandGet(TIdContext* /*AContext*/, TIdHTTPRequestInfo* ARequestInfo,
                                     TIdHTTPResponseInfo* AResponseInfo) {
  // Whatever a browser could run script from is shown, if at all, in an
  // opaque origin: a served page cannot read other files through the
  // server. Nothing is taken for markup that is not marked as such.
  TIdHeaderList& LCustomHeaders = *AResponseInfo->GetCustomHeaders();
  LCustomHeaders.AddValue(u"X-Content-Type-Options", u"nosniff");
  LCustomHeaders.AddValue(u"Content-Security-Policy", u"sandbox");
  // A web page can point a name of its own at 127.0.0.1 (DNS rebinding) and
  // then read our answers as its own; its requests still carry that name.
  if (!IsLoopbackHost(ARequestInfo->Host, ARequestInfo->GetRawHeaders()->IndexOfName(u"Host") >= 0)) {
    AResponseInfo->SetResponseNo(403);
    return;
  }
  const String& LFileName = ARequestInfo->Document;
  // "*" is the asterisk form, which names the server, never a file.
  if (LFileName != u"*" && !IsNetworkPath(LFileName) && FileExists(LFileName)) {
    const String LType = IdHTTPServer1->GetMIMETable()->GetFileMIMEType(LFileName);
    // What a browser only shows (media, PDF, plain text) goes without the
    // sandbox, which would keep its own viewer from showing it.
    if (!MayRunScript(LType)) LCustomHeaders.SetValue(u"Content-Security-Policy", u"");
    AResponseInfo->SetServedContentType(LType);
    AResponseInfo->PrepareFileAnswer(std::make_unique<TIdReadFileExclusiveStream>(LFileName));
    return;
  }
  AResponseInfo->SetResponseNo(404);
  AResponseInfo->SetContentType(u"text/html; charset=utf-8");
  AResponseInfo->ContentText = String(RSFileNotFound) + HTMLEscaped(LFileName);
}

}  // namespace portico
