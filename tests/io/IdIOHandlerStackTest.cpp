// Socket I/O handlers and connections over real loopback sockets.
#include "io/IdIOHandlerStack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/TempFile.h"
#include "io/IdIntercept.h"
#include "io/IdServerIOHandlerStack.h"
#include "io/IdTCPConnection.h"
#include "platform/Classes.h"
#include "platform/Streams.h"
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
    L.Connection = CreateUnique<TIdTCPConnection>(nullptr);
    L.Connection->SetIOHandler(FServerIO->Accept(FListener.get(), nullptr, nullptr));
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

TEST_F(IOHandlerStackTest, OpeningAgainClosesTheConnection) {
  TLink L = Link();
  L.IO()->Open();
  EXPECT_FALSE(L.Connection->GetSocket()->BindingAllocated());
  ASSERT_TRUE(L.Client->Readable(5000));
  char LByte;
  EXPECT_EQ(L.Client->Receive(&LByte, 1), 0);  // the peer sees the close
}

// A read takes what has arrived without waiting and waits, within its
// time-out, only for what has not.
TEST_F(IOHandlerStackTest, ReadsTakeWhatIsThereAndWaitOnlyForTheRest) {
  TLink L = Link();
  TIdIOHandler* const LIO = L.IO();
  using TClock = std::chrono::steady_clock;
  auto LMSecsSince = [](TClock::time_point AStart) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - AStart).count();
  };
  // Nothing there: a check of no time says so, a longer one waits it out.
  EXPECT_FALSE(LIO->CheckForDataOnSource(0));
  auto LStart = TClock::now();
  EXPECT_FALSE(LIO->CheckForDataOnSource(100));
  EXPECT_GE(LMSecsSince(LStart), 90);
  EXPECT_EQ(LIO->ReadLn(u"\n", 50), u"");
  EXPECT_TRUE(LIO->GetReadLnTimedout());
  LIO->ReadTimeout = 50;
  EXPECT_THROW(LIO->ReadString(1), EIdReadTimeout);
  EXPECT_TRUE(L.Connection->Connected());

  // What has arrived is read at once, also with a check of no time.
  L.Client->Send(String(u"one\n"));
  LStart = TClock::now();
  while (!LIO->CheckForDataOnSource(0) && LMSecsSince(LStart) < 5000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(LIO->ReadLn(), u"one");
  // What comes later is waited for.
  LIO->ReadTimeout = IdTimeoutInfinite;
  auto LLater = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    L.Client->Send(String(u"two\n"));
  });
  EXPECT_EQ(LIO->ReadLn(), u"two");
  ASSERT_TRUE(Finished(LLater));

  // A reset peer is an error of the read.
  Abort(*L.Client, *L.Connection->GetSocket()->GetBinding());
  try {
    LIO->ReadLn();
    ADD_FAILURE() << "no exception";
  } catch (const EIdSocketError& E) {
    EXPECT_EQ(E.LastError, Id_WSAECONNRESET);
  } catch (const EIdConnClosedGracefully&) {
    // Wine reports a reset as an orderly close on the read (see
    // StackTest.APeerResetIsReportedAsAConnectionReset).
#ifndef _WIN32
    ADD_FAILURE() << "a reset read as an orderly close";
#endif
  }
}

