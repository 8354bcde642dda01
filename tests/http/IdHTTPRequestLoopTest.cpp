// The request loop and response writing over an in-memory transport: what a
// request turns into, what goes back on the wire, and how bad requests end.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "../common/MemoryIOHandler.h"
#include "../common/TempFile.h"
#include "http/IdCustomHTTPServer.h"
#include "http/IdHTTPFileAnswer.h"
#include "io/IdTCPConnection.h"
#include "platform/Classes.h"
#include "platform/DateTime.h"
#include "platform/OS.h"
#include "platform/Streams.h"
#include "stack/IdExceptionCore.h"
#include "util/IdGlobal.h"
#include "util/IdGlobalProtocols.h"
#include "util/IdTextEncoding.h"

using namespace portico;

namespace {

// Inherits the constructors and makes DoExecute public, so a test can run the request loop itself
// on its own thread, with no listening socket.
class TTestServer : public TIdHTTPServer {
public:
  using TIdHTTPServer::TIdHTTPServer;
  using TIdCustomHTTPServer::DoExecute;
};

// What the handler saw of one request.
struct TSeen {
  String Command;
  THTTPCommandType CommandType = hcUnknown;
  String URI, Document, QueryParams, FormParams, UnparsedParams, Host;
  std::vector<String> Params;
  int32_t VersionMajor = 0, VersionMinor = 0;
  std::string Body;
  bool HadPostStream = false;
  bool AuthExists = false;
  String AuthUsername, AuthPassword;
};

// Wires a server to an in-memory peer. Server settings, Handler, Seen and Others last for the
// whole test, while Converse renews the connection, IO and Failure on each call; a test with a
// table therefore clears Seen for each row.
class RequestLoopTest : public ::testing::Test {
protected:
  RequestLoopTest() {
    Server.reset(Create<TTestServer>(nullptr));
    // Recording comes before the handler, so Seen has its entry even when the handler throws, and
    // an empty Seen proves that the request was refused earlier.
    Server->OnCommandGet = [this](TIdContext* AContext, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo* AResponse) {
      Record(*ARequest);
      if (Handler) Handler(AContext, ARequest, AResponse);
    };
    // Commands that arrive here are recorded and counted, but Handler is not run for them.
    Server->OnCommandOther = [this](TIdContext*, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo*) {
      Record(*ARequest);
      ++Others;
    };
  }

  void Record(TIdHTTPRequestInfo& ARequest) {
    TSeen L;
    L.Command = ARequest.Command;
    L.CommandType = ARequest.CommandType;
    L.URI = ARequest.URI;
    L.Document = ARequest.Document;
    L.QueryParams = ARequest.QueryParams;
    L.FormParams = ARequest.FormParams;
    L.UnparsedParams = ARequest.UnparsedParams;
    L.Host = ARequest.Host;
    for (int32_t i = 0; i < ARequest.GetParams()->GetCount(); ++i) L.Params.push_back(ARequest.GetParams()->Get(i));
    L.VersionMajor = ARequest.VersionMajor;
    L.VersionMinor = ARequest.VersionMinor;
    if (ARequest.PostStream != nullptr) {
      L.HadPostStream = true;
      // The 8-bit encoding turns each byte into one character, so no charset can reject or merge
      // body bytes. For ASCII bodies Body then equals what was sent.
      L.Body = StringToUTF8(ReadStringFromStream(*ARequest.PostStream, -1, IdTextEncoding_8Bit()));
      // Reading moved the position to the end. Rewinding lets the handler, or whoever keeps the
      // stream, read the body from its start.
      ARequest.PostStream->SetPosition(0);
    }
    L.AuthExists = ARequest.AuthExists;
    L.AuthUsername = ARequest.AuthUsername;
    L.AuthPassword = ARequest.AuthPassword;
    Seen.push_back(std::move(L));
  }

  // How the peer ends after its blocks.
  enum class TPeerEnd { Closes, GoesQuiet, Resets, Fails };

  // On a new connection the peer sends each block, then ends as AEnd says
  // (a reset is 10054, a failure 10050); the loop runs until it ends.
  // Returns everything the server wrote; Failure is the class of what ended
  // the loop ("" when it returned).
  std::string Converse(std::vector<std::string> ABlocks, TPeerEnd AEnd = TPeerEnd::Closes) {
    std::unique_ptr<TIdTCPConnection> LConnection = CreateUnique<TIdTCPConnection>(nullptr);
    std::unique_ptr<TMemoryIOHandler> LIO = CreateUnique<TMemoryIOHandler>(nullptr);
    // Kept as a raw pointer because ownership moves to the connection on the next line and from
    // there to Context. It stays valid until the next Converse, which is why tests may still
    // inspect IO after the call.
    IO = LIO.get();
    LConnection->SetIOHandler(std::move(LIO));
    IO->Open();
    // Replacing the context destroys the connection of the previous call along with its handler.
    // IO already points at the new one.
    Context = std::make_unique<TIdContext>(std::move(LConnection), nullptr);
    Failure.clear();
    // All input and the way the peer ends are queued before the loop starts, so no second thread
    // is needed and the outcome does not depend on timing.
    for (const std::string& LBlock : ABlocks) IO->PeerSends(LBlock);
    switch (AEnd) {
      case TPeerEnd::Closes: IO->PeerCloses(); break;
      case TPeerEnd::GoesQuiet: break;
      case TPeerEnd::Resets: IO->PeerFails(10054); break;
      case TPeerEnd::Fails: IO->PeerFails(10050); break;
    }
    // Only the library's Exception is turned into Failure. Another type escaping the loop would
    // reach the test framework and fail the test.
    try {
      EXPECT_FALSE(Server->DoExecute(Context.get()));
    } catch (const Exception& E) {
      Failure = StringToUTF8(E.ClassName());
    }
    // Returned after a failure as well, so a test can check that nothing was written before the
    // loop was left.
    return IO->Sent;
  }
  std::string Converse(const std::string& ARequest) { return Converse(std::vector<std::string>{ARequest}); }

