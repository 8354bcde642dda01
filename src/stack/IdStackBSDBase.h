// What every BSD-style socket interface shares: socket creation by IP
// version, address buffers and their text, sends and receives over buffers,
// integer options, and the socket set that waits through the backend.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stack/IdStack.h"

namespace portico {

// The system's socket addresses. Both systems lay them out alike; only the
// IPv6 family number differs (IdIPFamily).
struct TIdSockAddrIn {
  uint16_t Family;
  uint16_t Port;  // network order
  uint8_t Addr[4];
  uint8_t Zero[8];
};
struct TIdSockAddrIn6 {
  uint16_t Family;
  uint16_t Port;  // network order
  uint32_t FlowInfo;
  uint8_t Addr[16];
  uint32_t ScopeId;
};
union alignas(8) TIdSockAddr {
  uint16_t Family;
  TIdSockAddrIn In4;
  TIdSockAddrIn6 In6;
  uint8_t Storage[128];
};

// Each backend checks at compile time that the engine's numbers and address
// layouts are its system's: pass the system's values (socket level, reuse,
// keep-alive, broadcast, type, linger; IP, TCP, IPv6 protocols, no-delay, TTL,
// IPv6 hops; stream, datagram; the three shutdown directions).
constexpr bool SystemNumbersMatch(int ASolSocket, int AReuse, int AKeepAlive, int ABroadcast, int AType, int ALinger,
                                  int AIP, int ATCP, int AIPv6, int ANoDelay, int ATTL, int AHops, int AStream,
                                  int ADgram, int AShutRd, int AShutWr, int AShutBoth) {
  return ASolSocket == Id_SOL_SOCKET && AReuse == Id_SO_REUSEADDR && AKeepAlive == Id_SO_KEEPALIVE &&
         ABroadcast == Id_SO_BROADCAST && AType == Id_SO_TYPE && ALinger == Id_SO_LINGER && AIP == Id_IPPROTO_IP &&
         ATCP == Id_IPPROTO_TCP && AIPv6 == Id_IPPROTO_IPV6 && ANoDelay == Id_TCP_NODELAY && ATTL == Id_IP_TTL &&
         AHops == Id_IPV6_UNICAST_HOPS && AStream == Id_SOCK_STREAM && ADgram == Id_SOCK_DGRAM &&
         AShutRd == Id_SD_Recv && AShutWr == Id_SD_Send && AShutBoth == Id_SD_Both;
}
template <class TIn, class TIn6, class TStorage>
constexpr bool SystemAddressesMatch() {
  return sizeof(TIdSockAddrIn) == sizeof(TIn) && offsetof(TIdSockAddrIn, Addr) == offsetof(TIn, sin_addr) &&
         sizeof(TIdSockAddrIn6) == sizeof(TIn6) && offsetof(TIdSockAddrIn6, Addr) == offsetof(TIn6, sin6_addr) &&
         sizeof(TIdSockAddr) >= sizeof(TStorage);
}

// The address-information hints both systems use (stream sockets), and the
// copy of a result list's first address; TInfo is the system's record.
template <class TInfo>
TInfo AddrInfoHints(int32_t AFamily, int32_t AFlags) {
  TInfo LHints{};
  LHints.ai_family = AFamily;
  LHints.ai_socktype = Id_SOCK_STREAM;
  LHints.ai_flags = AFlags;
  return LHints;
}
template <class TInfo>
int32_t CopyFirstAddress(const TInfo* AList, TIdSockAddr& VAddr, int32_t& VLength) {
  if (!AList || AList->ai_addrlen > sizeof(VAddr)) return Id_WSANO_DATA;
  std::memcpy(&VAddr, AList->ai_addr, AList->ai_addrlen);
  VLength = static_cast<int32_t>(AList->ai_addrlen);
  return 0;
}

// One socket of a wait, with what to wait for and what was found.
enum : uint16_t { IdPollRead = 1, IdPollWrite = 2, IdPollExcept = 4 };
struct TIdPollItem {
  TIdStackSocketHandle Handle;
  uint16_t Events;
  uint16_t Ready;
};

class TIdStackBSDBase : public TIdStack {
public:
  TIdStackBSDBase();
  ~TIdStackBSDBase() override;

