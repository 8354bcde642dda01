/*
 * Implements the socket stack on Winsock, whose functions are reached through slots that look up
 * their address by name on the first call. A stack has to be constructed before any slot is used:
 * the constructor loads the library, and a slot called earlier raises. The thin WS calls convert
 * handles and addresses, make one library call and return its raw result, leaving the error to
 * WSGetLastError, while the option, blocking-mode and host-name methods raise. The file-send
 * functions at the end share the same slots, send a range with TransmitFile in timed pieces and
 * report failure through the same last-error value.
 */
#ifdef _WIN32

#include "stack/IdStackWindows.h"

// The engine's headers come first: the system's define macros over some of
// their names.
#include "platform/Classes.h"
#include "platform/Format.h"
#include "stack/IdResourceStringsCore.h"
#include "stack/IdWinsock2.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace portico {

// The engine's own constants go to Winsock untranslated, so each must equal the system's value; a
// mismatch stops the build here instead of setting the wrong option at run time.
static_assert(SystemNumbersMatch(SOL_SOCKET, SO_REUSEADDR, SO_KEEPALIVE, SO_BROADCAST, SO_TYPE, SO_LINGER, IPPROTO_IP,
                                 IPPROTO_TCP, IPPROTO_IPV6, TCP_NODELAY, IP_TTL, IPV6_UNICAST_HOPS, SOCK_STREAM,
                                 SOCK_DGRAM, SD_RECEIVE, SD_SEND, SD_BOTH));
// SockAddr below reinterprets TIdSockAddr as the system's address types, which works only while
// the layouts agree.
static_assert(SystemAddressesMatch<sockaddr_in, sockaddr_in6, sockaddr_storage>() && IdAI_NUMERICHOST == AI_NUMERICHOST);
// WSPoll copies its items into fixed fd_set arrays; this keeps a full list of IdSocketListSize
// sockets within one array.
static_assert(IdSocketListSize <= FD_SETSIZE);

// Any version other than Id_IPv6 gives the IPv4 family.
int32_t IdIPFamily(TIdIPVersion AIPVersion) { return AIPVersion == Id_IPv6 ? AF_INET6 : AF_INET; }

// Each call makes a new stack object; the library behind it is loaded by the first one and shared
// by the rest.
TIdStackClass GStackClass = []() -> std::unique_ptr<TIdStack> { return std::make_unique<TIdStackWindows>(); };
TIdServeFileProc GServeFileProc = &ServeFile;
TIdServeFileRangeProc GServeFileRangeProc = &ServeFileRange;

