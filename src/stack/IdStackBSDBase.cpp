/*
 * Turns a backend's raw socket calls into the checked operations of TIdStack. Addresses pass
 * through one buffer type: MakeSockAddr parses text into it before a bind or connect, and
 * ReadSockAddr turns what the system returns back into text, port and version. Failures mostly
 * become exceptions right after the raw call, while the last error is still the right one; Accept
 * and the file sends report through their results instead. The socket sets copy their handles
 * under their lock, wait without it through the global stack pointer, and so need a constructed
 * stack first.
 */
#include "stack/IdStackBSDBase.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/Classes.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/OS.h"
#include "platform/Streams.h"
#include "stack/IdResourceStringsCore.h"
#include "util/IdResourceStringsProtocols.h"

namespace portico {

// The waits of the socket sets go through this pointer without testing it, so a stack must exist
// for as long as any set is waited on.
TIdStackBSDBase* GBSDStack = nullptr;
// Each call makes a new, empty set that belongs to the caller.
TIdSocketListClass GSocketListClass = []() -> std::unique_ptr<TIdSocketList> { return std::make_unique<TIdSocketListBSD>(); };

TIdStackBSDBase::TIdStackBSDBase() { GBSDStack = this; }

// A stack constructed later has taken over the pointer; destroying the older one must then leave
// the newer one in place.
TIdStackBSDBase::~TIdStackBSDBase() {
  if (GBSDStack == this) GBSDStack = nullptr;
}

// ---------------------------------------------------------------------- sockets

TIdStackSocketHandle TIdStackBSDBase::NewSocketHandle(int32_t ASocketType, int32_t AProtocol,
                                                      TIdIPVersion AIPVersion, bool AOverlapped) {
  const TIdStackSocketHandle LResult = WSSocket(IdIPFamily(AIPVersion), ASocketType, AProtocol, AOverlapped);
  if (LResult == Id_INVALID_SOCKET) RaiseLastSocketError();
  return LResult;
}

// Probes by opening a stream socket and closing it again. Any failure to open one counts as no
// support, not only an unknown family.
bool TIdStackBSDBase::CheckIPVersionSupport(TIdIPVersion AIPVersion) {
  const TIdStackSocketHandle LSocket = WSSocket(IdIPFamily(AIPVersion), Id_SOCK_STREAM, 0, false);
  if (LSocket == Id_INVALID_SOCKET) return false;
  WSCloseSocket(LSocket);
  return true;
}

bool TIdStackBSDBase::SupportsIPv6() { return CheckIPVersionSupport(Id_IPv6); }

int32_t TIdStackBSDBase::MakeSockAddr(const String& AIP, uint16_t APort, TIdIPVersion AIPVersion, bool AAllowAny,
                                      TIdSockAddr& VAddr) {
  // Clears all 128 bytes, so padding, flow information and scope start as zero. The address bytes
  // left at zero are also what makes the "any" address below.
  std::memset(&VAddr, 0, sizeof(VAddr));
  switch (AIPVersion) {
    case Id_IPv4:
      VAddr.In4.Family = static_cast<uint16_t>(IdIPFamily(Id_IPv4));
      if (!(AAllowAny && AIP.empty())) TranslateStringToTInAddr(AIP, VAddr.In4.Addr, Id_IPv4);
      VAddr.In4.Port = HostToNetwork(APort);
      // The length is that of the family's own structure, 16 bytes here and 28 for IPv6, not that
      // of the whole union.
      return sizeof(TIdSockAddrIn);
    case Id_IPv6:
      VAddr.In6.Family = static_cast<uint16_t>(IdIPFamily(Id_IPv6));
      if (!(AAllowAny && AIP.empty())) TranslateStringToTInAddr(AIP, VAddr.In6.Addr, Id_IPv6);
      VAddr.In6.Port = HostToNetwork(APort);
      return sizeof(TIdSockAddrIn6);
  }
  IPVersionUnsupported();
}

// The reverse of MakeSockAddr. The family sits at the same place in each member of the union, so
// it can be read before the layout is known. With an unknown family the outputs stay untouched.
void TIdStackBSDBase::ReadSockAddr(const TIdSockAddr& AAddr, String& VIP, uint16_t& VPort, TIdIPVersion& VIPVersion) {
  if (AAddr.Family == IdIPFamily(Id_IPv4)) {
    VIP = TranslateTInAddrToString(AAddr.In4.Addr, Id_IPv4);
    VPort = NetworkToHost(AAddr.In4.Port);
    VIPVersion = Id_IPv4;
  } else if (AAddr.Family == IdIPFamily(Id_IPv6)) {
    VIP = TranslateTInAddrToString(AAddr.In6.Addr, Id_IPv6);
    VPort = NetworkToHost(AAddr.In6.Port);
    VIPVersion = Id_IPv6;
  } else {
    IPVersionUnsupported();
  }
}

void TIdStackBSDBase::Bind(TIdStackSocketHandle ASocket, const String& AIP, uint16_t APort, TIdIPVersion AIPVersion) {
  TIdSockAddr LAddr;
  const int32_t LLength = MakeSockAddr(AIP, APort, AIPVersion, true, LAddr);
  CheckForSocketError(WSBind(ASocket, LAddr, LLength));
}

void TIdStackBSDBase::Connect(TIdStackSocketHandle ASocket, const String& AIP, uint16_t APort,
                              TIdIPVersion AIPVersion) {
  TIdSockAddr LAddr;
  const int32_t LLength = MakeSockAddr(AIP, APort, AIPVersion, false, LAddr);
  CheckForSocketError(WSConnect(ASocket, LAddr, LLength));
}

void TIdStackBSDBase::Listen(TIdStackSocketHandle ASocket, int32_t ABackLog) {
  CheckForSocketError(WSListen(ASocket, ABackLog));
}

TIdStackSocketHandle TIdStackBSDBase::Accept(TIdStackSocketHandle ASocket, String& VIP, uint16_t& VPort,
                                             TIdIPVersion& VIPVersion) {
  TIdSockAddr LAddr;
  // Goes in as the room in the buffer and comes back as the length of the address written.
  int32_t LLength = sizeof(LAddr);
  const TIdStackSocketHandle LResult = WSAccept(ASocket, LAddr, LLength);
  // Unlike NewSocketHandle this does not raise: the caller must test the result, and the address
  // outputs are not set.
  if (LResult == Id_INVALID_SOCKET) return LResult;
  // Until this method returns, nobody else knows the new socket, so a failure to read its address
  // must close it here or the handle leaks.
  try {
    ReadSockAddr(LAddr, VIP, VPort, VIPVersion);
  } catch (...) {
    WSCloseSocket(LResult);
    throw;
  }
  return LResult;
}

void TIdStackBSDBase::Disconnect(TIdStackSocketHandle ASocket) {
  // Shutting down the sending side first tells the peer that no more data follows. Both results
  // are ignored, so a socket that is no longer connected is still closed.
  WSShutdown(ASocket, Id_SD_Send);
  WSCloseSocket(ASocket);
}

void TIdStackBSDBase::GetPeerName(TIdStackSocketHandle ASocket, String& VIP, uint16_t& VPort,
                                  TIdIPVersion& VIPVersion) {
  TIdSockAddr LAddr;
  int32_t LLength = sizeof(LAddr);
  CheckForSocketError(WSGetPeerName(ASocket, LAddr, LLength));
  ReadSockAddr(LAddr, VIP, VPort, VIPVersion);
}

void TIdStackBSDBase::GetSocketName(TIdStackSocketHandle ASocket, String& VIP, uint16_t& VPort,
                                    TIdIPVersion& VIPVersion) {
  TIdSockAddr LAddr;
  int32_t LLength = sizeof(LAddr);
  CheckForSocketError(WSGetSockName(ASocket, LAddr, LLength));
  ReadSockAddr(LAddr, VIP, VPort, VIPVersion);
}

int32_t TIdStackBSDBase::Receive(TIdStackSocketHandle ASocket, void* ABuffer, int32_t ALength) {
  // May return fewer bytes than asked for; 0 on a stream socket means that the peer has ended its
  // side.
  return CheckForSocketError(WSRecv(ASocket, ABuffer, ALength, 0));
}

int32_t TIdStackBSDBase::Send(TIdStackSocketHandle ASocket, const void* ABuffer, int32_t ALength) {
  // One call only: the result may be less than ALength, and sending the rest is up to the caller.
  return CheckForSocketError(WSSend(ASocket, ABuffer, ALength, 0));
}

void TIdStackBSDBase::GetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName,
                                      int32_t& AOptVal) {
  // Some options come back shorter than four bytes (a one-byte flag).
  AOptVal = 0;
  int32_t LLength = sizeof(AOptVal);
  // The pointer argument selects the backend's overload, so this is not a recursion.
  GetSocketOption(ASocket, ALevel, AOptName, &AOptVal, LLength);
}

