// Socket I/O handlers and connections over real loopback sockets.
#include "io/IdIOHandlerStack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/TempFile.h"
#include "io/IdServerIOHandlerStack.h"
#include "io/IdTCPConnection.h"
#include "platform/Classes.h"
#include "stack/IdExceptionCore.h"
#include "stack/StackFixture.h"

using namespace portico;

namespace {

class IOHandlerStackTest : public StackTest {
protected:
  void SetUp() override {
    StackTest::SetUp();
    FListener = Listening();
    FServerIO.reset(Create<TIdServerIOHandlerStack>(nullptr));
  }
  void TearDown() override {
    FServerIO.reset();
    FListener.reset();
    StackTest::TearDown();
  }

  // A client connected to the listener, and the connection that accepted
  // it, which owns its handler.
  struct TLink {
    PHandle Client;
    std::unique_ptr<TIdTCPConnection> Connection;
    TIdIOHandler* IO() const { return Connection->GetIOHandler(); }
  };
  TLink Link() {
    TLink L;
    L.Client = ConnectTo(*FListener);
    TIdIOHandler* LIO = FServerIO->Accept(FListener.get(), nullptr, nullptr);
    L.Connection.reset(Create<TIdTCPConnection>(nullptr));
    L.Connection->SetIOHandler(LIO);
    L.Connection->ManagedIOHandler = true;
    return L;
  }

  // Everything the client receives until the server side closes.
  static std::string ReceiveAll(TIdSocketHandle& AClient) {
    std::string LAll;
    char LBlock[65536];
    int32_t n;
    while ((n = AClient.Receive(LBlock, sizeof(LBlock))) > 0) LAll.append(LBlock, static_cast<size_t>(n));
    return LAll;
  }

  PHandle FListener;
  std::unique_ptr<TIdServerIOHandlerStack> FServerIO;
};

// A handler class that is never registered.
class TUnregisteredHandler : public TIdIOHandlerStack {
public:
  using TIdIOHandlerStack::TIdIOHandlerStack;
};

}  // namespace

TEST_F(IOHandlerStackTest, AcceptedConnectionReadsLinesAndAnswers) {
  TLink L = Link();
  ASSERT_NE(L.IO(), nullptr);
  EXPECT_NE(L.Connection->GetSocket(), nullptr);
  std::vector<int64_t> LRead;
  L.Connection->OnWork = [&](TObject*, TWorkMode AMode, int64_t ACount) {
    if (AMode == wmRead) LRead.push_back(ACount);
  };

  L.Client->Send(String(u"GET /x HTTP/1.1\r\nHost: a\r\nAccept: */*\r\n\r\n"));
  EXPECT_EQ(L.IO()->ReadLn(), u"GET /x HTTP/1.1");
  TStringList LHeaders;
  L.IO()->Capture(&LHeaders, u"", false);
  EXPECT_EQ(LHeaders.GetCount(), 2);
  EXPECT_FALSE(LRead.empty());  // the handler's progress reaches the connection

  L.IO()->WriteBufferOpen();
  L.IO()->WriteLn(u"HTTP/1.1 200 OK");
  L.IO()->WriteLn();
  L.IO()->WriteBufferClose();
  L.Connection->Disconnect();
  EXPECT_EQ(ReceiveAll(*L.Client), "HTTP/1.1 200 OK\r\n\r\n");
}

