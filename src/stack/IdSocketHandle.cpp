#include "stack/IdSocketHandle.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/Format.h"
#include "stack/IdResourceStringsCore.h"
#include "stack/IdStackBSDBase.h"
#include "util/IdTextEncoding.h"

namespace portico {

namespace {

// FUse: the number of operations in flight, a live socket, a pending close.
constexpr uint32_t kOpen = 1u << 31;
constexpr uint32_t kClosing = 1u << 30;
constexpr uint32_t kUsers = kClosing - 1;

// The address text of every address of a version: 0.0.0.0, ::, or empty.
bool IsAnyAddress(const String& AIP) {
  return std::all_of(AIP.begin(), AIP.end(), [](Char C) { return C == u'0' || C == u'.' || C == u':'; });
}

}  // namespace

// Holds the binding's socket open for one operation.
class TIdSocketHandle::TInUse {
public:
  explicit TInUse(TIdSocketHandle& AOwner) : FOwner(AOwner), FSocket(AOwner.EnterUse()) {}
  ~TInUse() { FOwner.LeaveUse(FSocket); }
  TInUse(const TInUse&) = delete;
  TInUse& operator=(const TInUse&) = delete;
  TIdStackSocketHandle Socket() const { return FSocket; }

  // Runs AOperation on the socket. When a close from another thread cut it
  // short, the result is what a closed socket gives, the same on every
  // system: whatever the system made of the interruption is not reported.
  template <class F>
  auto Run(F AOperation) {
    try {
      auto LResult = AOperation(FSocket);
      if (FOwner.Closing()) GStack->RaiseSocketError(Id_WSAENOTSOCK);
      return LResult;
    } catch (const EIdSocketError& E) {
      if (FOwner.Closing() && E.LastError != Id_WSAENOTSOCK) GStack->RaiseSocketError(Id_WSAENOTSOCK);
      throw;
    }
  }

private:
  TIdSocketHandle& FOwner;
  TIdStackSocketHandle FSocket;
};

bool TIdSocketHandle::Closing() const { return (FUse.load(std::memory_order_acquire) & kClosing) != 0; }

TIdSocketHandle::TIdSocketHandle(TCollection* ACollection)
    : TCollectionItem(ACollection), FReadSocketList(TIdSocketList::CreateSocketList()) {
  if (auto* LHandles = dynamic_cast<TIdSocketHandles*>(ACollection)) Port = LHandles->DefaultPort;
}

TIdSocketHandle::~TIdSocketHandle() {
  CloseSocket();
  // Operations woken by the close still leave through this object.
  for (uint32_t LUse = FUse.load(); LUse != 0; LUse = FUse.load()) FUse.wait(LUse);
}

// ------------------------------------------------------------ socket life

TIdStackSocketHandle TIdSocketHandle::EnterUse() {
  uint32_t LUse = FUse.load(std::memory_order_acquire);
  do {
    if ((LUse & kOpen) == 0 || (LUse & kClosing) != 0) GStack->RaiseSocketError(Id_WSAENOTSOCK);
  } while (!FUse.compare_exchange_weak(LUse, LUse + 1, std::memory_order_acq_rel));
  // FLive changes only while no operation is in flight.
  return FLive;
}

void TIdSocketHandle::LeaveUse(TIdStackSocketHandle ASocket) {
  uint32_t LUse = FUse.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if ((LUse & kUsers) != 0) return;
  // The last one out of a closed socket gives the descriptor back.
  if ((LUse & kClosing) != 0 && FUse.compare_exchange_strong(LUse, 0, std::memory_order_acq_rel)) {
    GStack->Disconnect(ASocket);
  }
  FUse.notify_all();
}

void TIdSocketHandle::SetHandle(TIdStackSocketHandle AHandle) {
  AttachHandle(AHandle);
  if (AHandle == Id_INVALID_SOCKET) return;
  int32_t LType = 0;
  GStack->GetSocketOption(AHandle, Id_SOL_SOCKET, Id_SO_TYPE, LType);
  FSocketType.store(LType, std::memory_order_release);
  if (LType == Id_SOCK_STREAM) {
    int32_t LNoDelay = 0;
    GStack->GetSocketOption(AHandle, Id_IPPROTO_TCP, Id_TCP_NODELAY, LNoDelay);
    if (LNoDelay == 0) FUseNagle = true;
  }
}

void TIdSocketHandle::AttachHandle(TIdStackSocketHandle AHandle) {
  FBoundToOneAddress = false;
  const TIdStackSocketHandle LOld = GetHandle();
  if (LOld != Id_INVALID_SOCKET) FReadSocketList->Remove(LOld);
  if (AHandle != Id_INVALID_SOCKET) {
    // A socket closed from here may still be in use by a woken operation,
    // which closes it when it leaves; that takes no longer than the wake-up.
    for (uint32_t LUse = FUse.load(); (LUse & kClosing) != 0; LUse = FUse.load()) FUse.wait(LUse);
    FLive = AHandle;
    FUse.fetch_or(kOpen, std::memory_order_acq_rel);
  } else {
    // Forget the socket without closing it (a pending close still happens).
    uint32_t LUse = FUse.load(std::memory_order_acquire);
    while ((LUse & kClosing) == 0 && !FUse.compare_exchange_weak(LUse, LUse & ~kOpen, std::memory_order_acq_rel)) {
    }
  }
  FHandle.store(AHandle, std::memory_order_release);
  FHandleAllocated.store(AHandle != Id_INVALID_SOCKET, std::memory_order_release);
  FSocketType.store(0, std::memory_order_release);
  if (AHandle != Id_INVALID_SOCKET) FReadSocketList->Add(AHandle);
}

void TIdSocketHandle::AllocateSocket(int32_t ASocketType, int32_t AProtocol) {
  CloseSocket();
  SetHandle(GStack->NewSocketHandle(ASocketType, AProtocol, FIPVersion, OverLapped));
}

void TIdSocketHandle::Disconnect() {
  // Only a live socket is marked: the mark is cleared by whoever closes it,
  // and a mark with nothing to close would stay for ever.
  uint32_t LUse = FUse.load(std::memory_order_acquire);
  do {
    if ((LUse & kOpen) == 0 || (LUse & kClosing) != 0) return;
  } while (!FUse.compare_exchange_weak(LUse, LUse | kClosing, std::memory_order_acq_rel));
  // Operations in flight are woken; one that started just after an interrupt
  // is caught by the next, and a woken one usually leaves as soon as it gets
  // the processor. The wait stays short: whoever is still in when it ends
  // closes the socket on the way out, and a server closing a thousand
  // connections must not wait for each thread in turn.
  for (int32_t LRound = 0; LRound < 100 && (FUse.load() & kUsers) != 0; ++LRound) {
    GBSDStack->WSInterrupt(FLive);
    if ((FUse.load() & kUsers) != 0) std::this_thread::yield();
  }
  // Normally no one is left; otherwise the last one out closes.
  uint32_t LIdle = kOpen | kClosing;
  if (FUse.compare_exchange_strong(LIdle, 0, std::memory_order_acq_rel)) {
    GStack->Disconnect(FLive);
    FUse.notify_all();
  }
}

void TIdSocketHandle::CloseSocket() {
  if (!GetHandleAllocated()) return;
  std::lock_guard<TIdCriticalSection> LLock(FConnectionHandle);
  if (!GetHandleAllocated()) return;
  FHandleAllocated.store(false, std::memory_order_release);
  try {
    Disconnect();
  } catch (...) {
    SetHandle(Id_INVALID_SOCKET);
    throw;
  }
  SetHandle(Id_INVALID_SOCKET);
}

void TIdSocketHandle::Reset(bool AResetLocal) {
  CloseSocket();
  if (AResetLocal) {
    IP.clear();
    Port = 0;
  }
  PeerIP.clear();
  PeerPort = 0;
  FIPVersion = Id_IPv4;
}

// --------------------------------------------------------------- binding

bool TIdSocketHandle::TryBind(uint16_t APort) {
  try {
    {
      TInUse LUse(*this);
      GStack->Bind(LUse.Socket(), IP, APort, FIPVersion);
    }
    UpdateBindingLocal();
    FBoundToOneAddress = !IsAnyAddress(IP);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

void TIdSocketHandle::Bind() {
  const int32_t LReuse = ReuseSocket == rsTrue ? 1 : ReuseSocket == rsFalse ? 0 : Id_SO_REUSEADDR_OSDependent;
  SetSockOpt(Id_SOL_SOCKET, Id_SO_REUSEADDR, LReuse);
  if (Port == 0 && ClientPortMin != 0 && ClientPortMax != 0) {
    if (ClientPortMax < ClientPortMin) {
      throw EIdInvalidPortRange(Format(RSInvalidPortRange, {ClientPortMin, ClientPortMax}));
    }
    for (int32_t LPort = ClientPortMax; LPort >= ClientPortMin; --LPort) {
      if (TryBind(static_cast<uint16_t>(LPort))) return;
    }
    throw EIdCanNotBindPortInRange(Format(RSCannotBindRange, {ClientPortMin, ClientPortMax}));
  }
  if (!TryBind(Port)) throw EIdCouldNotBindSocket(String(RSCouldNotBindSocket));
}

void TIdSocketHandle::Listen(int32_t AQueueCount) {
  TInUse LUse(*this);
  GStack->Listen(LUse.Socket(), AQueueCount);
}

bool TIdSocketHandle::Accept(TIdStackSocketHandle ASocket) { return Accept(ASocket, nullptr); }

bool TIdSocketHandle::Accept(TIdStackSocketHandle ASocket, const TIdSocketHandle* AListener) {
  Reset(true);
  TIdIPVersion LIPVersion = Id_IPv4;
  // The peer's address comes with the connection.
  const TIdStackSocketHandle LSocket = GStack->Accept(ASocket, PeerIP, PeerPort, LIPVersion);
  if (LSocket == Id_INVALID_SOCKET) return false;
  if (AListener == nullptr) {
    SetHandle(LSocket);
  } else {
    // A connection is a socket of its listener's type, and takes over its
    // TCP_NODELAY on Linux; Windows is asked.
    AttachHandle(LSocket);
    FSocketType.store(AListener->GetSocketType(), std::memory_order_release);
#ifdef _WIN32
    if (GetSocketType() == Id_SOCK_STREAM) {
      int32_t LNoDelay = 0;
      GStack->GetSocketOption(LSocket, Id_IPPROTO_TCP, Id_TCP_NODELAY, LNoDelay);
      FUseNagle = LNoDelay == 0;
    }
#else
    FUseNagle = AListener->FUseNagle;
#endif
  }
  FIPVersion = LIPVersion;
  // A listener bound to one address takes connections on that address only.
  if (AListener != nullptr && AListener->FBoundToOneAddress) {
    IP = AListener->IP;
    Port = AListener->Port;
  } else {
    UpdateBindingLocal();
  }
  return true;
}

bool TIdSocketHandle::Accept(TIdSocketHandle& AListener) {
  try {
    TInUse LListening(AListener);
    return LListening.Run([&](TIdStackSocketHandle ASocket) { return Accept(ASocket, &AListener); });
  } catch (const EIdNotASocket&) {
    // The listener was closed before or during the accept.
    Reset(true);
    return false;
  }
}

void TIdSocketHandle::Connect() {
  {
    TInUse LUse(*this);
    GStack->Connect(LUse.Socket(), PeerIP, PeerPort, FIPVersion);
  }
  std::lock_guard<TIdCriticalSection> LLock(FConnectionHandle);
  if (GetHandleAllocated()) {
    UpdateBindingLocal();
    UpdateBindingPeer();
  }
}

void TIdSocketHandle::UpdateBindingLocal() {
  TInUse LUse(*this);
  GStack->GetSocketName(LUse.Socket(), IP, Port, FIPVersion);
}

void TIdSocketHandle::UpdateBindingPeer() {
  TInUse LUse(*this);
  GStack->GetPeerName(LUse.Socket(), PeerIP, PeerPort, FIPVersion);
}

void TIdSocketHandle::SetPeer(const String& AIP, uint16_t APort, TIdIPVersion AIPVersion) {
  PeerIP = AIP;
  PeerPort = APort;
  FIPVersion = AIPVersion;
}

void TIdSocketHandle::SetBinding(const String& AIP, uint16_t APort, TIdIPVersion AIPVersion) {
  IP = AIP;
  Port = APort;
  FIPVersion = AIPVersion;
}

// ------------------------------------------------------------------- data

int32_t TIdSocketHandle::Receive(void* ABuffer, int32_t ALength) {
  TInUse LUse(*this);
  return LUse.Run([&](TIdStackSocketHandle ASocket) { return GStack->Receive(ASocket, ABuffer, ALength); });
}

int32_t TIdSocketHandle::ReceiveNoWait(void* ABuffer, int32_t ALength, int32_t& VCount) {
  TInUse LUse(*this);
  return LUse.Run(
      [&](TIdStackSocketHandle ASocket) { return GStack->ReceiveNoWait(ASocket, ABuffer, ALength, VCount); });
}

int32_t TIdSocketHandle::Receive(TIdBytes& VBuffer) {
  return Receive(VBuffer.data(), static_cast<int32_t>(VBuffer.size()));
}

int32_t TIdSocketHandle::Send(const void* ABuffer, int32_t ALength) {
  TInUse LUse(*this);
  return LUse.Run([&](TIdStackSocketHandle ASocket) { return GStack->Send(ASocket, ABuffer, ALength); });
}

int32_t TIdSocketHandle::Send(const TIdBytes& ABuffer, int32_t AOffset, int32_t ASize) {
  TInUse LUse(*this);
  return LUse.Run([&](TIdStackSocketHandle ASocket) { return GStack->Send(ASocket, ABuffer, AOffset, ASize); });
}

int32_t TIdSocketHandle::Send(const String& AData, std::shared_ptr<IIdTextEncoding> AByteEncoding) {
  return Send(ToBytes(AData, AByteEncoding));
}

int64_t TIdSocketHandle::ServeFile(const String& AFileName) {
  if (!GServeFileProc) return 0;
  TInUse LUse(*this);
  const int64_t LResult = GServeFileProc(LUse.Socket(), AFileName);
  return Closing() ? 0 : LResult;
}

int64_t TIdSocketHandle::ServeFileRange(intptr_t AFile, int64_t AOffset, int64_t ACount) {
  TInUse LUse(*this);
  return LUse.Run([&](TIdStackSocketHandle ASocket) -> int64_t {
    if (GServeFileRangeProc == nullptr) GStack->RaiseSocketError(Id_WSAEOPNOTSUPP);
    return GServeFileRangeProc(ASocket, AFile, AOffset, ACount);
  });
}

bool TIdSocketHandle::Readable(int32_t AMSec) {
  if (AMSec == IdTimeoutDefault) AMSec = IdTimeoutInfinite;
  if (!GetHandleAllocated()) throw EIdConnClosedGracefully(String(RSConnectionClosedGracefully));
  return Select(AMSec);
}

bool TIdSocketHandle::Select(int32_t ATimeout) {
  try {
    TInUse LUse(*this);
    return LUse.Run([&](TIdStackSocketHandle) { return FReadSocketList->SelectRead(ATimeout); });
  } catch (const EIdNotASocket&) {
    // Closed before or during the wait.
    throw EIdConnClosedGracefully(String(RSConnectionClosedGracefully));
  }
}

// ---------------------------------------------------------------- options

void TIdSocketHandle::SetSockOpt(int32_t ALevel, int32_t AOptName, int32_t AOptVal) {
  TInUse LUse(*this);
  GStack->SetSocketOption(LUse.Socket(), ALevel, AOptName, AOptVal);
}

void TIdSocketHandle::GetSockOpt(int32_t ALevel, int32_t AOptName, int32_t& VOptVal) {
  TInUse LUse(*this);
  GStack->GetSocketOption(LUse.Socket(), ALevel, AOptName, VOptVal);
}

void TIdSocketHandle::SetKeepAliveValues(bool AEnabled, int32_t ATimeMS, int32_t AInterval) {
  TInUse LUse(*this);
  GStack->SetKeepAliveValues(LUse.Socket(), AEnabled, ATimeMS, AInterval);
}

void TIdSocketHandle::SetSendTimeout(int32_t AMSec) {
  TInUse LUse(*this);
  GStack->SetSendTimeout(LUse.Socket(), AMSec);
}

void TIdSocketHandle::SetTTL(int32_t AValue) {
  if (FIPVersion == Id_IPv6) SetSockOpt(Id_IPPROTO_IPV6, Id_IPV6_UNICAST_HOPS, AValue);
  else SetSockOpt(Id_IPPROTO_IP, Id_IP_TTL, AValue);
}

void TIdSocketHandle::SetIPVersion(TIdIPVersion AValue) {
  if (AValue == FIPVersion) return;
  if (GetHandleAllocated()) throw EIdCannotSetIPVersionWhenConnected(String(RSIPVersionConnected));
  FIPVersion = AValue;
}

void TIdSocketHandle::SetUseNagle(bool AValue) {
  if (AValue == FUseNagle) return;
  FUseNagle = AValue;
  if (GetHandleAllocated() && GetSocketType() == Id_SOCK_STREAM) SetSockOpt(Id_IPPROTO_TCP, Id_TCP_NODELAY, AValue ? 0 : 1);
}

void TIdSocketHandle::SetBroadcastEnabled(bool AValue) {
  if (AValue == FBroadcastEnabled) return;
  FBroadcastEnabled = AValue;
  if (GetHandleAllocated()) SetSockOpt(Id_SOL_SOCKET, Id_SO_BROADCAST, AValue ? 1 : 0);
}

void TIdSocketHandle::Assign(const TPersistent* Source) {
  const auto* LSource = dynamic_cast<const TIdSocketHandle*>(Source);
  if (!LSource) {
    TCollectionItem::Assign(Source);
    return;
  }
  IP = LSource->IP;
  Port = LSource->Port;
  PeerIP = LSource->PeerIP;
  PeerPort = LSource->PeerPort;
  FIPVersion = LSource->FIPVersion;
}

// ---------------------------------------------------------------- bindings

TIdSocketHandles::TIdSocketHandles(TPersistent* AOwner)
    : TOwnedCollection(AOwner, [](TCollection* ACollection) -> TCollectionItem* {
        return new TIdSocketHandle(ACollection);
      }) {}

TIdSocketHandle* TIdSocketHandles::Add() {
  auto* LResult = static_cast<TIdSocketHandle*>(TOwnedCollection::Add());
  LResult->Port = DefaultPort;
  return LResult;
}

TIdSocketHandle* TIdSocketHandles::BindingByHandle(TIdStackSocketHandle AHandle) const {
  for (int32_t i = GetCount() - 1; i >= 0; --i) {
    if (GetItem(i)->GetHandle() == AHandle) return GetItem(i);
  }
  return nullptr;
}

TIdSocketHandle* TIdSocketHandles::GetItem(int32_t Index) const {
  return static_cast<TIdSocketHandle*>(TOwnedCollection::GetItem(Index));
}

void TIdSocketHandles::SetItem(int32_t Index, const TIdSocketHandle* Value) { GetItem(Index)->Assign(Value); }

}  // namespace portico