void TIdStackBSDBase::SetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName,
                                      int32_t AOptVal) {
  SetSocketOption(ASocket, ALevel, AOptName, &AOptVal, static_cast<int32_t>(sizeof(AOptVal)));
}

TStrings* TIdStackBSDBase::WSGetServByPort(uint16_t APortNumber) {
  // Owned here until the list is filled, so that it is freed if the port names no service and the
  // lookup raises.
  auto LResult = std::make_unique<TStringList>();
  AddServByPortToList(APortNumber, *LResult);
  return LResult.release();
}

void TIdStackBSDBase::AddServiceNames(const char* AName, char** AAliases, TStrings& AAddresses) {
  AAddresses.BeginUpdate();
  AAddresses.Add(UTF8ToString(AName));
  // The alias array ends with a null pointer; a null array counts as no aliases.
  for (char** LAlias = AAliases; LAlias && *LAlias; ++LAlias) AAddresses.Add(UTF8ToString(*LAlias));
  AAddresses.EndUpdate();
}

String TIdStackBSDBase::HostByName(const String& AHostName, TIdIPVersion AIPVersion) {
  // Checked first because the choice of address bytes at the end takes anything that is not IPv4
  // for IPv6.
  if (AIPVersion != Id_IPv4 && AIPVersion != Id_IPv6) IPVersionUnsupported();
  TIdSockAddr LAddr;
  int32_t LLength = 0;
  // The lookup returns its error number instead of leaving it as the last error, hence
  // RaiseSocketError with that number.
  if (const int32_t LErr = WSGetAddrInfo(AHostName, IdIPFamily(AIPVersion), 0, LAddr, LLength)) RaiseSocketError(LErr);
  return TranslateTInAddrToString(AIPVersion == Id_IPv4 ? LAddr.In4.Addr : LAddr.In6.Addr, AIPVersion);
}

