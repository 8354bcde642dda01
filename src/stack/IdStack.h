// The socket stack: the one process-wide object through which the engine
// reaches the operating system's sockets, with the error table, the socket
// sets, the local-address records and the packet information record.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

#include "platform/Collection.h"
#include "platform/String.h"
#include "stack/IdExceptionCore.h"
#include "stack/IdStackConsts.h"
#include "util/IdGlobal.h"

namespace portico {

class TStrings;
class TIdStack;
class TIdSocketList;

using TIdStackClass = std::function<std::unique_ptr<TIdStack>()>;
using TIdSocketListClass = std::function<std::unique_ptr<TIdSocketList>()>;
// Sends a whole file by the system; the bytes sent, 0 on failure or when the
// file cannot be opened.
using TIdServeFileProc = int64_t (*)(TIdStackSocketHandle ASocket, const String& AFileName);
// Sends ACount bytes of an open file (the caller's handle: a descriptor, a
// HANDLE on Windows; it stays open) from AOffset by the system, never through
// the process's memory. The bytes sent, fewer when the file ends first; -1
// when the send fails, with the failing call's error as the thread's last
// socket error (WSGetLastError), for the caller's CheckForSocketError.
using TIdServeFileRangeProc = int64_t (*)(TIdStackSocketHandle ASocket, intptr_t AFile, int64_t AOffset,
                                          int64_t ACount);

// Tells whether the other end of a TCP connection of this machine belongs
// to this process's user. Each thread that asks keeps one (GStack's
// NewPeerUserLookup): it holds open what the system needs for the question,
// so a question costs little and needs no descriptor of its own, also when
// the process has none left.
class TIdPeerUserLookup {
public:
  virtual ~TIdPeerUserLookup() = default;
  // Whether the other end of the TCP connection this machine holds from
  // ALocalIP:ALocalPort to APeerIP:APeerPort is a socket of this machine,
  // open in a process of this process's effective user. False whenever that
  // cannot be told: no such connection, a socket its program has already
  // closed, a question the system refuses.
  virtual bool PeerIsSameUser(const String& ALocalIP, uint16_t ALocalPort, const String& APeerIP, uint16_t APeerPort,
                              TIdIPVersion AIPVersion) = 0;
};

// The address family the backend passes to the system for each IP version.
int32_t IdIPFamily(TIdIPVersion AIPVersion);
inline constexpr TIdIPVersion ID_DEFAULT_IP_VERSION = Id_IPv4;

class TIdStack : public TObject {
public:
  TIdStack() = default;
  ~TIdStack() override;
  TIdStack(const TIdStack&) = delete;
  TIdStack& operator=(const TIdStack&) = delete;

  // Usage references on GStack: the first creates it from GStackClass, the
  // last destroys it.
  static void IncUsage();
  static void DecUsage();

  // --- Names and addresses
  virtual String HostByName(const String& AHostName, TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION) = 0;
  virtual String HostByAddress(const String& AAddress, TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION) = 0;
  virtual String ReadHostName() = 0;
  virtual bool SupportsIPv6() = 0;
  // Dotted IPv4 text: four parts of 0..255 (trimmed), nothing after the
  // fourth but one optional dot.
  bool IsIP(String AIP);
  String ResolveHost(const String& AHost, TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION);
  bool IsValidIPv4MulticastGroup(const String& Value);
  bool IsValidIPv6MulticastGroup(const String& Value);

  // --- Sockets
  // Raises the last socket error when the system cannot create one.
  virtual TIdStackSocketHandle NewSocketHandle(int32_t ASocketType, int32_t AProtocol,
                                               TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION,
                                               bool AOverlapped = false) = 0;
  // An empty AIP binds to every address of the version.
  virtual void Bind(TIdStackSocketHandle ASocket, const String& AIP, uint16_t APort,
                    TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION) = 0;
  virtual void Connect(TIdStackSocketHandle ASocket, const String& AIP, uint16_t APort,
                       TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION) = 0;
  virtual void Listen(TIdStackSocketHandle ASocket, int32_t ABackLog) = 0;
  // Id_INVALID_SOCKET, without raising, when the system's accept fails.
  virtual TIdStackSocketHandle Accept(TIdStackSocketHandle ASocket, String& VIP, uint16_t& VPort,
                                      TIdIPVersion& VIPVersion) = 0;
  TIdStackSocketHandle Accept(TIdStackSocketHandle ASocket, String& VIP, uint16_t& VPort);
  // Shuts the sending direction down, then closes; neither result is checked.
  virtual void Disconnect(TIdStackSocketHandle ASocket) = 0;
  virtual void GetPeerName(TIdStackSocketHandle ASocket, String& VIP, uint16_t& VPort,
                           TIdIPVersion& VIPVersion) = 0;
  void GetPeerName(TIdStackSocketHandle ASocket, String& VIP, uint16_t& VPort);
  virtual void GetSocketName(TIdStackSocketHandle ASocket, String& VIP, uint16_t& VPort,
                             TIdIPVersion& VIPVersion) = 0;
  void GetSocketName(TIdStackSocketHandle ASocket, String& VIP, uint16_t& VPort);
  virtual int32_t IOControl(TIdStackSocketHandle s, uint32_t cmd, uint32_t& arg) = 0;