TEST_F(IOHandlerStackTest, AStoppedAcceptGivesNoHandler) {
  std::atomic<bool> LStopped{false};
  auto LAccepting = std::async(std::launch::async, [&] {
    return FServerIO->Accept(FListener.get(), [&] { return LStopped.load(); }, nullptr);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  LStopped = true;
  ASSERT_TRUE(Finished(LAccepting));
  EXPECT_EQ(LAccepting.get(), nullptr);
}

TEST_F(IOHandlerStackTest, ConnectedUntilWhatThePeerSentIsRead) {
  TLink L = Link();
  L.Client->Send(String(u"last words"));
  L.Client->CloseSocket();
  ASSERT_TRUE(L.IO()->CheckForDataOnSource(5000));
  EXPECT_TRUE(L.Connection->Connected());
  EXPECT_EQ(L.IO()->ReadString(10), u"last words");
  EXPECT_FALSE(L.Connection->Connected());
  EXPECT_THROW(L.IO()->ReadLn(), EIdConnClosedGracefully);
}

TEST_F(IOHandlerStackTest, DisconnectReportsOnce) {
  TLink L = Link();
  std::vector<TIdStatus> LStatus;
  L.Connection->OnStatus = [&](TObject*, TIdStatus AStatus, const String&) { LStatus.push_back(AStatus); };
  int LDisconnected = 0;
  L.Connection->OnDisconnected = [&](TIdTCPConnection*) { ++LDisconnected; };
  L.Connection->Disconnect();
  L.Connection->Disconnect();
  EXPECT_EQ(LStatus, (std::vector<TIdStatus>{hsDisconnecting, hsDisconnected}));
  EXPECT_EQ(LDisconnected, 1);
  EXPECT_FALSE(L.Connection->Connected());
}

TEST_F(IOHandlerStackTest, WholeFilesArriveByteForByte) {
  std::string LContent(5 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < LContent.size(); ++i) LContent[i] = static_cast<char>((i * 131) ^ (i >> 9));
  const TTempFile LFile(u"sent.bin", LContent);
  const TTempFile LEmpty(u"empty.bin", "");
  const TTempFile LMissing(u"missing.bin");

  // The system's own send, then the copy loop (write buffering on).
  for (bool LBuffered : {false, true}) {
    TLink L = Link();
    auto LReceived = std::async(std::launch::async, [&] { return ReceiveAll(*L.Client); });
    EXPECT_EQ(L.IO()->WriteFile(LMissing.GetName(), true), 0);
    EXPECT_EQ(L.IO()->WriteFile(LEmpty.GetName(), true), 0);
    if (LBuffered) L.IO()->WriteBufferOpen(64 * 1024);
    EXPECT_EQ(L.IO()->WriteFile(LFile.GetName(), true), static_cast<int64_t>(LContent.size()));
    if (LBuffered) L.IO()->WriteBufferClose();
    L.Connection->Disconnect();
    ASSERT_TRUE(Finished(LReceived));
    EXPECT_TRUE(LReceived.get() == LContent) << (LBuffered ? "copy loop" : "system send");
  }
}

TEST_F(IOHandlerStackTest, ADisconnectFromAnotherThreadEndsABlockedRead) {
  TLink L = Link();
  auto LReading = std::async(std::launch::async, [&] {
    try {
      L.IO()->ReadLn(u"\n", IdTimeoutInfinite);
      return std::string("returned");
    } catch (const EIdException& E) {
      return std::string("raised ") + StringToUTF8(E.ClassName());
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  L.Connection->GetSocket()->GetBinding()->CloseSocket();
  ASSERT_TRUE(Finished(LReading));
  EXPECT_EQ(LReading.get().rfind("raised ", 0), 0u);
}

// The client reads nothing, so the buffered writer soon blocks in a send;
// the disconnect ends it, and clears the write buffer under the writer's feet
// without a race (the thread sanitizer run watches this one).
TEST_F(IOHandlerStackTest, ADisconnectFromAnotherThreadEndsABufferedWriter) {
  TLink L = Link();
  std::atomic<int> LWrites{0};
  auto LWriting = std::async(std::launch::async, [&] {
    try {
      L.IO()->WriteBufferOpen(4096);
      const TIdBytes LBlock(1000, 'x');
      while (true) {
        L.IO()->Write(LBlock);
        ++LWrites;
      }
    } catch (const EIdException&) {
      L.IO()->WriteBufferCancel();
    }
  });
  while (LWrites < 10) std::this_thread::yield();
  L.Connection->Disconnect(false);
  ASSERT_TRUE(Finished(LWriting));
  EXPECT_FALSE(L.IO()->WriteBufferingActive());
}

TEST_F(IOHandlerStackTest, HandlerClassesByBaseClass) {
  std::unique_ptr<TIdIOHandler> LDefault(TIdIOHandler::MakeDefaultIOHandler());
  EXPECT_NE(dynamic_cast<TIdIOHandlerStack*>(LDefault.get()), nullptr);
  TComponent LOwner;
  TIdIOHandlerSocket* LSocket = TIdIOHandler::TryMakeIOHandler<TIdIOHandlerSocket>(&LOwner);
  ASSERT_NE(LSocket, nullptr);
  EXPECT_EQ(LSocket->GetOwner(), &LOwner);
  try {
    TIdIOHandler::MakeIOHandler<TUnregisteredHandler>();
    FAIL() << "made a handler of a class nobody registered";
  } catch (const EIdException& E) {
    EXPECT_EQ(E.Message, u"No IOHandler of type TUnregisteredHandler is installed.");
  }
}
