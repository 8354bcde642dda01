/*
 * Checks the socket stack through its global instance GStack, from error texts and name lookup to
 * byte order, usage counting and socket sets. The StackTest cases run under a use reference held
 * by their fixture, so GStack exists throughout, and sockets they open must be closed again by the
 * end. The usage-counting cases need the opposite start, with GStack null, because they swap the
 * GStackClass factory and watch when it is called. Error cases set the stack's last error directly
 * before the call that reads it, so nothing may come between the two.
 */
#include "stack/IdStack.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/Format.h"
#include "stack/IdResourceStringsCore.h"
#include "StackFixture.h"

#ifdef _WIN32
#include "stack/IdWinsock2.h"
#endif

using namespace portico;

namespace {

// Narrow text lets results be compared with plain literals and printed readably when a check
// fails.
std::string U8(StringView A) { return StringToUTF8(A); }

// ================================================================ error table

TEST_F(StackTest, EveryErrorNumberHasItsText) {
  struct Case {
    int32_t Code;
    const char* Text;
  };
  // The last two rows are codes without a text of their own: their message stops after the line
  // break, as in "Socket Error # 12345\r\n".
  const Case LCases[] = {
      {10004, "Interrupted system call."},
      {10009, "Bad file number."},
      {10013, "Access denied."},
      {10014, "Buffer fault."},
      {10022, "Invalid argument."},
      {10024, "Too many open files."},
      {10035, "Operation would block."},
      {10036, "Operation now in progress."},
      {10037, "Operation already in progress."},
      {10038, "Socket operation on non-socket."},
      {10039, "Destination address required."},
      {10040, "Message too long."},
      {10041, "Protocol wrong type for socket."},
      {10042, "Bad protocol option."},
      {10043, "Protocol not supported."},
      {10044, "Socket type not supported."},
      {10045, "Operation not supported on socket."},
      {10046, "Protocol family not supported."},
      {10047, "Address family not supported by protocol family."},
      {10048, "Address already in use."},
      {10049, "Cannot assign requested address."},
      {10050, "Network is down."},
      {10051, "Network is unreachable."},
      {10052, "Net dropped connection or reset."},
      {10053, "Software caused connection abort."},
      {10054, "Connection reset by peer."},
      {10055, "No buffer space available."},
      {10056, "Socket is already connected."},
      {10057, "Socket is not connected."},
      {10058, "Cannot send or receive after socket is closed."},
      {10059, "Too many references, cannot splice."},
      {10060, "Connection timed out."},
      {10061, "Connection refused."},
      {10062, "Too many levels of symbolic links."},
      {10063, "File name too long."},
      {10064, "Host is down."},
      {10065, "No route to host."},
      {10066, "Directory not empty"},
      {11001, "Host not found."},
      {12345, ""},
      {0, ""},
  };
  for (const Case& LCase : LCases) {
    SCOPED_TRACE(LCase.Code);
    // For 10013 this gives "Socket Error # 10013\r\nAccess denied.", the form that both the
    // translated message and the raised exception must have.
    const std::string LExpected = "Socket Error # " + std::to_string(LCase.Code) + "\r\n" + LCase.Text;
    EXPECT_EQ(U8(GStack->WSTranslateSocketErrorMsg(LCase.Code)), LExpected);
    try {
      // Code 0 is in the table too, so raising must not depend on the code being a real error.
      GStack->RaiseSocketError(LCase.Code);
      ADD_FAILURE() << "nothing raised";
    } catch (const EIdSocketError& E) {
      EXPECT_EQ(E.LastError, LCase.Code);
      EXPECT_EQ(std::string(E.what()), LExpected);
      // Comparing two booleans checks both directions: 10038 must raise the special class, and
      // every other code in the table must not.
      EXPECT_EQ(E.ClassName() == u"EIdNotASocket", LCase.Code == 10038);
    }
  }
}

TEST_F(StackTest, CheckForSocketErrorRaisesOrReturnsTheIgnoredCode) {
  // A result other than Id_SOCKET_ERROR is handed back as it is, and neither the last error nor
  // the list of ignored codes changes it.
  EXPECT_EQ(GStack->CheckForSocketError(5), 5);
  EXPECT_EQ(GStack->CheckForSocketError(0, {10035}), 0);
  GStack->WSSetLastError(10035);
  // An ignored error is returned as its code, 10035, and not as Id_SOCKET_ERROR, so the caller can
  // tell which one it was.
  EXPECT_EQ(GStack->CheckForSocketError(Id_SOCKET_ERROR, {10035}), 10035);
  GStack->WSSetLastError(10054);
  try {
    // 10054 is not in the list, so ignoring one code must not hide another.
    GStack->CheckForSocketError(Id_SOCKET_ERROR, {10035});
    ADD_FAILURE() << "nothing raised";
  } catch (const EIdSocketError& E) {
    EXPECT_EQ(E.LastError, 10054);
  }
  GStack->WSSetLastError(10061);
  try {
    // Without a list no code is ignored.
    GStack->CheckForSocketError(Id_SOCKET_ERROR);
    ADD_FAILURE() << "nothing raised";
  } catch (const EIdSocketError& E) {
    EXPECT_EQ(E.LastError, 10061);
    EXPECT_EQ(std::string(E.what()), "Socket Error # 10061\r\nConnection refused.");
  }
}

// ============================================================ addresses, names

TEST_F(StackTest, IsIPAcceptsOnlyFourDecimalParts) {
  // A leading space and one trailing dot are tolerated. A part above 255, a negative or empty
  // part, and any number of parts other than four are refused; "1..2.3" has four parts, but one is
  // empty.
  const std::pair<const char16_t*, bool> LCases[] = {
      {u"192.168.1.1", true}, {u" 1.2.3.4", true},  {u"1.2.3.4.", true},   {u"0.0.0.0", true},
      {u"192.168.1", false},  {u"1.2.3.4.5", false}, {u"256.1.1.1", false}, {u"x.y.z.w", false},
      {u"", false},           {u"1.2.3.-1", false},  {u"1..2.3", false},
  };
  for (const auto& [LText, LExpected] : LCases) EXPECT_EQ(GStack->IsIP(LText), LExpected) << U8(LText);
}

TEST_F(StackTest, ResolveHostAnswersAddressesWithoutLookup) {
  // The name is matched without regard to case, and the requested version picks the loopback
  // address.
  EXPECT_EQ(GStack->ResolveHost(u"LocalHost", Id_IPv4), u"127.0.0.1");
  EXPECT_EQ(GStack->ResolveHost(u"localhost", Id_IPv6), u"::1");
  EXPECT_EQ(GStack->ResolveHost(u"10.1.2.3", Id_IPv4), u"10.1.2.3");
  // IPv6 answers are written out in full, without the "::" shorthand, so comparing them as text
  // needs the long form.
  EXPECT_EQ(GStack->ResolveHost(u"::1", Id_IPv6), u"0:0:0:0:0:0:0:1");
  // The cast makes a version outside the enumeration, which must be refused and not treated as one
  // of the two known ones.
  EXPECT_THROW(GStack->ResolveHost(u"x", static_cast<TIdIPVersion>(7)), EIdIPVersionUnsupported);
}

TEST_F(StackTest, AHostThatDoesNotResolveRaisesHostNotFound) {
  // The .invalid domain never resolves.
  try {
    GStack->ResolveHost(u"no-such-host.invalid", Id_IPv4);
    ADD_FAILURE() << "nothing raised";
  } catch (const EIdSocketError& E) {
    // The code depends on the system's resolver and network: 11001 is host not found, 11002 a
    // temporary failure, 11004 a name without a usable record.
    EXPECT_TRUE(E.LastError == 11001 || E.LastError == 11004 || E.LastError == 11002) << E.LastError;
  }
  EXPECT_THROW(GStack->HostByName(u"x", static_cast<TIdIPVersion>(7)), EIdIPVersionUnsupported);
  // Text that cannot be read as an address ends in a socket error, not in an empty name.
  EXPECT_THROW(GStack->HostByAddress(u"not an address", Id_IPv4), EIdSocketError);
}

TEST_F(StackTest, LoopbackResolvesBothWays) {
  EXPECT_EQ(GStack->HostByName(u"127.0.0.1", Id_IPv4), u"127.0.0.1");
  EXPECT_EQ(GStack->HostByName(u"::1", Id_IPv6), u"0:0:0:0:0:0:0:1");
  // The names differ from machine to machine, so only their presence can be checked.
  EXPECT_FALSE(GStack->HostByAddress(u"127.0.0.1", Id_IPv4).empty());
  EXPECT_FALSE(GStack->ReadHostName().empty());
  EXPECT_TRUE(GStack->SupportsIPv6());
}

TEST_F(StackTest, MulticastGroups) {
  EXPECT_TRUE(GStack->IsValidIPv4MulticastGroup(u"239.255.255.250"));
  EXPECT_TRUE(GStack->IsValidIPv4MulticastGroup(u"224.0.0.1"));
  EXPECT_FALSE(GStack->IsValidIPv4MulticastGroup(u"240.0.0.1"));
  EXPECT_FALSE(GStack->IsValidIPv4MulticastGroup(u"223.0.0.1"));
  EXPECT_TRUE(GStack->IsValidIPv6MulticastGroup(u"ff02::1"));
  EXPECT_FALSE(GStack->IsValidIPv6MulticastGroup(u"fe80::1"));
  EXPECT_FALSE(GStack->IsValidIPv6MulticastGroup(u"nonsense"));
}

// ================================================================== byte order

TEST_F(StackTest, ByteOrderIsBigEndianOnTheWire) {
  const uint16_t L16 = GStack->HostToNetwork(uint16_t(0x1234));
  // Looking at the bytes in memory, not at the number, keeps the check valid whatever the host's
  // own order is.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&L16)[0], 0x12);
  const uint64_t L64 = GStack->HostToNetwork(uint64_t(0x0102030405060708));
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&L64)[0], 0x01);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&L64)[7], 0x08);
  EXPECT_EQ(GStack->NetworkToHost(GStack->HostToNetwork(uint32_t(0xDEADBEEF))), 0xDEADBEEFu);
  // Each of the eight words is converted by itself and keeps its place: the last one, 0xFE80, is
  // still at index 7, with 0xFE as its first byte.
  const TIdIPv6Address LAddr{1, 2, 3, 4, 5, 6, 7, 0xFE80};
  const TIdIPv6Address LWire = GStack->HostToNetwork(LAddr);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&LWire[7])[0], 0xFE);
  EXPECT_EQ(GStack->NetworkToHost(LWire), LAddr);
}

