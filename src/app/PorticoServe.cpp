/*
 * Turns command-line arguments into settings and runs an HTTP server over one folder with them.
 * The options are parsed first; the constructor then configures the server from its own copy of
 * them, and nothing listens until Start. Requests arrive on connection threads, go through the
 * Host check, and end either in a 403 or in the static-files handler, with one log line
 * afterwards. Whether every bound address is loopback is settled once in the constructor, and the
 * Host check, the same-user check and the reading of the machine's name all depend on it.
 */
#include "app/PorticoServe.h"

#include "app/LocalServer.h"
#include "app/Unit1.h"
#include "http/IdCustomHTTPServer.h"
#include "http/IdHTTPStaticFiles.h"
#include "platform/Classes.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/OS.h"
#include "stack/IdSocketHandle.h"
#include "stack/IdStack.h"
#include "tcpserver/IdContext.h"
#include "util/IdCharsets.h"
#include "util/IdGlobal.h"
#include "util/IdHeaderList.h"
#include "util/IdTextEncoding.h"

namespace portico {

namespace {

// The address part of a Host value: inside the brackets of an IPv6
// literal, else before the port.
String HostName(StringView AHost) {
  // "[::1]:8000" gives "::1" and "example:8000" gives "example". An opening bracket that is never
  // closed gives an empty name, which HostAllowed refuses.
  String LHost = Trim(AHost);
  if (!LHost.empty() && LHost.front() == u'[') {
    const size_t LClose = LHost.find(u']');
    return LClose == String::npos ? String() : LHost.substr(1, LClose - 1);
  }
  return LHost.substr(0, LHost.find(u':'));
}

// The text comparison covers names and dotted addresses; the canonical form lets "::1" equal
// "0:0:0:0:0:0:0:1". Text that is not IPv6 has an empty canonical form, so without the emptiness
// test two different names would count as equal.
bool SameAddress(StringView A, StringView B) {
  if (TextIsSame(A, B)) return true;
  const String LA = MakeCanonicalIPv6Address(A);
  return !LA.empty() && LA == MakeCanonicalIPv6Address(B);
}

bool IsLoopbackAddress(StringView AAddress) {
  return TextIsSame(AAddress, u"localhost") || AAddress.starts_with(u"127.") ||
         MakeCanonicalIPv6Address(AAddress) == u"0:0:0:0:0:0:0:1";
}

// HostAllowed skips such binds, since they stand for whatever local address a connection arrives
// on and are not names a client should use.
bool IsWildcard(StringView AAddress) {
  return AAddress == u"0.0.0.0" || MakeCanonicalIPv6Address(AAddress) == u"0:0:0:0:0:0:0:0";
}

}  // namespace

// VOptions is filled as the arguments are read, so after a false return it may hold part of them.
// Binds and allowed hosts accumulate; for other repeated options the last one wins. --help does
// not end the parse, so a bad argument after it still fails.
bool ParseServeOptions(const std::vector<String>& AArgs, TServeOptions& VOptions, String& VError) {
  bool LFolderSeen = false;
  for (size_t i = 0; i < AArgs.size(); ++i) {
    const String& LArg = AArgs[i];
    // Moves the loop's own index past the value, so the value is not read again as an option. It
    // is taken even if it begins with "-": "--bind --quiet" makes "--quiet" the address.
    auto LValue = [&](String& VValue) {
      if (i + 1 >= AArgs.size()) {
        VError = LArg + u" needs a value";
        return false;
      }
      VValue = AArgs[++i];
      return true;
    };
    String LText;
    if (LArg == u"--help" || LArg == u"-h") {
      VOptions.Help = true;
    } else if (LArg == u"--version") {
      VOptions.Version = true;
    } else if (LArg == u"--port" || LArg == u"-p") {
      int32_t LPort;
      if (!LValue(LText)) return false;
      // The conversion comes first, because LPort has no value until it succeeds.
      if (!TryStrToInt(LText, LPort) || LPort < 0 || LPort > 65535 || !IsNumeric(LText)) {
        VError = u"not a port: " + LText;
        return false;
      }
      VOptions.Port = static_cast<uint16_t>(LPort);
    } else if (LArg == u"--bind" || LArg == u"-b") {
      if (!LValue(LText)) return false;
      VOptions.Binds.push_back(LText);
    } else if (LArg == u"--allow-host") {
      if (!LValue(LText)) return false;
      VOptions.AllowedHosts.push_back(LText);
    } else if (LArg == u"--no-listing") {
      VOptions.Listing = false;
    } else if (LArg == u"--keep-alive") {
      VOptions.KeepAlive = true;
    } else if (LArg == u"--no-keep-alive") {
      VOptions.KeepAlive = false;
    } else if (LArg == u"--timeout" || LArg == u"--max-connections") {
      int32_t LNumber;
      if (!LValue(LText)) return false;
      // The constructor turns seconds into milliseconds in 32 bits: at most 2147483 seconds, which
      // makes 2147483000, still below INT32_MAX (2147483647). One second more would overflow.
      const int32_t LMost = LArg == u"--timeout" ? INT32_MAX / 1000 : INT32_MAX;
      if (!IsNumeric(LText) || !TryStrToInt(LText, LNumber) || LNumber < 1 || LNumber > LMost) {
        VError = u"not a positive whole number: " + LText;
        return false;
      }
      (LArg == u"--timeout" ? VOptions.Timeout : VOptions.MaxConnections) = LNumber;
    } else if (LArg == u"--any-local-user") {
      VOptions.AnyLocalUser = true;
    } else if (LArg == u"--quiet" || LArg == u"-q") {
      VOptions.Quiet = true;
    } else if (LArg.starts_with(u"-") && LArg != u"-") {
      VError = u"unknown option " + LArg;
      return false;
    } else if (LFolderSeen) {
      VError = u"more than one folder: " + LArg;
      return false;
    } else {
      VOptions.Folder = LArg;
      LFolderSeen = true;
    }
  }
  return true;
}

// The defaults are written out here as text, so they must be changed together with
// ServeDefaultPort, the deadlines and MostConnections in the headers.
String ServeUsage() {
  return u"Usage: portico-serve [options] [FOLDER]\n"
         u"Serves FOLDER (default: the current one) over HTTP/1.1.\n"
         u"\n"
         u"  -p, --port PORT       the port to listen on (default 8000; 0 takes a free one)\n"
         u"  -b, --bind ADDRESS    an address to listen on, repeatable (default 127.0.0.1;\n"
         u"                        ::1 and 0.0.0.0 work)\n"
         u"      --allow-host NAME a Host name to answer besides this machine's own\n"
         u"      --no-listing      answer a folder without index.html with 404\n"
         u"      --keep-alive      keep connections open between requests (default)\n"
         u"      --no-keep-alive   one request per connection\n"
         u"      --timeout SECONDS how long a request may take to arrive, and a client\n"
         u"                        may go without reading (default 20 for a request's\n"
         u"                        head, 60 for its body and for reading)\n"
         u"      --max-connections N\n"
         u"                        connections served at once; at the limit the one\n"
         u"                        waiting longest for a request makes room (default:\n"
         u"                        what the descriptor limit allows, at most 4096)\n"
         u"      --any-local-user  bound to loopback only, serve the programs of every\n"
         u"                        user of this machine (default on Linux: only this\n"
         u"                        user's; other users' connections are closed\n"
         u"                        unanswered)\n"
         u"  -q, --quiet           no access log\n"
         u"  -h, --help            this text\n"
         u"      --version         the version\n"
         u"\n"
         u"Each request is logged on standard output in the common log format, each\n"
         u"connection closed unanswered on standard error.\n"
         u"Ctrl+C or SIGTERM stops the server.\n";
}

String CommonLogLine(StringView ARemoteIP, TDateTime AUTCTime, StringView ARequestLine, int32_t AStatus,
                     int64_t ABytes) {
  static constexpr StringView CMonths[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                           u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  int32_t LYear, LMonth, LDay, LHour, LMinute, LSecond, LMSec;
  DecodeDate(AUTCTime, LYear, LMonth, LDay);
  DecodeTime(AUTCTime, LHour, LMinute, LSecond, LMSec);
  String LRequest;
  // A quote or backslash in the request is escaped so that it cannot end the quoted field early:
  // a"b is logged as a\"b.
  for (Char C : ARequestLine) {
    if (C == u'"' || C == u'\\') LRequest += u'\\';
    LRequest += C;
  }
  // The offset is fixed at +0000, so the caller must pass UTC. Months count from 1: January gives
  // (1 + 11) % 12 = 0, December 23 % 12 = 11.
  return Format(u"%s - - [%.2d/%s/%.4d:%.2d:%.2d:%.2d +0000] \"%s\" %d %s",
                {ARemoteIP.empty() ? StringView(u"-") : ARemoteIP, LDay, CMonths[(LMonth + 11) % 12], LYear, LHour,
                 LMinute, LSecond, LRequest, AStatus, ABytes < 0 ? String(u"-") : IntToStr(ABytes)});
}

TPorticoServe::TPorticoServe(const TServeOptions& AOptions) : FOptions(AOptions) {
  Server = Create<TIdHTTPServer>(this);
  Server->KeepAlive = FOptions.KeepAlive;
  // A web page cannot make the server read a huge upload into memory.
  Server->MaximumBodySize = MaximumRequestBody;
  ServeManyClients(Server);
  // Comes after ServeManyClients so that values from the command line replace the shared ones; 0
  // leaves those in place. A timeout of 30 sets all four limits to 30000.
  if (FOptions.Timeout > 0) {
    const int32_t LMSec = FOptions.Timeout * 1000;
    Server->ReadTimeout = LMSec;
    Server->WriteTimeout = LMSec;
    Server->RequestHeadTimeout = LMSec;
    Server->RequestBodyTimeout = LMSec;
  }
  if (FOptions.MaxConnections > 0) Server->MaxConnections = FOptions.MaxConnections;
  FFiles = Create<TIdHTTPStaticFiles>(Server);
  FFiles->Root = FOptions.Folder;
  FFiles->Listing = FOptions.Listing;
  // Both events lead to Serve, so the Host check and the log apply whichever of them the server
  // raises.
  const auto LServe = [this](TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo,
                             TIdHTTPResponseInfo* AResponseInfo) { Serve(AContext, ARequestInfo, AResponseInfo); };
  Server->OnCommandGet = LServe;
  Server->OnCommandOther = LServe;
  // The default address goes into this copy only; FOptions.Binds keeps just what the user gave.
  FBindAddresses = FOptions.Binds;
  if (FBindAddresses.empty()) FBindAddresses.push_back(String(StartIP));
  for (const String& LAddress : FBindAddresses) {
    TIdSocketHandle* const LBinding = Server->GetBindings()->Add();
    LBinding->IP = LAddress;
    LBinding->Port = FOptions.Port;
    if (!MakeCanonicalIPv6Address(LAddress).empty()) LBinding->SetIPVersion(Id_IPv6);
    if (!IsLoopbackAddress(LAddress)) FLoopbackOnly = false;
  }
  // It serves whatever its user may read: on loopback, to that user's
  // programs, not to every account of the machine.
  if (FLoopbackOnly && !FOptions.AnyLocalUser && GStack->SupportsPeerUserCheck()) {
    Server->SetSameUserPeersOnly(true);
    // VAccept already holds the verdict and is left as it is; the handler only reports refusals.
    // ErrorLog is looked up at each call, so it can be set after construction, but should be in
    // place before Start because listener threads read it.
    Server->OnCheckPeer = [this](TIdSocketHandle* ABinding, bool& VAccept) {
      if (VAccept || !ErrorLog) return;
      String LPeer = u"an unknown peer";
      if (ABinding != nullptr) {
        const String& LIP = ABinding->PeerIP;
        // Brackets keep the port apart from the colons of an IPv6 address, as in "[::1]:50000".
        LPeer = (ABinding->GetIPVersion() == Id_IPv6 ? u"[" + LIP + u"]" : LIP) + u":" +
                IntToStr(int32_t(ABinding->PeerPort));
      }
      ErrorLog(u"closed a connection from " + LPeer + u": not a program of this user");
    };
  }
}

// The handlers reach FFiles, FOptions and Log through this, so the server is stopped while those
// members still exist.
TPorticoServe::~TPorticoServe() { Stop(); }

void TPorticoServe::Start() {
  if (!DirectoryExists(FOptions.Folder)) throw Exception(u"no such folder: " + FOptions.Folder);
  // Read before the server becomes active, because connection threads use FHostName without a
  // lock. Bound to loopback only, HostAllowed returns before it needs the name.
  if (!FLoopbackOnly) FHostName = GStack->ReadHostName();
  Server->SetActive(true);
}

void TPorticoServe::Stop() { Server->SetActive(false); }

std::vector<String> TPorticoServe::URLs() const {
  std::vector<String> LURLs;
  TIdSocketHandles* const LBindings = Server->GetBindings();
  // Pairs bindings with FBindAddresses by index, which holds as long as the constructor's loop is
  // the one place that adds bindings.
  for (int32_t i = 0; i < LBindings->GetCount(); ++i) {
    const TIdSocketHandle* LBinding = LBindings->GetItem(i);
    // The address as it was given: the binding keeps an IPv6 one in its
    // long form.
    const String& LAddress = FBindAddresses[static_cast<size_t>(i)];
    const String LHost = LBinding->GetIPVersion() == Id_IPv6 ? u"[" + LAddress + u"]" : LAddress;
    LURLs.push_back(u"http://" + LHost + u":" + IntToStr(int32_t(LBinding->Port)) + u"/");
  }
  return LURLs;
}

bool TPorticoServe::SameUserOnly() const { return Server->GetSameUserPeersOnly(); }

bool TPorticoServe::HostAllowed(StringView AHost, bool AHostSent, StringView ALocalIP) const {
  if (IsLoopbackHost(AHost, AHostSent)) return true;
  // Names from --allow-host therefore count only once some bound address is not loopback.
  if (FLoopbackOnly) return false;
  const String LName = HostName(AHost);
  // ALocalIP is empty when the connection has no binding, and an empty name would match it.
  if (LName.empty()) return false;
  if (SameAddress(LName, ALocalIP) || (!FHostName.empty() && TextIsSame(LName, FHostName))) return true;
  for (const String& LBind : FOptions.Binds)
    if (!IsWildcard(LBind) && SameAddress(LName, LBind)) return true;
  // The port has been cut from LName, so an allowed name must be given without one. Case does not
  // matter.
  for (const String& LAllowed : FOptions.AllowedHosts)
    if (TextIsSame(LName, LAllowed)) return true;
  return false;
}

void TPorticoServe::Serve(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo,
                          TIdHTTPResponseInfo* AResponseInfo) {
  const TIdSocketHandle* LBinding = AContext != nullptr ? AContext->GetBinding() : nullptr;
  // A web page can point a name of its own at this server (DNS rebinding)
  // and then read the answers as its own; its requests still carry that
  // name.
  if (!HostAllowed(ARequestInfo->Host, ARequestInfo->GetRawHeaders()->IndexOfName(u"Host") >= 0,
                   LBinding != nullptr ? StringView(LBinding->IP) : StringView())) {
    // Tells browsers not to guess a content type for the refusal.
    AResponseInfo->GetCustomHeaders()->AddValue(u"X-Content-Type-Options", u"nosniff");
    AResponseInfo->SetResponseNo(403);
  } else {
    FFiles->Serve(AContext, ARequestInfo, AResponseInfo);
  }
  // Without a log the byte count below is not worked out.
  if (!Log) return;
  const int32_t LStatus = AResponseInfo->GetResponseNo();
  int64_t LBytes = AResponseInfo->GetContentLength();
  // A negative length means none was set, so the text is measured in its own charset: in UTF-8 "é"
  // is one character but two bytes.
  if (LBytes < 0) LBytes = CharsetToEncoding(AResponseInfo->CharSet)->GetByteCount(AResponseInfo->ContentText);
  // These answers carry no body even when a length is known, so the log shows "-".
  if (ARequestInfo->CommandType == hcHEAD || LStatus == 304 || LStatus == 204) LBytes = -1;
  Log(CommonLogLine(ARequestInfo->RemoteIP, NowUTC(), ARequestInfo->RawHTTPCommand, LStatus, LBytes));
}

}  // namespace portico