  // At most ALength bytes; 0 when the peer has closed; raises on failure.
  virtual int32_t Receive(TIdStackSocketHandle ASocket, void* ABuffer, int32_t ALength) = 0;
  int32_t Receive(TIdStackSocketHandle ASocket, TIdBytes& VBuffer);
  // Receive without waiting, on a socket that blocks otherwise: 0 with
  // VCount as Receive gives it when data or the peer's close is there
  // already (raising as it does); Id_WSAEWOULDBLOCK when nothing has
  // arrived, or Id_WSAEOPNOTSUPP where the stack cannot receive without
  // waiting (this base, and Windows): the caller then waits first. VCount is
  // left as it is unless 0 is returned.
  virtual int32_t ReceiveNoWait(TIdStackSocketHandle ASocket, void* ABuffer, int32_t ALength, int32_t& VCount);
  // One system send, which may take fewer bytes; the count; raises on failure.
  virtual int32_t Send(TIdStackSocketHandle ASocket, const void* ABuffer, int32_t ALength) = 0;
  int32_t Send(TIdStackSocketHandle ASocket, const TIdBytes& ABuffer, int32_t AOffset = 0, int32_t ASize = -1);

  virtual void GetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName, int32_t& AOptVal) = 0;
  virtual void SetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName, int32_t AOptVal) = 0;
  // How long one send may wait for the peer to take bytes (0: for ever);
  // a send that waited that long fails with Id_WSAETIMEDOUT.
  virtual void SetSendTimeout(TIdStackSocketHandle ASocket, int32_t AMSec) = 0;
  // Base: only the socket-level keep-alive switch.
  virtual void SetKeepAliveValues(TIdStackSocketHandle ASocket, bool AEnabled, int32_t ATimeMS, int32_t AInterval);

  // --- Who holds the other end
  // A new lookup of the user behind connections' other ends, for the thread
  // that asks; null where this system cannot tell (this base, Windows).
  virtual std::unique_ptr<TIdPeerUserLookup> NewPeerUserLookup();
  bool SupportsPeerUserCheck();

  // --- Byte order
  virtual uint16_t HostToNetwork(uint16_t AValue) = 0;
  virtual uint32_t HostToNetwork(uint32_t AValue) = 0;
  virtual uint64_t HostToNetwork(uint64_t AValue) = 0;
  virtual TIdIPv6Address HostToNetwork(const TIdIPv6Address& AValue);
  virtual uint16_t NetworkToHost(uint16_t AValue) = 0;
  virtual uint32_t NetworkToHost(uint32_t AValue) = 0;
  virtual uint64_t NetworkToHost(uint64_t AValue) = 0;
  virtual TIdIPv6Address NetworkToHost(const TIdIPv6Address& AValue);

  // --- Errors
  // A failed system call becomes its exception where it fails: its result
  // goes straight into CheckForSocketError, which reads the error once,
  // through WSGetLastError, before another call can change it.
  // The calling thread's last socket error as a Windows Sockets number,
  // read from the system as it is now (errno on Linux, the library's on
  // Windows); WSSetLastError sets the system's.
  virtual int32_t WSGetLastError() = 0;
  virtual void WSSetLastError(int32_t AErr) = 0;
  // "Socket Error # %d\r\n%s" with the code's text (empty for an unknown code).
  virtual String WSTranslateSocketErrorMsg(int32_t AErr);
  // EIdNotASocket for 10038, EIdSocketError otherwise; LastError = AErr.
  [[noreturn]] void RaiseSocketError(int32_t AErr);
  [[noreturn]] void RaiseLastSocketError();
  int32_t CheckForSocketError(int32_t AResult);
  // An error in AIgnore is returned instead of raised.
  int32_t CheckForSocketError(int32_t AResult, std::initializer_list<int32_t> AIgnore);
  [[noreturn]] void IPVersionUnsupported();

  // The Internet checksum (RFC 1071) over 16-bit words in host order.
  uint16_t CalcCheckSum(const TIdBytes& AData);
};