  // Declared before Context, so the connection is destroyed before the server.
  std::unique_ptr<TTestServer> Server;
  TMemoryIOHandler* IO = nullptr;
  std::unique_ptr<TIdContext> Context;
  TIdHTTPCommandEvent Handler;
  std::vector<TSeen> Seen;
  int Others = 0;
  std::string Failure;
};

// The status line of a response ("" when nothing was written).
std::string StatusLine(const std::string& AResponse) { return AResponse.substr(0, AResponse.find("\r\n")); }

// Matches a whole header line: the break on either side keeps "Content-Length: 1" from matching
// "Content-Length: 13", and rules out the status line. Adding 2 keeps the break after the last
// header line. With no blank line, npos + 2 wraps to 1, the head shrinks to one character and the
// result is false.
bool HasLine(const std::string& AResponse, const std::string& ALine) {
  const std::string LHead = AResponse.substr(0, AResponse.find("\r\n\r\n") + 2);
  return LHead.find("\r\n" + ALine + "\r\n") != std::string::npos;
}

// Takes everything after the first blank line. With several responses in the text that includes
// the later ones, so the caller has to cut the text first.
std::string Body(const std::string& AResponse) {
  const size_t LEnd = AResponse.find("\r\n\r\n");
  return LEnd == std::string::npos ? std::string() : AResponse.substr(LEnd + 4);
}

TEST(HTTPServerComponent, ANewServerHasItsDefaultsAndGuardsTheCookieName) {
  std::unique_ptr<TIdHTTPServer> LServer(Create<TIdHTTPServer>(nullptr));
  EXPECT_EQ(LServer->GetDefaultPort(), 80);
  EXPECT_FALSE(LServer->KeepAlive);
  EXPECT_TRUE(LServer->ParseParams);
  EXPECT_EQ(LServer->MaximumHeaderLineCount, 1024);
  // 0 means no cap: tests that leave it alone still have their bodies read.
  EXPECT_EQ(LServer->MaximumBodySize, 0);
  EXPECT_EQ(LServer->GetSessionIDCookieName(), u"IDHTTPSESSIONID");
  EXPECT_TRUE(LServer->ServerSoftware.empty());
  EXPECT_FALSE(LServer->GetSessionState());
  EXPECT_NE(LServer->GetMIMETable(), nullptr);
  // A name of blanks alone is refused before anything is stored, so the old name survives the
  // exception.
  EXPECT_THROW(LServer->SetSessionIDCookieName(u"   "), EIdException);
  EXPECT_EQ(LServer->GetSessionIDCookieName(), u"IDHTTPSESSIONID");
  // Blanks around a real name are accepted and kept; the name is not trimmed.
  LServer->SetSessionIDCookieName(u" X ");
  EXPECT_EQ(LServer->GetSessionIDCookieName(), u" X ");
}

TEST(HTTPServerComponent, AnAssignedSessionListThatGoesIsForgotten) {
  std::unique_ptr<TIdHTTPServer> LServer(Create<TIdHTTPServer>(nullptr));
  auto* LList = Create<TIdHTTPDefaultSessionList>(nullptr);
  LServer->SetSessionList(LList);
  EXPECT_EQ(LServer->GetSessionList(), LList);
  // The server holds the list without owning it. Deleting it here has to make the server drop its
  // pointer, which would dangle otherwise.
  delete LList;
  EXPECT_EQ(LServer->GetSessionList(), nullptr);
}

TEST(HTTPMethods, DecodeHTTPCommandIgnoresCase) {
  EXPECT_EQ(DecodeHTTPCommand(u"get"), hcGET);
  EXPECT_EQ(DecodeHTTPCommand(u"OPTIONS"), hcOPTION);
  // A method without an enum value maps to hcUnknown instead of raising an error.
  EXPECT_EQ(DecodeHTTPCommand(u"PATCH"), hcUnknown);
}

TEST_F(RequestLoopTest, ARequestLineAndHeadersFillTheRequest) {
  const std::string LOut = Converse("GET /a%20b/c.txt?x=1&y=%41 HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_EQ(Seen.size(), 1u);
  const TSeen& L = Seen[0];
  // URI and QueryParams stay as sent, while Document and Params are decoded: %20 becomes a space
  // in the path and %41 becomes A in the item.
  EXPECT_EQ(L.URI, u"/a%20b/c.txt");
  EXPECT_EQ(L.Document, u"/a b/c.txt");
  EXPECT_EQ(L.QueryParams, u"x=1&y=%41");
  EXPECT_EQ(L.Params, (std::vector<String>{u"x=1", u"y=A"}));
  EXPECT_EQ(L.CommandType, hcGET);
  EXPECT_EQ(L.VersionMajor, 1);
  EXPECT_EQ(L.VersionMinor, 1);
  EXPECT_EQ(StatusLine(LOut), "HTTP/1.1 200 OK");
  // A 1.1 request would allow the connection to stay open; it closes because KeepAlive is false by
  // default.
  EXPECT_TRUE(HasLine(LOut, "Connection: close"));
  EXPECT_TRUE(HasLine(LOut, "Content-Length: 0"));
  // ServerSoftware is empty by default, and then the line is left out entirely.
  EXPECT_EQ(LOut.find("Server:"), std::string::npos);
}

// A target that begins with "/" is a path, "://" inside it or not; an
// absolute target names the host.
TEST_F(RequestLoopTest, TheDocumentIsThePathOfTheTarget) {
  struct TCase {
    std::string Target;
    String Document;
    String Host;
  };
  // A backslash becomes a slash, escapes are decoded and the fragment is cut, so
  // "/a\b%41.txt#frag" gives "/a/bA.txt". A plus stays a plus in a path, unlike in a parameter.
  // The absolute target is split into the host and "/d/e.txt", and "*" passes through unchanged.
  const TCase LCases[] = {
      {"/web/http://x/y.txt", u"/web/http://x/y.txt", u""},
      {"/a\\b%41.txt#frag", u"/a/bA.txt", u""},
      {"/a+b/c.txt", u"/a+b/c.txt", u""},
      {"/d/caf%C3%A9.txt", u"/d/caf\u00E9.txt", u""},
      {"http://example.org/d/e.txt", u"/d/e.txt", u"example.org"},
      {"*", u"*", u""},
  };
  for (const TCase& C : LCases) {
    Seen.clear();
    // Version 1.0 lets these requests go without a Host header, so the Host seen can only come
    // from the target. Either server event records the request, so it does not matter which one
    // OPTIONS takes.
    Converse("OPTIONS " + C.Target + " HTTP/1.0\r\n\r\n");
    ASSERT_EQ(Seen.size(), 1u) << C.Target;
    EXPECT_EQ(Seen[0].Document, C.Document) << C.Target;
    EXPECT_EQ(Seen[0].Host, C.Host) << C.Target;
  }
}

TEST_F(RequestLoopTest, OnlyAPostTakesAMethodOverride) {
  Converse("POST /x HTTP/1.0\r\nX-HTTP-Method-Override: delete\r\n\r\n");
  ASSERT_EQ(Seen.size(), 1u);
  // The override value is upper-cased when it becomes the command. Others then shows that dispatch
  // followed the new command and not the original POST.
  EXPECT_EQ(Seen[0].Command, u"DELETE");
  EXPECT_EQ(Seen[0].CommandType, hcDELETE);
  EXPECT_EQ(Others, 1);
}

TEST_F(RequestLoopTest, PutWithAnOverrideStaysPut) {
  // Uses another spelling of the override header, and the command still stays PUT because the
  // request did not start as a POST.
  Converse("PUT /x HTTP/1.0\r\nX-METHOD-OVERRIDE: GET\r\nContent-Length: 0\r\n\r\n");
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].Command, u"PUT");
}

