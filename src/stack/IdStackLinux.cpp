#ifndef _WIN32

#include "stack/IdStackLinux.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/Classes.h"
#include "platform/Format.h"
#include "stack/IdResourceStringsCore.h"

namespace portico {

static_assert(SystemNumbersMatch(SOL_SOCKET, SO_REUSEADDR, SO_KEEPALIVE, SO_BROADCAST, SO_TYPE, SO_LINGER, IPPROTO_IP,
                                 IPPROTO_TCP, IPPROTO_IPV6, TCP_NODELAY, IP_TTL, IPV6_UNICAST_HOPS, SOCK_STREAM,
                                 SOCK_DGRAM, SHUT_RD, SHUT_WR, SHUT_RDWR));
static_assert(SystemAddressesMatch<sockaddr_in, sockaddr_in6, sockaddr_storage>() && IdAI_NUMERICHOST == AI_NUMERICHOST);

int32_t IdIPFamily(TIdIPVersion AIPVersion) { return AIPVersion == Id_IPv6 ? AF_INET6 : AF_INET; }

TIdStackClass GStackClass = []() -> std::unique_ptr<TIdStack> { return std::make_unique<TIdStackLinux>(); };
TIdServeFileProc GServeFileProc = &ServeFile;
TIdServeFileRangeProc GServeFileRangeProc = &ServeFileRange;

namespace {

struct TErrorMapping {
  int32_t Errno;
  int32_t WSAError;
};

// A descriptor that is not open counts as "not a socket", which is what
// Windows reports for a closed socket handle.
constexpr TErrorMapping GErrnoMap[] = {
    {EINTR, Id_WSAEINTR},
    {EBADF, Id_WSAENOTSOCK},
    {EACCES, Id_WSAEACCES},
    {EPERM, Id_WSAEACCES},
    {EFAULT, Id_WSAEFAULT},
    {EINVAL, Id_WSAEINVAL},
    {EMFILE, Id_WSAEMFILE},
    {ENFILE, Id_WSAEMFILE},
    {EWOULDBLOCK, Id_WSAEWOULDBLOCK},
    {EINPROGRESS, Id_WSAEINPROGRESS},
    {EALREADY, Id_WSAEALREADY},
    {ENOTSOCK, Id_WSAENOTSOCK},
    {EDESTADDRREQ, Id_WSAEDESTADDRREQ},
    {EMSGSIZE, Id_WSAEMSGSIZE},
    {EPROTOTYPE, Id_WSAEPROTOTYPE},
    {ENOPROTOOPT, Id_WSAENOPROTOOPT},
    {EPROTONOSUPPORT, Id_WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, Id_WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, Id_WSAEOPNOTSUPP},
    {EPFNOSUPPORT, Id_WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, Id_WSAEAFNOSUPPORT},
    {EADDRINUSE, Id_WSAEADDRINUSE},
    {EADDRNOTAVAIL, Id_WSAEADDRNOTAVAIL},
    {ENETDOWN, Id_WSAENETDOWN},
    {ENETUNREACH, Id_WSAENETUNREACH},
    {ENETRESET, Id_WSAENETRESET},
    {ECONNABORTED, Id_WSAECONNABORTED},
    {ECONNRESET, Id_WSAECONNRESET},
    {ENOBUFS, Id_WSAENOBUFS},
    {ENOMEM, Id_WSAENOBUFS},
    {EISCONN, Id_WSAEISCONN},
    {ENOTCONN, Id_WSAENOTCONN},
    {EPIPE, Id_WSAESHUTDOWN},
    {ESHUTDOWN, Id_WSAESHUTDOWN},
    {ETOOMANYREFS, Id_WSAETOOMANYREFS},
    {ETIMEDOUT, Id_WSAETIMEDOUT},
    {ECONNREFUSED, Id_WSAECONNREFUSED},
    {ELOOP, Id_WSAELOOP},
    {ENAMETOOLONG, Id_WSAENAMETOOLONG},
    {EHOSTDOWN, Id_WSAEHOSTDOWN},
    {EHOSTUNREACH, Id_WSAEHOSTUNREACH},
    {ENOTEMPTY, Id_WSAENOTEMPTY},
};

// The errno of a send on AFd that has just failed, read once: on a blocking
// socket "try again" means that the send time-out passed, which Windows
// reports as a time-out.
int SendError(int AFd) {
  const int LError = errno;
  if ((LError == EAGAIN || LError == EWOULDBLOCK) && (::fcntl(AFd, F_GETFL) & O_NONBLOCK) == 0) return ETIMEDOUT;
  return LError;
}

// Interrupted calls are repeated; a handful of signals in a row is already
// unusual, so the repeats are bounded.
constexpr int32_t GMaxInterrupts = 100;

template <class F>
auto Restarting(F AFunc) {
  auto LResult = AFunc();
  for (int32_t i = 0; i < GMaxInterrupts && LResult < 0 && errno == EINTR; ++i) LResult = AFunc();
  return LResult;
}

// An invalid handle becomes -1, which the system rejects as it should.
int Fd(TIdStackSocketHandle ASocket) { return static_cast<int>(ASocket); }

sockaddr* SockAddr(TIdSockAddr& AAddr) { return reinterpret_cast<sockaddr*>(&AAddr); }

}  // namespace

int32_t ErrnoToWSAError(int32_t AErrno) {
  for (const TErrorMapping& LEntry : GErrnoMap) {
    if (LEntry.Errno == AErrno) return LEntry.WSAError;
  }
  return AErrno;
}

int32_t WSAErrorToErrno(int32_t AErr) {
  for (const TErrorMapping& LEntry : GErrnoMap) {
    if (LEntry.WSAError == AErr) return LEntry.Errno;
  }
  return AErr;
}

int32_t GaiErrorToWSAError(int32_t AGaiError) {
  switch (AGaiError) {
    case EAI_NONAME: return Id_WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return Id_WSATRY_AGAIN;
    case EAI_FAIL: return Id_WSANO_RECOVERY;
    case EAI_NODATA: return Id_WSANO_DATA;
    case EAI_ADDRFAMILY: return Id_WSANO_DATA;
    case EAI_FAMILY: return Id_WSAEAFNOSUPPORT;
    case EAI_SOCKTYPE: return Id_WSAESOCKTNOSUPPORT;
    case EAI_SERVICE: return Id_WSATYPE_NOT_FOUND;
    case EAI_MEMORY: return Id_WSA_NOT_ENOUGH_MEMORY;
    case EAI_BADFLAGS: return Id_WSAEINVAL;
    case EAI_SYSTEM: return ErrnoToWSAError(errno);
    default: return AGaiError;
  }
}

// ----------------------------------------------------------------- raw calls

int32_t TIdStackLinux::WSCloseSocket(TIdStackSocketHandle ASocket) {
  // Linux frees the descriptor even when close reports EINTR: never repeat.
  return ::close(Fd(ASocket));
}

int32_t TIdStackLinux::WSRecv(TIdStackSocketHandle ASocket, void* ABuffer, int32_t ABufferLength, int32_t AFlags) {
  return static_cast<int32_t>(
      Restarting([&] { return ::recv(Fd(ASocket), ABuffer, static_cast<size_t>(ABufferLength), AFlags); }));
}

int32_t TIdStackLinux::ReceiveNoWait(TIdStackSocketHandle ASocket, void* ABuffer, int32_t ALength, int32_t& VCount) {
  const int32_t LResult = WSRecv(ASocket, ABuffer, ALength, MSG_DONTWAIT);
  if (LResult == Id_SOCKET_ERROR) return CheckForSocketError(LResult, {Id_WSAEWOULDBLOCK});
  VCount = LResult;
  return 0;
}

int32_t TIdStackLinux::WSSend(TIdStackSocketHandle ASocket, const void* ABuffer, int32_t ABufferLength,
                              int32_t AFlags) {
  // A peer that has gone is reported as an error, never as SIGPIPE.
  const int LSent = static_cast<int>(Restarting(
      [&] { return ::send(Fd(ASocket), ABuffer, static_cast<size_t>(ABufferLength), AFlags | MSG_NOSIGNAL); }));
  if (LSent >= 0) return LSent;
  errno = SendError(Fd(ASocket));
  return Id_SOCKET_ERROR;
}

int32_t TIdStackLinux::WSShutdown(TIdStackSocketHandle ASocket, int32_t AHow) {
  return ::shutdown(Fd(ASocket), AHow);
}

// close alone would leave them blocked; after a shutdown every wait, read
// and accept on the socket returns at once, also one that starts later.
void TIdStackLinux::WSInterrupt(TIdStackSocketHandle ASocket) { ::shutdown(Fd(ASocket), SHUT_RDWR); }

TIdStackSocketHandle TIdStackLinux::WSSocket(int32_t AFamily, int32_t AStruct, int32_t AProtocol, bool) {
  // Close-on-exec: a child process must not keep the server's sockets open.
  const int LFd = ::socket(AFamily, AStruct | SOCK_CLOEXEC, AProtocol);
  if (LFd < 0) return Id_INVALID_SOCKET;
  // IPv6 sockets take IPv6 only, as on Windows: a server listens on both
  // families through two bindings on the same port.
  if (AFamily == AF_INET6) {
    const int LOn = 1;
    ::setsockopt(LFd, IPPROTO_IPV6, IPV6_V6ONLY, &LOn, sizeof(LOn));
  }
  return static_cast<TIdStackSocketHandle>(LFd);
}

int32_t TIdStackLinux::WSBind(TIdStackSocketHandle ASocket, const TIdSockAddr& AAddr, int32_t ALength) {
  return ::bind(Fd(ASocket), reinterpret_cast<const sockaddr*>(&AAddr), static_cast<socklen_t>(ALength));
}

int32_t TIdStackLinux::WSConnect(TIdStackSocketHandle ASocket, const TIdSockAddr& AAddr, int32_t ALength) {
  return ::connect(Fd(ASocket), reinterpret_cast<const sockaddr*>(&AAddr), static_cast<socklen_t>(ALength));
}

int32_t TIdStackLinux::WSListen(TIdStackSocketHandle ASocket, int32_t ABackLog) {
  return ::listen(Fd(ASocket), ABackLog);
}

TIdStackSocketHandle TIdStackLinux::WSAccept(TIdStackSocketHandle ASocket, TIdSockAddr& VAddr, int32_t& VLength) {
  socklen_t LLength = static_cast<socklen_t>(VLength);
  const int LFd = Restarting([&] { return ::accept4(Fd(ASocket), SockAddr(VAddr), &LLength, SOCK_CLOEXEC); });
  VLength = static_cast<int32_t>(LLength);
  return LFd < 0 ? Id_INVALID_SOCKET : static_cast<TIdStackSocketHandle>(LFd);
}

int32_t TIdStackLinux::WSGetSockName(TIdStackSocketHandle ASocket, TIdSockAddr& VAddr, int32_t& VLength) {
  socklen_t LLength = static_cast<socklen_t>(VLength);
  const int LResult = ::getsockname(Fd(ASocket), SockAddr(VAddr), &LLength);
  VLength = static_cast<int32_t>(LLength);
  return LResult;
}

int32_t TIdStackLinux::WSGetPeerName(TIdStackSocketHandle ASocket, TIdSockAddr& VAddr, int32_t& VLength) {
  socklen_t LLength = static_cast<socklen_t>(VLength);
  const int LResult = ::getpeername(Fd(ASocket), SockAddr(VAddr), &LLength);
  VLength = static_cast<int32_t>(LLength);
  return LResult;
}

// poll rather than select: any descriptor number works, and nothing is
// written outside the items.
int32_t TIdStackLinux::WSPoll(TIdPollItem* AItems, int32_t ACount, int32_t ATimeout) {
  pollfd LFds[IdSocketListSize * 3];
  if (ACount < 0 || ACount > static_cast<int32_t>(std::size(LFds))) RaiseSocketError(Id_WSAEINVAL);
  for (int32_t i = 0; i < ACount; ++i) {
    short LEvents = 0;
    if (AItems[i].Events & IdPollRead) LEvents |= POLLIN;
    if (AItems[i].Events & IdPollWrite) LEvents |= POLLOUT;
    if (AItems[i].Events & IdPollExcept) LEvents |= POLLPRI;
    LFds[i] = pollfd{Fd(AItems[i].Handle), LEvents, 0};
  }
  using TClock = std::chrono::steady_clock;
  const auto LDeadline = TClock::now() + std::chrono::milliseconds(ATimeout < 0 ? 0 : ATimeout);
  int LResult = -1;
  for (int32_t LTry = 0; LTry < GMaxInterrupts; ++LTry) {
    int LWait = -1;
    if (ATimeout != IdTimeoutInfinite) {
      const auto LLeft = std::chrono::ceil<std::chrono::milliseconds>(LDeadline - TClock::now()).count();
      LWait = LLeft < 0 ? 0 : static_cast<int>(LLeft);
    }
    LResult = ::poll(LFds, static_cast<nfds_t>(ACount), LWait);
    if (LResult >= 0 || errno != EINTR) break;
  }
  if (LResult < 0) return Id_SOCKET_ERROR;
  for (int32_t i = 0; i < ACount; ++i) {
    const short LGot = LFds[i].revents;
    // A closed descriptor fails the wait, as select fails on one.
    if (LGot & POLLNVAL) RaiseSocketError(Id_WSAENOTSOCK);
    // As with select, end of data, a hang-up and an error all count as
    // readable (the read then tells which).
    uint16_t LReady = 0;
    if (LGot & (POLLIN | POLLHUP | POLLERR)) LReady |= IdPollRead;
    if (LGot & (POLLOUT | POLLHUP | POLLERR)) LReady |= IdPollWrite;
    if (LGot & POLLPRI) LReady |= IdPollExcept;
    AItems[i].Ready = LReady & AItems[i].Events;
  }
  return LResult;
}

void TIdStackLinux::GetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName, void* AOptVal,
                                    int32_t& AOptLen) {
  socklen_t LLength = static_cast<socklen_t>(AOptLen);
  CheckForSocketError(::getsockopt(Fd(ASocket), ALevel, AOptName, AOptVal, &LLength));
  AOptLen = static_cast<int32_t>(LLength);
}