String TIdStackBSDBase::HostByAddress(const String& AAddress, TIdIPVersion AIPVersion) {
  if (AIPVersion != Id_IPv4 && AIPVersion != Id_IPv6) IPVersionUnsupported();
  TIdSockAddr LAddr;
  int32_t LLength = 0;
  // The numeric flag allows address text only, so a host name fails here instead of being looked
  // up. The resulting socket address is what the reverse lookup needs.
  if (const int32_t LErr = WSGetAddrInfo(AAddress, IdIPFamily(AIPVersion), IdAI_NUMERICHOST, LAddr, LLength)) {
    RaiseSocketError(LErr);
  }
  String LHost;
  if (const int32_t LErr = WSGetNameInfo(LAddr, LLength, LHost)) RaiseSocketError(LErr);
  return LHost;
}

uint16_t TIdStackBSDBase::ServicePortFromText(const String& AServiceName) {
  // "8080" gives 8080. "http" fails in the conversion, while "70000" converts but lies above
  // 65535; both end in the same exception type.
  int32_t LPort = -1;
  try {
    LPort = IdStrToInt(AServiceName);
  } catch (const Exception&) {
    IdRaiseOuterException(EIdInvalidServiceName(Format(RSInvalidServiceName, {AServiceName})));
  }
  // A number that is no port names no service either.
  if (LPort < 0 || LPort > 0xFFFF) throw EIdInvalidServiceName(Format(RSInvalidServiceName, {AServiceName}));
  return static_cast<uint16_t>(LPort);
}

bool TIdStackBSDBase::WouldBlock(int32_t AResult) {
  // The listed error is excused from raising and comes back as a nonzero number. Call this
  // straight after the raw call, before another call changes the last error.
  return CheckForSocketError(AResult, {Id_WSAEWOULDBLOCK}) != 0;
}

bool TIdStackBSDBase::FDSelect(TIdPollItem* AItems, int32_t ACount, int32_t ATimeout) {
  // Waiting on nothing would never end (or fail, on Windows): a set emptied
  // by another thread's close finds nothing ready.
  if (ACount == 0) return false;
  // A wait that times out finds 0 sockets and gives false.
  return CheckForSocketError(WSPoll(AItems, ACount, ATimeout)) > 0;
}

// ------------------------------------------------------------------ byte order