// An orderly close with nothing left is the end, at once or after a wait.
TEST_F(IOHandlerStackTest, AClosedPeerEndsAReadThatFindsNothing) {
  for (const bool LWaitFirst : {false, true}) {
    SCOPED_TRACE(LWaitFirst ? "closed during the wait" : "closed before the read");
    TLink L = Link();
    auto LClosing = std::async(std::launch::async, [&] {
      if (LWaitFirst) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      L.Client->CloseSocket();
    });
    if (!LWaitFirst) {
      ASSERT_TRUE(Finished(LClosing));
    }
    EXPECT_THROW(L.IO()->ReadLn(u"\n", 5000), EIdConnClosedGracefully);
    ASSERT_TRUE(Finished(LClosing));
    EXPECT_FALSE(L.Connection->Connected());
  }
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

// A 206 answer: the header waits in the write buffer, the range follows it
// (sent by the system, or read and written when an intercept must see every
// byte), and the buffer stays open for what comes after.
TEST_F(IOHandlerStackTest, FileRangesFollowWhatTheWriteBufferHolds) {
  constexpr int64_t kSize = 3 * 1024 * 1024 + 5;
  std::string LContent(static_cast<size_t>(kSize), '\0');
  for (size_t i = 0; i < LContent.size(); ++i) LContent[i] = static_cast<char>((i * 37) ^ (i >> 11));
  const TTempFile LFile(u"range.bin", LContent);
  TFileStream LStream(LFile.GetName(), fmOpenRead | fmShareDenyWrite);
  const std::string LHeader = "HTTP/1.1 206 Partial Content\r\n\r\n";
  const std::pair<int64_t, int64_t> LRanges[] = {{1000, 5000}, {kSize - 777, 777}, {12, 0}, {0, kSize}};
  for (const bool LIntercepted : {false, true}) {
    for (const auto& [LOffset, LCount] : LRanges) {
      SCOPED_TRACE(std::to_string(LOffset) + "+" + std::to_string(LCount) + (LIntercepted ? " intercepted" : ""));
      std::unique_ptr<TIdConnectionIntercept> LIntercept(Create<TIdConnectionIntercept>(nullptr));
      size_t LSeen = 0;
      LIntercept->OnSend = [&](TIdConnectionIntercept*, TIdBytes& ABytes) { LSeen += ABytes.size(); };
      TLink L = Link();
      if (LIntercepted) L.IO()->SetIntercept(LIntercept.get());
      auto LReceived = std::async(std::launch::async, [&] { return ReceiveAll(*L.Client); });
      L.IO()->WriteBufferOpen();
      L.IO()->Write(reinterpret_cast<const uint8_t*>(LHeader.data()), static_cast<int32_t>(LHeader.size()));
      L.IO()->WriteFileRange(LStream, LOffset, LCount);
      EXPECT_TRUE(L.IO()->WriteBufferingActive());
      L.IO()->Write(String(u"after"));
      L.IO()->WriteBufferClose();
      L.Connection->Disconnect();
      ASSERT_TRUE(Finished(LReceived));
      const std::string LExpected =
          LHeader + LContent.substr(static_cast<size_t>(LOffset), static_cast<size_t>(LCount)) + "after";
      EXPECT_TRUE(LReceived.get() == LExpected);
      EXPECT_EQ(LSeen, LIntercepted ? LExpected.size() : 0u);
    }
  }
}

// The file shrank below the range: what there was is sent, and the caller
// learns that the answer came up short.
TEST_F(IOHandlerStackTest, AFileRangePastTheEndRaisesNoDataToRead) {
  const std::string LContent = "0123456789abcdefghij";
  const TTempFile LFile(u"short.bin", LContent);
  TFileStream LStream(LFile.GetName(), fmOpenRead);
  struct TCase {
    int64_t Offset, Count;
    std::string Sent;
  };
  const TCase LCases[] = {{15, 100, "fghij"}, {25, 1, ""}, {-1, 5, ""}, {3, -2, ""}};
  for (const bool LIntercepted : {false, true}) {
    for (const TCase& LCase : LCases) {
      SCOPED_TRACE(std::to_string(LCase.Offset) + "+" + std::to_string(LCase.Count) +
                   (LIntercepted ? " intercepted" : ""));
      std::unique_ptr<TIdConnectionIntercept> LIntercept(Create<TIdConnectionIntercept>(nullptr));
      TLink L = Link();
      if (LIntercepted) L.IO()->SetIntercept(LIntercept.get());
      auto LReceived = std::async(std::launch::async, [&] { return ReceiveAll(*L.Client); });
      EXPECT_THROW(L.IO()->WriteFileRange(LStream, LCase.Offset, LCase.Count), EIdNoDataToRead);
      L.Connection->Disconnect();
      ASSERT_TRUE(Finished(LReceived));
      EXPECT_EQ(LReceived.get(), LCase.Sent);
    }
  }
}

TEST_F(IOHandlerStackTest, AFileRangeToAPeerThatHasGoneRaisesASocketErrorAndCloses) {
  const TTempFile LFile(u"gone-range.bin", "");
  TFileStream LStream(LFile.GetName(), fmOpenReadWrite);
  LStream.SetSize(16 * 1024 * 1024);
  TLink L = Link();
  auto* LSocketIO = static_cast<TIdIOHandlerSocket*>(L.IO());
  Abort(*L.Client, *LSocketIO->GetBinding());
  // A range meets the peer's reset and must neither kill the process
  // (SIGPIPE) nor pass.
  int32_t LError = 0;
  for (int i = 0; i < 10 && LError == 0; ++i) {
    try {
      L.IO()->WriteFileRange(LStream, 0, LStream.GetSize());
    } catch (const EIdSocketError& E) {
      LError = E.LastError;
    }
  }
#ifdef _WIN32
  // Wine's TransmitFile calls a reset connection not connected (10057),
  // which is raised as it is.
  if (LError == Id_WSAENOTCONN) return;
#endif
  // A reset closes the connection, as a failed write does.
  EXPECT_TRUE(LError == Id_WSAECONNRESET || LError == Id_WSAECONNABORTED || LError == Id_WSAESHUTDOWN) << LError;
  EXPECT_FALSE(LSocketIO->BindingAllocated());
}

#ifndef _WIN32
namespace {

// The process's resident memory in KiB, from the kernel's account.
int64_t ResidentKiB() {
  std::ifstream LStatus("/proc/self/status");
  std::string LLine;
  while (std::getline(LStatus, LLine)) {
    if (LLine.rfind("VmRSS:", 0) == 0) return std::stoll(LLine.substr(6));
  }
  return -1;
}

}  // namespace

// A sparse file of just over 1 GiB with marker bytes: a range near its end
// (larger than the memory allowed to grow) and one across the 1 GiB mark
// leave by the system, never through this process's memory. The receiver
// keeps no copy: it checks the markers and counts the rest as it reads.
TEST_F(IOHandlerStackTest, LargeFileRangesNeverPassThroughMemory) {
  constexpr int64_t kGiB = int64_t(1) << 30, kMiB = int64_t(1) << 20;
  constexpr int64_t kSize = kGiB + 4 * kMiB;
  // In the order of their offsets.
  const std::pair<int64_t, char> LMarkers[] = {
      {kSize - 100 * kMiB, 'M'}, {kGiB - 1, 'A'}, {kGiB, 'B'}, {kGiB + kMiB, 'C'}, {kSize - 1, 'Z'}};
  const TTempFile LFile(u"sparse.bin", "");
  {
    TFileStream LStream(LFile.GetName(), fmOpenReadWrite);
    LStream.SetSize(kSize);
    for (const auto& [LAt, LByte] : LMarkers) {
      LStream.SetPosition(LAt);
      LStream.WriteBuffer(&LByte, 1);
    }
  }
  TFileStream LStream(LFile.GetName(), fmOpenRead);
  const int64_t LBefore = ResidentKiB();
  ASSERT_GT(LBefore, 0);
  for (const auto& [LOffset, LCount] : {std::pair{kSize - 160 * kMiB, 160 * kMiB}, {kGiB - 2 * kMiB, 4 * kMiB}}) {
    SCOPED_TRACE(LOffset);
    TLink L = Link();
    struct TSeen {
      int64_t Count = 0, NonZero = 0, PeakKiB = 0;
      std::string Markers;
    };
    auto LReader = std::async(std::launch::async, [&] {
      TSeen LSeen;
      std::vector<char> LBlock(1 << 16);
      const std::vector<char> LZeros(LBlock.size());
      for (int32_t LRead, LRound = 0; (LRead = L.Client->Receive(LBlock.data(), 1 << 16)) > 0; ++LRound) {
        const bool LAllZero = std::memcmp(LBlock.data(), LZeros.data(), static_cast<size_t>(LRead)) == 0;
        for (int32_t i = 0; i < LRead && !LAllZero; ++i) {
          if (LBlock[i] == 0) continue;
          ++LSeen.NonZero;
          LSeen.Markers += LBlock[i];
          for (const auto& [LAt, LByte] : LMarkers) {
            if (LAt == LOffset + LSeen.Count + i && LByte != LBlock[i]) LSeen.Markers += '?';
          }
        }
        LSeen.Count += LRead;
        if (LRound % 64 == 0) LSeen.PeakKiB = std::max(LSeen.PeakKiB, ResidentKiB());
      }
      return LSeen;
    });
    L.IO()->WriteFileRange(LStream, LOffset, LCount);
    const int64_t LAfter = ResidentKiB();
    L.Connection->Disconnect();
    ASSERT_TRUE(Finished(LReader));
    const TSeen LSeen = LReader.get();
    EXPECT_EQ(LSeen.Count, LCount);
    std::string LExpected;
    for (const auto& [LAt, LByte] : LMarkers) {
      if (LAt >= LOffset && LAt < LOffset + LCount) LExpected += LByte;
    }
    EXPECT_EQ(LSeen.Markers, LExpected);
    EXPECT_EQ(LSeen.NonZero, static_cast<int64_t>(LExpected.size()));
    EXPECT_LT(std::max(LSeen.PeakKiB, LAfter) - LBefore, 64 * 1024);
  }
}
#endif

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