void TIdStackLinux::SetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName,
                                    const void* AOptVal, int32_t AOptLen) {
  CheckForSocketError(::setsockopt(Fd(ASocket), ALevel, AOptName, AOptVal, static_cast<socklen_t>(AOptLen)));
}

void TIdStackLinux::SetBlocking(TIdStackSocketHandle ASocket, bool ABlocking) {
  const int LFlags = CheckForSocketError(::fcntl(Fd(ASocket), F_GETFL));
  CheckForSocketError(::fcntl(Fd(ASocket), F_SETFL, ABlocking ? (LFlags & ~O_NONBLOCK) : (LFlags | O_NONBLOCK)));
}

int32_t TIdStackLinux::IOControl(TIdStackSocketHandle s, uint32_t cmd, uint32_t& arg) {
  int LArg = static_cast<int>(arg);
  const int32_t LResult = ::ioctl(Fd(s), cmd, &LArg);
  arg = static_cast<uint32_t>(LArg);
  return LResult;
}

void TIdStackLinux::SetKeepAliveValues(TIdStackSocketHandle ASocket, bool AEnabled, int32_t ATimeMS,
                                       int32_t AInterval) {
  TIdStack::SetKeepAliveValues(ASocket, AEnabled, ATimeMS, AInterval);
  if (!AEnabled) return;
  // As on Windows, the timings are a wish: a value the system refuses is
  // left at its default.
  const int LIdle = ATimeMS >= 2000 ? ATimeMS / 1000 : 1;
  const int LInterval = AInterval >= 2000 ? AInterval / 1000 : 1;
  ::setsockopt(Fd(ASocket), IPPROTO_TCP, TCP_KEEPIDLE, &LIdle, sizeof(LIdle));
  ::setsockopt(Fd(ASocket), IPPROTO_TCP, TCP_KEEPINTVL, &LInterval, sizeof(LInterval));
}

