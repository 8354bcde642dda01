/*
 * Moves bytes between the handler and its socket binding, and works out whether the connection
 * still stands. Reads and writes go directly to FBinding, while a close by the peer is acted on in
 * CheckForDisconnect.
 */
#include "io/IdIOHandlerStack.h"

#include "stack/IdExceptionCore.h"
#include "stack/IdResourceStringsCore.h"
#include "stack/IdSocketHandle.h"
#include "stack/IdStackConsts.h"

namespace portico {

namespace {
// The handler a client side gets unless it asks for another.
const bool GIsDefault = (TIdIOHandler::SetDefaultClass<TIdIOHandlerStack>(), true);
}  // namespace

bool TIdIOHandlerStack::Connected() {
  // The result is dropped: the call is made for what it adds to the input buffer, which the base
  // check then looks at.
  ReadFromSource(false, 0, false);
  return TIdIOHandlerSocket::Connected();
}

void TIdIOHandlerStack::CheckForDisconnect(bool ARaiseExceptionIfDisconnected, bool AIgnoreBuffer) {
  bool LDisconnected;
  if (FClosedGracefully) {
    // The socket is still allocated only the first time, so later calls do not report
    // hsDisconnected again.
    if (BindingAllocated()) {
      Close();
      DoStatus(hsDisconnected);
    }
    LDisconnected = true;
  } else {
    LDisconnected = !BindingAllocated();
  }
  // By default unread input holds the exception back: after a close with 10 bytes buffered this
  // returns quietly, but throws if AIgnoreBuffer is set.
  if (LDisconnected && (InputBufferIsEmpty() || AIgnoreBuffer) && ARaiseExceptionIfDisconnected)
    throw EIdConnClosedGracefully(String(RSConnectionClosedGracefully));
}

bool TIdIOHandlerStack::Readable(int32_t AMSec) { return FBinding != nullptr && FBinding->Readable(AMSec); }

int32_t TIdIOHandlerStack::ReadDataFromSource(uint8_t* ABuffer, int32_t ALength) {
  return FBinding->Receive(ABuffer, ALength);
}

TIdNoWaitRead TIdIOHandlerStack::ReadDataFromSourceNoWait(uint8_t* ABuffer, int32_t ALength, int32_t& VCount) {
  VCount = 0;
  // Without a socket, or closed meanwhile, the wait reports it as usual.
  if (FBinding == nullptr || !FBinding->GetHandleAllocated()) return TIdNoWaitRead::MustWait;
  int32_t LError;
  try {
    LError = FBinding->ReceiveNoWait(ABuffer, ALength, VCount);
  } catch (const EIdNotASocket&) {
    // The handle can be closed between the check above and the receive.
    return TIdNoWaitRead::MustWait;
  }
  if (LError == 0) return TIdNoWaitRead::Read;
  return LError == Id_WSAEWOULDBLOCK ? TIdNoWaitRead::NothingYet : TIdNoWaitRead::MustWait;
}

int32_t TIdIOHandlerStack::WriteDataToTarget(const uint8_t* ABuffer, int32_t ALength) {
  return FBinding->Send(ABuffer, ALength);
}

}  // namespace portico
