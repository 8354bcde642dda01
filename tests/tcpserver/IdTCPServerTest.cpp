// The TCP server with real loopback clients: serving several at once, the
// connection limit, start-up failures, and stopping with clients connected.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../common/EventLog.h"
#include "io/IdIOHandler.h"
#include "io/IdTCPConnection.h"
#include "stack/IdExceptionCore.h"
#include "stack/StackFixture.h"
#include "tcpserver/IdCustomTCPServer.h"
#include "tcpserver/IdResourceStringsTCPServer.h"
#include "tcpserver/IdSchedulerOfThreadDefault.h"
#include "tcpserver/IdSchedulerOfThreadPool.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <grp.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#endif

using namespace portico;
using namespace std::chrono_literals;

namespace {

// A plain loopback client. Made with AConnect false, it has its socket
// but connects only when told.
class TClient {
public:
  explicit TClient(uint16_t APort, const String& AIP = u"127.0.0.1", TIdIPVersion AIPVersion = Id_IPv4,
                   bool AConnect = true)
      : FHandle(nullptr) {
    FHandle.SetIPVersion(AIPVersion);
    FHandle.AllocateSocket();
    FHandle.SetPeer(AIP, APort, AIPVersion);
    if (AConnect) Connect();
  }

  void Connect() { FHandle.Connect(); }

  void Send(const std::string& AText) { FHandle.Send(AText.data(), static_cast<int32_t>(AText.size())); }

  // The next line without its line end; "<closed>" or "<timeout>" instead.
  std::string ReadLine() {
    std::string LLine;
    char LByte;
    while (true) {
      const int LRead = ReadByte(LByte);
      if (LRead <= 0) return LRead == 0 ? "<closed>" : "<timeout>";
      if (LByte == '\n') return LLine;
      if (LByte != '\r') LLine += LByte;
    }
  }

  // True when the server closes the connection within the limit.
  bool ClosedByServer() {
    char LByte;
    return ReadByte(LByte) == 0;
  }

private:
  // 1: a byte; 0: closed (or reset); -1: nothing within the limit.
  int ReadByte(char& VByte) {
    try {
      if (!FHandle.Select(static_cast<int32_t>(std::chrono::milliseconds(kHangLimit).count()))) return -1;
      return FHandle.Receive(&VByte, 1) == 1 ? 1 : 0;
    } catch (const EIdSocketError&) {
      return 0;
    }
  }

  TIdSocketHandle FHandle;
};

class TCPServerTest : public StackTest {
protected:
  void SetUp() override {
    StackTest::SetUp();
    FThreads = GThreadCount.GetValue();
    Server.reset(Create<TIdTCPServer>(nullptr));
    Server->Name = u"Srv";
    Server->OnException = [this](TIdContext*, const Exception& E) { Log.Add("exception: " + StringToUTF8(E.Message)); };
    Server->OnListenException = [this](TIdListenerThread*, const Exception& E) {
      Log.Add("listen exception: " + StringToUTF8(E.Message));
    };
    Server->OnConnect = [this](TIdContext*) { Log.Add("connect"); };
    Server->OnDisconnect = [this](TIdContext*) { Log.Add("disconnect"); };
  }
  void TearDown() override {
    Server.reset();
    // No thread and (through the fixture) no socket outlives the server.
    EXPECT_EQ(GThreadCount.GetValue(), FThreads);
    StackTest::TearDown();
  }

  // Listens on AIP (127.0.0.1 by default) and an ephemeral port, which it
  // returns.
  uint16_t Start(const String& AIP = u"127.0.0.1", TIdIPVersion AIPVersion = Id_IPv4) {
    TIdSocketHandle* const LBinding = Server->GetBindings()->Add();
    LBinding->SetIPVersion(AIPVersion);
    LBinding->IP = AIP;
    Server->SetActive(true);
    return LBinding->Port;
  }

  // Lines are answered as they come; "boom" raises.
  void Echo() {
    Server->OnExecute = [](TIdContext* AContext) {
      TIdIOHandler* const LIO = AContext->GetConnection()->GetIOHandler();
      const String LLine = LIO->ReadLn();
      if (LLine == u"boom") throw EIdException(u"boom");
      LIO->WriteLn(LLine);
    };
  }

