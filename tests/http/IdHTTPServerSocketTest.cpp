// The HTTP server on a loopback port: whole conversations with a raw socket
// client on every platform, and on Linux with curl and Python's http.client.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <thread>

#include "../common/TempFile.h"
#include "http/IdCustomHTTPServer.h"
#include "platform/DateTime.h"
#include "platform/OS.h"
#include "platform/Streams.h"
#include "stack/IdExceptionCore.h"
#include "stack/StackFixture.h"
#include "util/IdGlobalProtocols.h"

using namespace portico;

namespace {

// A file of this size goes through the whole path of a large download.
constexpr size_t BigFileSize = 50u << 20;

std::string BigFileContent() {
  std::string LContent(BigFileSize, '\0');
  uint32_t LState = 12345;
  for (char& C : LContent) {
    LState = LState * 1103515245u + 12345u;
    C = static_cast<char>(LState >> 24);
  }
  return LContent;
}

// A blocking client on one connection: sends raw bytes, reads responses.
class TRawClient {
public:
  explicit TRawClient(uint16_t APort) : FHandle(nullptr) {
    FHandle.AllocateSocket();
    FHandle.SetPeer(u"127.0.0.1", APort);
    FHandle.Connect();
  }

  void Send(const std::string& AText) {
    size_t LDone = 0;
    while (LDone < AText.size())
      LDone += static_cast<size_t>(
          FHandle.Send(AText.data() + LDone, static_cast<int32_t>(std::min<size_t>(AText.size() - LDone, 1 << 20))));
  }

  // The head of the next response, up to and with its blank line; "" when
  // the server closed first.
  std::string ReadHead() {
    std::string LHead;
    while (LHead.size() < 4 || LHead.compare(LHead.size() - 4, 4, "\r\n\r\n") != 0) {
      if (!Fill()) return LHead;
      LHead += FBuffer[FPos++];
    }
    return LHead;
  }

  // The next response: head and, unless ANoBody, as many body bytes as its
  // Content-Length announces.
  std::string ReadResponse(bool ANoBody = false) {
    std::string LResponse = ReadHead();
    const size_t LAt = LResponse.find("\r\nContent-Length: ");
    if (ANoBody || LAt == std::string::npos) return LResponse;
    size_t LLength = std::stoull(LResponse.substr(LAt + 18));
    while (LLength > 0 && Fill()) {
      const size_t LTake = std::min(LLength, FBuffer.size() - FPos);
      LResponse.append(FBuffer, FPos, LTake);
      FPos += LTake;
      LLength -= LTake;
    }
    return LResponse;
  }

  // True when the server closes the connection (within the hang limit).
  bool ClosedByServer() { return !Fill(); }

  // Sends AText a byte at a time, AEvery apart, until all of it is sent or
  // the server closes the connection; whether it closed.
  bool TrickleUntilClosed(const std::string& AText, std::chrono::milliseconds AEvery) {
    try {
      for (const char C : AText) {
        FHandle.Send(&C, 1);
        if (FHandle.Select(static_cast<int32_t>(AEvery.count()))) {
          char LByte;
          return FHandle.Receive(&LByte, 1) <= 0;
        }
      }
    } catch (const EIdSocketError&) {
      return true;
    }
    return false;
  }

private:
  // False when the server closed or nothing came within the limit.
  bool Fill() {
    if (FPos < FBuffer.size()) return true;
    FBuffer.resize(1 << 16);
    FPos = 0;
    try {
      if (!FHandle.Select(static_cast<int32_t>(std::chrono::milliseconds(kHangLimit).count()))) {
        FBuffer.clear();
        return false;
      }
      const int32_t LRead = FHandle.Receive(FBuffer.data(), static_cast<int32_t>(FBuffer.size()));
      FBuffer.resize(static_cast<size_t>(std::max(LRead, 0)));
    } catch (const EIdSocketError&) {
      FBuffer.clear();
    }
    return !FBuffer.empty();
  }