namespace {

// The library functions the engine calls, and nothing more. decltype only
// names the declarations; nothing is imported.
TIdWinsockSlot<decltype(&::accept)> Waccept("accept");
// The quoted names are looked up in the library exactly as written, so a misspelt one compiles and
// fails only when its slot is first called.
TIdWinsockSlot<decltype(&::bind)> Wbind("bind");
TIdWinsockSlot<decltype(&::closesocket)> Wclosesocket("closesocket");
TIdWinsockSlot<decltype(&::connect)> Wconnect("connect");
TIdWinsockSlot<decltype(&::ioctlsocket)> Wioctlsocket("ioctlsocket");
TIdWinsockSlot<decltype(&::getpeername)> Wgetpeername("getpeername");
TIdWinsockSlot<decltype(&::getsockname)> Wgetsockname("getsockname");
TIdWinsockSlot<decltype(&::getsockopt)> Wgetsockopt("getsockopt");
TIdWinsockSlot<decltype(&::setsockopt)> Wsetsockopt("setsockopt");
TIdWinsockSlot<decltype(&::listen)> Wlisten("listen");
TIdWinsockSlot<decltype(&::recv)> Wrecv("recv");
TIdWinsockSlot<decltype(&::send)> Wsend("send");
TIdWinsockSlot<decltype(&::select)> Wselect("select");
TIdWinsockSlot<decltype(&::shutdown)> Wshutdown("shutdown");
TIdWinsockSlot<decltype(&::socket)> Wsocket("socket");
TIdWinsockSlot<decltype(&::WSASocketW)> WWSASocket("WSASocketW");
TIdWinsockSlot<decltype(&::gethostname)> Wgethostname("gethostname");
TIdWinsockSlot<decltype(&::getservbyname)> Wgetservbyname("getservbyname");
TIdWinsockSlot<decltype(&::getservbyport)> Wgetservbyport("getservbyport");
TIdWinsockSlot<decltype(&::WSAGetLastError)> WWSAGetLastError("WSAGetLastError");
TIdWinsockSlot<decltype(&::WSASetLastError)> WWSASetLastError("WSASetLastError");
TIdWinsockSlot<decltype(&::WSAIoctl)> WWSAIoctl("WSAIoctl");
TIdWinsockSlot<decltype(&::WSAGetOverlappedResult)> WWSAGetOverlappedResult("WSAGetOverlappedResult");
TIdWinsockSlot<decltype(&::WSAEnumProtocolsW)> WWSAEnumProtocols("WSAEnumProtocolsW");
// The constructor checks that this name and the next two exist, so their absence shows when the
// stack is created and not at the first lookup.
TIdWinsockSlot<decltype(&::GetAddrInfoW)> WGetAddrInfoW("GetAddrInfoW");
TIdWinsockSlot<decltype(&::GetNameInfoW)> WGetNameInfoW("GetNameInfoW");
TIdWinsockSlot<decltype(&::FreeAddrInfoW)> WFreeAddrInfoW("FreeAddrInfoW");

// Set only after the library has started and the three name functions were found. A failed attempt
// leaves it false, so the next constructor tries again.
bool GStarted = false;

// The two invalid markers are translated by name, since a cast between handle types of different
// width need not turn one into the other.
SOCKET Sock(TIdStackSocketHandle ASocket) {
  return ASocket == Id_INVALID_SOCKET ? INVALID_SOCKET : static_cast<SOCKET>(ASocket);
}

// Socket handles are kernel handles, whose values fit in 32 bits.
TIdStackSocketHandle Handle(SOCKET ASocket) {
  return ASocket == INVALID_SOCKET ? Id_INVALID_SOCKET : static_cast<TIdStackSocketHandle>(ASocket);
}

sockaddr* SockAddr(TIdSockAddr& AAddr) { return reinterpret_cast<sockaddr*>(&AAddr); }
const sockaddr* SockAddr(const TIdSockAddr& AAddr) { return reinterpret_cast<const sockaddr*>(&AAddr); }

}  // namespace

// GetAddrInfoW and GetNameInfoW on Windows normally return socket error numbers already, so 11001
// takes the default branch and comes back unchanged; only the small numbers are translated. Case
// 11 reads the thread's last OS error, so call this straight after the failed function, before
// another call can overwrite that value.
int32_t GaiErrorToWSAError(int32_t AGaiError) {
  switch (AGaiError) {
    case 1: return 0;
    case 2: return Id_WSATRY_AGAIN;
    case 3: return Id_WSAEINVAL;
    case 4: return Id_WSANO_RECOVERY;
    case 5: return Id_WSAEAFNOSUPPORT;
    case 6: return Id_WSA_NOT_ENOUGH_MEMORY;
    case 7: return Id_WSANO_DATA;
    case 8: return Id_WSAHOST_NOT_FOUND;
    case 9: return Id_WSATYPE_NOT_FOUND;
    case 10: return Id_WSAESOCKTNOSUPPORT;
    case 11: return static_cast<int32_t>(GetLastOSError());
    default: return AGaiError;
  }
}

TIdStackWindows::TIdStackWindows() {
  if (GStarted) return;
  try {
    InitializeWinSock();
    // The address-information functions must be there: without them no host
    // name could be resolved.
    for (const char* LName : {"GetAddrInfoW", "GetNameInfoW", "FreeAddrInfoW"}) BindWinsockFunction(LName);
  } catch (const Exception& E) {
    // The message of the load or bind failure is kept, so the caller sees one exception type with
    // the original reason.
    IdRaiseOuterException(EIdStackInitializationFailed(E.Message));
  }
  GStarted = true;
}