void TIdStackLinux::SetSendTimeout(TIdStackSocketHandle ASocket, int32_t AMSec) {
  const timeval LTime{AMSec / 1000, (AMSec % 1000) * 1000};
  SetSocketOption(ASocket, SOL_SOCKET, SO_SNDTIMEO, &LTime, static_cast<int32_t>(sizeof(LTime)));
}

int32_t TIdStackLinux::WSGetLastError() { return ErrnoToWSAError(errno); }

void TIdStackLinux::WSSetLastError(int32_t AErr) { errno = WSAErrorToErrno(AErr); }

// ------------------------------------------------------------- names, services

int32_t TIdStackLinux::WSGetAddrInfo(const String& AHost, int32_t AFamily, int32_t AFlags, TIdSockAddr& VAddr,
                                     int32_t& VLength) {
  const addrinfo LHints = AddrInfoHints<addrinfo>(AFamily, AFlags);
  addrinfo* LList = nullptr;
  const int LResult = ::getaddrinfo(StringToUTF8(AHost).c_str(), nullptr, &LHints, &LList);
  if (LResult != 0) return GaiErrorToWSAError(LResult);
  const int32_t LErr = CopyFirstAddress(LList, VAddr, VLength);
  ::freeaddrinfo(LList);
  return LErr;
}