  // --- Raw system calls: results unchecked; a failure leaves its error as
  // the system's last error (WSGetLastError) for the caller to check at once.
  virtual int32_t WSCloseSocket(TIdStackSocketHandle ASocket) = 0;
  virtual int32_t WSRecv(TIdStackSocketHandle ASocket, void* ABuffer, int32_t ABufferLength, int32_t AFlags) = 0;
  virtual int32_t WSSend(TIdStackSocketHandle ASocket, const void* ABuffer, int32_t ABufferLength, int32_t AFlags) = 0;
  virtual int32_t WSShutdown(TIdStackSocketHandle ASocket, int32_t AHow) = 0;
  // Ends at once what other threads are blocked in on ASocket (a wait, a
  // read, a write, an accept), without giving the socket back to the system.
  virtual void WSInterrupt(TIdStackSocketHandle ASocket) = 0;
  virtual TIdStackSocketHandle WSSocket(int32_t AFamily, int32_t AStruct, int32_t AProtocol, bool AOverlapped = false) = 0;
  virtual int32_t WSBind(TIdStackSocketHandle ASocket, const TIdSockAddr& AAddr, int32_t ALength) = 0;
  virtual int32_t WSConnect(TIdStackSocketHandle ASocket, const TIdSockAddr& AAddr, int32_t ALength) = 0;
  virtual int32_t WSListen(TIdStackSocketHandle ASocket, int32_t ABackLog) = 0;
  virtual TIdStackSocketHandle WSAccept(TIdStackSocketHandle ASocket, TIdSockAddr& VAddr, int32_t& VLength) = 0;
  virtual int32_t WSGetSockName(TIdStackSocketHandle ASocket, TIdSockAddr& VAddr, int32_t& VLength) = 0;
  virtual int32_t WSGetPeerName(TIdStackSocketHandle ASocket, TIdSockAddr& VAddr, int32_t& VLength) = 0;
  // Waits until a socket is ready for what its item asks, at most ATimeout
  // ms (IdTimeoutInfinite: no limit); fills Ready; the number of ready
  // sockets, or Id_SOCKET_ERROR when the system's wait fails. A closed
  // socket in the set fails it with 10038, more sockets than it takes with
  // 10022; what the backend finds itself it raises at once.
  virtual int32_t WSPoll(TIdPollItem* AItems, int32_t ACount, int32_t ATimeout) = 0;
  // The first address of AHost (address information with stream type,
  // AFlags); a socket error number, 0 on success.
  virtual int32_t WSGetAddrInfo(const String& AHost, int32_t AFamily, int32_t AFlags, TIdSockAddr& VAddr,
                                int32_t& VLength) = 0;
  // The host name of an address (the name is required); a socket error
  // number, 0 on success.
  virtual int32_t WSGetNameInfo(const TIdSockAddr& AAddr, int32_t ALength, String& VHost) = 0;
  virtual void GetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName, void* AOptVal,
                               int32_t& AOptLen) = 0;
  virtual void SetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName, const void* AOptVal,
                               int32_t AOptLen) = 0;

  virtual bool CheckIPVersionSupport(TIdIPVersion AIPVersion);
  // The service's port, or the name read as a number; EIdInvalidServiceName
  // when it is neither.
  virtual uint16_t WSGetServByName(const String& AServiceName) = 0;
  // The service name and its aliases; raises the last socket error when the
  // port names no service.
  virtual void AddServByPortToList(uint16_t APortNumber, TStrings& AAddresses) = 0;
  // A new list (the caller frees it) filled by AddServByPortToList.
  TStrings* WSGetServByPort(uint16_t APortNumber);
  virtual void SetBlocking(TIdStackSocketHandle ASocket, bool ABlocking) = 0;
  // True when AResult is a failure with 10035; other failures raise.
  bool WouldBlock(int32_t AResult);

  // --- TIdStack, on top of the raw calls
  TIdStackSocketHandle NewSocketHandle(int32_t ASocketType, int32_t AProtocol, TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION,
                                       bool AOverlapped = false) override;
  void Bind(TIdStackSocketHandle ASocket, const String& AIP, uint16_t APort,
            TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION) override;
  void Connect(TIdStackSocketHandle ASocket, const String& AIP, uint16_t APort,
               TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION) override;
  void Listen(TIdStackSocketHandle ASocket, int32_t ABackLog) override;
  TIdStackSocketHandle Accept(TIdStackSocketHandle ASocket, String& VIP, uint16_t& VPort,
                              TIdIPVersion& VIPVersion) override;
  using TIdStack::Accept;
  void Disconnect(TIdStackSocketHandle ASocket) override;
  void GetPeerName(TIdStackSocketHandle ASocket, String& VIP, uint16_t& VPort, TIdIPVersion& VIPVersion) override;
  using TIdStack::GetPeerName;
  void GetSocketName(TIdStackSocketHandle ASocket, String& VIP, uint16_t& VPort, TIdIPVersion& VIPVersion) override;
  using TIdStack::GetSocketName;
  int32_t Receive(TIdStackSocketHandle ASocket, void* ABuffer, int32_t ALength) override;
  using TIdStack::Receive;
  int32_t Send(TIdStackSocketHandle ASocket, const void* ABuffer, int32_t ALength) override;
  using TIdStack::Send;
  void GetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName, int32_t& AOptVal) override;
  void SetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName, int32_t AOptVal) override;
  uint16_t HostToNetwork(uint16_t AValue) override;
  uint32_t HostToNetwork(uint32_t AValue) override;
  uint64_t HostToNetwork(uint64_t AValue) override;
  using TIdStack::HostToNetwork;
  uint16_t NetworkToHost(uint16_t AValue) override;
  uint32_t NetworkToHost(uint32_t AValue) override;
  uint64_t NetworkToHost(uint64_t AValue) override;
  using TIdStack::NetworkToHost;
  bool SupportsIPv6() override;
  String HostByName(const String& AHostName, TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION) override;
  String HostByAddress(const String& AAddress, TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION) override;
  // Adds 11001 "Host not found." to the table.
  String WSTranslateSocketErrorMsg(int32_t AErr) override;

  // Address bytes (4 or 16, network order) as text: dotted decimal, or eight
  // upper-case hexadecimal groups without leading zeros.
  String TranslateTInAddrToString(const uint8_t* AInAddr, TIdIPVersion AIPVersion);
  // Address text into address bytes. Only text that names one address in
  // its standard form is read (dotted decimal without leading zeros, the text
  // forms of RFC 4291); any other raises EConvertError (IPv4) or
  // EIdInvalidIPv6Address.
  void TranslateStringToTInAddr(const String& AIP, uint8_t* AInAddr, TIdIPVersion AIPVersion);

  // WSPoll, checked: true when any socket is ready; a failed wait raises.
  bool FDSelect(TIdPollItem* AItems, int32_t ACount, int32_t ATimeout);