// ----------------------------------------------------------------- raw calls

int32_t TIdStackWindows::WSCloseSocket(TIdStackSocketHandle ASocket) { return Wclosesocket(Sock(ASocket)); }

int32_t TIdStackWindows::WSRecv(TIdStackSocketHandle ASocket, void* ABuffer, int32_t ABufferLength, int32_t AFlags) {
  return Wrecv(Sock(ASocket), static_cast<char*>(ABuffer), ABufferLength, AFlags);
}

int32_t TIdStackWindows::WSSend(TIdStackSocketHandle ASocket, const void* ABuffer, int32_t ABufferLength,
                                int32_t AFlags) {
  return Wsend(Sock(ASocket), static_cast<const char*>(ABuffer), ABufferLength, AFlags);
}

int32_t TIdStackWindows::WSShutdown(TIdStackSocketHandle ASocket, int32_t AHow) {
  return Wshutdown(Sock(ASocket), AHow);
}

// Cancelling the socket's pending I/O ends blocking calls without closing the
// handle (which the system could give to the next new socket at once); the
// shutdown makes later reads and writes return at once. A call that was just
// about to start when the cancel came is caught by the caller's next
// interrupt.
void TIdStackWindows::WSInterrupt(TIdStackSocketHandle ASocket) {
  // The shutdown comes first: in the other order, a read started between the two calls would miss
  // the cancel and could stay pending. Its result is ignored because a listening socket is not
  // connected and refuses it; there the cancel alone ends the blocked accept.
  Wshutdown(Sock(ASocket), SD_BOTH);
  ::CancelIoEx(reinterpret_cast<HANDLE>(Sock(ASocket)), nullptr);
}

TIdStackSocketHandle TIdStackWindows::WSSocket(int32_t AFamily, int32_t AStruct, int32_t AProtocol, bool AOverlapped) {
  // Both branches pass through Handle, so a failed creation always reads as Id_INVALID_SOCKET.
  if (AOverlapped) return Handle(WWSASocket(AFamily, AStruct, AProtocol, nullptr, 0, WSA_FLAG_OVERLAPPED));
  return Handle(Wsocket(AFamily, AStruct, AProtocol));
}

int32_t TIdStackWindows::WSBind(TIdStackSocketHandle ASocket, const TIdSockAddr& AAddr, int32_t ALength) {
  return Wbind(Sock(ASocket), SockAddr(AAddr), ALength);
}

int32_t TIdStackWindows::WSConnect(TIdStackSocketHandle ASocket, const TIdSockAddr& AAddr, int32_t ALength) {
  return Wconnect(Sock(ASocket), SockAddr(AAddr), ALength);
}

int32_t TIdStackWindows::WSListen(TIdStackSocketHandle ASocket, int32_t ABackLog) {
  return Wlisten(Sock(ASocket), ABackLog);
}

TIdStackSocketHandle TIdStackWindows::WSAccept(TIdStackSocketHandle ASocket, TIdSockAddr& VAddr, int32_t& VLength) {
  // VLength carries the room in VAddr on the way in and the length of the peer's address on the
  // way out. The local is needed because the library takes a pointer to int.
  int LLength = VLength;
  const SOCKET LResult = Waccept(Sock(ASocket), SockAddr(VAddr), &LLength);
  VLength = LLength;
  return Handle(LResult);
}

int32_t TIdStackWindows::WSGetSockName(TIdStackSocketHandle ASocket, TIdSockAddr& VAddr, int32_t& VLength) {
  int LLength = VLength;
  const int LResult = Wgetsockname(Sock(ASocket), SockAddr(VAddr), &LLength);
  VLength = LLength;
  return LResult;
}

int32_t TIdStackWindows::WSGetPeerName(TIdStackSocketHandle ASocket, TIdSockAddr& VAddr, int32_t& VLength) {
  int LLength = VLength;
  const int LResult = Wgetpeername(Sock(ASocket), SockAddr(VAddr), &LLength);
  VLength = LLength;
  return LResult;
}