int32_t TIdStackLinux::WSGetNameInfo(const TIdSockAddr& AAddr, int32_t ALength, String& VHost) {
  char LHost[1025];
  const int LResult = ::getnameinfo(reinterpret_cast<const sockaddr*>(&AAddr), static_cast<socklen_t>(ALength), LHost,
                                    sizeof(LHost), nullptr, 0, NI_NAMEREQD);
  if (LResult != 0) return GaiErrorToWSAError(LResult);
  VHost = UTF8ToString(LHost);
  return 0;
}

String TIdStackLinux::ReadHostName() {
  char LName[256] = {};
  CheckForSocketError(::gethostname(LName, sizeof(LName) - 1));
  return UTF8ToString(LName);
}

uint16_t TIdStackLinux::WSGetServByName(const String& AServiceName) {
  servent LEntry;
  servent* LFound = nullptr;
  char LBuffer[1024];
  ::getservbyname_r(StringToUTF8(AServiceName).c_str(), nullptr, &LEntry, LBuffer, sizeof(LBuffer), &LFound);
  if (LFound) return NetworkToHost(static_cast<uint16_t>(LFound->s_port));
  return ServicePortFromText(AServiceName);
}

void TIdStackLinux::AddServByPortToList(uint16_t APortNumber, TStrings& AAddresses) {
  servent LEntry;
  servent* LFound = nullptr;
  char LBuffer[1024];
  const int LResult = ::getservbyport_r(HostToNetwork(APortNumber), nullptr, &LEntry, LBuffer, sizeof(LBuffer), &LFound);
  if (!LFound) RaiseSocketError(LResult != 0 ? ErrnoToWSAError(LResult) : Id_WSANO_DATA);
  AddServiceNames(LFound->s_name, LFound->s_aliases, AAddresses);
}