namespace {

// Swapping bytes is its own inverse, so this serves both directions. On a little-endian machine
// port 8080 (0x1F90) becomes 0x901F, which lies in memory as 1F 90, the network order.
template <class T>
T ToBigEndian(T AValue) {
  if constexpr (std::endian::native == std::endian::big) return AValue;
  if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(AValue));
  if constexpr (sizeof(T) == 4) return static_cast<T>(__builtin_bswap32(AValue));
  return static_cast<T>(__builtin_bswap64(AValue));
}

}  // namespace

uint16_t TIdStackBSDBase::HostToNetwork(uint16_t AValue) { return ToBigEndian(AValue); }
uint32_t TIdStackBSDBase::HostToNetwork(uint32_t AValue) { return ToBigEndian(AValue); }
uint64_t TIdStackBSDBase::HostToNetwork(uint64_t AValue) { return ToBigEndian(AValue); }
uint16_t TIdStackBSDBase::NetworkToHost(uint16_t AValue) { return ToBigEndian(AValue); }
uint32_t TIdStackBSDBase::NetworkToHost(uint32_t AValue) { return ToBigEndian(AValue); }
uint64_t TIdStackBSDBase::NetworkToHost(uint64_t AValue) { return ToBigEndian(AValue); }

// ------------------------------------------------------------- address text

namespace {

// Only the standard forms are read: the general readers take more (a number
// wraps into its byte, hexadecimal and octal numbers, parts beyond the
// fourth dropped, a lone ":" at an end as a zero group), and text read that
// way binds or connects where nobody asked: 127.0.0.257 to 127.0.0.1,
// 256.0.0.0 to every address.

// Four decimal numbers 0..255. No leading zeros: some readers take them as
// octal.
bool ReadDottedDecimal(StringView AText, uint8_t* VBytes) {
  // Each round takes the text up to the next dot, and the fourth takes all that remains. In
  // "1.2.3.4.5" the fourth part is therefore "4.5", whose dot is no digit, and the text is
  // refused.
  for (int32_t i = 0; i < 4; ++i) {
    const size_t LEnd = i < 3 ? AText.find(u'.') : AText.size();
    // Refuses empty parts ("1..2.3") and leading zeros ("01", though "0" alone passes). At most
    // three digits also keep the value below 1000, so it cannot overflow.
    if (LEnd == StringView::npos || LEnd == 0 || LEnd > 3 || (LEnd > 1 && AText[0] == u'0')) return false;
    uint32_t LValue = 0;
    for (const Char C : AText.substr(0, LEnd)) {
      if (C < u'0' || C > u'9') return false;
      LValue = LValue * 10 + static_cast<uint32_t>(C - u'0');
    }
    if (LValue > 255) return false;
    VBytes[i] = static_cast<uint8_t>(LValue);
    AText.remove_prefix(i < 3 ? LEnd + 1 : LEnd);
  }
  return true;
}

// What the IPv6 reader takes beyond RFC 4291 section 2.2: a lone ":" at
// either end, and a dotted tail that is not dotted decimal.
bool IsStandardIPv6Text(StringView AText) {
  // A colon at an end must be half of a double one: "::1" passes, ":1" and "1:" do not.
  if (AText.starts_with(u':') != AText.starts_with(u"::") || AText.ends_with(u':') != AText.ends_with(u"::")) {
    return false;
  }
  const StringView LTail = AText.substr(AText.rfind(u':') + 1);
  uint8_t LBytes[4];
  return LTail.find(u'.') == StringView::npos || ReadDottedDecimal(LTail, LBytes);
}

}  // namespace

String TIdStackBSDBase::TranslateTInAddrToString(const uint8_t* AInAddr, TIdIPVersion AIPVersion) {
  switch (AIPVersion) {
    case Id_IPv4:
      return Format(u"%d.%d.%d.%d", {AInAddr[0], AInAddr[1], AInAddr[2], AInAddr[3]});
    case Id_IPv6: {
      String LResult;
      for (int32_t i = 0; i < 8; ++i) {
        if (i > 0) LResult += u':';
        // Runs of zero groups are not shortened: the address ::1 comes out as "0:0:0:0:0:0:0:1".
        // Compare addresses with that in mind.
        LResult += Format(u"%x", {(AInAddr[i * 2] << 8) | AInAddr[i * 2 + 1]});
      }
      return LResult;
    }
  }
  IPVersionUnsupported();
}

