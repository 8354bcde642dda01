// The main window's logic: the answer to every GET, HEAD and POST request.
#pragma once

#include "platform/String.h"

namespace portico {

class TIdContext;
class TIdHTTPRequestInfo;
class TIdHTTPResponseInfo;

// The start of the 404 text; the requested document follows it.
inline constexpr StringView RSFileNotFound = u"找不到";

// Whether a request's Host names this machine over the loopback interface:
// "localhost", a dotted 127.x.y.z or [::1] (any case, with or without a
// port). AHost is the request's Host field, AHostSent whether a Host line
// arrived at all: a request without one (HTTP/1.0) is local by nature, an
// empty Host line is not. White space and control characters around the
// value are ignored.
//
// Only the forms a browser writes count: "127.1", "0x7f.0.0.1", leading
// zeros and a trailing dot are refused, so that no reading of an address
// text can differ from this one. An empty port ("localhost:") is allowed,
// a port above 65535 is not.
bool IsLoopbackHost(StringView AHost, bool AHostSent);

class TForm1 {
public:
  // Sends the file named by the decoded document, or 404. Runs on the
  // connection's thread; touches nothing but the two records and the file
  // system. A file that exists but cannot be opened raises.
  void IdHTTPServer1CommandGet(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo,
                               TIdHTTPResponseInfo* AResponseInfo);
};

}  // namespace portico