// ------------------------------------------------------- who holds the peer

namespace {

// The address bytes of AIP (network order) into VAddress; false when AIP is
// no address of the version.
bool AddressBytes(const String& AIP, TIdIPVersion AIPVersion, __be32 (&VAddress)[4]) {
  // The text is the socket's own address as the stack wrote it: the
  // system's reader takes it as it is.
  return ::inet_pton(IdIPFamily(AIPVersion), StringToUTF8(AIP).c_str(), VAddress) == 1;
}

// Questions to the kernel's socket tables (sock_diag), all on one socket,
// opened for the first and again after a question that went wrong.
class TIdPeerUserLookupLinux : public TIdPeerUserLookup {
public:
  TIdPeerUserLookupLinux() = default;
  ~TIdPeerUserLookupLinux() override { Close(); }
  TIdPeerUserLookupLinux(const TIdPeerUserLookupLinux&) = delete;
  TIdPeerUserLookupLinux& operator=(const TIdPeerUserLookupLinux&) = delete;

  bool PeerIsSameUser(const String& ALocalIP, uint16_t ALocalPort, const String& APeerIP, uint16_t APeerPort,
                      TIdIPVersion AIPVersion) override;

private:
  void Close() {
    if (FSocket >= 0) ::close(std::exchange(FSocket, -1));
  }

