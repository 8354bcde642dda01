// What the Linux backend adds beneath the common contracts: its error
// mapping, descriptors above the select limit, close-on-exec, SIGPIPE, and
// file sends beyond 2 GiB.
#ifndef _WIN32

#include "stack/IdStackLinux.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netdb.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../common/TempFile.h"
#include "platform/Streams.h"
#include "StackFixture.h"

using namespace portico;

namespace {

TEST(LinuxStackErrors, ErrnoAndResolverCodesBecomeWindowsSocketsNumbers) {
  const std::pair<int, int> LErrno[] = {
      {EINTR, 10004},        {EBADF, 10038},        {EACCES, 10013},         {EFAULT, 10014},
      {EINVAL, 10022},       {EMFILE, 10024},       {EAGAIN, 10035},         {EINPROGRESS, 10036},
      {EALREADY, 10037},     {ENOTSOCK, 10038},     {EDESTADDRREQ, 10039},   {EMSGSIZE, 10040},
      {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
      {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046}, {EAFNOSUPPORT, 10047},   {EADDRINUSE, 10048},
      {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},    {ENETUNREACH, 10051},    {ENETRESET, 10052},
      {ECONNABORTED, 10053}, {ECONNRESET, 10054},   {ENOBUFS, 10055},        {EISCONN, 10056},
      {ENOTCONN, 10057},     {EPIPE, 10058},        {ESHUTDOWN, 10058},      {ETOOMANYREFS, 10059},
      {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061}, {ELOOP, 10062},          {ENAMETOOLONG, 10063},
      {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065}, {ENOTEMPTY, 10066},
  };
  for (const auto& [LFrom, LTo] : LErrno) EXPECT_EQ(ErrnoToWSAError(LFrom), LTo) << LFrom;
  const std::pair<int, int> LGai[] = {
      {EAI_NONAME, 11001},   {EAI_AGAIN, 11002},    {EAI_FAIL, 11003},  {EAI_NODATA, 11004},
      {EAI_FAMILY, 10047},   {EAI_SOCKTYPE, 10044}, {EAI_SERVICE, 10109}, {EAI_MEMORY, 8},
      {EAI_BADFLAGS, 10022},
  };
  for (const auto& [LFrom, LTo] : LGai) EXPECT_EQ(GaiErrorToWSAError(LFrom), LTo) << LFrom;
  // errno carries the last socket error: every number set comes back, also
  // those without an errno of their own.
  std::vector<int> LNumbers = {0, 11001, 10109, 8, 12345};
  for (const auto& [LFrom, LTo] : LErrno) LNumbers.push_back(LTo);
  for (const int LNumber : LNumbers) EXPECT_EQ(ErrnoToWSAError(WSAErrorToErrno(LNumber)), LNumber) << LNumber;
}

// A descriptor number past FD_SETSIZE, where select would write outside its
// set.
TEST_F(StackTest, DescriptorsAboveTheSelectLimitCanBeWaitedOn) {
  rlimit LLimit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &LLimit), 0);
  constexpr int kHigh = 1500;
  if (LLimit.rlim_cur <= kHigh) {
    rlimit LRaised = LLimit;
    LRaised.rlim_cur = std::min<rlim_t>(LLimit.rlim_max, kHigh + 100);
    if (LRaised.rlim_cur <= kHigh || ::setrlimit(RLIMIT_NOFILE, &LRaised) != 0) {
      GTEST_SKIP() << "this process may not open descriptor " << kHigh;
    }
  }
  {
    TPair LPair = Connected();
    const int LHigh = ::fcntl(static_cast<int>(LPair.Server->GetHandle()), F_DUPFD_CLOEXEC, kHigh);
    ASSERT_GE(LHigh, kHigh);
    // The binding now holds the high number; the low one is closed.
    const TIdStackSocketHandle LLow = LPair.Server->GetHandle();
    LPair.Server->SetHandle(static_cast<TIdStackSocketHandle>(LHigh));
    ::close(static_cast<int>(LLow));
    EXPECT_FALSE(LPair.Server->Readable(10));
    LPair.Client->Send(u"x");
    EXPECT_TRUE(LPair.Server->Readable(IdTimeoutInfinite));
  }
  ::setrlimit(RLIMIT_NOFILE, &LLimit);
}

TEST_F(StackTest, SocketsAreClosedOnExec) {
  TPair LPair = Connected();
  for (TIdSocketHandle* LHandle : {LPair.Listener.get(), LPair.Client.get(), LPair.Server.get()}) {
    EXPECT_NE(::fcntl(static_cast<int>(LHandle->GetHandle()), F_GETFD) & FD_CLOEXEC, 0);
  }
}

TEST_F(StackTest, AWholeFileToAPeerThatHasGoneFailsWithoutSigPipe) {
  std::string LContent(4 * 1024 * 1024, 'z');
  TTempFile LFile(u"gone.bin", LContent);
  TPair LPair = Connected();
  LPair.Client->CloseSocket();
  // The first send may still be taken by the system; a later one meets the
  // reset and must neither kill the process nor claim success.
  int64_t LResult = GServeFileProc(LPair.Server->GetHandle(), LFile.GetName());
  for (int i = 0; i < 10 && LResult != 0; ++i) LResult = GServeFileProc(LPair.Server->GetHandle(), LFile.GetName());
  EXPECT_EQ(LResult, 0);
}