void TIdStackBSDBase::TranslateStringToTInAddr(const String& AIP, uint8_t* AInAddr, TIdIPVersion AIPVersion) {
  switch (AIPVersion) {
    case Id_IPv4:
      if (!ReadDottedDecimal(AIP, AInAddr)) throw EConvertError(Format(RSInvalidIPv4Address, {AIP}));
      return;
    case Id_IPv6: {
      TIdIPv6Address LAddress;
      // The form is checked before the general reader runs, since that one accepts more than the
      // standard.
      bool LErr = !IsStandardIPv6Text(AIP);
      if (!LErr) IPv6ToIdIPv6Address(AIP, LAddress, LErr);
      if (LErr) throw EIdInvalidIPv6Address(Format(RSInvalidIPv6Address, {AIP}));
      // Each group is a 16-bit number, stored high byte first: 0x2001 becomes 20 01, whatever the
      // machine's byte order.
      for (int32_t i = 0; i < 8; ++i) {
        AInAddr[i * 2] = static_cast<uint8_t>(LAddress[i] >> 8);
        AInAddr[i * 2 + 1] = static_cast<uint8_t>(LAddress[i]);
      }
      return;
    }
  }
  IPVersionUnsupported();
}

String TIdStackBSDBase::WSTranslateSocketErrorMsg(int32_t AErr) {
  if (AErr == Id_WSAHOST_NOT_FOUND) return Format(RSStackError, {AErr, RSStackHOST_NOT_FOUND});
  return TIdStack::WSTranslateSocketErrorMsg(AErr);
}

// ------------------------------------------------------------------ socket set

TIdStackSocketHandle TIdSocketListBSD::GetItem(int32_t AIndex) {
  std::lock_guard<TIdCriticalSection> LLock(FLock);
  // Another thread may shrink the set between a call of Count and this one, so even an index below
  // that count can raise.
  if (AIndex < 0 || AIndex >= FCount) throw EIdStackSetSizeExceeded(String(RSSetSizeExceeded));
  return FHandles[AIndex];
}

void TIdSocketListBSD::Add(TIdStackSocketHandle AHandle) {
  std::lock_guard<TIdCriticalSection> LLock(FLock);
  // Duplicates are not looked for: a handle added twice takes two places, and Remove drops one of
  // them.
  if (FCount >= IdSocketListSize) throw EIdStackSetSizeExceeded(String(RSSetSizeExceeded));
  FHandles[FCount++] = AHandle;
}

std::unique_ptr<TIdSocketList> TIdSocketListBSD::Clone() {
  std::lock_guard<TIdCriticalSection> LLock(FLock);
  auto LResult = std::make_unique<TIdSocketListBSD>();
  LResult->FHandles = FHandles;
  LResult->FCount = FCount;
  return LResult;
}

int32_t TIdSocketListBSD::Count() {
  std::lock_guard<TIdCriticalSection> LLock(FLock);
  return FCount;
}

void TIdSocketListBSD::Remove(TIdStackSocketHandle AHandle) {
  std::lock_guard<TIdCriticalSection> LLock(FLock);
  for (int32_t i = 0; i < FCount; ++i) {
    if (FHandles[i] == AHandle) {
      // The last handle fills the gap, so order is not kept: removing 5 from {5, 7, 9} leaves {9,
      // 7}. A loop that removes while counting upwards would skip the moved handle.
      FHandles[i] = FHandles[--FCount];
      return;
    }
  }
}

void TIdSocketListBSD::Clear() {
  std::lock_guard<TIdCriticalSection> LLock(FLock);
  // Only the count matters; old handles stay in the array unread, and the sockets themselves are
  // not closed.
  FCount = 0;
}

bool TIdSocketListBSD::ContainsSocket(TIdStackSocketHandle AHandle) {
  std::lock_guard<TIdCriticalSection> LLock(FLock);
  for (int32_t i = 0; i < FCount; ++i) {
    if (FHandles[i] == AHandle) return true;
  }
  return false;
}

int32_t TIdSocketListBSD::CopyTo(TIdPollItem* AItems, int32_t ACount, uint16_t AEvents) {
  std::lock_guard<TIdCriticalSection> LLock(FLock);
  // ACount is the place to append at, and the new total is returned. The caller must leave room
  // for a full set, 64 items, from there on.
  for (int32_t i = 0; i < FCount; ++i) AItems[ACount++] = TIdPollItem{FHandles[i], AEvents, 0};
  return ACount;
}