namespace {

// FD_ISSET would import a library function: the set is searched here.
bool InSet(const fd_set& ASet, SOCKET ASocket) {
  return std::find(ASet.fd_array, ASet.fd_array + ASet.fd_count, ASocket) != ASet.fd_array + ASet.fd_count;
}

}  // namespace

// Builds one set for each kind of event, lets select reduce them to the ready sockets, then writes
// the outcome into each item's Ready bits. Sockets are matched by handle, so two items with the
// same handle both get their answer.
int32_t TIdStackWindows::WSPoll(TIdPollItem* AItems, int32_t ACount, int32_t ATimeout) {
  fd_set LSets[3];
  // The index s ties each flag to its set, both when the sets are filled and when they are read
  // back.
  const uint16_t LEvents[3] = {IdPollRead, IdPollWrite, IdPollExcept};
  for (int32_t s = 0; s < 3; ++s) {
    LSets[s].fd_count = 0;
    for (int32_t i = 0; i < ACount; ++i) {
      if ((AItems[i].Events & LEvents[s]) == 0) continue;
      // The array is filled directly, without FD_SET and its bounds check, so a full set must
      // raise before the next store. The limit holds for each set separately.
      if (LSets[s].fd_count >= FD_SETSIZE) RaiseSocketError(Id_WSAEINVAL);
      LSets[s].fd_array[LSets[s].fd_count++] = Sock(AItems[i].Handle);
    }
  }
  // Milliseconds split into seconds and microseconds: 2500 becomes 2 s and 500000 us. The infinite
  // time-out never uses this value, as select then gets a null pointer and waits without limit.
  timeval LTime{ATimeout / 1000, (ATimeout % 1000) * 1000};
  // Winsock ignores the first argument. Empty sets are passed as null, and with all three null
  // select fails with an error and does not wait.
  const int LResult = Wselect(0, LSets[0].fd_count ? &LSets[0] : nullptr, LSets[1].fd_count ? &LSets[1] : nullptr,
                              LSets[2].fd_count ? &LSets[2] : nullptr, ATimeout == IdTimeoutInfinite ? nullptr : &LTime);
  // On failure the Ready fields keep their earlier values, so read them only after a result of
  // zero or more.
  if (LResult < 0) return LResult;
  for (int32_t i = 0; i < ACount; ++i) {
    AItems[i].Ready = 0;
    for (int32_t s = 0; s < 3; ++s) {
      if ((AItems[i].Events & LEvents[s]) != 0 && InSet(LSets[s], Sock(AItems[i].Handle))) AItems[i].Ready |= LEvents[s];
    }
  }
  return LResult;
}

void TIdStackWindows::GetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName, void* AOptVal,
                                      int32_t& AOptLen) {
  int LLength = AOptLen;
  // Raises on failure, in which case AOptLen keeps the size the caller passed in.
  CheckForSocketError(Wgetsockopt(Sock(ASocket), ALevel, AOptName, static_cast<char*>(AOptVal), &LLength));
  AOptLen = LLength;
}

void TIdStackWindows::SetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName,
                                      const void* AOptVal, int32_t AOptLen) {
  CheckForSocketError(Wsetsockopt(Sock(ASocket), ALevel, AOptName, static_cast<const char*>(AOptVal), AOptLen));
}

void TIdStackWindows::SetBlocking(TIdStackSocketHandle ASocket, bool ABlocking) {
  // FIONBIO switches non-blocking mode on, hence the inverted flag.
  u_long LValue = ABlocking ? 0 : 1;
  CheckForSocketError(Wioctlsocket(Sock(ASocket), static_cast<long>(FIONBIO), &LValue));
}

int32_t TIdStackWindows::IOControl(TIdStackSocketHandle s, uint32_t cmd, uint32_t& arg) {
  // The library wants a u_long pointer, a different type from uint32_t, so the value goes through
  // a local and is copied back even when the call fails.
  u_long LArg = arg;
  const int LResult = Wioctlsocket(Sock(s), static_cast<long>(cmd), &LArg);
  arg = static_cast<uint32_t>(LArg);
  return LResult;
}

