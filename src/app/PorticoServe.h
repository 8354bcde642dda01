// portico-serve: the engine from the command line, serving one folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Component.h"
#include "platform/DateTime.h"
#include "platform/String.h"

namespace portico {

class TIdContext;
class TIdHTTPRequestInfo;
class TIdHTTPResponseInfo;
class TIdHTTPServer;
class TIdHTTPStaticFiles;

inline constexpr StringView ServeProgramName = u"portico-serve";
// Away from the window's 6582.
inline constexpr uint16_t ServeDefaultPort = 8000;

struct TServeOptions {
  String Folder = u".";
  uint16_t Port = ServeDefaultPort;
  // Empty: 127.0.0.1.
  std::vector<String> Binds;
  bool Listing = true;
  bool KeepAlive = true;
  bool Quiet = false;
  // Seconds for a request's head, its body, a silent read and a send
  // nobody takes; 0: the program's own.
  int32_t Timeout = 0;
  // 0: from the descriptor limit.
  int32_t MaxConnections = 0;
  std::vector<String> AllowedHosts;
  // Bound to loopback only, every local user's programs are served, not
  // only this user's.
  bool AnyLocalUser = false;
  bool Help = false;
  bool Version = false;
};

// Reads the arguments after the program's name; false with VError set (one
// line) when they are not a command line portico-serve takes.
bool ParseServeOptions(const std::vector<String>& AArgs, TServeOptions& VOptions, String& VError);
// What --help prints.
String ServeUsage();

// One line of the common log format:
// 127.0.0.1 - - [15/Dec/2026:21:30:00 +0000] "GET / HTTP/1.1" 200 1234
// ABytes < 0 writes "-".
String CommonLogLine(StringView ARemoteIP, TDateTime AUTCTime, StringView ARequestLine, int32_t AStatus,
                     int64_t ABytes);

// The server of portico-serve: the static-files handler over the folder,
// one binding per address, the Host check, the access log.
class TPorticoServe : public TComponent {
public:
  explicit TPorticoServe(const TServeOptions& AOptions);
  ~TPorticoServe() override;

  // Binds and listens; raises what the server raises (a port in use, an
  // address that is not this machine's). The folder must exist.
  void Start();
  void Stop();
  // The URL of every address it listens on, once started.
  std::vector<String> URLs() const;
  // Whether only programs of the user running it are served: bound to
  // loopback only, unless AnyLocalUser, where the system tells users apart
  // (not on Windows).
  bool SameUserOnly() const;
  // Whether a request's Host names this server: bound to loopback only,
  // the loopback names; else also the addresses it listens on (the
  // connection's local address for a wildcard), this machine's name and
  // the names allowed on the command line.
  bool HostAllowed(StringView AHost, bool AHostSent, StringView ALocalIP) const;

  // Where access-log lines go (from connection threads, one call a line).
  std::function<void(const String& ALine)> Log;
  // Where a line about each connection closed unserved goes (from listener
  // threads): another user's, when only this user's programs are served.
  std::function<void(const String& ALine)> ErrorLog;

  TIdHTTPServer* Server;

private:
  void Serve(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo, TIdHTTPResponseInfo* AResponseInfo);

  TServeOptions FOptions;
  // One a binding, in their order.
  std::vector<String> FBindAddresses;
  TIdHTTPStaticFiles* FFiles;
  bool FLoopbackOnly = true;
  String FHostName;
};

}  // namespace portico