  size_t Events(const std::string& AEvent) { return Log.Count(AEvent); }

  // Connections on threads kept between them; the server owns the pool.
  TIdSchedulerOfThreadPool* UsePool() {
    auto* LPool = Create<TIdSchedulerOfThreadPool>(Server.get());
    Server->SetScheduler(LPool);
    return LPool;
  }

  // AClients threads connect, send a line and read it back, over and over,
  // until stopped; Served counts the answers.
  class TClientLoad {
  public:
    TClientLoad(uint16_t APort, int AClients) {
      for (int i = 0; i < AClients; ++i)
        FThreads.emplace_back([this, APort] {
          while (!FDone) {
            try {
              TClient LClient(APort);
              LClient.Send("x\n");
              if (LClient.ReadLine() == "x") ++Served;
            } catch (const Exception&) {
              // Refused or cut off while the server is down.
            }
          }
        });
    }
    ~TClientLoad() {
      FDone = true;
      for (auto& LThread : FThreads) LThread.join();
    }
    // Waits until AMore answers more than now have come.
    void WaitForMore(int AMore) {
      const int LBefore = Served;
      for (int i = 0; i < 1000 && Served < LBefore + AMore; ++i) std::this_thread::sleep_for(5ms);
    }
    std::atomic<int> Served{0};

  private:
    std::atomic<bool> FDone{false};
    std::vector<std::thread> FThreads;
  };

