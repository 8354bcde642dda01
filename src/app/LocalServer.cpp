/*
 * Decides whether a Host text names this machine, sets a server up for many connections, and makes
 * URL paths from document names. The host check splits off the port and passes each piece to a
 * strict helper, so text that does not fit is refused. The server setup raises the open-file limit
 * and derives the connection cap from the result; it does not start the server.
 */
#include "app/LocalServer.h"

#include <algorithm>
#include <thread>

#include "http/IdCustomHTTPServer.h"
#include "platform/Classes.h"
#include "platform/OS.h"
#include "stack/IdStack.h"
#include "stack/IdStackConsts.h"
#include "tcpserver/IdSchedulerOfThreadPool.h"
#include "util/IdGlobal.h"
#include "util/IdURI.h"

namespace portico {

namespace {

// *DIGIT, at most 65535.
bool IsPortText(StringView APort) {
  // Five digits at most keep the sum below 100000, so it cannot overflow. Empty text passes, which
  // covers a host without a port.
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
  // Short forms such as "127.1" have too few parts and fail here.
  return LParts == 4;
}

}  // namespace

bool IsLoopbackHost(StringView AHost, bool AHostSent) {
  const String LHost = Trim(AHost);
  // An empty host passes only if none was sent.
  if (LHost.empty()) return !AHostSent;
  StringView LName = LHost;
  StringView LPort;
  if (LName.front() == u'[') {
    // For "[::1]:6582" the port becomes "6582" and the inner "::1" is compared in its expanded
    // form.
    const size_t LClose = LName.find(u']');
    if (LClose == StringView::npos) return false;
    LPort = LName.substr(LClose + 1);
    if (!LPort.empty()) {
      if (LPort.front() != u':') return false;
      LPort.remove_prefix(1);
    }
    return IsPortText(LPort) && MakeCanonicalIPv6Address(LName.substr(1, LClose - 1)) == u"0:0:0:0:0:0:0:1";
  }
  // An unbracketed "::1" splits at its first colon, leaving ":1" as the port, which is refused.
  const size_t LColon = LName.find(u':');
  if (LColon != StringView::npos) {
    LPort = LName.substr(LColon + 1);
    LName = LName.substr(0, LColon);
  }
  return IsPortText(LPort) && (SameText(LName, u"localhost") || IsLoopbackIPv4(LName));
}

void ServeManyClients(TIdHTTPServer* AServer) {
  // As many heaps as processors: what a burst of connections leaves behind
  // stays small, and threads still seldom wait for a heap.
  LimitHeapArenas(std::max(std::thread::hardware_concurrency(), 1u));
  AServer->SetScheduler(Create<TIdSchedulerOfThreadPool>(AServer));
  AServer->ListenQueue = Id_SOMAXCONN;
  AServer->ReadTimeout = ConnectionReadTimeout;
  AServer->WriteTimeout = ConnectionWriteTimeout;
  AServer->RequestHeadTimeout = RequestHeadDeadline;
  AServer->RequestBodyTimeout = RequestBodyDeadline;
  // Asks for two descriptors per connection and 256 more, but the cap follows the limit actually
  // reported.
  AServer->MaxConnections = ConnectionCap(RaiseOpenFileLimit(2 * int64_t{MostConnections} + 256));
}

// A negative count gives the full cap. Otherwise up to 64 descriptors are set aside and the rest
// halved: 1024 gives (1024 - 64) / 2 = 480, if MostConnections allows it. The result is at least
// 1, even for 0.
int32_t ConnectionCap(int64_t ADescriptors) {
  if (ADescriptors < 0) return MostConnections;
  const int64_t LOthers = std::min<int64_t>(ADescriptors / 4, 64);
  return static_cast<int32_t>(std::clamp<int64_t>((ADescriptors - LOthers) / 2, 1, MostConnections));
}

// GStack must already exist when this is called.
bool CanCheckPeerUser() { return GStack->SupportsPeerUserCheck(); }

String URLPath(StringView ADocument) {
  // The path encoder leaves "?" alone, which would start the query.
  String LPath;
  // The replacement comes after encoding, so the "%" it adds does not go through the encoder.
  for (Char C : TIdURI::PathEncode(String(ADocument))) {
    if (C == u'?')
      LPath += u"%3F";
    else
      LPath.push_back(C);
  }
  return LPath;
}

}  // namespace portico