  int FSocket = -1;
  uint32_t FSequence = 0;
};

// Never a list of all sockets: the one TCP socket whose own end is the
// peer's address and port and whose far end is ours, all four matched
// exactly. Its row holds the user that made it. The kernel answers within
// the send, so the answer is there to take at once; one that is not, or is
// not this question's, means the socket is out of step, and it is replaced.
bool TIdPeerUserLookupLinux::PeerIsSameUser(const String& ALocalIP, uint16_t ALocalPort, const String& APeerIP,
                                            uint16_t APeerPort, TIdIPVersion AIPVersion) {
  struct {
    nlmsghdr Header;
    inet_diag_req_v2 Request;
  } LQuery{};
  LQuery.Header.nlmsg_len = sizeof(LQuery);
  LQuery.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  LQuery.Header.nlmsg_flags = NLM_F_REQUEST;
  LQuery.Header.nlmsg_seq = ++FSequence;
  inet_diag_req_v2& LRequest = LQuery.Request;
  LRequest.sdiag_family = static_cast<uint8_t>(IdIPFamily(AIPVersion));
  LRequest.sdiag_protocol = IPPROTO_TCP;
  LRequest.id.idiag_sport = htons(APeerPort);
  LRequest.id.idiag_dport = htons(ALocalPort);
  LRequest.id.idiag_cookie[0] = LRequest.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (!AddressBytes(APeerIP, AIPVersion, LRequest.id.idiag_src) ||
      !AddressBytes(ALocalIP, AIPVersion, LRequest.id.idiag_dst))
    return false;

  if (FSocket < 0) FSocket = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (FSocket < 0) return false;
  alignas(nlmsghdr) char LReply[8192];
  ssize_t LGot = -1;
  if (Restarting([&] { return ::send(FSocket, &LQuery, sizeof(LQuery), 0); }) == static_cast<ssize_t>(sizeof(LQuery)))
    LGot = Restarting([&] { return ::recv(FSocket, LReply, sizeof(LReply), MSG_DONTWAIT); });
  nlmsghdr LHeader{};
  if (LGot >= static_cast<ssize_t>(sizeof(LHeader))) std::memcpy(&LHeader, LReply, sizeof(LHeader));
  if (LHeader.nlmsg_seq != LQuery.Header.nlmsg_seq) {
    Close();
    return false;
  }
  // Anything but one whole row (an error such as "no such socket", a cut
  // reply) refuses.
  inet_diag_msg LRow;
  if (LHeader.nlmsg_type != SOCK_DIAG_BY_FAMILY || LHeader.nlmsg_len < NLMSG_LENGTH(sizeof(LRow)) ||
      LHeader.nlmsg_len > static_cast<size_t>(LGot))
    return false;
  std::memcpy(&LRow, LReply + NLMSG_HDRLEN, sizeof(LRow));
  // A socket listening on the peer's port is not the peer. A row whose
  // socket its program has closed (inode 0) names user 0 whoever made it,
  // which would pass for root's.
  return LRow.id.idiag_sport == LRequest.id.idiag_sport && LRow.id.idiag_dport == LRequest.id.idiag_dport &&
         LRow.idiag_state != TCP_LISTEN && LRow.idiag_inode != 0 && LRow.idiag_uid == ::geteuid();
}

}  // namespace