void TIdStackWindows::SetKeepAliveValues(TIdStackSocketHandle ASocket, bool AEnabled, int32_t ATimeMS,
                                         int32_t AInterval) {
  if (!AEnabled) {
    TIdStack::SetKeepAliveValues(ASocket, AEnabled, ATimeMS, AInterval);
    return;
  }
  // The leading 1 switches keep-alive on in the same call, so SO_KEEPALIVE need not be set first.
  // Both times are in milliseconds and go in unconverted: 30000 means the first probe after 30
  // idle seconds.
  tcp_keepalive LValues{1, static_cast<u_long>(ATimeMS), static_cast<u_long>(AInterval)};
  DWORD LReturned = 0;
  WWSAIoctl(Sock(ASocket), SIO_KEEPALIVE_VALS, &LValues, static_cast<DWORD>(sizeof(LValues)), nullptr, 0, &LReturned,
            nullptr, nullptr);
}

void TIdStackWindows::SetSendTimeout(TIdStackSocketHandle ASocket, int32_t AMSec) {
  // On Windows this option takes plain milliseconds, not a timeval, so the number is passed as it
  // is. SendTimeout below reads it back for file sends.
  SetSocketOption(ASocket, SOL_SOCKET, SO_SNDTIMEO, AMSec);
}

int32_t TIdStackWindows::WSGetLastError() {
  const int32_t LResult = WWSAGetLastError();
  // An OS status for an unreachable host that sometimes leaks through.
  return static_cast<uint32_t>(LResult) == 0xC000023Du ? Id_WSAEHOSTUNREACH : LResult;
}

void TIdStackWindows::WSSetLastError(int32_t AErr) { WWSASetLastError(AErr); }

// ------------------------------------------------------------- names, services

int32_t TIdStackWindows::WSGetAddrInfo(const String& AHost, int32_t AFamily, int32_t AFlags, TIdSockAddr& VAddr,
                                       int32_t& VLength) {
  const ADDRINFOW LHints = AddrInfoHints<ADDRINFOW>(AFamily, AFlags);
  ADDRINFOW* LList = nullptr;
  // wchar_t is 16 bits wide on Windows, so the UTF-16 text can be passed without conversion. The
  // null service name means only the address is looked up.
  const int LResult = WGetAddrInfoW(reinterpret_cast<const wchar_t*>(AHost.c_str()), nullptr, &LHints, &LList);
  if (LResult != 0) return GaiErrorToWSAError(LResult);
  const int32_t LErr = CopyFirstAddress(LList, VAddr, VLength);
  // The list belongs to the library and is freed here whether or not an address could be copied;
  // VAddr has to hold its own copy by then.
  WFreeAddrInfoW(LList);
  return LErr;
}

int32_t TIdStackWindows::WSGetNameInfo(const TIdSockAddr& AAddr, int32_t ALength, String& VHost) {
  wchar_t LHost[1025];
  // NI_NAMEREQD makes an address without a name fail; otherwise its numeric text would come back
  // as if it were a host name. VHost is untouched on failure.
  const int LResult = WGetNameInfoW(SockAddr(AAddr), ALength, LHost, 1025, nullptr, 0, NI_NAMEREQD);
  if (LResult != 0) return GaiErrorToWSAError(LResult);
  VHost = reinterpret_cast<const Char*>(LHost);
  return 0;
}

String TIdStackWindows::ReadHostName() {
  // One zeroed byte more than the length passed on, so the text is terminated even if the name
  // fills all 250 bytes.
  char LName[251] = {};
  CheckForSocketError(Wgethostname(LName, 250));
  return UTF8ToString(LName);
}