  TEventLog Log;
  std::unique_ptr<TIdTCPServer> Server;
  int32_t FThreads = 0;
};

TEST_F(TCPServerTest, SeveralClientsAreServedAtOnceEachOnItsOwnConnection) {
  Echo();
  const uint16_t LPort = Start();
  std::vector<std::unique_ptr<TClient>> LClients;
  for (int i = 0; i < 4; ++i) LClients.push_back(std::make_unique<TClient>(LPort));
  ASSERT_TRUE(Log.WaitFor("connect", 4));
  EXPECT_EQ(Server->GetContexts()->Count(), 4);
  // The last one first: nobody waits for another.
  for (int i = 3; i >= 0; --i) LClients[i]->Send("hello " + std::to_string(i) + "\r\n");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(LClients[i]->ReadLine(), "hello " + std::to_string(i));
  LClients.clear();
  ASSERT_TRUE(Log.WaitFor("disconnect", 4));
  EXPECT_EQ(Events("listen exception: "), 0u);
}

TEST_F(TCPServerTest, AnExceptionInTheExecuteHandlerEndsThatConnectionOnly) {
  Echo();
  const uint16_t LPort = Start();
  TClient LFailing(LPort), LOther(LPort);
  LFailing.Send("boom\n");
  EXPECT_TRUE(LFailing.ClosedByServer());
  ASSERT_TRUE(Log.WaitFor("exception: boom"));
  LOther.Send("still here\n");
  EXPECT_EQ(LOther.ReadLine(), "still here");
}

TEST_F(TCPServerTest, BeyondMaxConnectionsAClientIsAcceptedAndClosedWithoutAnEvent) {
  Echo();
  Server->MaxConnections = 1;
  const uint16_t LPort = Start();
  TClient LFirst(LPort);
  LFirst.Send("one\n");
  ASSERT_EQ(LFirst.ReadLine(), "one");
  TClient LSecond(LPort);
  EXPECT_TRUE(LSecond.ClosedByServer());
  LFirst.Send("two\n");
  EXPECT_EQ(LFirst.ReadLine(), "two");
  EXPECT_EQ(Events("connect"), 1u);
  EXPECT_EQ(Log.Events().size(), 1u);
}

// A context that reports its own destruction.
class TLoggedContext : public TIdServerContext {
public:
  TLoggedContext(std::unique_ptr<TIdTCPConnection> AConnection, TIdYarn* AYarn, TIdThreadSafeObjectList* AList,
                 TEventLog& ALog)
      : TIdServerContext(std::move(AConnection), AYarn, AList), FLog(ALog) {}
  ~TLoggedContext() override { FLog.Add("context freed"); }

private:
  TEventLog& FLog;
};

// What the listener made for a client it then cannot hand to a thread goes
// at once: the context, its connection (closed for the client) and the yarn
// with its thread, which the fixture counts. The listener reports why and
// serves the next client.
TEST_F(TCPServerTest, AContextThatCannotBeHandedOverGoesWithItsConnectionAndYarn) {
  Echo();
  Server->ContextClass = [this](std::unique_ptr<TIdTCPConnection> AConnection, TIdYarn* AYarn,
                                TIdThreadSafeObjectList* AList) -> std::unique_ptr<TIdServerContext> {
    return std::make_unique<TLoggedContext>(std::move(AConnection), AYarn, AList, Log);
  };
  std::atomic<int> LCreated{0};
  Server->OnContextCreated = [&](TIdContext*) {
    if (LCreated++ == 0) throw EIdException(u"not this one");
  };
  const uint16_t LPort = Start();
  TClient LRefused(LPort);
  EXPECT_TRUE(LRefused.ClosedByServer());
  ASSERT_TRUE(Log.WaitFor("listen exception: not this one"));
  EXPECT_EQ(Events("context freed"), 1u);
  TClient LServed(LPort);
  LServed.Send("hello\n");
  EXPECT_EQ(LServed.ReadLine(), "hello");
  EXPECT_EQ(Events("connect"), 1u);
}

TEST_F(TCPServerTest, StoppingClosesIdleAndMidReadConnectionsAndEndsEveryThread) {
  Echo();
  const uint16_t LPort = Start();
  TClient LIdle(LPort), LMidLine(LPort);
  LMidLine.Send("half a li");
  ASSERT_TRUE(Log.WaitFor("connect", 2));
  auto LStopped = std::async(std::launch::async, [&] { Server->SetActive(false); });
  ASSERT_TRUE(Finished(LStopped));
  LStopped.get();
  EXPECT_FALSE(Server->GetActive());
  // Every thread has ended by now, having reported its end.
  EXPECT_EQ(Events("disconnect"), 2u);
  EXPECT_EQ(GThreadCount.GetValue(), FThreads);
  EXPECT_TRUE(LIdle.ClosedByServer());
  EXPECT_TRUE(LMidLine.ClosedByServer());
  // The implicit scheduler goes with every stop; the I/O handler stays.
  EXPECT_EQ(Server->GetScheduler(), nullptr);
  EXPECT_TRUE(Server->GetImplicitIOHandler());
}

TEST_F(TCPServerTest, ActivationIsIdempotentAndTheSchedulerIsFixedWhileActive) {
  Server->OnBeforeListenerRun = [this](TIdThread* AThread) { Log.Add(StringToUTF8(AThread->GetName())); };
  const uint16_t LPort = Start();
  Server->SetActive(true);
  EXPECT_TRUE(Log.WaitFor("Srv Listener #1"));
  ASSERT_NE(Server->GetScheduler(), nullptr);
  EXPECT_EQ(Server->GetScheduler()->Name, u"SrvScheduler");
  try {
    Server->SetScheduler(nullptr);
    FAIL() << "the scheduler changed while active";
  } catch (const EIdException& E) {
    EXPECT_EQ(E.Message, String(RSTCPServerSchedulerAlreadyActive));
  }
  Server->SetActive(false);
  Server->SetActive(false);
  EXPECT_FALSE(Server->GetActive());
  // And it starts again, on the same port.
  Server->GetBindings()->GetItem(0)->Port = LPort;
  Server->SetActive(true);
  EXPECT_EQ(Server->GetBindings()->GetItem(0)->Port, LPort);
}

TEST_F(TCPServerTest, ABindFailureClosesWhatWasBoundAndLeavesNoThread) {
  PHandle LBusy = Listening();
  TIdSocketHandle* const LFree = Server->GetBindings()->Add();
  LFree->IP = u"127.0.0.1";
  TIdSocketHandle* const LTaken = Server->GetBindings()->Add();
  LTaken->IP = u"127.0.0.1";
  LTaken->Port = LBusy->Port;
  Server->ReuseSocket = rsFalse;
  EXPECT_THROW(Server->SetActive(true), EIdCouldNotBindSocket);
  EXPECT_FALSE(Server->GetActive());
  EXPECT_FALSE(LFree->GetHandleAllocated());
  EXPECT_EQ(GThreadCount.GetValue(), FThreads);
}

TEST_F(TCPServerTest, WithoutBindingsTheServerListensOnEveryAddressOfEachFamily) {
  Echo();
  Server->SetActive(true);
  const bool LIPv6 = GStack->SupportsIPv6();
  ASSERT_EQ(Server->GetBindings()->GetCount(), LIPv6 ? 2 : 1);
  TIdSocketHandle* const LIPv4 = Server->GetBindings()->GetItem(0);
  EXPECT_EQ(LIPv4->GetIPVersion(), Id_IPv4);
  TClient LClient(LIPv4->Port);
  LClient.Send("v4\n");
  EXPECT_EQ(LClient.ReadLine(), "v4");
  if (LIPv6) {
    TIdSocketHandle* const LBinding = Server->GetBindings()->GetItem(1);
    EXPECT_EQ(LBinding->GetIPVersion(), Id_IPv6);
    TClient LClient6(LBinding->Port, u"::1", Id_IPv6);
    LClient6.Send("v6\n");
    EXPECT_EQ(LClient6.ReadLine(), "v6");
  }
}

TEST_F(TCPServerTest, AtTheThreadLimitTheListenerReportsAndRetriesAndServesEveryoneOnce) {
  std::atomic<int> LRefusals{0};
  Server->OnListenException = [&](TIdListenerThread*, const Exception& E) {
    if (E.Message == String(RSchedMaxThreadEx)) ++LRefusals;
  };
  Echo();
  auto* LScheduler = Create<TIdSchedulerOfThreadDefault>(Server.get());
  LScheduler->MaxThreads = 1;  // one serving, one spare waiting to accept
  Server->SetScheduler(LScheduler);
  const uint16_t LPort = Start();
  auto LFirst = std::make_unique<TClient>(LPort);
  LFirst->Send("a\n");
  ASSERT_EQ(LFirst->ReadLine(), "a");
  TClient LSecond(LPort);  // taken by the spare; no spare is left
  LSecond.Send("b\n");
  EXPECT_EQ(LSecond.ReadLine(), "b");
  TClient LThird(LPort);  // waits in the listen queue
  LFirst.reset();
  LThird.Send("c\n");
  EXPECT_EQ(LThird.ReadLine(), "c");
  EXPECT_GT(LRefusals.load(), 0);
  Server->SetActive(false);
  EXPECT_EQ(Events("connect"), 3u);
}

TEST_F(TCPServerTest, StartingAndStoppingWhileClientsComeAndGo) {
  Echo();
  const uint16_t LPort = Start();
  TClientLoad LLoad(LPort, 1);
  for (int i = 0; i < 5; ++i) {
    LLoad.WaitForMore(1);
    Server->SetActive(false);
    Server->SetActive(true);
  }
  LLoad.WaitForMore(1);
  Server->SetActive(false);
  EXPECT_GE(LLoad.Served.load(), 5);
}

#ifndef _WIN32
// The processor time the whole process has used.
std::chrono::microseconds ProcessTime() {
  rusage LUsage{};
  ::getrusage(RUSAGE_SELF, &LUsage);
  return std::chrono::seconds(LUsage.ru_utime.tv_sec + LUsage.ru_stime.tv_sec) +
         std::chrono::microseconds(LUsage.ru_utime.tv_usec + LUsage.ru_stime.tv_usec);
}

// Out of descriptors, a failed accept does not become a busy loop: the
// listener pauses between tries, and serves the waiting clients as soon as
// descriptors are free again.
TEST_F(TCPServerTest, OutOfDescriptorsTheListenerPausesAndThenServesTheWaitingClients) {
  Echo();
  const uint16_t LPort = Start();
  // One client served first: the listener has gone round its loop once
  // with descriptors to spare. (The undefined-behaviour checker opens a pipe
  // the first time it checks a type, and reports a false fault without one.)
  TClient LFirst(LPort);
  LFirst.Send("before\n");
  ASSERT_EQ(LFirst.ReadLine(), "before");
  // Their sockets are made now; they connect once no descriptor is left.
  std::vector<std::unique_ptr<TClient>> LClients;
  for (int i = 0; i < 3; ++i) LClients.push_back(std::make_unique<TClient>(LPort, u"127.0.0.1", Id_IPv4, false));
  TNoDescriptorLeft LNone;
  ASSERT_TRUE(LNone.Full());
  for (auto& LClient : LClients) LClient->Connect();
  const auto LBefore = ProcessTime();
  std::this_thread::sleep_for(500ms);
  const auto LUsed = ProcessTime() - LBefore;
  LNone.Release();
  // A listener that tried again at once would have kept a processor busy.
  EXPECT_LT(LUsed, 100ms);
  for (size_t i = 0; i < LClients.size(); ++i) {
    LClients[i]->Send("after " + std::to_string(i) + "\n");
    EXPECT_EQ(LClients[i]->ReadLine(), "after " + std::to_string(i));
  }
}
#endif

// The setting needs a system that tells who holds a connection's other end:
// Linux does, Windows (as far as it can be tested here, under Wine) does not,
// and there it cannot be turned on.
TEST_F(TCPServerTest, SameUserPeersOnlyCanBeTurnedOnOnlyWhereTheSystemTellsTheUser) {
#ifdef _WIN32
  EXPECT_FALSE(GStack->SupportsPeerUserCheck());
#else
  EXPECT_TRUE(GStack->SupportsPeerUserCheck());
#endif
  if (GStack->SupportsPeerUserCheck()) {
    Server->SetSameUserPeersOnly(true);
    EXPECT_TRUE(Server->GetSameUserPeersOnly());
  } else {
    try {
      Server->SetSameUserPeersOnly(true);
      FAIL() << "turned on where the user cannot be told";
    } catch (const EIdException& E) {
      EXPECT_EQ(E.Message, String(RSTCPServerPeerUserNotSupported));
    }
    EXPECT_FALSE(Server->GetSameUserPeersOnly());
  }
  Server->SetSameUserPeersOnly(false);
  EXPECT_FALSE(Server->GetSameUserPeersOnly());
}

#ifndef _WIN32
enum TClientResult { crAnswered = 0, crClosedUnanswered = 1, crFailed = 2 };

// A socket address of AIP (IPv4 or IPv6 text) and APort.
sockaddr_storage SocketAddress(const std::string& AIP, uint16_t APort) {
  sockaddr_storage LAddress{};
  if (auto* L4 = reinterpret_cast<sockaddr_in*>(&LAddress); ::inet_pton(AF_INET, AIP.c_str(), &L4->sin_addr) == 1) {
    L4->sin_family = AF_INET;
    L4->sin_port = htons(APort);
  } else {
    auto* L6 = reinterpret_cast<sockaddr_in6*>(&LAddress);
    EXPECT_EQ(::inet_pton(AF_INET6, AIP.c_str(), &L6->sin6_addr), 1) << AIP;
    L6->sin6_family = AF_INET6;
    L6->sin6_port = htons(APort);
  }
  return LAddress;
}

// A client in a child process running as AUser (and the group of the same
// number), connected from ASource (empty: the system chooses) to ATo:APort.
// It sends a line and waits for the echo: crAnswered when it comes,
// crClosedUnanswered when the server closes without a byte. The test
// process has threads: after the fork the child makes only async-signal-safe
// calls.
int ClientOfUser(uid_t AUser, const std::string& ASource, const std::string& ATo, uint16_t APort) {
  const sockaddr_storage LTo = SocketAddress(ATo, APort);
  const sockaddr_storage LFrom = SocketAddress(ASource.empty() ? ATo : ASource, 0);
  const socklen_t LLength = LTo.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  const pid_t LChild = ::fork();
  if (LChild == 0) {
    ::alarm(static_cast<unsigned>(std::chrono::seconds(kHangLimit).count()));
    if (::setgroups(0, nullptr) != 0 || ::setresgid(AUser, AUser, AUser) != 0 || ::setresuid(AUser, AUser, AUser) != 0)
      ::_exit(crFailed);
    const int LFd = ::socket(LTo.ss_family, SOCK_STREAM, 0);
    if (LFd < 0 || (!ASource.empty() && ::bind(LFd, reinterpret_cast<const sockaddr*>(&LFrom), LLength) != 0) ||
        ::connect(LFd, reinterpret_cast<const sockaddr*>(&LTo), LLength) != 0)
      ::_exit(crFailed);
    static constexpr char kLine[] = "hello\n";
    constexpr size_t kLength = sizeof(kLine) - 1;
    if (::send(LFd, kLine, kLength, MSG_NOSIGNAL) != static_cast<ssize_t>(kLength)) ::_exit(crFailed);
    // The echo ends with CR LF.
    char LReply[kLength + 1];
    size_t LGot = 0;
    while (LGot < sizeof(LReply)) {
      const ssize_t LRead = ::read(LFd, LReply + LGot, sizeof(LReply) - LGot);
      // The server's close comes as an end or, with the line unread, a reset.
      if (LRead == 0 || (LRead < 0 && errno == ECONNRESET)) ::_exit(LGot == 0 ? crClosedUnanswered : crFailed);
      if (LRead < 0) ::_exit(crFailed);
      LGot += static_cast<size_t>(LRead);
    }
    ::_exit(std::memcmp(LReply, "hello\r\n", sizeof(LReply)) == 0 ? crAnswered : crFailed);
  }
  EXPECT_GT(LChild, 0);
  int LStatus = 0;
  if (LChild < 0 || ::waitpid(LChild, &LStatus, 0) != LChild) return -1;
  return WIFEXITED(LStatus) ? WEXITSTATUS(LStatus) : -1;
}

// An IPv4 address of this machine off the loopback interface, if it has one.
std::optional<std::string> OwnOtherAddress() {
  ifaddrs* LList = nullptr;
  if (::getifaddrs(&LList) != 0) return std::nullopt;
  std::optional<std::string> LResult;
  for (const ifaddrs* LItem = LList; LItem != nullptr && !LResult; LItem = LItem->ifa_next) {
    if (LItem->ifa_addr == nullptr || LItem->ifa_addr->sa_family != AF_INET || (LItem->ifa_flags & IFF_UP) == 0)
      continue;
    char LText[INET_ADDRSTRLEN];
    const in_addr LAddress = reinterpret_cast<const sockaddr_in*>(LItem->ifa_addr)->sin_addr;
    if ((ntohl(LAddress.s_addr) >> 24) != 127 && ::inet_ntop(AF_INET, &LAddress, LText, sizeof(LText)))
      LResult = LText;
  }
  ::freeifaddrs(LList);
  return LResult;
}

// Loopback connections only from the server's own user: another user's
// client is closed without a byte, over IPv4 and IPv6, also when it
// connects to 127.0.0.1 from another address of the machine; the user's
// own clients are served. Between other addresses the check does not apply.
TEST_F(TCPServerTest, WithSameUserPeersOnlyAnotherUsersLoopbackClientIsClosedUnanswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run a client as another user";
  constexpr uid_t kOther = 65534;
  const uid_t LOwn = ::geteuid();
  const std::optional<std::string> LOther = OwnOtherAddress();
  struct TCase {
    std::string Server, Source;
    uid_t User;
    int Expected;
  };
  std::vector<TCase> LCases = {
      {"127.0.0.1", "", kOther, crClosedUnanswered},
      {"127.0.0.1", "", LOwn, crAnswered},
      {"::1", "", kOther, crClosedUnanswered},
      {"::1", "", LOwn, crAnswered},
  };
  if (LOther) {
    LCases.push_back({"127.0.0.1", *LOther, kOther, crClosedUnanswered});
    LCases.push_back({"127.0.0.1", *LOther, LOwn, crAnswered});
    LCases.push_back({*LOther, *LOther, kOther, crAnswered});
  }
  Echo();
  Server->SetSameUserPeersOnly(true);
  int64_t LRefused = 0;
  size_t LServed = 0;
  for (const TCase& C : LCases) {
    const std::string LWhat = "user " + std::to_string(C.User) + " from " + (C.Source.empty() ? "-" : C.Source) +
                              " to " + C.Server;
    Server->SetActive(false);
    Server->GetBindings()->Clear();
    const bool LIPv6 = C.Server.find(':') != std::string::npos;
    const uint16_t LPort = Start(UTF8ToString(C.Server), LIPv6 ? Id_IPv6 : Id_IPv4);
    EXPECT_EQ(ClientOfUser(C.User, C.Source, C.Server, LPort), C.Expected) << LWhat;
    if (C.Expected == crAnswered)
      ++LServed;
    else
      ++LRefused;
    EXPECT_EQ(Server->GetRefusedPeers(), LRefused) << LWhat;
  }
  Server->SetActive(false);
  // A refused connection gets no context and no event.
  EXPECT_EQ(Events("connect"), LServed);
  EXPECT_EQ(Events("exception: "), 0u);
}

// A client that has closed its socket before its connection is accepted
// cannot be told to be the user's (its row in the system's tables no
// longer names the user who made it): it is refused. The check's verdict
// then goes to OnCheckPeer, which may overrule it; a live client of the
// user is served.
TEST_F(TCPServerTest, WithSameUserPeersOnlyAClientGoneBeforeItsAcceptIsRefused) {
  Echo();
  Server->SetSameUserPeersOnly(true);
  std::promise<void> LAccept;
  std::shared_future<void> LAccepting = LAccept.get_future().share();
  Server->OnBeforeListenerRun = [&](TIdThread*) { LAccepting.wait_for(kHangLimit); };
  Server->OnCheckPeer = [&](TIdSocketHandle* ABinding, bool& VAccept) {
    Log.Add(ABinding != nullptr && ABinding->PeerIP == u"127.0.0.1" ? (VAccept ? "peer served" : "peer refused")
                                                                       : "peer unknown");
  };
  const uint16_t LPort = Start();
  TClient(LPort).Send("gone\n");
  LAccept.set_value();
  ASSERT_TRUE(Log.WaitFor("peer refused"));
  TClient LLive(LPort);
  LLive.Send("live\n");
  EXPECT_EQ(LLive.ReadLine(), "live");
  EXPECT_EQ(Server->GetRefusedPeers(), 1);
  EXPECT_EQ(Log.Events(), (TEventLog::TEvents{"peer refused", "peer served", "connect"}));
}
#endif

// A context whose thread takes a while to reach the server: it joins the
// server's list late, as a thread started just before a stop can.
class TLateContext : public TIdServerContext {
public:
  using TIdServerContext::TIdServerContext;
  void BeforeRun() override {
    std::this_thread::sleep_for(20ms);
    TIdServerContext::BeforeRun();
  }
};

// A scheduler slow to stop its threads: a late context is in its connection
// handler before the stop reaches its thread.
template <class TScheduler>
class TSlowToTerminate : public TScheduler {
public:
  using TScheduler::TScheduler;
  void TerminateAllYarns() override {
    std::this_thread::sleep_for(60ms);
    TScheduler::TerminateAllYarns();
  }
};

// Stopping while clients connect and then wait without a word: every
// connection ends with the stop, also one whose thread joins the server's
// list after the stop went through it, on either scheduler, round after
// round.
TEST_F(TCPServerTest, StoppingWhileIdleClientsConnectEndsEveryConnectionAtOnce) {
  // Lines are answered until the client goes, in one run of the handler.
  Server->OnExecute = [](TIdContext* AContext) {
    TIdIOHandler* const LIO = AContext->GetConnection()->GetIOHandler();
    while (true) LIO->WriteLn(LIO->ReadLn());
  };
  Server->ContextClass = [](std::unique_ptr<TIdTCPConnection> AConnection, TIdYarn* AYarn,
                            TIdThreadSafeObjectList* AList) -> std::unique_ptr<TIdServerContext> {
    return std::make_unique<TLateContext>(std::move(AConnection), AYarn, AList);
  };
  // A fresh port for every start: the one just closed may be taken by
  // anyone meanwhile. Clients connect only while the server is up, so none
  // reaches another server that took the old port.
  std::atomic<uint16_t> LPort{0};
  const auto LStart = [&] {
    Server->GetBindings()->Clear();
    LPort = Start();
  };
  const auto LStop = [&] {
    LPort = 0;
    Server->SetActive(false);
  };
  const int LDescriptors = OpenDescriptors();
  std::atomic<bool> LDone{false};
  std::atomic<int> LConnected{0};
  std::vector<std::thread> LClients;
  const auto LEndClients = [&] {
    LDone = true;
    for (auto& LClient : LClients) LClient.join();
    LClients.clear();
  };
  TFinally LEnd(LEndClients);
  for (int i = 0; i < 4; ++i)
    LClients.emplace_back([&] {
      while (!LDone) {
        const uint16_t LTo = LPort;
        if (LTo == 0) {
          std::this_thread::sleep_for(1ms);
          continue;
        }
        try {
          TClient LClient(LTo);
          ++LConnected;
          LClient.ClosedByServer();
        } catch (const Exception&) {
          // Refused while the server stops.
        }
      }
    });
  for (const bool LPool : {false, true}) {
    if (LPool)
      Server->SetScheduler(Create<TSlowToTerminate<TIdSchedulerOfThreadPool>>(Server.get()));
    else
      Server->SetScheduler(Create<TSlowToTerminate<TIdSchedulerOfThreadDefault>>(Server.get()));
    LStart();
    for (int LRound = 0; LRound < 10; ++LRound) {
      const int LBefore = LConnected;
      for (int i = 0; i < 1000 && LConnected < LBefore + 4; ++i) std::this_thread::sleep_for(1ms);
      const auto LStopped = std::chrono::steady_clock::now();
      LStop();
      // A connection left behind would hold the stop until its client
      // gives up: a bound far above any real stop shows it.
      EXPECT_LT(std::chrono::steady_clock::now() - LStopped, 5s) << "round " << LRound;
      LStart();
    }
    LStop();
    EXPECT_EQ(GThreadCount.GetValue(), FThreads);
  }
  // Nothing of any round stays open.
  LEndClients();
  EXPECT_EQ(OpenDescriptors(), LDescriptors);
}

// The pool under load: stopping while connections are being handed to
// waiting threads, starting again, and in the end no thread left.
TEST_F(TCPServerTest, WithThePoolStartingAndStoppingUnderLoadLeavesNoThread) {
  Echo();
  TIdSchedulerOfThreadPool* const LPool = UsePool();
  const uint16_t LPort = Start();
  {
    TClientLoad LLoad(LPort, 4);
    for (int i = 0; i < 10; ++i) {
      LLoad.WaitForMore(20);
      Server->SetActive(false);
      EXPECT_EQ(LPool->GetWaitingCount(), 0);
      Server->SetActive(true);
    }
    LLoad.WaitForMore(20);
    EXPECT_GE(LLoad.Served.load(), 200);
  }
  Server->SetActive(false);
  EXPECT_EQ(GThreadCount.GetValue(), FThreads);
  EXPECT_EQ(Events("exception: boom"), 0u);
}

TEST_F(TCPServerTest, WithThePoolAThousandConnectionsInTurnNeedOnlyAFewThreads) {
  Echo();
  std::atomic<int32_t> LMostThreads{0};
  Server->OnConnect = [&](TIdContext*) {
    int32_t LNow = GThreadCount.GetValue(), LMost = LMostThreads;
    while (LNow > LMost && !LMostThreads.compare_exchange_weak(LMost, LNow)) {
    }
  };
  TIdSchedulerOfThreadPool* const LPool = UsePool();
  const uint16_t LPort = Start();
  // However slow the machine, the waits below end in time for a clear
  // failure rather than the test's time limit.
  const auto LGiveUp = std::chrono::steady_clock::now() + 60s;
  for (int i = 0; i < 1000; ++i) {
    const std::string LLine = std::to_string(i) + " of 1000";
    {
      TClient LClient(LPort);
      LClient.Send(LLine + "\n");
      ASSERT_EQ(LClient.ReadLine(), LLine);
    }
    // In turn: the thread that served one client has ended or waits in the
    // pool before the next one comes, however slow a loaded machine is. (The
    // client's close reaches the echo as an exception, which ends a thread.)
    while (GThreadCount.GetValue() - LPool->GetWaitingCount() > FThreads + 2 && std::chrono::steady_clock::now() < LGiveUp)
      std::this_thread::sleep_for(100us);
  }
  // The listener, the spare, the thread serving the client, and one
  // waiting in the pool.
  EXPECT_LE(LMostThreads.load(), FThreads + 4);
}

}  // namespace
