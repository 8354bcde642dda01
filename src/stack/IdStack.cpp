/*
 * Implements the parts of the socket stack that need no system call of their own, on top of the
 * virtual calls a backend supplies. IncUsage and DecUsage create and destroy the shared GStack by
 * reference count, so a caller takes a reference before using it. Failed calls pass through
 * CheckForSocketError, which turns the thread's last error into an exception with text from the
 * table below. The remaining code classifies and resolves addresses, forwards shorter overloads to
 * the full virtual ones, and searches the list of local addresses.
 */
#include "stack/IdStack.h"

#include <utility>

#include "platform/Format.h"
#include "stack/IdResourceStringsCore.h"

namespace portico {

// Valid only while a usage reference is held: the last DecUsage deletes the object and sets this
// back to null.
TIdStack* GStack = nullptr;
int32_t GInstanceCount = 0;
// Never freed: components may release the stack while the process exits.
TIdCriticalSection* const GStackCriticalSection = new TIdCriticalSection();

// ------------------------------------------------------------- usage counting

void TIdStack::IncUsage() {
  std::lock_guard<TIdCriticalSection> LLock(*GStackCriticalSection);
  if (GInstanceCount == 0) {
    // A stack that exists while the count is zero was not created here, and taking it over would
    // make the last DecUsage delete it.
    if (GStack) throw EIdException(String(RSStackAlreadyCreated));
    if (!GStackClass) throw EIdException(String(RSStackClassUndefined));
    GStack = GStackClass().release();
  }
  // Counted only once creation has succeeded: if the factory throws, the count stays 0 and the
  // next caller tries again.
  ++GInstanceCount;
}

void TIdStack::DecUsage() {
  std::lock_guard<TIdCriticalSection> LLock(*GStackCriticalSection);
  // A surplus release finds the count at 0 and does nothing, so the count never goes negative.
  // GStack is already null when the destructor runs, and the lock stays held until it has
  // finished.
  if (GInstanceCount > 0 && --GInstanceCount == 0) {
    delete std::exchange(GStack, nullptr);
  }
}

TIdStack::~TIdStack() = default;

// ------------------------------------------------------------------- addresses

bool TIdStack::IsIP(String AIP) {
  for (int32_t i = 0; i < 4; ++i) {
    // Each Fetch cuts the text up to the next dot off the by-value copy. "1.2.3" leaves nothing
    // for the fourth part, which becomes -1 and fails; "1.2.3.4.5" passes the loop but leaves "5",
    // so the final empty check rejects it.
    const int32_t LPart = IdStrToInt(Fetch(AIP, u"."), -1);
    if (LPart < 0 || LPart > 255) return false;
  }
  return AIP.empty();
}

String TIdStack::ResolveHost(const String& AHost, TIdIPVersion AIPVersion) {
  switch (AIPVersion) {
    case Id_IPv4:
      if (TextIsSame(AHost, u"LOCALHOST")) return u"127.0.0.1";
      if (IsIP(AHost)) return AHost;
      return HostByName(AHost, Id_IPv4);
    case Id_IPv6: {
      if (TextIsSame(AHost, u"LOCALHOST")) return u"::1";
      // An IPv6 literal comes back in canonical form, whereas an IPv4 literal is returned as
      // written. An empty result means the text is no IPv6 address and has to be looked up as a
      // name.
      String LCanonical = MakeCanonicalIPv6Address(AHost);
      if (!LCanonical.empty()) return LCanonical;
      return HostByName(AHost, Id_IPv6);
    }
  }
  IPVersionUnsupported();
}

bool TIdStack::IsValidIPv4MulticastGroup(const String& Value) {
  if (!IsIP(Value)) return false;
  String LRest = Value;
  const int32_t LFirst = IdStrToInt(Fetch(LRest, u"."), -1);
  return LFirst >= 224 && LFirst <= 239;
}

bool TIdStack::IsValidIPv6MulticastGroup(const String& Value) {
  // Text that is no IPv6 address becomes empty here and so fails the prefix test without a
  // separate check.
  return TextStartsWith(MakeCanonicalIPv6Address(Value), u"FF");
}

TIdStackSocketHandle TIdStack::Accept(TIdStackSocketHandle ASocket, String& VIP, uint16_t& VPort) {
  TIdIPVersion LIPVersion;
  return Accept(ASocket, VIP, VPort, LIPVersion);
}

void TIdStack::GetPeerName(TIdStackSocketHandle ASocket, String& VIP, uint16_t& VPort) {
  TIdIPVersion LIPVersion;
  GetPeerName(ASocket, VIP, VPort, LIPVersion);
}

void TIdStack::GetSocketName(TIdStackSocketHandle ASocket, String& VIP, uint16_t& VPort) {
  TIdIPVersion LIPVersion;
  GetSocketName(ASocket, VIP, VPort, LIPVersion);
}

// ------------------------------------------------------------------- transfer

int32_t TIdStack::Receive(TIdStackSocketHandle ASocket, TIdBytes& VBuffer) {
  // The buffer's current size is the limit and is not changed, so the caller sizes it beforehand
  // and uses only as many bytes as the result says.
  return Receive(ASocket, VBuffer.data(), static_cast<int32_t>(VBuffer.size()));
}

int32_t TIdStack::ReceiveNoWait(TIdStackSocketHandle /*ASocket*/, void* /*ABuffer*/, int32_t /*ALength*/,
                                int32_t& /*VCount*/) {
  return Id_WSAEOPNOTSUPP;
}

int32_t TIdStack::Send(TIdStackSocketHandle ASocket, const TIdBytes& ABuffer, int32_t AOffset, int32_t ASize) {
  const int32_t LSize = IdLength(ABuffer, ASize, AOffset);
  // A send of nothing still goes to the system, which reports a dead socket.
  static const uint8_t LDummy = 0;
  // With nothing to send, data() may be null or the offset may lie past the end, so a valid dummy
  // address goes with the zero length.
  return Send(ASocket, LSize > 0 ? ABuffer.data() + AOffset : &LDummy, LSize > 0 ? LSize : 0);
}

void TIdStack::SetKeepAliveValues(TIdStackSocketHandle ASocket, bool AEnabled, int32_t, int32_t) {
  SetSocketOption(ASocket, Id_SOL_SOCKET, Id_SO_KEEPALIVE, AEnabled ? 1 : 0);
}

std::unique_ptr<TIdPeerUserLookup> TIdStack::NewPeerUserLookup() { return nullptr; }

// Creates a lookup and drops it at once, so a backend only has to override NewPeerUserLookup; a
// caller that needs the answer often should keep it.
bool TIdStack::SupportsPeerUserCheck() { return NewPeerUserLookup() != nullptr; }

// ------------------------------------------------------------------ byte order

TIdIPv6Address TIdStack::HostToNetwork(const TIdIPv6Address& AValue) {
  TIdIPv6Address LResult;
  // Elements are converted one by one and keep their positions; only the bytes within each element
  // may change order.
  for (size_t i = 0; i < LResult.size(); ++i) LResult[i] = HostToNetwork(AValue[i]);
  return LResult;
}

TIdIPv6Address TIdStack::NetworkToHost(const TIdIPv6Address& AValue) {
  TIdIPv6Address LResult;
  for (size_t i = 0; i < LResult.size(); ++i) LResult[i] = NetworkToHost(AValue[i]);
  return LResult;
}

// ---------------------------------------------------------------------- errors

namespace {

struct TErrorText {
  int32_t Code;
  StringView Text;
};

constexpr TErrorText GErrorTexts[] = {
    {Id_WSAEINTR, RSStackEINTR},
    {Id_WSAEBADF, RSStackEBADF},
    {Id_WSAEACCES, RSStackEACCES},
    {Id_WSAEFAULT, RSStackEFAULT},
    {Id_WSAEINVAL, RSStackEINVAL},
    {Id_WSAEMFILE, RSStackEMFILE},
    {Id_WSAEWOULDBLOCK, RSStackEWOULDBLOCK},
    {Id_WSAEINPROGRESS, RSStackEINPROGRESS},
    {Id_WSAEALREADY, RSStackEALREADY},
    {Id_WSAENOTSOCK, RSStackENOTSOCK},
    {Id_WSAEDESTADDRREQ, RSStackEDESTADDRREQ},
    {Id_WSAEMSGSIZE, RSStackEMSGSIZE},
    {Id_WSAEPROTOTYPE, RSStackEPROTOTYPE},
    {Id_WSAENOPROTOOPT, RSStackENOPROTOOPT},
    {Id_WSAEPROTONOSUPPORT, RSStackEPROTONOSUPPORT},
    {Id_WSAESOCKTNOSUPPORT, RSStackESOCKTNOSUPPORT},
    {Id_WSAEOPNOTSUPP, RSStackEOPNOTSUPP},
    {Id_WSAEPFNOSUPPORT, RSStackEPFNOSUPPORT},
    {Id_WSAEAFNOSUPPORT, RSStackEAFNOSUPPORT},
    {Id_WSAEADDRINUSE, RSStackEADDRINUSE},
    {Id_WSAEADDRNOTAVAIL, RSStackEADDRNOTAVAIL},
    {Id_WSAENETDOWN, RSStackENETDOWN},
    {Id_WSAENETUNREACH, RSStackENETUNREACH},
    {Id_WSAENETRESET, RSStackENETRESET},
    {Id_WSAECONNABORTED, RSStackECONNABORTED},
    {Id_WSAECONNRESET, RSStackECONNRESET},
    {Id_WSAENOBUFS, RSStackENOBUFS},
    {Id_WSAEISCONN, RSStackEISCONN},
    {Id_WSAENOTCONN, RSStackENOTCONN},
    {Id_WSAESHUTDOWN, RSStackESHUTDOWN},
    {Id_WSAETOOMANYREFS, RSStackETOOMANYREFS},
    {Id_WSAETIMEDOUT, RSStackETIMEDOUT},
    {Id_WSAECONNREFUSED, RSStackECONNREFUSED},
    {Id_WSAELOOP, RSStackELOOP},
    {Id_WSAENAMETOOLONG, RSStackENAMETOOLONG},
    {Id_WSAEHOSTDOWN, RSStackEHOSTDOWN},
    {Id_WSAEHOSTUNREACH, RSStackEHOSTUNREACH},
    {Id_WSAENOTEMPTY, RSStackENOTEMPTY},
};

}  // namespace

String TIdStack::WSTranslateSocketErrorMsg(int32_t AErr) {
  StringView LText;
  for (const TErrorText& LEntry : GErrorTexts) {
    if (LEntry.Code == AErr) {
      LText = LEntry.Text;
      break;
    }
  }
  return Format(RSStackError, {AErr, LText});
}

void TIdStack::RaiseSocketError(int32_t AErr) {
  String LMessage = WSTranslateSocketErrorMsg(AErr);
  // The separate type lets a caller catch the use of a closed socket apart from other failures.
  if (AErr == Id_WSAENOTSOCK) throw EIdNotASocket(AErr, std::move(LMessage));
  throw EIdSocketError(AErr, std::move(LMessage));
}

void TIdStack::RaiseLastSocketError() { RaiseSocketError(WSGetLastError()); }

int32_t TIdStack::CheckForSocketError(int32_t AResult) {
  if (AResult == Id_SOCKET_ERROR) RaiseLastSocketError();
  return AResult;
}

int32_t TIdStack::CheckForSocketError(int32_t AResult, std::initializer_list<int32_t> AIgnore) {
  if (AResult != Id_SOCKET_ERROR) return AResult;
  const int32_t LErr = WSGetLastError();
  for (int32_t LIgnored : AIgnore) {
    // The ignored code is returned as a positive number, such as 10035 for Id_WSAEWOULDBLOCK, so
    // the caller must be able to tell it from a successful result.
    if (LIgnored == LErr) return LErr;
  }
  RaiseSocketError(LErr);
}

void TIdStack::IPVersionUnsupported() { throw EIdIPVersionUnsupported(String(RSInvalidIPVersion)); }

uint16_t TIdStack::CalcCheckSum(const TIdBytes& AData) {
  uint32_t LSum = 0;
  const size_t LWords = AData.size() / 2;
  for (size_t i = 0; i < LWords; ++i) LSum += BytesToUInt16(AData, static_cast<int32_t>(i * 2));
  // An odd last byte is added as a low-order byte, which on a little-endian host equals padding
  // the data with a zero byte.
  if (AData.size() % 2 != 0) LSum += AData.back();
  LSum = (LSum >> 16) + (LSum & 0xFFFF);
  // The first fold can itself carry, so the carry is added once more: 0x1FFFF folds to 0x10000,
  // then to 0x10001, whose low half 0x0001 is complemented to 0xFFFE.
  LSum += LSum >> 16;
  return static_cast<uint16_t>(~LSum);
}

// ---------------------------------------------------------------- socket lists

TIdSocketList::~TIdSocketList() = default;

// The backend must have set GSocketListClass before this runs, since calling an empty
// std::function throws.
std::unique_ptr<TIdSocketList> TIdSocketList::CreateSocketList() { return GSocketListClass(); }

// --------------------------------------------------------------- local addresses

TIdStackLocalAddressList::TIdStackLocalAddressList()
    : TCollection([](TCollection* ACollection) -> TCollectionItem* {
        // Used when the collection makes an item by itself; such an item has a blank address and
        // no public setter to fill it.
        return new TIdStackLocalAddress(ACollection, String(), Id_IPv4);
      }) {}

TIdStackLocalAddress* TIdStackLocalAddressList::GetAddress(int32_t AIndex) const {
  // The cast is unchecked, so the list must hold only TIdStackLocalAddress items or types derived
  // from it.
  return static_cast<TIdStackLocalAddress*>(GetItem(AIndex));
}

int32_t TIdStackLocalAddressList::IndexOfIP(const String& AIP) const {
  for (int32_t i = 0; i < GetCount(); ++i) {
    // Text is compared, not addresses: "::1" does not find an entry stored as "0:0:0:0:0:0:0:1",
    // so callers pass the form the list was filled with.
    if (GetAddress(i)->GetIPAddress() == AIP) return i;
  }
  return -1;
}

int32_t TIdStackLocalAddressList::IndexOfIP(const String& AIP, TIdIPVersion AIPVersion) const {
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TIdStackLocalAddress* LAddress = GetAddress(i);
    if (LAddress->GetIPVersion() == AIPVersion && LAddress->GetIPAddress() == AIP) return i;
  }
  return -1;
}

}  // namespace portico