// Looks for an IPv6 entry among the installed protocols. That shows the system can open such
// sockets, not that it has an IPv6 address or route.
bool TIdStackWindows::SupportsIPv6() {
  std::vector<uint8_t> LBuffer(16 * 1024);
  // The buffer grows while the system asks for more; it never asks forever.
  for (int LTry = 0; LTry < 8; ++LTry) {
    DWORD LLength = static_cast<DWORD>(LBuffer.size());
    auto* LProtocols = reinterpret_cast<WSAPROTOCOL_INFOW*>(LBuffer.data());
    const int LCount = WWSAEnumProtocols(nullptr, LProtocols, &LLength);
    if (LCount != SOCKET_ERROR) {
      for (int i = 0; i < LCount; ++i) {
        if (LProtocols[i].iAddressFamily == AF_INET6) return true;
      }
      return false;
    }
    // Only a buffer that is too small is worth another try; any other error counts as no IPv6.
    if (WSGetLastError() != Id_WSAENOBUFS) return false;
    // LLength now holds the size the system asked for. Growth is at least double, so the tries run
    // from 16 KB to at least 2 MB.
    LBuffer.resize(std::max<size_t>(LLength, LBuffer.size() * 2));
  }
  return false;
}

uint16_t TIdStackWindows::WSGetServByName(const String& AServiceName) {
  if (const servent* LFound = Wgetservbyname(StringToUTF8(AServiceName).c_str(), nullptr)) {
    // s_port is in network byte order: port 80 reads as 0x5000 on a little-endian machine until it
    // is swapped.
    return NetworkToHost(static_cast<uint16_t>(LFound->s_port));
  }
  return ServicePortFromText(AServiceName);
}

void TIdStackWindows::AddServByPortToList(uint16_t APortNumber, TStrings& AAddresses) {
  const servent* LFound = Wgetservbyport(HostToNetwork(APortNumber), nullptr);
  if (!LFound) RaiseLastSocketError();
  // The entry lies in storage that the library reuses for the thread's next service lookup, so its
  // names must be taken before another such call.
  AddServiceNames(LFound->s_name, LFound->s_aliases, AAddresses);
}

// ------------------------------------------------------------------ file send