// Requests refused before their handler runs: the status written (none for
// a request that cannot be read), and always a closed connection.
TEST_F(RequestLoopTest, BadRequestsAreRefusedAndCloseTheConnection) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Blocks;
    int64_t MaximumBodySize;
    std::string Status;
  };
  const std::string LMany(1025, 'x');
  std::string LTooManyHeaders = "GET / HTTP/1.0\r\n";
  // 1026 lines against a limit of 1024. TheHeaderLimitCountsLines covers the accepted side with
  // exactly 1024.
  for (int i = 0; i < 1026; ++i) LTooManyHeaders += "X-A: 1\r\n";
  LTooManyHeaders += "\r\n";
  // Several rows sit on number limits. Chunk size 80000000 is 2147483648, one more than a signed
  // 32-bit number holds, and FFFFFFFF would read as -1 in one. The length 9223372036854775807 is
  // the largest 64-bit value, so adding to it before comparing with the cap would overflow. The
  // cap applies to the sum of the chunks: 5 + 6 = 11 is over 10 although neither chunk is. An
  // empty status means the request could not be read, so nothing is answered.
  const TCase LCases[] = {
      {"no Host on 1.1", {"GET / HTTP/1.1\r\n\r\n"}, 0, "HTTP/1.1 400 Bad Request"},
      {"no space", {"GARBAGE\r\n\r\n"}, 0, ""},
      {"too many header lines", {LTooManyHeaders}, 0, ""},
      {"refused expectation", {"GET / HTTP/1.1\r\nHost: h\r\nExpect: other\r\n\r\n"}, 0, "HTTP/1.1 417 Expectation Failed"},
      {"body without length", {"POST / HTTP/1.0\r\n\r\nabc"}, 0, "HTTP/1.1 411 Length Required"},
      {"unknown coding", {"POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n"}, 0, "HTTP/1.1 400 Bad Request"},
      {"length not digits", {"POST / HTTP/1.0\r\nContent-Length: 3x\r\n\r\nabc"}, 0, "HTTP/1.1 400 Bad Request"},
      {"negative length", {"POST / HTTP/1.0\r\nContent-Length: -1\r\n\r\n"}, 0, "HTTP/1.1 400 Bad Request"},
      {"signed length", {"POST / HTTP/1.0\r\nContent-Length: +3\r\n\r\nabc"}, 0, "HTTP/1.1 400 Bad Request"},
      {"huge length", {"POST / HTTP/1.0\r\nContent-Length: 99999999999999999999\r\n\r\n"}, 0,
       "HTTP/1.1 400 Bad Request"},
      {"chunk beyond 31 bits", {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\nabc"}, 0,
       "HTTP/1.1 400 Bad Request"},
      {"chunk reading negative", {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFF\r\nabc"}, 0,
       "HTTP/1.1 400 Bad Request"},
      {"chunk size negative", {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nabc"}, 0,
       "HTTP/1.1 400 Bad Request"},
      {"chunk size not hexadecimal", {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\nZZZ\r\nabc"}, 0,
       "HTTP/1.1 400 Bad Request"},
      {"chunk longer than its size",
       {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n0\r\n\r\n"}, 0,
       "HTTP/1.1 400 Bad Request"},
      {"coding under the chunks", {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"}, 0,
       "HTTP/1.1 501 Not Implemented"},
      {"NUL in a value", {"GET / HTTP/1.1\r\nHost: h\r\nX-A: a" + std::string(1, '\0') + "b\r\n\r\n"}, 0,
       "HTTP/1.1 400 Bad Request"},
      {"largest length above the cap", {"POST / HTTP/1.0\r\nContent-Length: 9223372036854775807\r\n\r\n"}, 10,
       "HTTP/1.1 413 Request Entity Too Long"},
      {"body above the cap", {"POST / HTTP/1.0\r\nContent-Length: 11\r\n\r\n", "hello world"}, 10,
       "HTTP/1.1 413 Request Entity Too Long"},
      {"chunks above the cap",
       {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"}, 10,
       "HTTP/1.1 413 Request Entity Too Long"},
  };
  for (const TCase& C : LCases) {
    Seen.clear();
    // Set for each row because all rows share one server.
    Server->MaximumBodySize = C.MaximumBodySize;
    const std::string LOut = Converse(C.Blocks);
    EXPECT_EQ(StatusLine(LOut), C.Status) << C.Name;
    // Shows that the refusal came before dispatch, since both server events record first.
    EXPECT_TRUE(Seen.empty()) << C.Name;
    // An unreadable request gets no response at all, so there is no header to check. The closed
    // connection below is required in both cases.
    if (!C.Status.empty()) {
      EXPECT_TRUE(HasLine(LOut, "Connection: close")) << C.Name;
      EXPECT_TRUE(HasLine(LOut, "Content-Length: 0")) << C.Name;
      EXPECT_EQ(Body(LOut), "") << C.Name;
    }
    EXPECT_FALSE(IO->GetOpened()) << C.Name;
  }
}

// Framing two readers could read apart ends the connection after one
// answer, so nothing of the first request is ever read as a second one.
TEST_F(RequestLoopTest, AmbiguousFramingNeverLetsABodyPassAsTheNextRequest) {
  // Turned on so that a 1.1 connection would normally stay open; the close seen below is then due
  // to the framing alone.
  Server->KeepAlive = true;
  // Sent directly behind the first request. It would show up as a second answer if the loop went
  // on reading.
  const std::string LSmuggled = "GET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n";
  struct TCase {
    const char* Name;
    std::string Request;
    std::string Status;
    size_t Answered;
  };
  // With two lengths, 0 would make the text that follows a new request and 40 would make it body,
  // so the request is refused. With coding and length, the body "0", CRLF, CRLF is 5 bytes under
  // either reading; it is answered once, but the connection still closes.
  const TCase LCases[] = {
      {"two lengths", "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nContent-Length: 40\r\n\r\n" + LSmuggled,
       "HTTP/1.1 400 Bad Request", 0},
      {"coding and length",
       "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" +
           LSmuggled,
       "HTTP/1.1 200 OK", 1},
  };
  for (const TCase& C : LCases) {
    Seen.clear();
    const std::string LOut = Converse(C.Request);
    EXPECT_EQ(StatusLine(LOut), C.Status) << C.Name;
    EXPECT_TRUE(HasLine(LOut, "Connection: close")) << C.Name;
    EXPECT_EQ(Seen.size(), C.Answered) << C.Name;
    // The search starts at 1 to step over the first status line, so a hit would be a second
    // answer.
    EXPECT_EQ(LOut.find("HTTP/1.1", 1), std::string::npos) << C.Name << ": " << LOut;
  }
}

// The interim answer repeats the version we read, not the peer's text.
TEST_F(RequestLoopTest, AContinueCarriesNoTextOfThePeer) {
  // The X value holds a carriage return without a line feed. The request is refused at that point:
  // the first status line is the 400, so no 100 Continue went out before it.
  const std::string LOut = Converse(std::vector<std::string>{
      "POST /x HTTP/1.1\r\nHost: h\r\nX: 1\rX-Injected: yes\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
      "hello"});
  EXPECT_EQ(LOut.find("X-Injected"), std::string::npos) << LOut;
  EXPECT_EQ(StatusLine(LOut), "HTTP/1.1 400 Bad Request");
}

TEST_F(RequestLoopTest, TheHeaderLimitCountsLines) {
  std::string LRequest = "GET / HTTP/1.0\r\n";
  // Exactly the default limit of 1024 lines, which is still accepted.
  for (int i = 0; i < 1024; ++i) LRequest += "X-A: 1\r\n";
  Converse(LRequest + "\r\n");
  EXPECT_EQ(Seen.size(), 1u);
}

TEST_F(RequestLoopTest, AChunkedBodyArrivesWholeAtPositionZero) {
  // The chunk framing wins over Content-Length: 3, the extension after the size is ignored and the
  // trailer is read past. The two chunks of 5 and 6 bytes join to the 11 bytes checked below.
  Converse("POST /u HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
           "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nTrailer: x\r\n\r\n");
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_TRUE(Seen[0].HadPostStream);
  EXPECT_EQ(Seen[0].Body, "hello world");
}

TEST_F(RequestLoopTest, ABodyWithinTheCapIsRead) {
  // The cap is inclusive: 11 bytes pass at 11, while the table of refused requests has 11 fail at
  // 10.
  Server->MaximumBodySize = 11;
  Converse("POST /u HTTP/1.0\r\nContent-Length: 11\r\n\r\nhello world");
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].Body, "hello world");
}

// A stream the server is given receives the body; one that is kept is
// moved out of the request when the server is done with it, and what is
// left there is freed.
TEST_F(RequestLoopTest, TheBodyGoesIntoAGivenStreamThatAHandlerMayKeep) {
  // A body stream that counts its own destruction.
  class TCountedStream : public TMemoryStream {
  public:
    explicit TCountedStream(int& AFreed) : FFreed(AFreed) {}
    ~TCountedStream() override { ++FFreed; }

  private:
    int& FFreed;
  };
  // A count and not a flag, because two streams go through the same server event and the order in
  // which they are freed is checked.
  int LFreed = 0;
  TStream* LGiven = nullptr;
  // The event puts its stream into the reference it is passed and the loop writes the body there.
  // LGiven remembers the address, to show later that the kept stream is that same object and no
  // copy.
  Server->OnCreatePostStream = [&](TIdContext*, TIdHeaderList*, std::unique_ptr<TStream>& VPostStream) {
    VPostStream = std::make_unique<TCountedStream>(LFreed);
    LGiven = VPostStream.get();
  };
  std::unique_ptr<TStream> LKept;
  // Moving the pointer out takes ownership from the request. For another document the stream stays
  // behind and is destroyed with the request.
  Server->OnDoneWithPostStream = [&](TIdContext*, TIdHTTPRequestInfo* ARequest) {
    if (ARequest->Document == u"/keep") LKept = std::move(ARequest->PostStream);
  };
  Converse("POST /keep HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello");
  ASSERT_NE(LKept, nullptr);
  EXPECT_EQ(LKept.get(), LGiven);
  EXPECT_EQ(LFreed, 0);
  // Readable from the start because Record rewound the stream after its own read.
  EXPECT_EQ(ReadStringFromStream(*LKept, -1, IdTextEncoding_8Bit()), u"hello");

  Converse("POST /drop HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc");
  // The dropped stream is gone by the time Converse returns, while the kept one from the first
  // request still lives. Resetting LKept below brings the count to 2.
  EXPECT_EQ(LFreed, 1);
  ASSERT_EQ(Seen.size(), 2u);
  EXPECT_EQ(Seen[0].Body, "hello");
  EXPECT_EQ(Seen[1].Body, "abc");
  LKept.reset();
  EXPECT_EQ(LFreed, 2);
}

TEST_F(RequestLoopTest, AContinueGoesOutBeforeTheBodyIsRead) {
  const std::string LOut = Converse(std::vector<std::string>{"POST /u HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", "hello"});
  // Searching backwards from position 0 tests for a prefix. StatusLine would see only the interim
  // answer, so the whole sequence is compared: the 100, its blank line, then the final status.
  EXPECT_EQ(LOut.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", 0), 0u) << LOut;
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].Body, "hello");
}

// The charset of a form post decodes its parameters, also after white space
// before its ";".
TEST_F(RequestLoopTest, AFormPostDecodesItsParametersInItsCharset) {
  for (const char* LType : {"application/x-www-form-urlencoded; charset=utf-8",
                            "application/x-www-form-urlencoded; a=1 ;charset=utf-8"}) {
    Seen.clear();
    // The body "a=1&b=%C3%A9" is 12 bytes long, as its Content-Length says. The query item comes
    // from the target, to show how the two sources are joined.
    Converse(std::string("POST /f?c=3 HTTP/1.0\r\nContent-Type: ") + LType +
             "\r\nContent-Length: 12\r\n\r\na=1&b=%C3%A9");
    ASSERT_EQ(Seen.size(), 1u) << LType;
    EXPECT_EQ(Seen[0].FormParams, u"a=1&b=%C3%A9");
    // Form text comes first and the query is appended after an ampersand, still undecoded. The
    // order of Params follows from this.
    EXPECT_EQ(Seen[0].UnparsedParams, u"a=1&b=%C3%A9&c=3");
    EXPECT_EQ(Seen[0].Params, (std::vector<String>{u"a=1", u"b=\u00e9", u"c=3"})) << LType;
    // A form post's body is consumed into FormParams, so no stream is left for the handler.
    EXPECT_FALSE(Seen[0].HadPostStream);
  }
}

TEST_F(RequestLoopTest, AQueryWithoutCharsetIsDecodedByteForCharacter) {
  Converse("GET /?q=%C3%A9 HTTP/1.0\r\n\r\n");
  ASSERT_EQ(Seen.size(), 1u);
  // Without a charset the bytes C3 and A9 become the two characters U+00C3 and U+00A9. The form
  // post above decodes the same escapes as UTF-8 into the single U+00E9.
  EXPECT_EQ(Seen[0].Params, (std::vector<String>{u"q=\u00c3\u00a9"}));
}

TEST_F(RequestLoopTest, BasicCredentialsSplitAtTheFirstColon) {
  struct TCase {
    const char* Credentials;  // base64
    String User, Password;
  };
  // The first value decodes to "user:pa:ss" and splits after "user", so a password may contain
  // colons. The second has no colon: the whole text is the user name and the password is empty.
  const TCase LCases[] = {{"dXNlcjpwYTpzcw==", u"user", u"pa:ss"}, {"dXNlcg==", u"user", u""}};
  for (const TCase& C : LCases) {
    Seen.clear();
    // The scheme is written in lower case to show that its name is matched without regard to case.
    Converse(std::string("GET / HTTP/1.0\r\nAuthorization: basic ") + C.Credentials + "\r\n\r\n");
    ASSERT_EQ(Seen.size(), 1u);
    EXPECT_TRUE(Seen[0].AuthExists);
    EXPECT_EQ(Seen[0].AuthUsername, C.User);
    EXPECT_EQ(Seen[0].AuthPassword, C.Password);
  }
}

TEST_F(RequestLoopTest, AnUnknownSchemeIsChallengedWithoutCallingTheHandler) {
  const std::string LOut = Converse("GET / HTTP/1.0\r\nAuthorization: Digest abc\r\n\r\n");
  // The loop answers by itself here: the server event was not reached, or Record would have left
  // an entry.
  EXPECT_TRUE(Seen.empty());
  EXPECT_EQ(StatusLine(LOut), "HTTP/1.1 401 Unauthorized");
  EXPECT_TRUE(HasLine(LOut, "WWW-Authenticate: Basic"));
  EXPECT_EQ(Body(LOut), "Unsupported authorization scheme.");
}

// The message of a failure may carry text of the request: it goes out as
// text, never as markup.
TEST_F(RequestLoopTest, AFailingHandlerAnswers500WithItsMessageEscaped) {
  std::string LReported;
  Handler = [](TIdContext*, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo*) {
    throw EIdException(u"no file " + ARequest->Document);
  };
  // Runs after the response has been turned into a 500, as the number in LReported shows. It
  // receives the original message, and the escaping applies only to the body sent out.
  Server->OnCommandError = [&](TIdContext*, TIdHTTPRequestInfo*, TIdHTTPResponseInfo* AResponse,
                               const Exception& E) {
    LReported = StringToUTF8(E.Message) + " " + std::to_string(AResponse->GetResponseNo());
  };
  // The escapes decode to angle brackets in Document, so the exception message really contains
  // markup characters.
  const std::string LOut = Converse("GET /%3Cscript%3Ex()%3C/script%3E HTTP/1.0\r\n\r\n");
  EXPECT_EQ(StatusLine(LOut), "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(Body(LOut), "no file /&lt;script&gt;x()&lt;/script&gt;");
  EXPECT_EQ(LReported, "no file /<script>x()</script> 500");
}

// A peer that went away, or a socket closed under the loop, ends the
// conversation quietly; every other failure of the connection leaves the
// loop for the server's OnException, with no answer written. What a handler
// raises is answered 500, except a socket error, which is the connection's.
TEST_F(RequestLoopTest, WhatEndsTheConversationAndWhatReachesOnException) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Blocks;
    TPeerEnd End;
    // Empty in the rows where reading fails before any handler could run.
    std::function<void()> Raise;  // what the handler raises
    std::string Failure;
    std::string Status;
  };
  const std::string LChunked = "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n";
  // A peer that goes quiet leaves a read with neither data nor a close, which ends in
  // EIdReadTimeout at whatever point the request had reached. A reset returns quietly, while a
  // plain close with nothing sent leaves the loop as EIdConnClosedGracefully. From a handler,
  // 10054 and 10050 are treated as connection errors and get no answer; EIdClosedSocket and
  // std::bad_alloc are answered with 500.
  const TCase LCases[] = {
      {"closed between requests", {}, TPeerEnd::Closes, nullptr, "EIdConnClosedGracefully", ""},
      {"reset before a request", {}, TPeerEnd::Resets, nullptr, "", ""},
      {"network failure", {}, TPeerEnd::Fails, nullptr, "EIdSocketError", ""},
      {"request line late", {"GET / HTTP/1.0"}, TPeerEnd::GoesQuiet, nullptr, "EIdReadTimeout", ""},
      {"header block late", {"GET / HTTP/1.0\r\nHost: h\r\n"}, TPeerEnd::GoesQuiet, nullptr, "EIdReadTimeout", ""},
      {"chunk size late", {LChunked + "5"}, TPeerEnd::GoesQuiet, nullptr, "EIdReadTimeout", ""},
      {"chunk end late", {LChunked + "1\r\na"}, TPeerEnd::GoesQuiet, nullptr, "EIdReadTimeout", ""},
      {"trailer late", {LChunked + "0\r\nX: 1\r\n"}, TPeerEnd::GoesQuiet, nullptr, "EIdReadTimeout", ""},
      {"handler: peer gone", {"GET / HTTP/1.0\r\n\r\n"}, TPeerEnd::Closes,
       [] { throw EIdSocketError(10054, u"reset"); }, "", ""},
      {"handler: socket failure", {"GET / HTTP/1.0\r\n\r\n"}, TPeerEnd::Closes,
       [] { throw EIdSocketError(10050, u"down"); }, "EIdSocketError", ""},
      {"handler: closed socket", {"GET / HTTP/1.0\r\n\r\n"}, TPeerEnd::Closes,
       [] { throw EIdClosedSocket(u"Disconnected."); }, "", "HTTP/1.1 500 Internal Server Error"},
      {"handler: anything else", {"GET / HTTP/1.0\r\n\r\n"}, TPeerEnd::Closes, [] { throw std::bad_alloc(); }, "",
       "HTTP/1.1 500 Internal Server Error"},
  };
  for (const TCase& C : LCases) {
    // Replaced for each row, since the lambda refers to that row and must not be used after it.
    Handler = [&C](TIdContext*, TIdHTTPRequestInfo*, TIdHTTPResponseInfo*) {
      if (C.Raise) C.Raise();
    };
    const std::string LOut = Converse(C.Blocks, C.End);
    EXPECT_EQ(Failure, C.Failure) << C.Name;
    EXPECT_EQ(StatusLine(LOut), C.Status) << C.Name;
    // The connection has to be closed whether the loop returned or threw.
    EXPECT_FALSE(IO->GetOpened()) << C.Name;
  }
}

TEST_F(RequestLoopTest, PipelinedRequestsAreAnsweredInOrderOnAKeptConnection) {
  Server->KeepAlive = true;
  Handler = [](TIdContext*, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo* AResponse) {
    AResponse->ContentText = ARequest->Document;
  };
  // Both requests arrive in one block, so what is left after the first must be kept for the next
  // round and not dropped.
  const std::string LOut =
      Converse("GET /one HTTP/1.1\r\nHost: h\r\n\r\nGET /two HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  ASSERT_EQ(Seen.size(), 2u);
  // Starts at 1 to skip the first response. The text is cut here because Body would otherwise
  // return the second response as part of the first.
  const size_t LSecond = LOut.find("HTTP/1.1 200", 1);
  ASSERT_NE(LSecond, std::string::npos);
  EXPECT_TRUE(HasLine(LOut, "Connection: keep-alive"));
  EXPECT_EQ(Body(LOut.substr(0, LSecond)), "/one");
  EXPECT_EQ(Body(LOut.substr(LSecond)), "/two");
  EXPECT_TRUE(HasLine(LOut.substr(LSecond), "Connection: close"));
  // The second request asked for a close, so the loop returned on its own and did not run into the
  // end of the peer's input.
  EXPECT_EQ(Failure, "");
}

TEST_F(RequestLoopTest, KeepAliveFollowsTheVersionAndTheConnectionHeader) {
  struct TCase {
    bool KeepAlive;
    const char* Request;
    size_t Answered;
  };
  // Each text holds two requests and Answered tells how many were served. Version 1.0 closes
  // unless the request asks for keep-alive, version 1.1 stays open unless it asks for a close, and
  // a server with KeepAlive off closes in either case. In the second row the follow-up is served
  // and then ends the connection itself.
  const TCase LCases[] = {
      {true, "GET / HTTP/1.0\r\n\r\nGET / HTTP/1.0\r\n\r\n", 1},
      {true, "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET / HTTP/1.0\r\n\r\n", 2},
      {true, "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\nGET / HTTP/1.0\r\n\r\n", 1},
      {false, "GET / HTTP/1.1\r\nHost: h\r\n\r\nGET / HTTP/1.0\r\n\r\n", 1},
  };
  for (const TCase& C : LCases) {
    Seen.clear();
    Server->KeepAlive = C.KeepAlive;
    Converse(C.Request);
    EXPECT_EQ(Seen.size(), C.Answered) << C.Request;
  }
}

// No header line takes a line break from a value: each line ends there.
TEST_F(RequestLoopTest, ValuesCannotAddLinesToTheResponse) {
  Handler = [](TIdContext*, TIdHTTPRequestInfo*, TIdHTTPResponseInfo* AResponse) {
    AResponse->Redirect(u"/next\r\nX-Evil: 1");
    AResponse->GetCustomHeaders()->Add(u"X-Custom: a\nX-Evil: 2");
    // AddValue treats breaks differently from the other fields here: each run of them becomes one
    // space, so the text stays within its own line. Location, the raw custom line, the cookie and
    // the status text are cut at the first break.
    AResponse->GetCustomHeaders()->AddValue(u"X-Added", u"b\r\nX-Bad: 5\r\n\r\nbody");
    TIdCookie* LCookie = AResponse->GetCookies()->Add();
    LCookie->CookieName = u"c";
    LCookie->Value = u"v\r\nX-Evil: 3";
    // Set after Redirect, which writes its own text for the 302 and would overwrite this one.
    AResponse->ResponseText = u"Found\r\nX-Evil: 4";
  };
  const std::string LOut = Converse("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(StatusLine(LOut), "HTTP/1.1 302 Found");
  EXPECT_TRUE(HasLine(LOut, "Location: /next"));
  EXPECT_TRUE(HasLine(LOut, "X-Custom: a"));
  EXPECT_TRUE(HasLine(LOut, "X-Added: b X-Bad: 5 body"));
  EXPECT_TRUE(HasLine(LOut, "Set-Cookie: c=v"));
  EXPECT_EQ(LOut.find("X-Evil"), std::string::npos) << LOut;
}

TEST_F(RequestLoopTest, SessionsStartFromTheCookieAndEndWithCloseSession) {
  std::unique_ptr<TIdHTTPDefaultSessionList> LList(Create<TIdHTTPDefaultSessionList>(nullptr));
  // Sessions here need three settings: a list to hold them, the session state switched on, and
  // AutoStartSession so that a request without a cookie gets one.
  Server->SetSessionList(LList.get());
  Server->SetSessionState(true);
  Server->AutoStartSession = true;
  // Shares ownership, so the session can still be inspected after the request is gone and after
  // the list has dropped it.
  std::shared_ptr<TIdHTTPSession> LFirst;
  Handler = [&](TIdContext*, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo*) { LFirst = ARequest->Session; };
  const std::string LOut = Converse("GET / HTTP/1.0\r\n\r\n");
  ASSERT_NE(LFirst, nullptr);
  const std::string LCookie = "Set-Cookie: IDHTTPSESSIONID=" + StringToUTF8(LFirst->SessionID) + "; Path=/";
  EXPECT_TRUE(HasLine(LOut, LCookie)) << LOut;

  // The cookie finds it again; CloseSession ends it and expires the cookie.
  std::shared_ptr<TIdHTTPSession> LSecond;
  Handler = [&](TIdContext*, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo* AResponse) {
    LSecond = ARequest->Session;
    AResponse->CloseSession();
    // The request loses its session inside the call, so the rest of a handler must not count on it
    // after CloseSession.
    EXPECT_EQ(ARequest->Session, nullptr);
  };
  const std::string LOut2 =
      Converse("GET / HTTP/1.0\r\nCookie: IDHTTPSESSIONID=" + StringToUTF8(LFirst->SessionID) + "\r\n\r\n");
  // The same object, so the cookie led to the existing session and no new one was started.
  EXPECT_EQ(LSecond, LFirst);
  // Ending a session detaches it from its list and makes it unfindable by its ID, even though
  // LFirst keeps the object alive.
  EXPECT_EQ(LFirst->Owner, nullptr);
  EXPECT_EQ(LList->GetSession(LFirst->SessionID, u""), nullptr);
  EXPECT_NE(LOut2.find("Set-Cookie: IDHTTPSESSIONID=; Expires="), std::string::npos) << LOut2;
  // LList is destroyed at the end of this body, earlier than the fixture's server, so the server
  // is detached from it first.
  Server->SetSessionList(nullptr);
}

// ------------------------------------------------------------- response writing

class ResponseWritingTest : public RequestLoopTest {};

TEST_F(ResponseWritingTest, ATextBodyGetsTypeAndLengthAndLeavesWithItsHeaderInOneSend) {
  Handler = [](TIdContext*, TIdHTTPRequestInfo*, TIdHTTPResponseInfo* AResponse) { AResponse->ContentText = u"abc"; };
  const std::string LOut = Converse("GET / HTTP/1.0\r\n\r\n");
  // Compares the prefix up to "Date: ", as the date changes with each run. This fixes the order of
  // the lines as well as the default type and charset.
  EXPECT_EQ(LOut.rfind("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html; charset=ISO-8859-1\r\n"
                       "Content-Length: 3\r\nDate: ",
                       0),
            0u)
      << LOut;
  EXPECT_EQ(Body(LOut), "abc");
  // Header and body have to leave together; a separate send for the header would make this 2.
  EXPECT_EQ(IO->Sends.size(), 1u);
}

// An undated answer is dated by the clock in GMT, and its record says when
// in local time; a date the handler set is the one sent.
TEST_F(ResponseWritingTest, TheDateIsTheClocksOrTheHandlers) {
  TDateTime LDated = 0;
  Handler = [&](TIdContext*, TIdHTTPRequestInfo*, TIdHTTPResponseInfo* AResponse) {
    AResponse->ContentText = u"abc";
    // Written from inside the handler because the record gets its date on writing. Once Converse
    // returns, the record is gone.
    AResponse->WriteContent();
    LDated = AResponse->Date;
  };
  for (int LTry = 0;; ++LTry) {
    const String LBefore = DateTimeGMTToHttpStr(NowUTC());
    const TDateTime LLocalBefore = Now();
    const std::string LOut = Converse("GET / HTTP/1.0\r\n\r\n");
    // The header has whole seconds, so a run that crosses into the next second could carry either
    // date. It is repeated up to three times, and the fourth run is checked as it is, so the loop
    // ends.
    if (DateTimeGMTToHttpStr(NowUTC()) != LBefore && LTry < 3) continue;  // across a second boundary
    EXPECT_TRUE(HasLine(LOut, "Date: " + StringToUTF8(LBefore))) << LOut;
    EXPECT_GE(LDated, LLocalBefore);
    EXPECT_LE(LDated, Now());
    break;
  }
  Handler = [](TIdContext*, TIdHTTPRequestInfo*, TIdHTTPResponseInfo* AResponse) {
    AResponse->ContentText = u"abc";
    // The record's date is local time. Adding the offset turns the intended GMT moment into local
    // time, and writing the header converts it back to 08:49:37 GMT.
    AResponse->Date = EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 0) + OffsetFromUTC();
  };
  EXPECT_TRUE(HasLine(Converse("GET / HTTP/1.0\r\n\r\n"), "Date: Sun, 06 Nov 1994 08:49:37 GMT"));
}

TEST_F(ResponseWritingTest, TheLengthCountsTheBytesOfTheCharset) {
  Handler = [](TIdContext*, TIdHTTPRequestInfo*, TIdHTTPResponseInfo* AResponse) {
    AResponse->CharSet = u"utf-8";
    // One character but two bytes in UTF-8, so a length taken from the string would announce 1 and
    // cut the body short.
    AResponse->ContentText = u"\u00e9";
  };
  const std::string LOut = Converse("GET / HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(HasLine(LOut, "Content-Length: 2"));
  EXPECT_EQ(Body(LOut), "\xc3\xa9");
}

TEST_F(ResponseWritingTest, NoBodyForHeadOr304OrNoContentButTheLengthStays) {
  struct TCase {
    const char* Method;
    int32_t Status;
  };
  for (const TCase& C : {TCase{"HEAD", 200}, TCase{"GET", 304}, TCase{"GET", 204}}) {
    // A copy for the handler to capture by value, so it does not depend on the loop's row.
    const TCase LCase = C;
    Handler = [LCase](TIdContext*, TIdHTTPRequestInfo*, TIdHTTPResponseInfo* AResponse) {
      AResponse->SetResponseNo(LCase.Status);
      auto LStream = std::make_unique<TMemoryStream>();
      // Leaves the position at the end, so the announced length of 5 is the size of the stream and
      // not what remains to be read.
      LStream->WriteBuffer("12345", 5);
      AResponse->SetContentStream(std::move(LStream));
    };
    const std::string LOut = Converse(std::string(C.Method) + " / HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(HasLine(LOut, "Content-Length: 5")) << C.Method << C.Status;
    EXPECT_EQ(Body(LOut), "") << C.Method << C.Status;
  }
}

TEST_F(ResponseWritingTest, ARealmGivesTheChallengeAndItsPage) {
  // The realm alone is enough: the response still stands at its initial 200, and writing it turns
  // it into a 401 with the challenge and, as there is no content, a small page.
  Handler = [](TIdContext*, TIdHTTPRequestInfo*, TIdHTTPResponseInfo* AResponse) { AResponse->AuthRealm = u"area"; };
  const std::string LOut = Converse("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(StatusLine(LOut), "HTTP/1.1 401 Unauthorized");
  EXPECT_TRUE(HasLine(LOut, "Content-Type: text/html; charset=utf-8"));
  EXPECT_TRUE(HasLine(LOut, "WWW-Authenticate: Basic realm=\"area\""));
  EXPECT_EQ(Body(LOut), "<HTML><BODY><B>401 Unauthorized</B></BODY></HTML>");
}

TEST_F(ResponseWritingTest, ChunkedTransferSendsNoLengthAndCookiesFollowTheHeaders) {
  Handler = [](TIdContext*, TIdHTTPRequestInfo*, TIdHTTPResponseInfo* AResponse) {
    AResponse->TransferEncoding = u"chunked";
    // The handler supplies the chunk framing itself; the text goes out as given and is not chunked
    // again. A Content-Length beside it would frame the body a second way, so none may appear.
    AResponse->ContentText = u"3\r\nabc\r\n0\r\n\r\n";
    for (const char16_t* LName : {u"a", u"b"}) {
      TIdCookie* LCookie = AResponse->GetCookies()->Add();
      LCookie->CookieName = LName;
      LCookie->Value = u"1";
    }
  };
  const std::string LOut = Converse("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(LOut.find("Content-Length"), std::string::npos);
  // Pins the cookies as the last header lines, in the order they were added, directly before the
  // blank line.
  EXPECT_NE(LOut.find("\r\nSet-Cookie: a=1\r\nSet-Cookie: b=1\r\n\r\n3\r\nabc"), std::string::npos) << LOut;
}

TEST_F(ResponseWritingTest, TheHeaderIsWrittenOnce) {
  Handler = [](TIdContext*, TIdHTTPRequestInfo*, TIdHTTPResponseInfo* AResponse) {
    AResponse->WriteHeader();
    // The exception is caught inside the handler, so it does not become a 500. The loop then finds
    // the header already written and must not send another one.
    EXPECT_THROW(AResponse->WriteHeader(), EIdHTTPHeaderAlreadyWritten);
  };
  const std::string LOut = Converse("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(LOut.find("HTTP/1.1", 1), std::string::npos);
}

TEST_F(ResponseWritingTest, ServeFileSendsTheFileWithItsTypeAndName) {
  TTempFile LFile(u"report.pdf", "%PDF-1.4 body");
  // Starts at a value that no sent file can give, so a handler that did not run would be noticed.
  int64_t LSent = -1;
  Handler = [&](TIdContext* AContext, TIdHTTPRequestInfo*, TIdHTTPResponseInfo* AResponse) {
    LSent = AResponse->ServeFile(AContext, LFile.GetName());
  };
  const std::string LOut = Converse("GET / HTTP/1.0\r\n\r\n");
  // "%PDF-1.4 body" is 13 bytes, and ServeFile returns the number of bytes sent.
  EXPECT_EQ(LSent, 13);
  EXPECT_TRUE(HasLine(LOut, "Content-Type: application/pdf")) << LOut;
  EXPECT_TRUE(HasLine(LOut, "Content-Length: 13"));
  // The name is sent without its directory, so the path on the server does not leave the machine.
  EXPECT_TRUE(HasLine(LOut, "Content-Disposition: attachment; filename=\"" +
                                StringToUTF8(ExtractFileName(LFile.GetName())) + "\";"));
  EXPECT_EQ(Body(LOut), "%PDF-1.4 body");
}

TEST_F(ResponseWritingTest, SmartServeFileAnswers304ForACurrentCopyAnd404ForNone) {
  TTempFile LFile(u"page.txt", "hello");
  TDateTime LAge = 0;
  ASSERT_TRUE(GetFileModifiedTime(LFile.GetName(), LAge));
  struct TCase {
    // Offset of the client's date from the file's own: a positive value means the client claims a
    // newer copy.
    double SecondsOff;
    bool Exists;
    std::string Status;
    std::string Body;
  };
  // Within two seconds either way, or any time later: the copy is current.
  for (const TCase& C : {TCase{1, true, "HTTP/1.1 304 Not Modified", ""}, TCase{-1, true, "HTTP/1.1 304 Not Modified", ""},
                         TCase{3, true, "HTTP/1.1 304 Not Modified", ""}, TCase{-3, true, "HTTP/1.1 200 OK", "hello"},
                         TCase{0, false, "HTTP/1.1 404 Not Found", ""}}) {
    const String LName = C.Exists ? LFile.GetName() : LFile.GetName() + u".none";
    Handler = [&](TIdContext* AContext, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo* AResponse) {
      AResponse->SmartServeFile(AContext, ARequest, LName);
    };
    // Date values count in days, so seconds are divided by the 86400 seconds of a day.
    const std::string LSince = StringToUTF8(LocalDateTimeToHttpStr(LAge + C.SecondsOff / 86400));
    const std::string LOut = Converse("GET / HTTP/1.0\r\nIf-Modified-Since: " + LSince + "\r\n\r\n");
    EXPECT_EQ(StatusLine(LOut), C.Status) << C.SecondsOff;
    EXPECT_EQ(Body(LOut), C.Body) << C.SecondsOff;
    // A 304 announces the length a 200 would have, with the validators.
    EXPECT_TRUE(HasLine(LOut, C.Exists ? "Content-Length: 5" : "Content-Length: 0")) << LOut;
    EXPECT_EQ(LOut.find("\r\nLast-Modified: ") != std::string::npos, C.Exists) << LOut;
    EXPECT_EQ(LOut.find("\r\nETag: \"") != std::string::npos, C.Exists) << LOut;
  }
}

}  // namespace

namespace {

// A file answer (PrepareFileAnswer) to a request with the given lines.
class FileAnswerTest : public RequestLoopTest {
protected:
  // The file is written once, and the handler opens a new stream for each request because the
  // response takes ownership of the one it is given.
  FileAnswerTest() : File(u"answer.txt", Content()) {
    Handler = [this](TIdContext*, TIdHTTPRequestInfo*, TIdHTTPResponseInfo* AResponse) {
      AResponse->PrepareFileAnswer(std::make_unique<TIdReadFileExclusiveStream>(File.GetName()));
    };
  }
  // 1000 bytes that repeat the alphabet, so byte 500 is "g" (500 % 26 = 6). Neighbouring offsets
  // differ, so a range that is off by one shows up in the body.
  static std::string Content() {
    std::string L;
    for (int i = 0; i < 1000; ++i) L += static_cast<char>('a' + i % 26);
    return L;
  }
  // Each extra line must end with its own break, because only the blank line that closes the
  // header is added here.
  std::string Ask(const std::string& AMethod, const std::string& ALines = "") {
    return Converse(AMethod + " /f HTTP/1.1\r\nHost: h\r\n" + ALines + "\r\n");
  }
  // Returns "(none)" when the name is absent or first appears after the header, as it can in a
  // multipart body. The 4 covers the break before the name and the colon and space after it. Names
  // are matched with their exact case.
  static std::string Header(const std::string& AResponse, const std::string& AName) {
    const size_t LAt = AResponse.find("\r\n" + AName + ": ");
    if (LAt == std::string::npos || LAt > AResponse.find("\r\n\r\n")) return "(none)";
    const size_t LStart = LAt + AName.size() + 4;
    return AResponse.substr(LStart, AResponse.find("\r\n", LStart) - LStart);
  }
  TTempFile File;
};

TEST_F(FileAnswerTest, RangesFromATable) {
  const std::string C = Content();
  struct TCase {
    std::string Lines;
    std::string Status;
    std::string ContentRange;
    std::string Body;
  };
  // Both ends of a range are inclusive, so 0-9 is 10 bytes, and -5 means the last five, 995-999. A
  // range starting at 1000 lies just past the last byte, 999, and gets a 416 that states the size.
  // A reversed range and an unknown unit are ignored, which gives the whole file with 200.
  const TCase LCases[] = {
      {"", "HTTP/1.1 200 OK", "(none)", C},
      {"Range: bytes=0-9\r\n", "HTTP/1.1 206 Partial Content", "bytes 0-9/1000", C.substr(0, 10)},
      {"Range: bytes=990-\r\n", "HTTP/1.1 206 Partial Content", "bytes 990-999/1000", C.substr(990)},
      {"Range: bytes=-5\r\n", "HTTP/1.1 206 Partial Content", "bytes 995-999/1000", C.substr(995)},
      {"Range: bytes=0-\r\n", "HTTP/1.1 206 Partial Content", "bytes 0-999/1000", C},
      {"Range: bytes=1000-\r\n", "HTTP/1.1 416 Range Not Satisfiable", "bytes */1000", ""},
      {"Range: bytes=9-0\r\n", "HTTP/1.1 200 OK", "(none)", C},
      {"Range: pages=1-2\r\n", "HTTP/1.1 200 OK", "(none)", C},
  };
  for (const TCase& L : LCases) {
    const std::string LOut = Ask("GET", L.Lines);
    EXPECT_EQ(StatusLine(LOut), L.Status) << L.Lines;
    EXPECT_EQ(Header(LOut, "Content-Range"), L.ContentRange) << L.Lines;
    EXPECT_EQ(Header(LOut, "Accept-Ranges"), "bytes") << L.Lines;
    EXPECT_EQ(Header(LOut, "Content-Length"), std::to_string(L.Body.size())) << L.Lines;
    // Compares without EXPECT_EQ, so a failure does not print two bodies of up to 1000 bytes.
    EXPECT_TRUE(Body(LOut) == L.Body) << L.Lines;
  }
  // Ranges are for GET: a POST or HEAD gets the whole file's answer.
  const std::string LPost = Converse("POST /f HTTP/1.1\r\nHost: h\r\nRange: bytes=0-9\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(StatusLine(LPost), "HTTP/1.1 200 OK");
}

TEST_F(FileAnswerTest, SeveralRangesMakeAMultipartBody) {
  const std::string C = Content();
  // Asked for in descending order; the parts come back sorted by offset, 0-4 first.
  const std::string LOut = Ask("GET", "Range: bytes=500-509,0-4\r\n");
  EXPECT_EQ(StatusLine(LOut), "HTTP/1.1 206 Partial Content");
  const std::string LType = Header(LOut, "Content-Type");
  ASSERT_EQ(LType.rfind("multipart/byteranges; boundary=", 0), 0u) << LType;
  // Read from the response, as the test has no way to know the boundary in advance. The first "="
  // in the value is the one before it.
  const std::string LBoundary = LType.substr(LType.find('=') + 1);
  // Each part repeats the file's type and states its own range. The first delimiter has no line
  // break before it, the later ones do, and the last ends in two more dashes.
  const std::string LExpected = "--" + LBoundary + "\r\nContent-Type: text/plain; charset=utf-8\r\n" +
                                "Content-Range: bytes 0-4/1000\r\n\r\n" + C.substr(0, 5) + "\r\n--" + LBoundary +
                                "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Range: bytes 500-509/1000\r\n\r\n" +
                                C.substr(500, 10) + "\r\n--" + LBoundary + "--\r\n";
  EXPECT_EQ(Body(LOut), LExpected);
  // The length covers delimiters and part headers too, not just the 5 + 10 bytes of file data.
  EXPECT_EQ(Header(LOut, "Content-Length"), std::to_string(LExpected.size()));
}

TEST_F(FileAnswerTest, ValidatorsAnswer304AndIfRangeGuardsTheRange) {
  // An unconditional request supplies the validators that the conditional ones below send back.
  const std::string LFirst = Ask("GET");
  const std::string LTag = Header(LFirst, "ETag");
  const std::string LModified = Header(LFirst, "Last-Modified");
  ASSERT_NE(LTag, "(none)");
  ASSERT_NE(LModified, "(none)");
  // The header carries the file's own second.
  int64_t LUnix = 0;
  ASSERT_TRUE(HttpDateToUnix(UTF8ToString(LModified), LUnix));
  TFileInfo LInfo;
  {
    // Lives in its own block so that the file is closed again before the following requests open
    // it.
    TIdReadFileExclusiveStream LStream(File.GetName());
    ASSERT_TRUE(GetOpenFileInfo(LStream.GetHandle(), LInfo));
  }
  EXPECT_EQ(LUnix, LInfo.ModifiedUnix);

  // Either validator alone has to give the 304, which repeats both of them and announces the full
  // 1000 bytes without sending any.
  for (const std::string& LLine : {"If-None-Match: " + LTag, "If-Modified-Since: " + LModified}) {
    const std::string LOut = Ask("GET", LLine + "\r\n");
    EXPECT_EQ(StatusLine(LOut), "HTTP/1.1 304 Not Modified") << LLine;
    EXPECT_EQ(Header(LOut, "ETag"), LTag) << LLine;
    EXPECT_EQ(Header(LOut, "Last-Modified"), LModified) << LLine;
    EXPECT_EQ(Header(LOut, "Content-Length"), "1000") << LLine;
    EXPECT_EQ(Body(LOut), "") << LLine;
  }
  // If-Match works the other way round: a tag that does not match stops the request with 412.
  EXPECT_EQ(StatusLine(Ask("GET", "If-Match: \"other\"\r\n")), "HTTP/1.1 412 Precondition Failed");
  // A matching tag or date in If-Range lets the range through, here a single byte. With a stale
  // tag the range is ignored and the whole file is sent, so a client cannot join parts of two
  // versions.
  EXPECT_EQ(StatusLine(Ask("GET", "If-Range: " + LTag + "\r\nRange: bytes=0-0\r\n")), "HTTP/1.1 206 Partial Content");
  EXPECT_EQ(StatusLine(Ask("GET", "If-Range: " + LModified + "\r\nRange: bytes=0-0\r\n")),
            "HTTP/1.1 206 Partial Content");
  EXPECT_EQ(StatusLine(Ask("GET", "If-Range: \"stale\"\r\nRange: bytes=0-0\r\n")), "HTTP/1.1 200 OK");
}

// HEAD answers with GET's header, Date aside, and no body.
TEST_F(FileAnswerTest, HeadMirrorsGet) {
  // Removes the Date line, since the two requests may fall into different seconds, and then cuts
  // off the body. It relies on the line being there: erasing from npos would throw.
  auto LWithoutDate = [](std::string AOut) {
    const size_t LAt = AOut.find("\r\nDate: ");
    AOut.erase(LAt, AOut.find("\r\n", LAt + 2) - LAt);
    return AOut.substr(0, AOut.find("\r\n\r\n"));
  };
  const std::string LGet = Ask("GET");
  const std::string LHead = Ask("HEAD");
  // Compares all remaining header lines at once, so a HEAD with a different length, type or
  // validator fails here.
  EXPECT_EQ(LWithoutDate(LHead), LWithoutDate(LGet));
  EXPECT_EQ(Body(LHead), "");
}

}  // namespace