TEST_F(StackTest, CheckSumIsTheInternetChecksum) {
  // RFC 1071's example words, as a little-endian host reads them.
  const TIdBytes LData{0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
  // The words 0x0100, 0x03F2, 0xF5F4 and 0xF7F6 add up to 0x1F2DC. Folding the carry back in gives
  // 0xF2DD, and its complement is 0x0D22.
  const uint16_t LSum = GStack->CalcCheckSum(LData);
  TIdBytes LWithSum = LData;
  // The low byte goes first, so that it is read back as the word 0x0D22; 0xF2DD plus 0x0D22 is
  // 0xFFFF, whose complement is 0.
  LWithSum.push_back(static_cast<uint8_t>(LSum));
  LWithSum.push_back(static_cast<uint8_t>(LSum >> 8));
  EXPECT_EQ(GStack->CalcCheckSum(LWithSum), 0);  // a packet with its sum adds up
  EXPECT_EQ(GStack->CalcCheckSum(TIdBytes{}), 0xFFFF);
  // An odd last byte counts as the low half of a word, giving 0xFFFE here.
  EXPECT_EQ(GStack->CalcCheckSum(TIdBytes{0x01}), static_cast<uint16_t>(~0x0001));
}

// ============================================================== usage counting

class CountingStackClass : public ::testing::Test {
protected:
  void SetUp() override {
    // A stack left over from elsewhere would keep IncUsage from calling the factory, and the
    // counts below would mean nothing.
    ASSERT_EQ(GStack, nullptr);
    FSaved = GStackClass;
    // The wrapper still builds the real stack through FSaved, and only counts the calls.
    GStackClass = [this] {
      ++FCreated;
      return FSaved();
    };
  }
  // The wrapper holds a pointer to this fixture, so it must not stay installed after the test.
  // This also undoes a factory the test set itself.
  void TearDown() override { GStackClass = FSaved; }
  TIdStackClass FSaved;
  int FCreated = 0;
};

TEST_F(CountingStackClass, TheFirstUserCreatesAndTheLastDestroys) {
  TIdStack::IncUsage();
  TIdStack* LFirst = GStack;
  TIdStack::IncUsage();
  EXPECT_EQ(FCreated, 1);
  TIdStack::DecUsage();
  // One reference is still held, so the same instance must remain.
  EXPECT_EQ(GStack, LFirst);
  TIdStack::DecUsage();
  EXPECT_EQ(GStack, nullptr);
  TIdStack::DecUsage();  // a surplus release does nothing
  EXPECT_EQ(GInstanceCount, 0);
  // Had the surplus release taken the count below zero, this call would not bring it to one. A new
  // stack shows that counting starts afresh.
  TIdStack::IncUsage();
  EXPECT_EQ(FCreated, 2);
  EXPECT_NE(GStack, nullptr);
  // Leaves GStack null again, as the next SetUp demands.
  TIdStack::DecUsage();
}

TEST_F(CountingStackClass, CreationFailuresLeaveTheCountAlone) {
  GStackClass = nullptr;
  try {
    TIdStack::IncUsage();
    ADD_FAILURE() << "nothing raised";
  } catch (const EIdException& E) {
    EXPECT_EQ(std::string(E.what()), "Stack Class is undefined.");
  }
  EXPECT_EQ(GInstanceCount, 0);
  // The factory's own exception must reach the caller with its type unchanged.
  GStackClass = []() -> std::unique_ptr<TIdStack> { throw EIdStackInitializationFailed(u"no sockets today"); };
  EXPECT_THROW(TIdStack::IncUsage(), EIdStackInitializationFailed);
  // A count left at one would claim a stack while GStack is null.
  EXPECT_EQ(GInstanceCount, 0);
  EXPECT_EQ(GStack, nullptr);
}

// ================================================================= socket sets

TEST_F(StackTest, SocketSetKeepsItsLimitAndOrder) {
  std::unique_ptr<TIdSocketList> LList(TIdSocketList::CreateSocketList());
  LList->Add(1);
  LList->Add(2);
  LList->Add(3);
  LList->Remove(1);
  EXPECT_EQ(LList->Count(), 2);
  EXPECT_EQ(LList->GetItem(0), 3u);  // the last one takes the removed one's place
  EXPECT_TRUE(LList->ContainsSocket(2));
  EXPECT_FALSE(LList->ContainsSocket(1));
  // Removing a socket that is not in the set changes nothing, as the clone's count of two shows.
  LList->Remove(99);
  std::unique_ptr<TIdSocketList> LClone(LList->Clone());
  EXPECT_EQ(LClone->Count(), 2);
  // With two sockets the valid indexes are 0 and 1, so 2 is the first one past the end.
  EXPECT_THROW(LList->GetItem(2), EIdStackSetSizeExceeded);
  EXPECT_THROW(LList->GetItem(-1), EIdStackSetSizeExceeded);
  LList->Clear();
  // Handles 0 to 63 fill the set. The next one is the 65th, and refusing it must leave the 64 in
  // place.
  for (TIdStackSocketHandle i = 0; i < 64; ++i) LList->Add(i);
  try {
    LList->Add(64);
    ADD_FAILURE() << "nothing raised";
  } catch (const EIdStackSetSizeExceeded& E) {
    EXPECT_EQ(std::string(E.what()), "Set Size Exceeded.");
  }
  EXPECT_EQ(LList->Count(), 64);
}

TEST_F(StackTest, SocketSetWaitsForReadableSockets) {
  TPair LPair = Connected();
  const std::unique_ptr<TIdSocketList> LList = TIdSocketList::CreateSocketList();
  LList->Add(LPair.Server->GetHandle());
  LList->Add(LPair.Client->GetHandle());
  // Nothing has been sent yet, and a timeout of zero looks once without waiting.
  EXPECT_FALSE(LList->SelectRead(0));
  LPair.Client->Send(TIdBytes{1, 2, 3});
  std::unique_ptr<TIdSocketList> LReady;
  // The infinite wait ends because the client's three bytes arrive at the server end. The client
  // has nothing to read, so it must be missing from the result.
  ASSERT_TRUE(LList->SelectReadList(LReady, IdTimeoutInfinite));
  ASSERT_EQ(LReady->Count(), 1);
  EXPECT_EQ(LReady->GetItem(0), LPair.Server->GetHandle());
  // An empty set has nothing to wait for.
  LList->Clear();
  // If the empty set were waited on, this infinite timeout would never end.
  EXPECT_FALSE(LList->SelectRead(IdTimeoutInfinite));
}

#ifdef _WIN32
// The library's functions are looked up by name when first called.
TEST_F(StackTest, AFunctionTheSocketLibraryLacksRaisesTheStubError) {
  try {
    BindWinsockFunction("NoSuchSocketFunction");
    ADD_FAILURE() << "nothing raised";
  } catch (const EIdWinsockStubError& E) {
    EXPECT_EQ(E.Win32Error, 10022u);
    EXPECT_EQ(U8(E.Title), "Error on call to Winsock2 library function NoSuchSocketFunction");
    // The system's own wording is not spelled out; only the way the message is put together is
    // checked.
    EXPECT_EQ(U8(E.Message), U8(E.Title) + ": " + U8(E.Win32ErrorMessage));
  }
}
#endif

}  // namespace