namespace {

// Bound through the socket of its first use, as the library hands out its
// extensions.
std::atomic<LPFN_TRANSMITFILE> GTransmitFile{nullptr};

// Returns null when the lookup fails, with the reason left in the socket library's last error for
// TransmitRange to read. Threads racing here each look the function up and store their result, so
// no lock is needed.
LPFN_TRANSMITFILE TransmitFileFor(SOCKET ASocket) {
  LPFN_TRANSMITFILE LResult = GTransmitFile.load(std::memory_order_acquire);
  if (LResult) return LResult;
  GUID LId = WSAID_TRANSMITFILE;
  DWORD LReturned = 0;
  if (WWSAIoctl(ASocket, SIO_GET_EXTENSION_FUNCTION_POINTER, &LId, static_cast<DWORD>(sizeof(LId)), &LResult,
                static_cast<DWORD>(sizeof(LResult)), &LReturned, nullptr, nullptr) != 0) {
    return nullptr;
  }
  GTransmitFile.store(LResult, std::memory_order_release);
  return LResult;
}

// The socket's send time-out; INFINITE for none.
DWORD SendTimeout(SOCKET ASocket) {
  DWORD LTimeout = 0;
  int LLength = static_cast<int>(sizeof(LTimeout));
  if (Wgetsockopt(ASocket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<char*>(&LTimeout), &LLength) != 0) return INFINITE;
  // The option uses 0 for no limit, but a wait of 0 would give up at once, so it becomes INFINITE.
  return LTimeout == 0 ? INFINITE : LTimeout;
}

// One piece of the file from AOffset, waited for at most ATimeout: a
// blocking TransmitFile would wait for ever for a peer that takes nothing,
// whatever the socket's send time-out says. 0, or the error of the call
// that failed, read at once: the calls that clean up after it set their own.
int TransmitPiece(LPFN_TRANSMITFILE ATransmit, SOCKET ASocket, HANDLE AFile, int64_t AOffset, DWORD ACount,
                  HANDLE AEvent, DWORD ATimeout) {
  OVERLAPPED LAt{};
  // The 64-bit offset is split into two halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
  // The file handle's own position plays no part.
  LAt.Offset = static_cast<DWORD>(AOffset);
  LAt.OffsetHigh = static_cast<DWORD>(AOffset >> 32);
  LAt.hEvent = AEvent;
  if (!ATransmit(ASocket, AFile, ACount, 0, &LAt, nullptr, 0)) {
    const int LError = WWSAGetLastError();
    // Pending is the normal start of an overlapped send. Any other error means nothing was queued,
    // so there is nothing to wait for.
    if (LError != WSA_IO_PENDING) return LError;
  }
  DWORD LSent = 0;
  DWORD LFlags = 0;
  if (::WaitForSingleObject(AEvent, ATimeout) == WAIT_TIMEOUT) {
    ::CancelIoEx(reinterpret_cast<HANDLE>(ASocket), &LAt);
    // Waits (TRUE) until the cancelled send has really ended. The system writes to LAt until then,
    // and returning earlier would leave it writing into a stack frame that is gone.
    WWSAGetOverlappedResult(ASocket, &LAt, &LSent, TRUE, &LFlags);
    return WSAETIMEDOUT;
  }
  // The event is already signalled, so FALSE suffices: this only collects the outcome.
  return WWSAGetOverlappedResult(ASocket, &LAt, &LSent, FALSE, &LFlags) ? 0 : WWSAGetLastError();
}

// The range in pieces; 0, or the error of the call that failed.
int TransmitRange(SOCKET ASocket, HANDLE AFile, int64_t& VOffset, int64_t ACount, int64_t APiece) {
  const LPFN_TRANSMITFILE LTransmit = TransmitFileFor(ASocket);
  if (!LTransmit) return WWSAGetLastError();
  // TransmitFile stops at the end of the file without telling how far it
  // got, so the range is cut to the size first.
  LARGE_INTEGER LSize{};
  if (!::GetFileSizeEx(AFile, &LSize)) return static_cast<int>(::GetLastError());
  // With offset 1000, count 5000 and a file of 4000 bytes the end is 4000, and pieces of 1024 go
  // out as 1024, 1024 and 952. An offset at or past the end sends nothing and counts as success.
  const int64_t LEnd = std::min(VOffset + ACount, LSize.QuadPart);
  // The time-out applies to each piece, not to the whole range, so a slow peer that keeps taking
  // data is not cut off.
  const DWORD LTimeout = SendTimeout(ASocket);
  // A manual-reset event, used for all pieces in turn; the loop resets it before each one.
  const HANDLE LDone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (LDone == nullptr) return static_cast<int>(::GetLastError());
  int LError = 0;
  // Every round moves one piece or ends the send. A count of 0 would send
  // the whole file; no piece is empty.
  while (LError == 0 && VOffset < LEnd) {
    const int64_t LPiece = std::min(LEnd - VOffset, APiece);
    ::ResetEvent(LDone);
    LError = TransmitPiece(LTransmit, ASocket, AFile, VOffset, static_cast<DWORD>(LPiece), LDone, LTimeout);
    if (LError == 0) VOffset += LPiece;
  }
  ::CloseHandle(LDone);
  return LError;
}

}  // namespace

// Returns the number of bytes sent, which is less than ACount when the file ends first. An error
// gives Id_SOCKET_ERROR even if earlier pieces went out.
int64_t ServeFileRange(TIdStackSocketHandle ASocket, intptr_t AFile, int64_t AOffset, int64_t ACount,
                       int64_t APiece) {
  int64_t LOffset = AOffset;
  if (const int LError = TransmitRange(Sock(ASocket), reinterpret_cast<HANDLE>(AFile), LOffset, ACount, APiece)) {
    // Stored again because closing the event may have changed the last error, and some errors come
    // from file calls and not from the socket library.
    WWSASetLastError(LError);
    return Id_SOCKET_ERROR;
  }
  return LOffset - AOffset;
}

}  // namespace portico

#endif