std::unique_ptr<TIdPeerUserLookup> TIdStackLinux::NewPeerUserLookup() {
  return std::make_unique<TIdPeerUserLookupLinux>();
}

// ------------------------------------------------------------------ file send

namespace {

// SIGPIPE cannot be switched off per call for sendfile as MSG_NOSIGNAL does
// for send: it is blocked on this thread for the send, and one raised by it
// is taken back before the mask is restored.
class TNoSigPipe {
public:
  TNoSigPipe() {
    sigemptyset(&FPipe);
    sigaddset(&FPipe, SIGPIPE);
    sigset_t LPending;
    sigpending(&LPending);
    FWasPending = sigismember(&LPending, SIGPIPE) == 1;
    FBlocked = ::pthread_sigmask(SIG_BLOCK, &FPipe, &FOld) == 0;
  }
  ~TNoSigPipe() {
    if (!FBlocked) return;
    if (FRaised && !FWasPending) {
      const timespec LNoWait{0, 0};
      ::sigtimedwait(&FPipe, nullptr, &LNoWait);
    }
    ::pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
  }
  TNoSigPipe(const TNoSigPipe&) = delete;
  TNoSigPipe& operator=(const TNoSigPipe&) = delete;

  void Raised() { FRaised = true; }

private:
  sigset_t FPipe;
  sigset_t FOld;
  bool FWasPending = false;
  bool FBlocked = false;
  bool FRaised = false;
};

// Sends from AFile at VOffset up to AEnd in pieces of at most APiece bytes;
// 0, or the errno of the send that failed, read at once: putting the signal
// mask back may change errno.
int SendFileRange(int ASocket, int AFile, off_t& VOffset, off_t AEnd, int64_t APiece) {
  TNoSigPipe LNoSigPipe;
  // Every round moves at least one byte or ends the loop.
  while (VOffset < AEnd) {
    const size_t LPiece = static_cast<size_t>(std::min<off_t>(AEnd - VOffset, static_cast<off_t>(APiece)));
    const ssize_t LSent = Restarting([&] { return ::sendfile(ASocket, AFile, &VOffset, LPiece); });
    if (LSent < 0) {
      const int LError = SendError(ASocket);
      if (LError == EPIPE) LNoSigPipe.Raised();
      return LError;
    }
    // The file ends before the range does (it shrank).
    if (LSent == 0) break;
  }
  return 0;
}

}  // namespace

int64_t ServeFileRange(TIdStackSocketHandle ASocket, intptr_t AFile, int64_t AOffset, int64_t ACount,
                       int64_t APiece) {
  const int LFile = static_cast<int>(AFile);
  ::posix_fadvise(LFile, AOffset, ACount, POSIX_FADV_SEQUENTIAL);
  // sendfile moves the offset given to it, never the descriptor's own
  // position, which the caller may share.
  off_t LOffset = static_cast<off_t>(AOffset);
  if (const int LError = SendFileRange(Fd(ASocket), LFile, LOffset, static_cast<off_t>(AOffset + ACount), APiece)) {
    errno = LError;
    return Id_SOCKET_ERROR;
  }
  return static_cast<int64_t>(LOffset) - AOffset;
}

}  // namespace portico

#endif