// This process's own loopback connections are its user's, asked by both
// ends' addresses exactly (IPv4 also as IPv4-mapped IPv6). Anything else is
// no: no such connection, the listening socket on the peer's address, a
// client whose socket is closed (its row stays a while, naming user 0).
TEST_F(StackTest, ThePeersUserIsToldOnlyForALiveConnectionMatchedExactly) {
  const std::unique_ptr<TIdPeerUserLookup> LLookup = GStack->NewPeerUserLookup();
  ASSERT_TRUE(LLookup);
  for (const auto& [LIP, LVersion] : {std::pair{u"127.0.0.1", Id_IPv4}, std::pair{u"::1", Id_IPv6}}) {
    SCOPED_TRACE(StringToUTF8(LIP));
    TPair LPair = Connected(LIP, LVersion);
    const TIdSocketHandle& LServer = *LPair.Server;
    const auto LAsk = [&](const String& ALocalIP, uint16_t ALocalPort, const String& APeerIP, uint16_t APeerPort,
                          TIdIPVersion AVersion) {
      return LLookup->PeerIsSameUser(ALocalIP, ALocalPort, APeerIP, APeerPort, AVersion);
    };
    EXPECT_TRUE(LAsk(LServer.IP, LServer.Port, LServer.PeerIP, LServer.PeerPort, LVersion));
    if (LVersion == Id_IPv4) {
      EXPECT_TRUE(LAsk(u"::FFFF:" + LServer.IP, LServer.Port, u"::FFFF:" + LServer.PeerIP, LServer.PeerPort, Id_IPv6));
    }
    EXPECT_FALSE(LAsk(LServer.IP, LServer.Port, LServer.PeerIP, static_cast<uint16_t>(LServer.PeerPort + 1), LVersion));
    EXPECT_FALSE(LAsk(LServer.IP, static_cast<uint16_t>(LServer.Port + 1), LServer.PeerIP, LServer.PeerPort, LVersion));
    EXPECT_FALSE(LAsk(LServer.IP, 1, LPair.Listener->IP, LPair.Listener->Port, LVersion));
    EXPECT_FALSE(LAsk(u"not an address", LServer.Port, LServer.PeerIP, LServer.PeerPort, LVersion));
    LPair.Client->CloseSocket();
    EXPECT_FALSE(LAsk(LServer.IP, LServer.Port, LServer.PeerIP, LServer.PeerPort, LVersion));
  }
}

// The lookup runs where connections are accepted, which is where a process
// short of descriptors is short first: once it has asked, it asks without
// a descriptor of its own.
TEST_F(StackTest, ALookupThatHasAskedOnceAsksOnWithNoDescriptorLeft) {
  TPair LPair = Connected();
  const TIdSocketHandle& LServer = *LPair.Server;
  const std::unique_ptr<TIdPeerUserLookup> LLookup = GStack->NewPeerUserLookup();
  const auto LAsk = [&] {
    return LLookup->PeerIsSameUser(LServer.IP, LServer.Port, LServer.PeerIP, LServer.PeerPort, Id_IPv4);
  };
  ASSERT_TRUE(LAsk());
  TNoDescriptorLeft LNone;
  ASSERT_TRUE(LNone.Full());
  EXPECT_TRUE(LAsk());
}

// A failed accept reports by its result; its error reaches the caller
// through what the binding does on the way out, and the connection stays
// queued.
TEST_F(StackTest, AFailedAcceptLeavesItsErrorForTheCaller) {
  PHandle LListener = Listening();
  PHandle LClient = ConnectTo(*LListener);
  PHandle LServer = NewHandle();
  TNoDescriptorLeft LNone;
  ASSERT_TRUE(LNone.Full());
  const bool LAccepted = LServer->Accept(*LListener);
  const int32_t LError = GStack->WSGetLastError();
  LNone.Release();
  EXPECT_FALSE(LAccepted);
  EXPECT_EQ(LError, Id_WSAEMFILE);
  EXPECT_TRUE(LServer->Accept(*LListener));
}

// Offsets past 2 GiB and sends spread over many calls: a sparse file keeps
// the disk out of it, and only the end of it crosses the connection.
TEST_F(StackTest, AFileSendHandlesOffsetsBeyondTwoGigabytes) {
  constexpr int64_t kSize = (int64_t(3) << 30) + 5;
  constexpr int64_t kFrom = kSize - 64 * 1024 - 5;
  TTempFile LFile(u"huge.bin", "");
  {
    const int LFd = ::open(StringToUTF8(LFile.GetName()).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(LFd, 0);
    const bool LSparse = ::ftruncate(LFd, kSize - 5) == 0 && ::pwrite(LFd, "tail!", 5, kSize - 5) == 5;
    ::close(LFd);
    if (!LSparse) GTEST_SKIP() << "no room for a sparse file here";
  }
  TPair LPair = Connected();
  auto LReader = std::async(std::launch::async, [&] {
    std::string LReceived;
    std::vector<uint8_t> LBuffer(1 << 16);
    for (int32_t LRead; (LRead = LPair.Client->Receive(LBuffer.data(), static_cast<int32_t>(LBuffer.size()))) > 0;) {
      LReceived.append(LBuffer.begin(), LBuffer.begin() + LRead);
    }
    return LReceived;
  });
  TFileStream LStream(LFile.GetName(), fmOpenRead);
  // Asked for more than there is: the rest of the file, in pieces of 4000.
  EXPECT_EQ(ServeFileRange(LPair.Server->GetHandle(), LStream.GetHandle(), kFrom, kSize, 4000), kSize - kFrom);
  EXPECT_EQ(ServeFileRange(LPair.Server->GetHandle(), LStream.GetHandle(), kSize + 1, 10, 4000), 0);
  LPair.Server->CloseSocket();
  ASSERT_TRUE(Finished(LReader));
  const std::string LReceived = LReader.get();
  ASSERT_EQ(static_cast<int64_t>(LReceived.size()), kSize - kFrom);
  EXPECT_EQ(LReceived.substr(LReceived.size() - 5), "tail!");
  EXPECT_EQ(LReceived.find_first_not_of('\0'), LReceived.size() - 5);
}

}  // namespace

#endif
