// What the program's two servers, the window's and portico-serve, share
// beneath the window: their settings for many clients, and the check that
// a request names this machine.
#pragma once

#include <cstdint>

#include "platform/String.h"

namespace portico {

class TIdHTTPServer;

// How long a connection may stay silent while the server waits to read.
inline constexpr int32_t ConnectionReadTimeout = 60000;
// How long a request's head may take to arrive (so also how long a kept
// connection waits for its next request), how long its body may take, and
// how long a send may wait for a client that reads nothing.
inline constexpr int32_t RequestHeadDeadline = 20000;
inline constexpr int32_t RequestBodyDeadline = 60000;
inline constexpr int32_t ConnectionWriteTimeout = 60000;
// The largest request body the servers read (16 MiB).
inline constexpr int64_t MaximumRequestBody = 16ll * 1024 * 1024;
// The most connections served at once, where descriptors allow that many.
inline constexpr int32_t MostConnections = 4096;

// What the program's servers (the window's and portico-serve) do for many
// clients: connections run on threads kept between them, the listen queue
// is as long as the system allows (clients that connect all at once wait
// there rather than being turned away and trying again a second later), and
// the process's threads share as many heaps as there are processors. No
// client holds a connection for long without doing its part: a request's
// head and body have deadlines, reads and sends time-outs. Connections are
// capped below what the process's descriptors allow (raised as far as the
// system lets); at the cap the connection that has waited longest for a
// request makes room for a new one. Before the server starts.
void ServeManyClients(TIdHTTPServer* AServer);
// The connection cap for a process that may open ADescriptors descriptors
// (-1: no such limit): each connection holds its socket and, while it sends
// one, a file; a few stay for everything else.
int32_t ConnectionCap(int64_t ADescriptors);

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

// Whether this system can tell which user's program a loopback connection
// comes from (SameUserPeersOnly).
bool CanCheckPeerUser();

// ADocument (a path beginning with "/") percent-encoded as a browser sends
// it in a URL, "?" included.
String URLPath(StringView ADocument);

}  // namespace portico
