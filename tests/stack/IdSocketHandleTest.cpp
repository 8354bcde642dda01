/*
 * Runs socket handles, the stack under them and the address parser against real loopback
 * connections, comparing bytes, ports, error numbers and message texts. The fixture supplies
 * handles, listeners and connected pairs; a test sends, closes or binds through them and reads the
 * effect at the other end. Calls that may block run on a second thread, and the test asks whether
 * that thread finished in time before it takes the result, since taking it would wait without
 * limit. Socket errors are expected under the Windows numbers on every system. Closing a handle is
 * expected to release whichever thread is blocked on it.
 */
#include "stack/IdSocketHandle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Streams.h"
#include "stack/IdIPAddress.h"
#include "stack/IdStackBSDBase.h"
#include "../common/TempFile.h"
#include "StackFixture.h"

using namespace portico;

namespace {

std::string U8(StringView A) { return StringToUTF8(A); }

// Makes repeatable bytes, so sender and checker agree without sharing a file. With seed 5 the
// first three are 0, 17 and 33, from 5, 136 and 267 shifted right by three. The sequence repeats
// after 2048 bytes.
TIdBytes Pattern(size_t ASize, uint32_t ASeed) {
  TIdBytes LResult(ASize);
  for (size_t i = 0; i < ASize; ++i) LResult[i] = static_cast<uint8_t>((i * 131 + ASeed) >> 3);
  return LResult;
}

// Everything the handle receives until the peer closes.
TIdBytes ReceiveAll(TIdSocketHandle& AHandle) {
  TIdBytes LResult;
  TIdBytes LBuffer(256 * 1024);
  // Receive gives the count of bytes read and 0 once the peer has closed in order; an error leaves
  // the function as an exception.
  for (int32_t LRead; (LRead = AHandle.Receive(LBuffer)) > 0;) {
    // The buffer is reused, so only the first LRead bytes belong to this read.
    LResult.insert(LResult.end(), LBuffer.begin(), LBuffer.begin() + LRead);
  }
  return LResult;
}

void SendAll(TIdSocketHandle& AHandle, const TIdBytes& AData) {
  // One Send may take just part of the data, so the next one starts at the offset reached so far.
  for (int32_t LSent = 0; LSent < static_cast<int32_t>(AData.size());) {
    const int32_t LCount = AHandle.Send(AData, LSent);
    // A count of 0 would make the loop endless. The assertion returns from this function, which is
    // why it has no result of its own.
    ASSERT_GT(LCount, 0);
    LSent += LCount;
  }
}

// ============================================================ connections

class SocketIPVersions : public StackTest, public ::testing::WithParamInterface<std::pair<const char16_t*, TIdIPVersion>> {};

TEST_P(SocketIPVersions, ConnectSendReceiveAndOrderlyClose) {
  const auto [LIP, LVersion] = GetParam();
  // The pair holds a listener, the client connected to it and the server side that was accepted.
  TPair LPair = Connected(LIP, LVersion);
  EXPECT_NE(LPair.Listener->Port, 0);  // the port the system chose
  EXPECT_EQ(LPair.Server->GetIPVersion(), LVersion);
  EXPECT_EQ(LPair.Server->Port, LPair.Listener->Port);
  // The two ends mirror each other: the local port of one is the peer port of the other, and the
  // accepted side shares the listener's port.
  EXPECT_EQ(LPair.Server->PeerPort, LPair.Client->Port);
  EXPECT_EQ(LPair.Client->PeerPort, LPair.Listener->Port);
  EXPECT_EQ(LPair.Server->PeerIP, LPair.Client->IP);
  EXPECT_EQ(LPair.Server->GetSocketType(), Id_SOCK_STREAM);

  EXPECT_EQ(LPair.Client->Send(u"hello"), 5);
  ASSERT_TRUE(LPair.Server->Readable(IdTimeoutInfinite));
  TIdBytes LBuffer(16);
  EXPECT_EQ(LPair.Server->Receive(LBuffer), 5);
  EXPECT_EQ(std::string(LBuffer.begin(), LBuffer.begin() + 5), "hello");

  LPair.Client->CloseSocket();
  EXPECT_TRUE(LPair.Server->Readable(IdTimeoutDefault));  // an orderly close is readable
  // A count of 0 tells the close apart from data, which Readable alone cannot do.
  EXPECT_EQ(LPair.Server->Receive(LBuffer), 0);
}

INSTANTIATE_TEST_SUITE_P(Loopback, SocketIPVersions,
                         ::testing::Values(std::make_pair(u"127.0.0.1", Id_IPv4), std::make_pair(u"::1", Id_IPv6)));

TEST_F(StackTest, LargeBuffersArriveWholeThroughPartialSends) {
  TPair LPair = Connected();
  const TIdBytes LData = Pattern(8 * 1024 * 1024 + 7, 5);
  // The reader has to run alongside: socket buffers hold far less than 8 MiB, so a sender with
  // nobody reading would block.
  auto LReader = std::async(std::launch::async, [&] { return ReceiveAll(*LPair.Server); });
  SendAll(*LPair.Client, LData);
  // The close is what ends ReceiveAll.
  LPair.Client->CloseSocket();
  ASSERT_TRUE(Finished(LReader));
  // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes.
  EXPECT_TRUE(LReader.get() == LData);
}

TEST_F(StackTest, ANonBlockingSendTakesWhatFitsThenWouldBlock) {
  TPair LPair = Connected();
  GBSDStack->SetBlocking(LPair.Client->GetHandle(), false);
  // 64 MiB is meant to exceed what the buffers of both ends can hold, so the send stops part way
  // and returns the part it took.
  const TIdBytes LData = Pattern(64 * 1024 * 1024, 1);
  const int32_t LSent = LPair.Client->Send(LData);
  EXPECT_GT(LSent, 0);
  EXPECT_LT(LSent, static_cast<int32_t>(LData.size()));
  // The buffers are full now, so the raw call fails. WouldBlock must see this failure as a reason
  // to wait and not as an error.
  const int32_t LResult = GBSDStack->WSSend(LPair.Client->GetHandle(), LData.data(), 1024, 0);
  EXPECT_TRUE(GBSDStack->WouldBlock(LResult));
  EXPECT_FALSE(GBSDStack->WouldBlock(0));
  // WouldBlock judges a failed result by the last error. With any other number there, here a
  // reset, it raises instead of answering.
  GBSDStack->WSSetLastError(10054);
  EXPECT_THROW(GBSDStack->WouldBlock(Id_SOCKET_ERROR), EIdSocketError);
}

TEST_F(StackTest, APeerResetIsReportedAsAConnectionReset) {
  TPair LPair = Connected();
  // Called with the end that aborts first and the end that is to notice it second.
  Abort(*LPair.Client, *LPair.Server);
  TIdBytes LBuffer(16);
  ASSERT_TRUE(LPair.Server->Readable(IdTimeoutInfinite));
  // Linux and Windows report the reset on the read; Wine reports it as an
  // orderly close there and only the next write sees it.
  try {
    if (LPair.Server->Receive(LBuffer) == 0) LPair.Server->Send(LBuffer);
    ADD_FAILURE() << "nothing raised";
  } catch (const EIdSocketError& E) {
    EXPECT_EQ(E.LastError, 10054);
    // The message holds the number on one line and its text on the next, the same on every system.
    EXPECT_EQ(std::string(E.what()), "Socket Error # 10054\r\nConnection reset by peer.");
  }
}

TEST_F(StackTest, SendingToAPeerThatHasGoneRaisesInsteadOfKillingTheProcess) {
  TPair LPair = Connected();
  Abort(*LPair.Server, *LPair.Client);
  const TIdBytes LData = Pattern(64 * 1024, 2);
  int32_t LError = 0;
  // The first sends may still succeed, until the system has noticed that the peer is gone. The
  // loop stops at the first error, or gives up after 100 tries with LError still 0.
  for (int i = 0; i < 100 && LError == 0; ++i) {
    try {
      LPair.Client->Send(LData);
    } catch (const EIdSocketError& E) {
      LError = E.LastError;
    }
  }
  // Which of the three numbers appears depends on the system and the moment. On Linux a write to a
  // closed connection would by default end the process with SIGPIPE, so reaching this line is part
  // of the test.
  EXPECT_TRUE(LError == 10058 || LError == 10054 || LError == 10053) << LError;
}

TEST_F(StackTest, ConnectingToAClosedPortIsRefused) {
  PHandle LListener = Listening();
  // The system chose this port a moment ago; closing the listener leaves a port on which nobody
  // listens.
  const uint16_t LPort = LListener->Port;
  LListener->CloseSocket();
  PHandle LClient = NewHandle();
  LClient->AllocateSocket();
  LClient->SetPeer(u"127.0.0.1", LPort);
  try {
    LClient->Connect();
    ADD_FAILURE() << "nothing raised";
  } catch (const EIdSocketError& E) {
    EXPECT_EQ(E.LastError, 10061);
    EXPECT_EQ(std::string(E.what()), "Socket Error # 10061\r\nConnection refused.");
  }
}

// ================================================================== waiting

TEST_F(StackTest, ReadableWithZeroFiniteAndInfiniteTimeOuts) {
  TPair LPair = Connected();
  // A timeout of 0 asks without waiting and 20 waits briefly; both give false, not an exception,
  // when nothing arrives.
  EXPECT_FALSE(LPair.Server->Readable(0));
  EXPECT_FALSE(LPair.Server->Readable(20));
  auto LWaiter = std::async(std::launch::async, [&] { return LPair.Server->Readable(IdTimeoutInfinite); });
  LPair.Client->Send(u"x");
  ASSERT_TRUE(Finished(LWaiter));
  EXPECT_TRUE(LWaiter.get());
  // The byte has not been read, so the socket stays readable.
  EXPECT_TRUE(LPair.Server->Readable(0));
  EXPECT_TRUE(LPair.Listener->Readable(0) == false);
  // The client can finish connecting before anyone accepts, because the system completes the
  // connection in the listener's queue.
  PHandle LSecond = ConnectTo(*LPair.Listener);
  EXPECT_TRUE(LPair.Listener->Readable(IdTimeoutInfinite));  // a pending connection
  PHandle LAccepted = NewHandle();
  EXPECT_TRUE(LAccepted->Accept(*LPair.Listener));
}

TEST_F(StackTest, WaitingOnAClosedBindingRaisesClosedGracefully) {
  TPair LPair = Connected();
  LPair.Server->CloseSocket();
  LPair.Server->CloseSocket();  // a second close does nothing
  try {
    // After a close the two kinds of call differ: waiting reports a graceful close, while reading
    // and sending report a handle that is no socket.
    LPair.Server->Readable(0);
    ADD_FAILURE() << "nothing raised";
  } catch (const EIdConnClosedGracefully& E) {
    EXPECT_EQ(std::string(E.what()), "Connection Closed Gracefully.");
  }
  TIdBytes LBuffer(4);
  EXPECT_THROW(LPair.Server->Receive(LBuffer), EIdNotASocket);
  EXPECT_THROW(LPair.Server->Send(LBuffer), EIdNotASocket);
  EXPECT_FALSE(LPair.Server->GetHandleAllocated());
  EXPECT_EQ(LPair.Server->GetHandle(), Id_INVALID_SOCKET);
}

// ============================================================ disconnecting

// Runs AStep on a thread of its own; false when it has not ended within the
// hang limit. A step that hangs is left behind with what it owns, so the
// test fails instead of hanging with it.
template <class F>
bool EndsInTime(F AStep) {
  std::packaged_task<void()> LTask(std::move(AStep));
  // The future must be taken before the task moves into the thread.
  std::future<void> LEnded = LTask.get_future();
  // Detached, because joining a hung thread would hang the test. A future from a packaged task,
  // unlike one from std::async, does not wait in its destructor.
  std::thread(std::move(LTask)).detach();
  if (!Finished(LEnded)) return false;
  LEnded.get();  // raises what the step raised
  return true;
}

TEST_F(StackTest, ADisconnectedHandleCanBeFreedOrGivenANewSocket) {
  PHandle LListener = Listening();
  // Four combinations: with or without an earlier connection, and then freed or used again.
  for (const bool LConnected : {false, true}) {
    for (const bool LNewSocket : {false, true}) {
      SCOPED_TRACE(std::string(LConnected ? "connected" : "never had a socket") +
                   (LNewSocket ? ", then a new socket" : ", then freed"));
      PHandle LHandle = NewHandle();
      PHandle LPeer;
      if (LConnected) {
        LPeer = ConnectTo(*LListener);
        ASSERT_TRUE(LHandle->Accept(*LListener));
      }
      // The new socket shows it is live by taking a port of its own.
      uint16_t LNewPort = 0;
      // The handle moves into the step, so a step that hangs still owns a live object. The lambda
      // is mutable because it resets that handle.
      ASSERT_TRUE(EndsInTime([&LNewPort, LNewSocket, LHandle = std::move(LHandle)]() mutable {
        LHandle->Disconnect();
        if (LNewSocket) {
          // After Disconnect the handle must accept a new socket as if it were fresh.
          LHandle->AllocateSocket();
          LHandle->SetBinding(u"127.0.0.1", 0);
          LHandle->Bind();
          // Port 0 asks the system for a port, and Bind stores the chosen one in the handle.
          LNewPort = LHandle->Port;
        }
        // Freeing happens inside the timed step, so a destructor that hangs is caught as well.
        LHandle.reset();
      }));
      TIdBytes LBuffer(4);
      if (LConnected) {
        // Disconnecting must reach the other end as an orderly close, for both the freed and the
        // reused handle.
        ASSERT_TRUE(LPeer->Readable(5000));
        EXPECT_EQ(LPeer->Receive(LBuffer), 0);
      }
      if (LNewSocket) {
        EXPECT_NE(LNewPort, 0);
      }
    }
  }
}

// ====================================================== closing from elsewhere

// What a connection thread is doing when the server stops it: blocked in a
// wait without limit, or in a read.
TEST_F(StackTest, ClosingFromAnotherThreadEndsAWaitAndAReadAtOnce) {
  // The two rounds block in different calls, Readable without limit and Receive, and expect
  // different outcomes.
  for (const bool LWait : {true, false}) {
    SCOPED_TRACE(LWait ? "wait" : "read");
    TPair LPair = Connected();
    std::atomic<bool> LStarted{false};
    // The outcome comes back as text, whether the call returned or raised, so that one comparison
    // covers it.
    auto LBlocked = std::async(std::launch::async, [&]() -> std::string {
      LStarted = true;
      try {
        if (LWait && !LPair.Server->Readable(IdTimeoutInfinite)) return "nothing readable";
        TIdBytes LBuffer(16);
        return "read " + std::to_string(LPair.Server->Receive(LBuffer));
      } catch (const EIdException& E) {
        return E.what();
      }
    });
    while (!LStarted) std::this_thread::yield();
    // Give the thread time to block; the outcome is the same if it has not.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The handle is closed here while the other thread uses it. The wait must then raise the
    // graceful close, and the read must raise error 10038, even if the thread had not blocked yet.
    LPair.Server->CloseSocket();
    ASSERT_TRUE(Finished(LBlocked));
    const std::string LOutcome = LBlocked.get();
    // The same outcome on every system, whatever the close interrupted.
    if (LWait) EXPECT_EQ(LOutcome, "Connection Closed Gracefully.");
    else EXPECT_EQ(LOutcome, "Socket Error # 10038\r\nSocket operation on non-socket.");
  }
}

TEST_F(StackTest, ClosingAListenerFromAnotherThreadEndsAnAccept) {
  PHandle LListener = Listening();
  PHandle LNew = NewHandle();
  auto LAccept = std::async(std::launch::async, [&] { return LNew->Accept(*LListener); });
  // Gives the other thread time to enter Accept; if it is late it meets a closed listener, for
  // which the result is the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  LListener->CloseSocket();
  ASSERT_TRUE(Finished(LAccept));
  // A listener closed during an accept is reported as false, not by an exception, and the new
  // handle is left without a socket.
  EXPECT_FALSE(LAccept.get());
  EXPECT_FALSE(LNew->GetHandleAllocated());
  EXPECT_FALSE(LNew->Accept(*LListener));  // and an accept on it afterwards
  EXPECT_FALSE(LNew->Accept(Id_INVALID_SOCKET));
}

// A thread that was woken by a close may run on while the number of its old
// socket is handed to a new connection: it must never see that connection.
TEST_F(StackTest, AWokenThreadNeverReachesASocketThatReusesTheNumber) {
  // Whether the system hands out the same number again depends on timing, so the race is run
  // twenty times.
  for (int LRound = 0; LRound < 20; ++LRound) {
    TPair LOld = Connected();
    std::atomic<bool> LStarted{false};
    auto LWoken = std::async(std::launch::async, [&]() -> std::string {
      LStarted = true;
      std::string LSeen;
      try {
        // The thread keeps going back to the old handle after data or a wake-up, which gives it
        // chances to touch the number once it has been given away. The limit of 1000 keeps the
        // loop finite.
        for (int i = 0; i < 1000 && LOld.Server->Readable(IdTimeoutInfinite); ++i) {
          TIdBytes LBuffer(16);
          const int32_t LRead = LOld.Server->Receive(LBuffer);
          if (LRead == 0) break;
          LSeen.append(LBuffer.begin(), LBuffer.begin() + LRead);
        }
      } catch (const EIdException&) {
      }
      return LSeen;
    });
    while (!LStarted) std::this_thread::yield();
    // From here the number of the old socket is free for the connections made next.
    LOld.Server->CloseSocket();
    // New connections now, while the old thread may still be running.
    TPair LNew = Connected();
    LNew.Client->Send(u"SECRET");
    ASSERT_TRUE(Finished(LWoken));
    // The old thread must have read nothing at all, and the new server must still find all six
    // bytes.
    EXPECT_EQ(LWoken.get(), "");
    TIdBytes LBuffer(16);
    ASSERT_TRUE(LNew.Server->Readable(IdTimeoutInfinite));
    EXPECT_EQ(LNew.Server->Receive(LBuffer), 6);
  }
}

// ================================================================== binding

TEST_F(StackTest, BindingConflictsAndPortRanges) {
  PHandle LBusy = Listening();
  const uint16_t LPort = LBusy->Port;

  PHandle LSecond = NewHandle();
  LSecond->AllocateSocket();
  LSecond->IP = u"127.0.0.1";
  LSecond->Port = LPort;
  // Address reuse is switched off, so the second bind to the same address and port has to
  // conflict.
  LSecond->ReuseSocket = rsFalse;
  try {
    LSecond->Bind();
    ADD_FAILURE() << "nothing raised";
  } catch (const EIdCouldNotBindSocket& E) {
    EXPECT_EQ(std::string(E.what()), "Could not bind socket. Address and port are already in use.");
  }
  EXPECT_TRUE(LSecond->GetHandleAllocated());  // the caller closes it

  // The range is tried from the top: the busy port is skipped.
  PHandle LRanged = NewHandle();
  LRanged->AllocateSocket();
  LRanged->IP = u"127.0.0.1";
  LRanged->Port = 0;
  // A range of two ports whose upper one is busy: the search starts at the top, fails there, and
  // takes LPort - 1.
  LRanged->ClientPortMin = static_cast<uint16_t>(LPort - 1);
  LRanged->ClientPortMax = LPort;
  try {
    LRanged->Bind();
    EXPECT_EQ(LRanged->Port, LPort - 1);
  } catch (const EIdCanNotBindPortInRange&) {
    // The port below was taken by someone else: the range error is right too.
  }

  struct Case {
    uint16_t Min, Max;
    const char* Expected;
  };
  const std::string LBusyText = std::to_string(LPort);
  // A null text stands for the range message, which can be built only at run time because it
  // contains the port. The first case is a range of one busy port; the second has its minimum
  // above its maximum and is refused as a range.
  const Case LCases[] = {
      {LPort, LPort, nullptr},
      {5002, 5000, "Invalid Port Range (5002 - 5000)"},
  };
  for (const Case& LCase : LCases) {
    PHandle LHandle = NewHandle();
    LHandle->AllocateSocket();
    LHandle->IP = u"127.0.0.1";
    LHandle->ClientPortMin = LCase.Min;
    LHandle->ClientPortMax = LCase.Max;
    // Without this the busy port might be shared and the first case would bind.
    LHandle->ReuseSocket = rsFalse;
    try {
      LHandle->Bind();
      ADD_FAILURE() << "nothing raised";
    } catch (const EIdSocketHandleError& E) {
      // For a busy port p the text reads "Can not bind in port range (p - p)".
      const std::string LExpected =
          LCase.Expected ? LCase.Expected : "Can not bind in port range (" + LBusyText + " - " + LBusyText + ")";
      EXPECT_EQ(std::string(E.what()), LExpected);
    }
  }
}

TEST_F(StackTest, BadAddressesGiveTheirErrorsAndLeakNothing) {
  PHandle LHandle = NewHandle();
  LHandle->AllocateSocket();
  // The first three are not valid address text. The last one is well formed but is expected not to
  // belong to this machine. All four give the same exception class, and the same handle is used
  // again after each failure.
  for (const char16_t* LIP : {u"localhost", u"not.an.ip.at.all", u"300.1.1.1", u"10.0.0.1"}) {
    LHandle->IP = LIP;
    LHandle->Port = 0;
    EXPECT_THROW(LHandle->Bind(), EIdCouldNotBindSocket) << U8(LIP);
  }
  LHandle->SetPeer(u"localhost", 80);
  EXPECT_THROW(LHandle->Connect(), EConvertError);  // the stack does not resolve names
  LHandle->CloseSocket();
  PHandle LV6 = NewHandle(Id_IPv6);
  LV6->AllocateSocket();
  // The text has two double colons, so the number of zero groups each stands for cannot be told.
  LV6->SetPeer(u"1::2::3", 80, Id_IPv6);
  EXPECT_THROW(LV6->Connect(), EIdInvalidIPv6Address);
  // The cast makes a version that is neither IPv4 nor IPv6. The socket is invalid too, so the
  // version error must win.
  EXPECT_THROW(GStack->Bind(Id_INVALID_SOCKET, u"", 0, static_cast<TIdIPVersion>(5)), EIdIPVersionUnsupported);
  // A handle that is no socket at all.
  EXPECT_THROW(GStack->Listen(Id_INVALID_SOCKET, 1), EIdNotASocket);
  String LIP;
  uint16_t LPort;
  // Accept signals failure through its result, whereas Listen on the same invalid handle raises.
  EXPECT_EQ(GStack->Accept(Id_INVALID_SOCKET, LIP, LPort), Id_INVALID_SOCKET);
  GStack->Disconnect(Id_INVALID_SOCKET);  // raises nothing
}

// Address text is taken only in its standard form, which names one address.
// The refused texts are read, by some lenient reader, as the listening
// address or as every address.
TEST_F(StackTest, OnlyStandardAddressTextBindsOrConnects) {
  // Both listeners must exist: if a refused text were read leniently as their address, the connect
  // would succeed and be noticed.
  const PHandle LListener4 = Listening(u"127.0.0.1");
  const PHandle LListener6 = Listening(u"::1", Id_IPv6);
  struct Case {
    const char16_t* IP;
    TIdIPVersion Version;
    bool Valid;
  };
  // Some refused forms show what a lenient reader does: a last part of 257 or -255 wraps to 1 in
  // one byte, 256 wraps to 0, 0x7F is 127 in hexadecimal, and a leading zero may mean octal. A
  // leading space, a fifth part, a missing part and a stray colon at either end are refused as
  // well.
  const Case LCases[] = {
      {u"127.0.0.1", Id_IPv4, true},         {u"::1", Id_IPv6, true},
      {u"0:0:0:0:0:0:0:1", Id_IPv6, true},   {u"127.0.0.257", Id_IPv4, false},
      {u"256.0.0.0", Id_IPv4, false},        {u"127.0.0.-255", Id_IPv4, false},
      {u"0x7F.0.0.1", Id_IPv4, false},       {u"127.0.0.1.9", Id_IPv4, false},
      {u"127.0.0.010", Id_IPv4, false},      {u" 127.0.0.1", Id_IPv4, false},
      {u"127.1", Id_IPv4, false},            {u":0:0:0:0:0:0:1", Id_IPv6, false},
      {u"0:0:0:0:0:0:0:", Id_IPv6, false},   {u"::ffff:127.0.0.01", Id_IPv6, false},
  };
  for (const Case& LCase : LCases) {
    SCOPED_TRACE(U8(LCase.IP));
    PHandle LClient = NewHandle(LCase.Version);
    LClient->AllocateSocket();
    // The port is that of the listener of the same IP version.
    LClient->SetPeer(LCase.IP, (LCase.Version == Id_IPv4 ? LListener4 : LListener6)->Port, LCase.Version);
    // A second handle tries the same text as a local address, since Bind and Connect must agree on
    // what is valid.
    PHandle LBound = NewHandle(LCase.Version);
    LBound->AllocateSocket();
    LBound->IP = LCase.IP;
    LBound->Port = 0;
    if (LCase.Valid) {
      EXPECT_NO_THROW(LClient->Connect());
      EXPECT_NO_THROW(LBound->Bind());
      // Valid texts are done here; what follows expects a refusal.
      continue;
    }
    try {
      LClient->Connect();
      ADD_FAILURE() << "connected";
    } catch (const Exception& E) {
      // Connect raises a different class for each version, with the refused text quoted in the
      // message. Bind hides the difference behind one class.
      const bool LIPv4 = LCase.Version == Id_IPv4;
      EXPECT_EQ(U8(E.ClassName()), LIPv4 ? "EConvertError" : "EIdInvalidIPv6Address");
      EXPECT_EQ(std::string(E.what()), U8(LCase.IP) + " is not a valid " + (LIPv4 ? "IPv4" : "IPv6") + " address");
    }
    EXPECT_THROW(LBound->Bind(), EIdCouldNotBindSocket);
  }
}

TEST_F(StackTest, ServicesByNameAndNumber) {
  // Text that is a number gives that port without being a known service name.
  EXPECT_EQ(GBSDStack->WSGetServByName(u"8080"), 8080);
  // An unknown name, a number above 65535 and a negative number are all refused with the same
  // message.
  for (const char16_t* LName : {u"nosuch", u"70000", u"-1"}) {
    try {
      GBSDStack->WSGetServByName(LName);
      ADD_FAILURE() << "nothing raised";
    } catch (const EIdInvalidServiceName& E) {
      EXPECT_EQ(std::string(E.what()), U8(LName) + " is not a valid service.");
    }
  }
}

TEST_F(StackTest, ServicesByPort) {
  // The names come from the system's service list, which may be absent; without it the lookup by
  // port proves nothing.
  if (GBSDStack->WSGetServByName(u"http") != 80) GTEST_SKIP() << "this system knows no service names";
  // The returned list belongs to the caller. A port may have several names, so the test looks for
  // one among them.
  std::unique_ptr<TStrings> LNames(GBSDStack->WSGetServByPort(80));
  EXPECT_GE(LNames->IndexOf(u"http"), 0);
}

// ======================================================== options, nagle

TEST_F(StackTest, NagleKeepAliveAndTTLReachTheSocket) {
  TPair LPair = Connected();
  int32_t LValue = -1;
  EXPECT_TRUE(LPair.Client->GetUseNagle());
  // The option has the opposite sense: turning Nagle off turns TCP_NODELAY on.
  LPair.Client->SetUseNagle(false);
  LPair.Client->GetSockOpt(Id_IPPROTO_TCP, Id_TCP_NODELAY, LValue);
  // Systems may report an option that is on with different nonzero values, so the test does not
  // ask for 1.
  EXPECT_NE(LValue, 0);
  LPair.Client->SetKeepAliveValues(true, 30000, 5000);
  LPair.Client->GetSockOpt(Id_SOL_SOCKET, Id_SO_KEEPALIVE, LValue);
  EXPECT_NE(LValue, 0);
  // With keep-alive off the two times are given as 0, and the option must read back as 0.
  LPair.Client->SetKeepAliveValues(false, 0, 0);
  LPair.Client->GetSockOpt(Id_SOL_SOCKET, Id_SO_KEEPALIVE, LValue);
  EXPECT_EQ(LValue, 0);
  LPair.Client->SetTTL(17);
  LPair.Client->GetSockOpt(Id_IPPROTO_IP, Id_IP_TTL, LValue);
  EXPECT_EQ(LValue, 17);
}

// A server stopped with connections in TIME_WAIT starts again on its port.
TEST_F(StackTest, AStoppedServerListensAgainOnItsPort) {
  // The port of a stopped server whose side of a connection closed first, so
  // that it waits in TIME_WAIT.
  const auto LStopped = [this] {
    TPair LPair = Connected();
    // The side that closes first is the one that enters TIME_WAIT, so the server has to go before
    // the client.
    LPair.Server->CloseSocket();
    TIdBytes LBuffer(4);
    // Reading 0 shows that the client has seen the server's close. Its own close follows when the
    // pair is destroyed.
    EXPECT_EQ(LPair.Client->Receive(LBuffer), 0);
    // The port is copied out before the pair, and the listener with it, is destroyed at the end of
    // the lambda.
    return LPair.Listener->Port;
  };
  // Opens a new listener on a given port with the given reuse setting; a refused bind leaves it as
  // an exception.
  const auto LRebind = [](uint16_t APort, TIdReuseSocket AReuse) {
    PHandle LAgain = NewHandle();
    LAgain->AllocateSocket();
    LAgain->IP = u"127.0.0.1";
    LAgain->Port = APort;
    LAgain->ReuseSocket = AReuse;
    LAgain->Bind();
    LAgain->Listen(5);
    return LAgain;
  };
#ifndef _WIN32
  // Without address reuse Linux refuses the port for as long as TIME_WAIT
  // lasts.
  EXPECT_THROW(LRebind(LStopped(), rsFalse), EIdCouldNotBindSocket);
#endif
  // A fresh port in TIME_WAIT, so this half does not depend on the refused attempt above.
  const uint16_t LPort = LStopped();
  // Leaves the choice of the reuse option to the platform, and the check below shows which way it
  // went.
  PHandle LAgain = LRebind(LPort, rsOSDependent);
  EXPECT_EQ(LAgain->Port, LPort);
  int32_t LReuse = -1;
  LAgain->GetSockOpt(Id_SOL_SOCKET, Id_SO_REUSEADDR, LReuse);
  // On Windows the option would let another socket take the port over.
#ifdef _WIN32
  EXPECT_EQ(LReuse, 0);
#else
  // On Linux the option is needed to bind over TIME_WAIT.
  EXPECT_NE(LReuse, 0);
#endif
}

// ========================================================= whole-file send

TEST_F(StackTest, AWholeFileIsSentByTheSystem) {
  // Sending whole files goes through a function pointer, which must have been set before ServeFile
  // can be of use.
  ASSERT_NE(GServeFileProc, nullptr);
  // The sizes cover an empty file, a single byte, a small file, and one larger than the buffers
  // with an odd remainder.
  for (const size_t LSize : {size_t(0), size_t(1), size_t(1000), size_t(5 * 1024 * 1024 + 3)}) {
    SCOPED_TRACE(LSize);
    const TIdBytes LData = Pattern(LSize, static_cast<uint32_t>(LSize));
    TTempFile LFile(u"serve.bin", std::string_view(reinterpret_cast<const char*>(LData.data()), LData.size()));
    TPair LPair = Connected();
    // The client reads on a second thread, since the largest file would block the sender
    // otherwise.
    auto LReader = std::async(std::launch::async, [&] { return ReceiveAll(*LPair.Client); });
    EXPECT_EQ(LPair.Server->ServeFile(LFile.GetName()), static_cast<int64_t>(LSize));
    // The close tells the reader that the file is complete; ServeFile itself leaves the connection
    // open.
    LPair.Server->CloseSocket();
    ASSERT_TRUE(Finished(LReader));
    EXPECT_TRUE(LReader.get() == LData);
  }
  TPair LPair = Connected();
  TTempFile LMissing(u"missing.bin");
  // A file that does not exist gives 0 bytes sent, not an exception.
  EXPECT_EQ(GServeFileProc(LPair.Server->GetHandle(), LMissing.GetName()), 0);
}

// The stop sequence closes a connection that is sending a file.
TEST_F(StackTest, ClosingFromAnotherThreadEndsAWholeFileSend) {
  TTempFile LFile(u"stuck.bin", std::string(64 * 1024 * 1024, 's'));
  TPair LPair = Connected();
  // Nobody reads: the send fills the buffers and blocks.
  auto LSend = std::async(std::launch::async, [&] { return LPair.Server->ServeFile(LFile.GetName()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The close has to release a thread that is blocked inside the system's send, not just one that
  // waits or reads.
  LPair.Server->CloseSocket();
  ASSERT_TRUE(Finished(LSend));
  // A send that was cut off claims 0, even though part of the file had gone out.
  EXPECT_EQ(LSend.get(), 0);
  EXPECT_THROW(LPair.Server->ServeFile(LFile.GetName()), EIdNotASocket);  // and one after the close
}

// ========================================================== file range send

// Ranges of an open file, through the guarded binding and through the
// backend's loop with small pieces (every piece placed anew in the file).
TEST_F(StackTest, AFileRangeIsSentByTheSystem) {
  ASSERT_NE(GServeFileRangeProc, nullptr);
  // The odd size makes sure that the last piece is a partial one in the cases that reach the end.
  constexpr int64_t kSize = 3 * 1024 * 1024 + 11;
  const TIdBytes LData = Pattern(static_cast<size_t>(kSize), 7);
  TTempFile LFile(u"range.bin", std::string_view(reinterpret_cast<const char*>(LData.data()), LData.size()));
  // The file is opened once, and the ranges are sent from this one handle.
  TFileStream LStream(LFile.GetName(), fmOpenRead | fmShareDenyWrite);
  struct TCase {
    const char* Name;
    int64_t Offset, Count, Piece;  // Piece 0: the binding's send
    int64_t Sent;
  };
  // A count is limited to what the file holds from the offset: 100 asked with 10 left sends 10,
  // and an offset past the end sends 0. INT64_MAX must not overflow when it meets the offset. In
  // pieces of 4000, 1 MiB takes 262 full pieces and one of 576, and the last case takes 48 pieces
  // of 65536 and one of 10 bytes.
  const TCase LCases[] = {
      {"middle", 1000, 5000, 0, 5000},
      {"offset to the end", kSize - 777, 777, 0, 777},
      {"nothing", 500, 0, 0, 0},
      {"past the end (the file shrank)", kSize - 10, 100, 0, 10},
      {"wholly past the end", kSize + 5, 10, 0, 0},
      {"the rest, for any count", kSize - 3, INT64_MAX, 0, 3},
      {"in pieces of 4000", 3, 1024 * 1024, 4000, 1024 * 1024},
      {"in pieces, to the end", 1, kSize, 65536, kSize - 1},
  };
  for (const TCase& LCase : LCases) {
    SCOPED_TRACE(LCase.Name);
    TPair LPair = Connected();
    // The reader collects until the close, so extra bytes would be seen as well as lost ones.
    auto LReader = std::async(std::launch::async, [&] { return ReceiveAll(*LPair.Client); });
    const int64_t LSent =
        LCase.Piece == 0
            ? LPair.Server->ServeFileRange(LStream.GetHandle(), LCase.Offset, LCase.Count)
            : ServeFileRange(LPair.Server->GetHandle(), LStream.GetHandle(), LCase.Offset, LCase.Count, LCase.Piece);
    EXPECT_EQ(LSent, LCase.Sent);
    LPair.Server->CloseSocket();
    ASSERT_TRUE(Finished(LReader));
    const TIdBytes LReceived = LReader.get();
    // An assertion, because the comparison below walks the source by the received length.
    ASSERT_EQ(static_cast<int64_t>(LReceived.size()), LCase.Sent);
    // The minimum keeps the iterator within the data when the offset lies past the end; nothing is
    // compared then.
    const auto LFrom = LData.begin() + std::min(LCase.Offset, kSize);
    EXPECT_TRUE(std::equal(LReceived.begin(), LReceived.end(), LFrom));
  }
  // The caller's handle stays open and usable.
  uint8_t LFirst = 0;
  // Sending may have moved the file position, so it is set before the read.
  LStream.SetPosition(0);
  EXPECT_EQ(LStream.Read(&LFirst, 1), 1);
  EXPECT_EQ(LFirst, LData[0]);
}

TEST_F(StackTest, AFailedFileRangeSendLeavesTheSocketError) {
  TTempFile LFile(u"refused.bin", "");
  TFileStream LStream(LFile.GetName(), fmOpenReadWrite);
  // Growing the empty file gives it 16 MiB without writing them.
  LStream.SetSize(16 * 1024 * 1024);
  TPair LPair = Connected();
  // A negative offset and a negative count are refused as invalid arguments, with -1 as the result
  // and the reason in the last error.
  for (const auto& [LOffset, LCount] : {std::pair<int64_t, int64_t>{-1, 10}, {0, -1}}) {
    // Clearing the last error first shows that the number read afterwards comes from this call.
    GStack->WSSetLastError(0);
    EXPECT_EQ(GServeFileRangeProc(LPair.Server->GetHandle(), LStream.GetHandle(), LOffset, LCount), -1);
    EXPECT_EQ(GStack->WSGetLastError(), Id_WSAEINVAL);
  }
  // The peer resets the connection: a later send meets it, fails with the
  // reset's number (no SIGPIPE on Linux) and claims nothing.
  Abort(*LPair.Client, *LPair.Server);
  int64_t LSent = 0;
  // The first sends may still be accepted before the reset is noticed, so up to ten are made until
  // one fails.
  for (int i = 0; i < 10 && LSent >= 0; ++i) {
    LSent = LPair.Server->ServeFileRange(LStream.GetHandle(), 0, LStream.GetSize());
  }
  EXPECT_EQ(LSent, -1);
  // Which of these numbers is left depends on the moment at which the send meets the reset.
  std::vector<int32_t> LPeerGone = {Id_WSAECONNRESET, Id_WSAECONNABORTED, Id_WSAESHUTDOWN};
#ifdef _WIN32
  // Wine's TransmitFile calls a reset connection not connected.
  LPeerGone.push_back(Id_WSAENOTCONN);
#endif
  // The failure itself raises nothing; the caller learns the cause from the last error, so that
  // must not be overwritten on the way out.
  EXPECT_NE(std::find(LPeerGone.begin(), LPeerGone.end(), GStack->WSGetLastError()), LPeerGone.end())
      << GStack->WSGetLastError();
}

// The stop sequence closes a connection that is sending a range.
TEST_F(StackTest, ClosingFromAnotherThreadEndsAFileRangeSend) {
  TTempFile LFile(u"stuck-range.bin", "");
  TFileStream LStream(LFile.GetName(), fmOpenReadWrite);
  LStream.SetSize(64 * 1024 * 1024);
  TPair LPair = Connected();
  // Nobody reads: the send fills the buffers and blocks.
  auto LSend = std::async(std::launch::async,
                          [&] { return LPair.Server->ServeFileRange(LStream.GetHandle(), 0, LStream.GetSize()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  LPair.Server->CloseSocket();
  ASSERT_TRUE(Finished(LSend));
  // Unlike the whole-file send, which returns 0, a range send cut off by a close raises, so the
  // exception passes through the future.
  EXPECT_THROW(LSend.get(), EIdNotASocket);
  EXPECT_THROW(LPair.Server->ServeFileRange(LStream.GetHandle(), 0, 1), EIdNotASocket);  // and one after the close
}

// ================================================================= bindings

// What the program's start button opens: a binding on 127.0.0.1:6582, here
// beside one on ::1 with a port of the system's choice.
TEST_F(StackTest, AListOfBindingsListensOnItsAddressesAndPorts) {
  TIdSocketHandles LBindings(nullptr);
  // Must come before Add, because a new binding takes the default port when it is created.
  LBindings.DefaultPort = 6582;
  TIdSocketHandle* LFixed = LBindings.Add();
  LFixed->IP = u"127.0.0.1";
  TIdSocketHandle* LV6 = LBindings.Add();
  LV6->SetIPVersion(Id_IPv6);
  LV6->IP = u"::1";
  // Replaces the default with 0, so the system chooses the port.
  LV6->Port = 0;
  for (int32_t i = 0; i < LBindings.GetCount(); ++i) {
    TIdSocketHandle* LBinding = LBindings.GetItem(i);
    LBinding->AllocateSocket();
    try {
      LBinding->Bind();
    } catch (const EIdCouldNotBindSocket&) {
      // Only the fixed port can be taken by another program. The same failure on the other binding
      // is a real one and is raised again.
      if (LBinding == LFixed) GTEST_SKIP() << "port 6582 is in use on this machine";
      throw;
    }
    LBinding->Listen(15);
  }
  EXPECT_EQ(LFixed->Port, 6582);
  EXPECT_NE(LV6->Port, 0);
  for (int32_t i = 0; i < LBindings.GetCount(); ++i) {
    TIdSocketHandle* LBinding = LBindings.GetItem(i);
    // Each binding is tried with a connection of its own, and the accepted side must report the
    // port and IP version of the binding it came through.
    PHandle LClient = ConnectTo(*LBinding);
    ASSERT_TRUE(LBinding->Readable(IdTimeoutInfinite));
    PHandle LAccepted = NewHandle();
    ASSERT_TRUE(LAccepted->Accept(*LBinding));
    EXPECT_EQ(LAccepted->Port, LBinding->Port);
    EXPECT_EQ(LAccepted->GetIPVersion(), LBinding->GetIPVersion());
    EXPECT_EQ(LBindings.BindingByHandle(LBinding->GetHandle()), LBinding);
  }
}

// An accepted connection takes from its listener what they share (the
// socket type, TCP_NODELAY, and the local address of one bound to one
// address): its fields tell the same as the system does.
TEST_F(StackTest, AnAcceptedConnectionKnowsBothEndsAndItsNagle) {
  struct TCase {
    const char16_t* ListenOn;
    const char16_t* ConnectTo;
    TIdIPVersion Version;
  };
  // Two kinds of listener: bound to one address, which an accepted connection can take over, and
  // bound to all addresses (empty text or all zeros), where the local address has to come from the
  // connection itself.
  const TCase LCases[] = {{u"127.0.0.1", u"127.0.0.1", Id_IPv4},
                          {u"", u"127.0.0.1", Id_IPv4},
                          {u"0.0.0.0", u"127.0.0.1", Id_IPv4},
                          {u"::1", u"::1", Id_IPv6},
                          {u"", u"::1", Id_IPv6}};
  for (const TCase& LCase : LCases) {
    for (const bool LNagle : {true, false}) {
      SCOPED_TRACE(testing::Message() << StringToUTF8(LCase.ListenOn) << (LNagle ? " nagle" : " no delay"));
      PHandle LListener = Listening(LCase.ListenOn, LCase.Version);
      // Set on the listener before the client connects, so the accepted socket can inherit it.
      LListener->SetUseNagle(LNagle);
      PHandle LClient = NewHandle(LCase.Version);
      LClient->AllocateSocket();
      LClient->SetPeer(LCase.ConnectTo, LListener->Port, LCase.Version);
      LClient->Connect();
      ASSERT_TRUE(LListener->Readable(IdTimeoutInfinite));
      PHandle LAccepted = NewHandle();
      ASSERT_TRUE(LAccepted->Accept(*LListener));
      EXPECT_EQ(LAccepted->GetIPVersion(), LCase.Version);
      EXPECT_EQ(LAccepted->GetSocketType(), Id_SOCK_STREAM);
      // The ends are compared crosswise first: the local address of the accepted side is the
      // address the client connected to.
      EXPECT_EQ(LAccepted->IP, LClient->PeerIP);
      EXPECT_EQ(LAccepted->Port, LListener->Port);
      EXPECT_EQ(LAccepted->PeerIP, LClient->IP);
      EXPECT_EQ(LAccepted->PeerPort, LClient->Port);
      String LIP;
      uint16_t LPort = 0;
      // Then the system is asked directly, which catches fields that were copied from the listener
      // but do not hold for this connection.
      GStack->GetSocketName(LAccepted->GetHandle(), LIP, LPort);
      EXPECT_EQ(LAccepted->IP, LIP);
      EXPECT_EQ(LAccepted->Port, LPort);
      GStack->GetPeerName(LAccepted->GetHandle(), LIP, LPort);
      EXPECT_EQ(LAccepted->PeerIP, LIP);
      EXPECT_EQ(LAccepted->PeerPort, LPort);
      EXPECT_EQ(LAccepted->GetUseNagle(), LNagle);
      int32_t LNoDelay = -1;
      LAccepted->GetSockOpt(Id_IPPROTO_TCP, Id_TCP_NODELAY, LNoDelay);
      // TCP_NODELAY is the opposite of Nagle, so the field and the option must differ.
      EXPECT_EQ(LNoDelay != 0, !LNagle);
      // Setting what it has changes nothing; the other way reaches the socket.
      LAccepted->SetUseNagle(!LNagle);
      LAccepted->GetSockOpt(Id_IPPROTO_TCP, Id_TCP_NODELAY, LNoDelay);
      EXPECT_EQ(LNoDelay != 0, LNagle);
    }
  }
}

TEST(SocketHandles, NewBindingsTakeTheDefaultPort) {
  // There is no fixture here, so the test takes its own share of the stack. The inner block
  // destroys the handles before DecUsage gives it back.
  TIdStack::IncUsage();
  {
    TIdSocketHandles LHandles(nullptr);
    LHandles.DefaultPort = 6582;
    TIdSocketHandle* LFirst = LHandles.Add();
    EXPECT_EQ(LFirst->Port, 6582);
    // A change of the default reaches later bindings only; the first keeps 6582.
    LHandles.DefaultPort = 80;
    EXPECT_EQ(LFirst->Port, 6582);
    TIdSocketHandle* LSecond = LHandles.Add();
    EXPECT_EQ(LSecond->Port, 80);
    LSecond->AllocateSocket();
    EXPECT_EQ(LHandles.BindingByHandle(LSecond->GetHandle()), LSecond);
    EXPECT_EQ(LHandles.BindingByHandle(Id_INVALID_SOCKET), LFirst);  // the last without a socket
    LSecond->CloseSocket();
    // A number that belongs to no binding gives null.
    EXPECT_EQ(LHandles.BindingByHandle(12345), nullptr);

    LFirst->IP = u"127.0.0.1";
    LFirst->PeerIP = u"10.0.0.1";
    LFirst->PeerPort = 99;
    // SetItem copies the fields of the first binding into the second, which stays the same object:
    // its port turns from 80 to 6582.
    LHandles.SetItem(1, LFirst);
    EXPECT_EQ(LSecond->IP, u"127.0.0.1");
    EXPECT_EQ(LSecond->Port, 6582);
    EXPECT_EQ(LSecond->PeerPort, 99);
    // Two bindings exist, so index 2 is the first one out of range.
    EXPECT_THROW(LHandles.GetItem(2), EListError);
  }
  TIdStack::DecUsage();
}

TEST_F(StackTest, TheIPVersionIsFixedWhileASocketIsOpen) {
  PHandle LHandle = NewHandle();
  LHandle->AllocateSocket();
  // Setting the version it already has is allowed while the socket is open; only a real change
  // raises.
  LHandle->SetIPVersion(Id_IPv4);
  try {
    LHandle->SetIPVersion(Id_IPv6);
    ADD_FAILURE() << "nothing raised";
  } catch (const EIdCannotSetIPVersionWhenConnected& E) {
    EXPECT_EQ(std::string(E.what()), "Cannot change IPVersion when connected");
  }
  // Closing the socket lifts the restriction.
  LHandle->CloseSocket();
  LHandle->SetIPVersion(Id_IPv6);
  EXPECT_EQ(LHandle->GetIPVersion(), Id_IPv6);
}

// =============================================================== addresses

TEST(IPAddress, ParsesComparesAndWrites) {
  // The caller owns the returned object, and a null result means the text was not accepted.
  std::unique_ptr<TIdIPAddress> LV6(TIdIPAddress::MakeAddressObject(u"::1"));
  ASSERT_TRUE(LV6);
  EXPECT_EQ(LV6->GetAddrType(), Id_IPv6);
  EXPECT_EQ(LV6->GetIPv6AsString(), u"0000:0000:0000:0000:0000:0000:0000:0001");
  // Asking for the text of the other IP version gives an empty string, not an exception.
  EXPECT_EQ(LV6->GetIPv4AsString(), u"");
  EXPECT_EQ(LV6->HToNBytes().size(), 16u);
  // The bytes are in network order, so the final 1 of the address is the last of the sixteen.
  EXPECT_EQ(LV6->HToNBytes()[15], 1);

  // The parser takes a short form, in which the last part fills the remaining bytes. Binding and
  // connecting are stricter and refuse such text.
  std::unique_ptr<TIdIPAddress> LV4(TIdIPAddress::MakeAddressObject(u"10.1"));
  ASSERT_TRUE(LV4);
  EXPECT_EQ(LV4->GetIPAddress(), u"10.0.0.1");
  EXPECT_EQ(LV4->HToNBytes(), (TIdBytes{10, 0, 0, 1}));
  EXPECT_EQ(LV4->GetIPv6AsString(), u"");

  std::unique_ptr<TIdIPAddress> LTwo(TIdIPAddress::MakeAddressObject(u"10.0.0.2"));
  struct Case {
    const char16_t* Other;
    int32_t Expected;
    bool Err;
  };
  // The result is 1, 0 or -1 for greater, equal or less. An address of the other version, or no
  // address at all, also gives 0, so the error flag has to be read to tell this from equality.
  for (const Case& LCase : {Case{u"10.0.0.1", 1, false}, Case{u"10.0.0.2", 0, false}, Case{u"10.0.0.3", -1, false},
                            Case{u"::1", 0, true}, Case{u"nonsense", 0, true}}) {
    bool LErr = false;
    EXPECT_EQ(LTwo->CompareAddress(LCase.Other, LErr), LCase.Expected) << U8(LCase.Other);
    EXPECT_EQ(LErr, LCase.Err) << U8(LCase.Other);
  }
  bool LErr = false;
  EXPECT_EQ(LV6->CompareAddress(u"::2", LErr), -1);
  EXPECT_EQ(LV6->CompareAddress(u"::0", LErr), 1);
  EXPECT_EQ(TIdIPAddress::MakeAddressObject(u"garbage"), nullptr);
  // When a version is asked for, a valid address of the other one is refused.
  EXPECT_EQ(TIdIPAddress::MakeAddressObject(u"::1", Id_IPv4), nullptr);
  EXPECT_EQ(TIdIPAddress::MakeAddressObject(u"1.2.3.4", Id_IPv6), nullptr);
}

// What only this machine can send from: the addresses a connection's ends
// are told by.
TEST(IPAddress, LoopbackAddressesOfBothVersions) {
  // For IPv4 the whole range beginning with 127 counts, not just its best-known member. For IPv6
  // it is the address one, or an IPv4 loopback behind the FFFF prefix: the groups 7f01 and 203
  // read as 127.1 and 2.3. The same IPv4 digits behind FFFE or behind zeros alone do not count.
  const std::pair<const char16_t*, bool> LCases[] = {
      {u"127.0.0.1", true},           {u"127.255.3.4", true},     {u"126.255.255.255", false},
      {u"128.0.0.1", false},          {u"0.0.0.0", false},        {u"192.0.2.2", false},
      {u"::1", true},                 {u"0:0:0:0:0:0:0:1", true}, {u"::", false},
      {u"::2", false},                {u"1::1", false},           {u"::FFFF:127.0.0.1", true},
      {u"::ffff:7f01:203", true},     {u"::FFFF:10.0.0.1", false}, {u"::FFFE:127.0.0.1", false},
      {u"::127.0.0.1", false},        {u"FE80::1", false},
  };
  for (const auto& [LText, LLoopback] : LCases) {
    std::unique_ptr<TIdIPAddress> LAddress(TIdIPAddress::MakeAddressObject(LText));
    // The false entries must be valid addresses too, so parsing is asserted before the answer is
    // compared.
    ASSERT_TRUE(LAddress) << U8(LText);
    EXPECT_EQ(LAddress->IsLoopback(), LLoopback) << U8(LText);
  }
}

}  // namespace