void TIdSocketListBSD::TakeReady(const TIdPollItem* AItems, int32_t ACount, uint16_t AEvent) {
  std::lock_guard<TIdCriticalSection> LLock(FLock);
  // Starts from empty, so a handle that another thread added during the wait is dropped as well.
  FCount = 0;
  for (int32_t i = 0; i < ACount; ++i) {
    // The items of a Select mix up to three sets. Events tells which set an item came from, so a
    // socket waited on for both reading and writing returns to each set only if ready for that
    // event.
    if ((AItems[i].Events & AEvent) != 0 && (AItems[i].Ready & AEvent) != 0) FHandles[FCount++] = AItems[i].Handle;
  }
}

// The wait runs on a private copy, so other threads may change the set
// meanwhile.
bool TIdSocketListBSD::SelectRead(int32_t ATimeout) {
  TIdPollItem LItems[IdSocketListSize];
  const int32_t LCount = CopyTo(LItems, 0, IdPollRead);
  return GBSDStack->FDSelect(LItems, LCount, ATimeout);
}

bool TIdSocketListBSD::SelectReadList(std::unique_ptr<TIdSocketList>& VSocketList, int32_t ATimeout) {
  TIdPollItem LItems[IdSocketListSize];
  const int32_t LCount = CopyTo(LItems, 0, IdPollRead);
  // On a timeout the caller's list is left as it was.
  if (!GBSDStack->FDSelect(LItems, LCount, ATimeout)) return false;
  // An existing list is reused; a new one is made only for a null pointer.
  if (!VSocketList) VSocketList = CreateSocketList();
  VSocketList->Clear();
  for (int32_t i = 0; i < LCount; ++i) {
    if (LItems[i].Ready & IdPollRead) VSocketList->Add(LItems[i].Handle);
  }
  return true;
}

bool TIdSocketListBSD::Select(TIdSocketListBSD* AReadList, TIdSocketListBSD* AWriteList,
                              TIdSocketListBSD* AExceptList, int32_t ATimeout) {
  // Room for three full sets, 192 items.
  TIdPollItem LItems[IdSocketListSize * 3];
  int32_t LCount = 0;
  const std::pair<TIdSocketListBSD*, uint16_t> LLists[] = {
      {AReadList, IdPollRead}, {AWriteList, IdPollWrite}, {AExceptList, IdPollExcept}};
  for (const auto& [LList, LEvent] : LLists) {
    // Each set is locked only while its own handles are copied, so no two set locks are held
    // together.
    if (LList) LCount = LList->CopyTo(LItems, LCount, LEvent);
  }
  const bool LResult = GBSDStack->FDSelect(LItems, LCount, ATimeout);
  // Runs after a timeout too, when nothing is ready and each given set ends up empty. If the wait
  // raises, the sets keep their handles.
  for (const auto& [LList, LEvent] : LLists) {
    if (LList) LList->TakeReady(LItems, LCount, LEvent);
  }
  return LResult;
}

// ------------------------------------------------------------------ file sends

int64_t ServeFileRange(TIdStackSocketHandle ASocket, intptr_t AFile, int64_t AOffset, int64_t ACount) {
  // Fails in the manner of a raw call: -1, with the reason left as the last error.
  if (AOffset < 0 || ACount < 0) {
    GStack->WSSetLastError(Id_WSAEINVAL);
    return -1;
  }
  // No file reaches the largest offset: a count beyond it asks for the rest.
  ACount = std::min(ACount, std::numeric_limits<int64_t>::max() - AOffset);
  // The backend's loop needs a count above zero, so nothing to send ends here. After the limit
  // above, offset plus count fits in 64 bits: from offset 10, the largest count is cut by 10.
  return ACount == 0 ? 0 : ServeFileRange(ASocket, AFile, AOffset, ACount, IdServeFilePiece);
}

int64_t ServeFile(TIdStackSocketHandle ASocket, const String& AFileName) {
  std::unique_ptr<TFileStream> LFile;
  try {
    LFile = std::make_unique<TFileStream>(AFileName, fmOpenRead | fmShareDenyWrite);
  } catch (const EFOpenError&) {
    return 0;
  }
  // A device or a pipe has no size to send whole.
  TFileInfo LInfo;
  // Measured through the open handle, not the name, so size and content belong to the same file
  // even if the name is given to another one meanwhile.
  if (!GetOpenFileInfo(LFile->GetHandle(), LInfo) || !LInfo.IsRegular) return 0;
  // A partial send also gives 0, although the peer may already have received some bytes. An empty
  // file gives 0 as well, being its size.
  return ServeFileRange(ASocket, LFile->GetHandle(), 0, LInfo.Size) == LInfo.Size ? LInfo.Size : 0;
}

}  // namespace portico
