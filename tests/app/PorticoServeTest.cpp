// portico-serve's command line, its access log and its Host check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/PorticoServe.h"
#include "app/LocalServer.h"
#include "app/Unit1.h"
#include "http/IdCustomHTTPServer.h"
#include "platform/DateTime.h"
#include "platform/String.h"
#include "stack/IdStack.h"

using namespace portico;

namespace {

TEST(ServeOptions, TheCommandLineFromATable) {
  // The member defaults let a rejected row give only its arguments and false; its other values are
  // never compared.
  struct TCase {
    std::vector<String> Args;
    bool Valid;
    String Folder = u".";
    uint16_t Port = 8000;
    size_t Binds = 0;
    bool Listing = true, KeepAlive = true, Quiet = false;
    int32_t Timeout = 0, MaxConnections = 0;
    bool AnyLocalUser = false;
  };
  // The large time-out is the first that no longer fits 32 signed bits in milliseconds: 2147484 *
  // 1000 = 2147484000, above 2147483647. The port rows probe both ends of the range, 0 and 65535,
  // and the values just outside it.
  const TCase LCases[] = {
      {{}, true, u".", 8000, 0, true, true, false},
      {{u"/srv/www"}, true, u"/srv/www", 8000, 0, true, true, false},
      {{u"--port", u"0", u"-q", u"x"}, true, u"x", 0, 0, true, true, true},
      {{u"-p", u"65535", u"--no-listing", u"--no-keep-alive"}, true, u".", 65535, 0, false, false, false},
      {{u"--bind", u"::1", u"-b", u"0.0.0.0", u"--allow-host", u"box"}, true, u".", 8000, 2, true, true, false},
      {{u"--port", u"65536"}, false, u".", 8000, 0, true, true, false},
      {{u"--port", u"-1"}, false, u".", 8000, 0, true, true, false},
      {{u"--port", u"8x"}, false, u".", 8000, 0, true, true, false},
      {{u"--port"}, false, u".", 8000, 0, true, true, false},
      {{u"--bind"}, false, u".", 8000, 0, true, true, false},
      {{u"--frobnicate"}, false, u".", 8000, 0, true, true, false},
      {{u"a", u"b"}, false, u".", 8000, 0, true, true, false},
      {{u"--timeout", u"5", u"--max-connections", u"100"}, true, u".", 8000, 0, true, true, false, 5, 100},
      {{u"--timeout", u"0"}, false},
      {{u"--timeout", u"2147484"}, false},
      {{u"--max-connections", u"-3"}, false},
      {{u"--max-connections"}, false},
      {{u"--any-local-user", u"-q"}, true, u".", 8000, 0, true, true, true, 0, 0, true},
  };
  for (const TCase& C : LCases) {
    // Fresh options for each row, so that no setting carries over from the row before.
    TServeOptions LOptions;
    String LError;
    std::string LWhat;
    for (const String& A : C.Args) LWhat += StringToUTF8(A) + " ";
    ASSERT_EQ(ParseServeOptions(C.Args, LOptions, LError), C.Valid) << LWhat;
    // An error text must be present exactly when parsing fails.
    EXPECT_EQ(LError.empty(), C.Valid) << LWhat;
    if (!C.Valid) continue;
    EXPECT_EQ(LOptions.Folder, C.Folder) << LWhat;
    EXPECT_EQ(LOptions.Port, C.Port) << LWhat;
    EXPECT_EQ(LOptions.Binds.size(), C.Binds) << LWhat;
    EXPECT_EQ(LOptions.Listing, C.Listing) << LWhat;
    EXPECT_EQ(LOptions.KeepAlive, C.KeepAlive) << LWhat;
    EXPECT_EQ(LOptions.Quiet, C.Quiet) << LWhat;
    EXPECT_EQ(LOptions.Timeout, C.Timeout) << LWhat;
    EXPECT_EQ(LOptions.MaxConnections, C.MaxConnections) << LWhat;
    EXPECT_EQ(LOptions.AnyLocalUser, C.AnyLocalUser) << LWhat;
  }
}

// Bound to loopback only, it serves only its user's programs unless told
// otherwise, where the system tells users apart (not on Windows). Bound
// elsewhere as well, other machines connect, and the check is off.
TEST(ServeOptions, OnlyThisUsersProgramsOnLoopbackUnlessAnyLocalUser) {
  struct TCase {
    std::vector<String> Binds;
    bool AnyLocalUser;
    bool SameUserOnly;
  };
  const TCase LCases[] = {
      {{}, false, true},
      {{u"127.0.0.1", u"::1"}, false, true},
      {{}, true, false},
      {{u"0.0.0.0"}, false, false},
      {{u"::1", u"192.0.2.9"}, false, false},
  };
  for (const TCase& C : LCases) {
    TServeOptions LOptions;
    LOptions.Binds = C.Binds;
    LOptions.AnyLocalUser = C.AnyLocalUser;
    TPorticoServe LServe(LOptions);
    // The table holds the answer for a system that can tell users apart; on any other, every row
    // expects false.
    EXPECT_EQ(LServe.SameUserOnly(), C.SameUserOnly && GStack->SupportsPeerUserCheck())
        << C.Binds.size() << " bindings" << (C.AnyLocalUser ? ", any local user" : "");
  }
}

TEST(ServeOptions, TimeOutAndConnectionLimitReachTheServer) {
  TServeOptions LOptions;
  TPorticoServe LDefaults(LOptions);
  // A Timeout of 0 in the options means not given, so the built-in limits stay in force.
  EXPECT_EQ(LDefaults.Server->RequestHeadTimeout, RequestHeadDeadline);
  EXPECT_EQ(LDefaults.Server->WriteTimeout, ConnectionWriteTimeout);
  EXPECT_GT(LDefaults.Server->MaxConnections, 0);
  LOptions.Timeout = 7;
  LOptions.MaxConnections = 12;
  TPorticoServe LSet(LOptions);
  // One option in seconds sets all four limits in milliseconds: 7 becomes 7000. The connection
  // limit below is passed on unscaled.
  for (const int32_t LValue : {LSet.Server->ReadTimeout, LSet.Server->WriteTimeout, LSet.Server->RequestHeadTimeout,
                               LSet.Server->RequestBodyTimeout})
    EXPECT_EQ(LValue, 7000);
  EXPECT_EQ(LSet.Server->MaxConnections, 12);
}

TEST(ServeOptions, AnAccessLogLineInTheCommonFormat) {
  const TDateTime LTime = UnixToDateTime(1765833000);  // 2025-12-15 21:10:00 UTC
  // The request line is logged as received, with "%20" still encoded.
  EXPECT_EQ(CommonLogLine(u"127.0.0.1", LTime, u"GET /a%20b HTTP/1.1", 206, 2),
            u"127.0.0.1 - - [15/Dec/2025:21:10:00 +0000] \"GET /a%20b HTTP/1.1\" 206 2");
  // A quote or backslash in the request line gets a backslash in front, so the quoted field keeps
  // its bounds. A size of -1 is written as "-".
  EXPECT_EQ(CommonLogLine(u"::1", LTime, u"HEAD /\"x\\ HTTP/1.0", 304, -1),
            u"::1 - - [15/Dec/2025:21:10:00 +0000] \"HEAD /\\\"x\\\\ HTTP/1.0\" 304 -");
}

TEST(ServeOptions, TheHostCheckFollowsTheAddresses) {
  TServeOptions LLoopback;
  TServeOptions LWide;
  LWide.Binds = {u"0.0.0.0", u"192.0.2.9"};
  LWide.AllowedHosts = {u"files.example"};
  TPorticoServe LLocal(LLoopback), LOpen(LWide);
  // Sent is false when the request had no Host line, which differs from an empty one. LocalIP is
  // the server's own address on that connection.
  struct TCase {
    TPorticoServe* Serve;
    StringView Host;
    bool Sent;
    StringView LocalIP;
    bool Allowed;
  };
  const TCase LCases[] = {
      {&LLocal, u"127.0.0.1:8000", true, u"127.0.0.1", true},
      {&LLocal, u"localhost", true, u"127.0.0.1", true},
      {&LLocal, u"", false, u"127.0.0.1", true},
      {&LLocal, u"example.com", true, u"127.0.0.1", false},
      {&LLocal, u"192.0.2.7", true, u"192.0.2.7", false},
      {&LOpen, u"192.0.2.7:8000", true, u"192.0.2.7", true},
      {&LOpen, u"192.0.2.9", true, u"10.0.0.1", true},
      {&LOpen, u"FILES.example:80", true, u"10.0.0.1", true},
      {&LOpen, u"[::1]:8000", true, u"::1", true},
      {&LOpen, u"evil.example", true, u"192.0.2.7", false},
      {&LOpen, u"0.0.0.0", true, u"192.0.2.7", false},
      {&LOpen, u"", true, u"192.0.2.7", false},
  };
  for (const TCase& C : LCases)
    EXPECT_EQ(C.Serve->HostAllowed(C.Host, C.Sent, C.LocalIP), C.Allowed)
        << StringToUTF8(C.Host) << (C.Serve == &LLocal ? " (loopback)" : " (wide)");
}

}  // namespace