  TIdSocketHandle FHandle;
  std::string FBuffer;
  size_t FPos = 0;
};

std::string Body(const std::string& AResponse) {
  const size_t LEnd = AResponse.find("\r\n\r\n");
  return LEnd == std::string::npos ? std::string() : AResponse.substr(LEnd + 4);
}

bool HasLine(const std::string& AResponse, const std::string& ALine) {
  return AResponse.find("\r\n" + ALine + "\r\n") != std::string::npos;
}

std::string StatusLine(const std::string& AResponse) { return AResponse.substr(0, AResponse.find("\r\n")); }

// Whether ACondition comes true within the hang limit.
bool BecomesTrue(const std::function<bool()>& ACondition) {
  for (const auto LEnd = std::chrono::steady_clock::now() + kHangLimit; !ACondition();) {
    if (std::chrono::steady_clock::now() > LEnd) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The server of these conversations: /hello, /file (the big file, with
// If-Modified-Since), /stream (the same bytes from memory), /echo (the body
// back), /auth (Basic user:pass),
// /session (visits counted in the session), DELETE on anything; else 404.
class HTTPServerSocketTest : public StackTest {
protected:
  static void SetUpTestSuite() { GBigFile = new TTempFile(u"big.bin", BigFileContent()); }
  static void TearDownTestSuite() {
    delete GBigFile;
    GBigFile = nullptr;
  }

  void TearDown() override {
    Server.reset();
    StackTest::TearDown();
  }

  // AConfigure may set more before the server starts.
  void Start(bool AKeepAlive, const std::function<void(TIdHTTPServer&)>& AConfigure = {}) {
    Server.reset(Create<TIdHTTPServer>(nullptr));
    Server->KeepAlive = AKeepAlive;
    Server->SetSessionState(true);
    Server->SessionTimeOut = 60000;
    Server->OnCommandGet = [this](TIdContext* AContext, TIdHTTPRequestInfo* ARequest,
                                  TIdHTTPResponseInfo* AResponse) { Serve(AContext, ARequest, AResponse); };
    Server->OnCommandOther = [](TIdContext*, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo* AResponse) {
      AResponse->ContentText = ARequest->Command + u" " + ARequest->Document;
    };
    if (AConfigure) AConfigure(*Server);
    TIdSocketHandle* const LBinding = Server->GetBindings()->Add();
    LBinding->IP = u"127.0.0.1";
    LBinding->Port = 0;  // an ephemeral one, not the server's default port 80
    Server->SetActive(true);
    Port = LBinding->Port;
  }

  void Serve(TIdContext* AContext, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo* AResponse) {
    const String& LDocument = ARequest->Document;
    if (LDocument == u"/hello") {
      AResponse->ContentText = u"hello";
    } else if (LDocument == u"/file") {
      AResponse->SetContentType(u"application/octet-stream");
      AResponse->SmartServeFile(AContext, ARequest, GBigFile->GetName());
    } else if (LDocument == u"/stream") {
      // The big file's bytes from memory: sent by plain sends.
      auto LStream = std::make_unique<TMemoryStream>();
      const std::string LContent = BigFileContent();
      LStream->WriteBuffer(LContent.data(), static_cast<int64_t>(LContent.size()));
      LStream->SetPosition(0);
      AResponse->SetContentStream(std::move(LStream));
    } else if (LDocument == u"/echo") {
      AResponse->SetContentType(u"application/octet-stream");
      if (ARequest->PostStream != nullptr) AResponse->SetContentStream(std::move(ARequest->PostStream));
      else AResponse->ContentText = ARequest->FormParams;
    } else if (LDocument == u"/auth") {
      if (ARequest->AuthUsername == u"user" && ARequest->AuthPassword == u"pass")
        AResponse->ContentText = u"welcome";
      else
        AResponse->AuthRealm = u"area";
    } else if (LDocument == u"/session") {
      std::shared_ptr<TIdHTTPSession> LSession = ARequest->Session;
      if (LSession == nullptr) LSession = AResponse->GetHTTPServer()->CreateSession(AContext, AResponse, ARequest);
      LSession->Lock();
      LSession->GetContent()->Add(u"visit");
      AResponse->ContentText = IntToStr(LSession->GetContent()->GetCount());
      LSession->Unlock();
    } else {
      AResponse->SetResponseNo(404);
    }
  }

  // One request on a connection of its own; the whole answer.
  std::string Exchange(const std::string& ARequest, bool ANoBody = false) {
    TRawClient LClient(Port);
    LClient.Send(ARequest);
    return LClient.ReadResponse(ANoBody);
  }

  static TTempFile* GBigFile;
  std::unique_ptr<TIdHTTPServer> Server;
  uint16_t Port = 0;
};

TTempFile* HTTPServerSocketTest::GBigFile = nullptr;

TEST_F(HTTPServerSocketTest, MethodsAndRefusalsOnLoopback) {
  Start(false);
  struct TCase {
    std::string Request;
    std::string Status;
    std::string Body;
  };
  const TCase LCases[] = {
      {"GET /hello HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 200 OK", "hello"},
      {"HEAD /hello HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 200 OK", ""},
      {"POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 200 OK", "abc"},
      {"DELETE /x HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 200 OK", "DELETE /x"},
      {"GET /nothing HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
      {"GET /hello HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
      {"POST /echo HTTP/1.0\r\n\r\nabc", "HTTP/1.1 411 Length Required", ""},
      {"GET /hello HTTP/1.1\r\nHost: h\r\nExpect: magic\r\n\r\n", "HTTP/1.1 417 Expectation Failed", ""},
      {"GET /auth HTTP/1.0\r\n\r\n", "HTTP/1.1 401 Unauthorized", "<HTML><BODY><B>401 Unauthorized</B></BODY></HTML>"},
      {"GET /auth HTTP/1.0\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n", "HTTP/1.1 200 OK", "welcome"},
  };
  for (const TCase& C : LCases) {
    TRawClient LClient(Port);
    LClient.Send(C.Request);
    const std::string LOut = LClient.ReadResponse(C.Request.rfind("HEAD", 0) == 0);
    EXPECT_EQ(StatusLine(LOut), C.Status) << C.Request;
    EXPECT_EQ(Body(LOut), C.Body) << C.Request;
    EXPECT_TRUE(HasLine(LOut, "Connection: close")) << C.Request;
    EXPECT_TRUE(LClient.ClosedByServer()) << C.Request;
  }
  EXPECT_TRUE(HasLine(Exchange("GET /auth HTTP/1.0\r\n\r\n"), "WWW-Authenticate: Basic realm=\"area\""));
}

TEST_F(HTTPServerSocketTest, AContinuedLargeUploadAndAChunkedOneComeBackWhole) {
  Start(false);
  const std::string LData = BigFileContent().substr(0, 3 << 20);
  {
    TRawClient LClient(Port);
    LClient.Send("POST /echo HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: " +
                 std::to_string(LData.size()) + "\r\n\r\n");
    EXPECT_EQ(LClient.ReadHead(), "HTTP/1.1 100 Continue\r\n\r\n");
    LClient.Send(LData);
    const std::string LOut = LClient.ReadResponse();
    EXPECT_EQ(StatusLine(LOut), "HTTP/1.1 200 OK");
    EXPECT_TRUE(Body(LOut) == LData);
  }
  TRawClient LClient(Port);
  LClient.Send("POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"
               "6\r\n world\r\n0\r\n\r\n");
  EXPECT_EQ(Body(LClient.ReadResponse()), "hello world");
}

TEST_F(HTTPServerSocketTest, AKeptConnectionAnswersPipelinedRequestsInOrder) {
  Start(true);
  TRawClient LClient(Port);
  LClient.Send("GET /hello HTTP/1.1\r\nHost: h\r\n\r\nDELETE /a HTTP/1.1\r\nHost: h\r\n\r\n"
               "GET /nothing HTTP/1.1\r\nHost: h\r\n\r\n");
  const std::string LFirst = LClient.ReadResponse();
  EXPECT_TRUE(HasLine(LFirst, "Connection: keep-alive"));
  EXPECT_EQ(Body(LFirst), "hello");
  EXPECT_EQ(Body(LClient.ReadResponse()), "DELETE /a");
  EXPECT_EQ(StatusLine(LClient.ReadResponse()), "HTTP/1.1 404 Not Found");
  // A 404 closes.
  EXPECT_TRUE(LClient.ClosedByServer());

  // HTTP/1.0 stays only when it asks to.
  TRawClient LOld(Port);
  LOld.Send("GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_TRUE(HasLine(LOld.ReadResponse(), "Connection: keep-alive"));
  LOld.Send("GET /hello HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(HasLine(LOld.ReadResponse(), "Connection: close"));
  EXPECT_TRUE(LOld.ClosedByServer());
}

TEST_F(HTTPServerSocketTest, ASessionCookieCarriesTheSessionAcrossConnections) {
  Start(false);
  const std::string LFirst = Exchange("GET /session HTTP/1.0\r\n\r\n");
  EXPECT_EQ(Body(LFirst), "1");
  const size_t LAt = LFirst.find("Set-Cookie: IDHTTPSESSIONID=");
  ASSERT_NE(LAt, std::string::npos) << LFirst;
  const std::string LID = LFirst.substr(LAt + 28, LFirst.find(';', LAt) - LAt - 28);
  const std::string LSecond = Exchange("GET /session HTTP/1.0\r\nCookie: IDHTTPSESSIONID=" + LID + "\r\n\r\n");
  EXPECT_EQ(Body(LSecond), "2");
  EXPECT_EQ(LSecond.find("Set-Cookie"), std::string::npos);
}

TEST_F(HTTPServerSocketTest, ALargeFileArrivesByteForByteAndACurrentCopyGets304) {
  Start(false);
  const std::string LOut = Exchange("GET /file HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(StatusLine(LOut), "HTTP/1.1 200 OK");
  EXPECT_TRUE(HasLine(LOut, "Content-Length: " + std::to_string(BigFileSize)));
  EXPECT_TRUE(Body(LOut) == BigFileContent());
  const size_t LAt = LOut.find("\r\nLast-Modified: ");
  ASSERT_NE(LAt, std::string::npos);
  const std::string LDate = LOut.substr(LAt + 17, LOut.find("\r\n", LAt + 2) - LAt - 17);
  const std::string LNotModified = Exchange("GET /file HTTP/1.1\r\nHost: h\r\nIf-Modified-Since: " + LDate + "\r\n\r\n");
  EXPECT_EQ(StatusLine(LNotModified), "HTTP/1.1 304 Not Modified");
  EXPECT_TRUE(HasLine(LNotModified, "Content-Length: " + std::to_string(BigFileSize)));
  EXPECT_EQ(Body(LNotModified), "");
}

// Ranges larger than one send leave by the system's file send, from their
// offset: the bytes must be exactly the file's.
TEST_F(HTTPServerSocketTest, RangesOfALargeFileArriveByteForByte) {
  Start(false);
  const std::string LContent = BigFileContent();
  const std::string LOne = Exchange("GET /file HTTP/1.1\r\nHost: h\r\nRange: bytes=10000001-30000000\r\n\r\n");
  EXPECT_EQ(StatusLine(LOne), "HTTP/1.1 206 Partial Content");
  EXPECT_TRUE(HasLine(LOne, "Content-Range: bytes 10000001-30000000/" + std::to_string(BigFileSize)));
  EXPECT_TRUE(Body(LOne) == LContent.substr(10000001, 20000000));

  const std::string LTwo = Exchange("GET /file HTTP/1.1\r\nHost: h\r\nRange: bytes=-1000000,5-2000004\r\n\r\n");
  EXPECT_EQ(StatusLine(LTwo), "HTTP/1.1 206 Partial Content");
  const std::string LBody = Body(LTwo);
  const size_t LFirst = LBody.find("\r\n\r\n") + 4;
  EXPECT_TRUE(LBody.compare(LFirst, 2000000, LContent, 5, 2000000) == 0);
  const size_t LSecond = LBody.find("\r\n\r\n", LFirst + 2000000) + 4;
  EXPECT_TRUE(LBody.compare(LSecond, 1000000, LContent, BigFileSize - 1000000, 1000000) == 0);
  EXPECT_EQ(LBody.rfind("\r\n--"), LSecond + 1000000);
  EXPECT_EQ(LBody.substr(LBody.size() - 4), "--\r\n");
}

TEST_F(HTTPServerSocketTest, SessionSettingsAreGuardedWhileActiveAndSessionsEndWithTheServer) {
  int LEnded = 0;
  Start(false, [&LEnded](TIdHTTPServer& AServer) {
    AServer.OnSessionEnd = [&LEnded](TIdHTTPSession*) { ++LEnded; };
  });
  EXPECT_THROW(Server->SetSessionState(false), EIdHTTPCannotSwitchSessionStateWhenActive);
  EXPECT_TRUE(Server->GetSessionState());
  EXPECT_THROW(Server->SetSessionIDCookieName(u"X"), EIdHTTPCannotSwitchSessionIDCookieNameWhenActive);
  Exchange("GET /session HTTP/1.0\r\n\r\n");
  Server->SetActive(false);
  EXPECT_EQ(LEnded, 1);
  EXPECT_EQ(Server->GetSessionList(), nullptr);
  // A run without a time-out has no sessions.
  Server->SessionTimeOut = 0;
  Server->SetActive(true);
  EXPECT_FALSE(Server->GetSessionState());
  EXPECT_NE(Server->GetSessionList(), nullptr);
}

// An assigned list is emptied at shut-down and stays, and no longer calls
// into the server once it has stopped.
TEST_F(HTTPServerSocketTest, AnAssignedSessionListIsEmptiedAndOutlivesTheServer) {
  std::unique_ptr<TIdHTTPDefaultSessionList> LList(Create<TIdHTTPDefaultSessionList>(nullptr));
  int LEnded = 0;
  Start(false, [&](TIdHTTPServer& AServer) {
    AServer.SetSessionList(LList.get());
    AServer.OnSessionEnd = [&LEnded](TIdHTTPSession*) { ++LEnded; };
  });
  EXPECT_EQ(Body(Exchange("GET /session HTTP/1.0\r\n\r\n")), "1");
  Server->SetActive(false);
  EXPECT_EQ(LEnded, 1);
  EXPECT_EQ(Server->GetSessionList(), LList.get());
  Server.reset();
  LList->CreateUniqueSession(u"127.0.0.1");
  LList.reset();
  EXPECT_EQ(LEnded, 1);
}

// A head or a body that trickles in is cut off at its deadline, however
// often a byte arrives (a time-out per read would never pass); nothing is
// answered.
TEST_F(HTTPServerSocketTest, ASlowHeadOrBodyEndsAtItsDeadline) {
  Start(true, [](TIdHTTPServer& AServer) {
    AServer.RequestHeadTimeout = 300;
    AServer.RequestBodyTimeout = 300;
  });
  // Either takes 100 bytes at 30 ms each: three seconds, if let through.
  const std::string LHeaders = "GET /hello HTTP/1.1\r\nHost: h\r\nX-Slow: " + std::string(100, 'x');
  const std::string LBody = std::string(100, 'b');
  for (const bool LHead : {true, false}) {
    TRawClient LClient(Port);
    if (!LHead) LClient.Send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n");
    const auto LStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(LClient.TrickleUntilClosed(LHead ? LHeaders : LBody, std::chrono::milliseconds(30))) << LHead;
    EXPECT_LT(std::chrono::steady_clock::now() - LStart, std::chrono::milliseconds(2500)) << LHead;
  }
  // A kept connection's next request has its own deadline, counted anew.
  TRawClient LKept(Port);
  for (int i = 0; i < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    LKept.Send("GET /hello HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(Body(LKept.ReadResponse()), "hello");
  }
}

// A read time-out inside the header block ends the connection: the lines
// so far are not a request.
TEST_F(HTTPServerSocketTest, AHeaderBlockCutShortByTheReadTimeOutIsNotAnswered) {
  Start(false, [](TIdHTTPServer& AServer) { AServer.ReadTimeout = 200; });
  TRawClient LClient(Port);
  LClient.Send("GET /hello HTTP/1.1\r\nHost: h\r\n");
  EXPECT_EQ(LClient.ReadResponse(), "");
}

// A client that takes nothing of a large answer: the send gives up at the
// write time-out and the connection ends, whether the answer leaves by the
// system's file send or by plain sends.
TEST_F(HTTPServerSocketTest, AClientThatReadsNothingIsCutOffAtTheWriteTimeOut) {
  std::atomic<int32_t> LError{0};
  Start(false, [&LError](TIdHTTPServer& AServer) {
    AServer.WriteTimeout = 300;
    AServer.OnException = [&LError](TIdContext*, const Exception& AException) {
      const auto* LSocketError = dynamic_cast<const EIdSocketError*>(&AException);
      LError = LSocketError != nullptr ? LSocketError->LastError : -1;
    };
  });
  for (const char* LTarget : {"/file", "/stream"}) {
    LError = 0;
    TRawClient LClient(Port);
    LClient.Send(std::string("GET ") + LTarget + " HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_TRUE(BecomesTrue([&] { return LError != 0; })) << LTarget << ": the server still waits for the client";
    EXPECT_EQ(LError, Id_WSAETIMEDOUT) << LTarget;
  }
}

// At the connection limit a new client is served: the connection that has
// waited longest for a request is closed to make room.
TEST_F(HTTPServerSocketTest, AtTheConnectionLimitTheLongestWaitingConnectionMakesRoom) {
  Start(true, [](TIdHTTPServer& AServer) { AServer.MaxConnections = 2; });
  TRawClient LOldest(Port);
  ASSERT_TRUE(BecomesTrue([this] { return !Server->GetContexts()->IsCountLessThan(1); }));
  TRawClient LNext(Port);
  ASSERT_TRUE(BecomesTrue([this] { return !Server->GetContexts()->IsCountLessThan(2); }));
  TRawClient LNew(Port);
  LNew.Send("GET /hello HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(Body(LNew.ReadResponse()), "hello");
  EXPECT_TRUE(LOldest.ClosedByServer());
  LNext.Send("GET /hello HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(Body(LNext.ReadResponse()), "hello");
}

#ifndef _WIN32
// curl and http.client against the server; the script says what failed.
TEST_F(HTTPServerSocketTest, RealClientsConverseWithTheServer) {
  Start(true);
  const std::string LCommand = std::string("python3 ") + PORTICO_TEST_DATA + "/http_clients.py " +
                               std::to_string(Port) + " " + StringToUTF8(GBigFile->GetName()) + " 2>&1";
  FILE* LPipe = ::popen(LCommand.c_str(), "r");
  ASSERT_NE(LPipe, nullptr);
  std::string LOutput;
  char LBuffer[4096];
  while (const size_t LRead = std::fread(LBuffer, 1, sizeof LBuffer, LPipe)) LOutput.append(LBuffer, LRead);
  const int LStatus = ::pclose(LPipe);
  EXPECT_EQ(LStatus, 0) << LOutput;
}
#endif

}  // namespace
