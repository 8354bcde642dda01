// One socket with its local binding and its peer, and the owned collection
// of such bindings that a server listens on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Collection.h"
#include "stack/IdStack.h"

namespace portico {

class IIdTextEncoding;

enum TIdReuseSocket { rsOSDependent = 0, rsTrue = 1, rsFalse = 2 };

class TIdSocketHandle;
using TIdSocketHandleEvent = std::function<void(TIdSocketHandle* AHandle)>;

// A binding is used by one thread at a time, but any thread may close it.
// A close ends at once what another thread is blocked in on the socket (a
// wait, a read, an accept): the socket is shut down, and the descriptor is
// given back to the system only when the last operation in flight has left
// it, so no operation can ever reach a socket that later reuses its number.
class TIdSocketHandle : public TCollectionItem {
public:
  explicit TIdSocketHandle(TCollection* ACollection);
  ~TIdSocketHandle() override;

  void AllocateSocket(int32_t ASocketType = Id_SOCK_STREAM, int32_t AProtocol = 0);
  void SetHandle(TIdStackSocketHandle AHandle);
  // Client port range, then Port; raises EIdInvalidPortRange,
  // EIdCanNotBindPortInRange or EIdCouldNotBindSocket.
  void Bind();
  void Listen(int32_t AQueueCount = 5);
  // Accepts one connection from the listening socket ASocket; false when the
  // system's accept fails.
  bool Accept(TIdStackSocketHandle ASocket);
  // The same from a listening binding, which may be closed meanwhile by
  // another thread (then false).
  bool Accept(TIdSocketHandle& AListener);
  virtual void Connect();
  // Shuts the socket down and closes it, waking what other threads are
  // blocked in on it; the handle keeps its number until CloseSocket or the
  // next socket. Without a live socket: nothing.
  virtual void Disconnect();
  // Closes the socket, once; safe against other threads using it.
  virtual void CloseSocket();

  // Up to ALength bytes; 0 when the peer has closed.
  int32_t Receive(void* ABuffer, int32_t ALength);
  int32_t Receive(TIdBytes& VBuffer);
  // Receive without waiting (GStack->ReceiveNoWait): 0 with VCount as
  // Receive gives it; Id_WSAEWOULDBLOCK when nothing has arrived, or
  // Id_WSAEOPNOTSUPP when the stack would have to wait. Without a socket, or
  // cut short by a close from another thread: EIdNotASocket.
  int32_t ReceiveNoWait(void* ABuffer, int32_t ALength, int32_t& VCount);
  // One system send; may take fewer bytes than given.
  int32_t Send(const void* ABuffer, int32_t ALength);
  int32_t Send(const TIdBytes& ABuffer, int32_t AOffset = 0, int32_t ASize = -1);
  int32_t Send(const String& AData, std::shared_ptr<IIdTextEncoding> AByteEncoding = nullptr);
  // The whole file through GServeFileProc, guarded like every other
  // operation; the bytes sent, 0 when the system offers no such send, the
  // file cannot be opened or the send fails (also when a close from another
  // thread cuts it short). Without a socket: EIdNotASocket.
  int64_t ServeFile(const String& AFileName);
  // ACount bytes of the open file AFile (the caller's handle, left open)
  // from AOffset through GServeFileRangeProc, guarded the same way: the
  // bytes sent, fewer when the file ends first; -1 when the send fails, with
  // the thread's last socket error set for the caller to raise. Without a
  // socket, or cut short by a close from another thread: EIdNotASocket;
  // where the system offers no such send: EIdSocketError 10045.
  int64_t ServeFileRange(intptr_t AFile, int64_t AOffset, int64_t ACount);

  // Whether data (a connection, an orderly close) can be read at once or
  // within AMSec ms; IdTimeoutDefault and IdTimeoutInfinite wait without
  // limit. Without a socket: EIdConnClosedGracefully.
  bool Readable(int32_t AMSec = IdTimeoutDefault);
  bool Select(int32_t ATimeout = IdTimeoutInfinite);