// The process-wide stack and its bookkeeping. GStackCriticalSection guards
// GStack and GInstanceCount; it is never destroyed, so components released
// during process exit still find it.
extern TIdStack* GStack;
extern int32_t GInstanceCount;
extern TIdCriticalSection* const GStackCriticalSection;
// Set by the backend of the system the engine is built for.
extern TIdStackClass GStackClass;
extern TIdSocketListClass GSocketListClass;
extern TIdServeFileProc GServeFileProc;
extern TIdServeFileRangeProc GServeFileRangeProc;

// A lock-guarded set of socket handles that can be waited on.
class TIdSocketList : public TObject {
public:
  TIdSocketList() = default;
  ~TIdSocketList() override;
  TIdSocketList(const TIdSocketList&) = delete;
  TIdSocketList& operator=(const TIdSocketList&) = delete;

  static std::unique_ptr<TIdSocketList> CreateSocketList();

  void Lock() { FLock.Acquire(); }
  void Unlock() { FLock.Release(); }

  virtual TIdStackSocketHandle GetItem(int32_t AIndex) = 0;
  virtual void Add(TIdStackSocketHandle AHandle) = 0;
  virtual std::unique_ptr<TIdSocketList> Clone() = 0;
  virtual int32_t Count() = 0;
  virtual void Remove(TIdStackSocketHandle AHandle) = 0;
  virtual void Clear() = 0;
  virtual bool ContainsSocket(TIdStackSocketHandle AHandle) = 0;
  // True when a socket of the set is readable within ATimeout ms
  // (IdTimeoutInfinite: no limit).
  virtual bool SelectRead(int32_t ATimeout = IdTimeoutInfinite) = 0;
  // The same; VSocketList (created when null) then holds the readable ones.
  virtual bool SelectReadList(std::unique_ptr<TIdSocketList>& VSocketList, int32_t ATimeout = IdTimeoutInfinite) = 0;

protected:
  TIdCriticalSection FLock;
};

// Addresses of this machine.
class TIdStackLocalAddress : public TCollectionItem {
public:
  TIdStackLocalAddress(TCollection* ACollection, const String& AIPAddress, TIdIPVersion AIPVersion)
      : TCollectionItem(ACollection), FIPVersion(AIPVersion), FIPAddress(AIPAddress) {}
  TIdIPVersion GetIPVersion() const { return FIPVersion; }
  const String& GetIPAddress() const { return FIPAddress; }

protected:
  TIdIPVersion FIPVersion;
  String FIPAddress;
};

class TIdStackLocalAddressIPv4 : public TIdStackLocalAddress {
public:
  TIdStackLocalAddressIPv4(TCollection* ACollection, const String& AIPAddress, const String& ASubNetMask)
      : TIdStackLocalAddress(ACollection, AIPAddress, Id_IPv4), FSubNetMask(ASubNetMask) {}
  const String& GetSubNetMask() const { return FSubNetMask; }

private:
  String FSubNetMask;
};

class TIdStackLocalAddressIPv6 : public TIdStackLocalAddress {
public:
  TIdStackLocalAddressIPv6(TCollection* ACollection, const String& AIPAddress)
      : TIdStackLocalAddress(ACollection, AIPAddress, Id_IPv6) {}
};

// Items are created by their constructors with the list as collection.
class TIdStackLocalAddressList : public TCollection {
public:
  TIdStackLocalAddressList();
  TIdStackLocalAddress* GetAddress(int32_t AIndex) const;
  // First exact text match (and version), -1 when none.
  int32_t IndexOfIP(const String& AIP) const;
  int32_t IndexOfIP(const String& AIP, TIdIPVersion AIPVersion) const;
};

// Where a datagram came from and went to.
struct TIdPacketInfo {
  String FSourceIP;
  uint16_t FSourcePort = 0;
  uint32_t FSourceIF = 0;
  TIdIPVersion FSourceIPVersion = Id_IPv4;
  String FDestIP;
  uint16_t FDestPort = 0;
  uint32_t FDestIF = 0;
  TIdIPVersion FDestIPVersion = Id_IPv4;
  uint8_t FTTL = 0;

  void Reset() { *this = TIdPacketInfo(); }
};

}  // namespace portico