protected:
  // The socket address of AIP (empty: any) and APort; its length.
  int32_t MakeSockAddr(const String& AIP, uint16_t APort, TIdIPVersion AIPVersion, bool AAllowAny, TIdSockAddr& VAddr);
  // A service entry's name and aliases into AAddresses.
  static void AddServiceNames(const char* AName, char** AAliases, TStrings& AAddresses);
  // A service name that the system does not know, read as a port number;
  // EIdInvalidServiceName when it is none.
  uint16_t ServicePortFromText(const String& AServiceName);
  // The address, port and version of a system address; an unknown family
  // raises EIdIPVersionUnsupported.
  void ReadSockAddr(const TIdSockAddr& AAddr, String& VIP, uint16_t& VPort, TIdIPVersion& VIPVersion);
};

// The socket set of both backends: at most IdSocketListSize handles; one
// more, or an index outside the set, raises EIdStackSetSizeExceeded.
inline constexpr int32_t IdSocketListSize = 64;

class TIdSocketListBSD : public TIdSocketList {
public:
  TIdStackSocketHandle GetItem(int32_t AIndex) override;
  void Add(TIdStackSocketHandle AHandle) override;
  std::unique_ptr<TIdSocketList> Clone() override;
  int32_t Count() override;
  void Remove(TIdStackSocketHandle AHandle) override;
  void Clear() override;
  bool ContainsSocket(TIdStackSocketHandle AHandle) override;
  bool SelectRead(int32_t ATimeout = IdTimeoutInfinite) override;
  bool SelectReadList(std::unique_ptr<TIdSocketList>& VSocketList, int32_t ATimeout = IdTimeoutInfinite) override;
  // Waits on up to three sets (each may be null); each given set is then
  // overwritten with its ready sockets.
  static bool Select(TIdSocketListBSD* AReadList, TIdSocketListBSD* AWriteList, TIdSocketListBSD* AExceptList,
                     int32_t ATimeout = IdTimeoutInfinite);

private:
  // Appends the set's handles to AItems as waits for AEvents.
  int32_t CopyTo(TIdPollItem* AItems, int32_t ACount, uint16_t AEvents);
  // Replaces the set by the handles of AItems found ready for AEvent.
  void TakeReady(const TIdPollItem* AItems, int32_t ACount, uint16_t AEvent);

  std::array<TIdStackSocketHandle, IdSocketListSize> FHandles{};
  int32_t FCount = 0;
};

// The stack as its BSD-style base; set by the constructor.
extern TIdStackBSDBase* GBSDStack;

// --- File sends: one send loop per backend (sendfile on Linux, TransmitFile
// on Windows), the rest shared.

// The most one system call sends: TransmitFile takes at most 2 GiB - 2
// bytes, sendfile about 2 GiB.
inline constexpr int64_t IdServeFilePiece = int64_t(1) << 30;
// The backend's send loop: ACount bytes (> 0) of the open file AFile from
// AOffset (>= 0, the end within 64 bits) in pieces of at most APiece bytes,
// otherwise as TIdServeFileRangeProc. Tests make the pieces small.
int64_t ServeFileRange(TIdStackSocketHandle ASocket, intptr_t AFile, int64_t AOffset, int64_t ACount,
                       int64_t APiece);
// GServeFileRangeProc: any arguments, in pieces of IdServeFilePiece; a
// negative offset or count fails with 10022.
int64_t ServeFileRange(TIdStackSocketHandle ASocket, intptr_t AFile, int64_t AOffset, int64_t ACount);
// GServeFileProc: opens the file (a regular one), measures it and sends it
// whole through ServeFileRange; its size, 0 when it cannot be opened or not
// all of it was sent.
int64_t ServeFile(TIdStackSocketHandle ASocket, const String& AFileName);

}  // namespace portico