  void UpdateBindingLocal();
  void UpdateBindingPeer();
  void SetPeer(const String& AIP, uint16_t APort, TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION);
  void SetBinding(const String& AIP, uint16_t APort, TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION);
  // Closes the socket and forgets the peer (and with AResetLocal the local
  // address); the IP version goes back to IPv4.
  void Reset(bool AResetLocal = true);

  void SetSockOpt(int32_t ALevel, int32_t AOptName, int32_t AOptVal);
  void GetSockOpt(int32_t ALevel, int32_t AOptName, int32_t& VOptVal);
  void SetKeepAliveValues(bool AEnabled, int32_t ATimeMS, int32_t AInterval);
  // A send that waits longer than AMSec for the peer fails (0: no limit).
  void SetSendTimeout(int32_t AMSec);
  void SetTTL(int32_t AValue);

  void Assign(const TPersistent* Source) override;

  TIdStackSocketHandle GetHandle() const { return FHandle.load(std::memory_order_acquire); }
  bool GetHandleAllocated() const { return FHandleAllocated.load(std::memory_order_acquire); }
  int32_t GetSocketType() const { return FSocketType.load(std::memory_order_acquire); }
  TIdIPVersion GetIPVersion() const { return FIPVersion; }
  // Raises EIdCannotSetIPVersionWhenConnected with a socket.
  void SetIPVersion(TIdIPVersion AValue);
  bool GetUseNagle() const { return FUseNagle; }
  void SetUseNagle(bool AValue);
  bool GetBroadcastEnabled() const { return FBroadcastEnabled; }
  void SetBroadcastEnabled(bool AValue);

  uint16_t ClientPortMin = 0;
  uint16_t ClientPortMax = 0;
  String IP;
  uint16_t Port = 0;
  String PeerIP;
  uint16_t PeerPort = 0;
  TIdReuseSocket ReuseSocket = rsOSDependent;
  // Takes effect at the next AllocateSocket.
  bool OverLapped = false;

private:
  class TInUse;
  bool TryBind(uint16_t APort);
  // Takes AHandle as the binding's socket; its type is for the caller to set.
  void AttachHandle(TIdStackSocketHandle AHandle);
  // Accepts from ASocket; with the listening binding AListener, what the
  // connection shares with it is taken from there instead of asking.
  bool Accept(TIdStackSocketHandle ASocket, const TIdSocketHandle* AListener);
  // The socket for one operation, held open until TInUse ends; raises
  // EIdNotASocket (10038, what a closed handle gives on Windows) without one.
  TIdStackSocketHandle EnterUse();
  void LeaveUse(TIdStackSocketHandle ASocket);
  // Another thread has begun to close the socket.
  bool Closing() const;

  std::atomic<TIdStackSocketHandle> FHandle{Id_INVALID_SOCKET};
  std::atomic<bool> FHandleAllocated{false};
  // In-flight operations, with flags for a live socket and a pending close.
  std::atomic<uint32_t> FUse{0};
  TIdStackSocketHandle FLive = Id_INVALID_SOCKET;
  std::unique_ptr<TIdSocketList> FReadSocketList;
  // Cleared by a close, which may come from another thread.
  std::atomic<int32_t> FSocketType{0};
  TIdIPVersion FIPVersion = Id_IPv4;
  TIdCriticalSection FConnectionHandle;
  bool FBroadcastEnabled = false;
  bool FUseNagle = true;
  // Bound (by Bind) to one address rather than every address of a version,
  // which IP and Port then name for every connection it accepts.
  // Read by a listener's accept while the stopping thread closes the
  // listening socket.
  std::atomic<bool> FBoundToOneAddress{false};
};

class TIdSocketHandles : public TOwnedCollection {
public:
  explicit TIdSocketHandles(TPersistent* AOwner);

  // A new binding on DefaultPort.
  TIdSocketHandle* Add();
  // The last binding holding AHandle, or nullptr.
  TIdSocketHandle* BindingByHandle(TIdStackSocketHandle AHandle) const;
  TIdSocketHandle* GetItem(int32_t Index) const;
  void SetItem(int32_t Index, const TIdSocketHandle* Value);

  // Changing it leaves existing bindings as they are.
  uint16_t DefaultPort = 0;
};

}  // namespace portico
