/*
 * Ties the general I/O handler to one socket binding, FBinding, which Open makes or resets and
 * Close shuts without freeing. File writes go straight to the binding when nothing needs to see or
 * hold back the bytes, and otherwise fall back to the base class.
 */
#include "io/IdIOHandlerSocket.h"

#include "platform/Classes.h"
#include "platform/OS.h"
#include "platform/Streams.h"
#include "stack/IdExceptionCore.h"
#include "stack/IdResourceStringsCore.h"
#include "stack/IdStack.h"

namespace portico {

TIdIOHandlerSocket::~TIdIOHandlerSocket() { FBinding.reset(); }

void TIdIOHandlerSocket::Open() {
  TIdIOHandler::Open();
  if (FBinding != nullptr) FBinding->Reset();
  else FBinding = std::make_unique<TIdSocketHandle>(nullptr);
  FBinding->ClientPortMin = BoundPortMin;
  FBinding->ClientPortMax = BoundPortMax;
}

void TIdIOHandlerSocket::Close() {
  // Only the socket goes; the binding object stays for the next Open to reset.
  if (FBinding != nullptr) FBinding->CloseSocket();
  TIdIOHandler::Close();
}

bool TIdIOHandlerSocket::Connected() {
  return (BindingAllocated() && TIdIOHandler::Connected()) || !InputBufferIsEmpty();
}

void TIdIOHandlerSocket::AfterAccept() { IPVersion = FBinding->GetIPVersion(); }

int64_t TIdIOHandlerSocket::WriteFile(const String& AFile, bool AEnableTransferFile) {
  TCriticalErrorDialogsOff LNoDialogs;
  if (!FileExists(AFile)) return 0;
  // The binding sends past the write buffer, so with buffering on the file could overtake bytes
  // written earlier.
  if (GServeFileProc != nullptr && AEnableTransferFile && !WriteBufferingActive() && FIntercept == nullptr &&
      BindingAllocated())
    return FBinding->ServeFile(AFile);
  return TIdIOHandler::WriteFile(AFile, AEnableTransferFile);
}

void TIdIOHandlerSocket::WriteFileRange(TFileStream& AFile, int64_t AOffset, int64_t ACount) {
  // The intercept must see every byte sent.
  if (GServeFileRangeProc == nullptr || FIntercept != nullptr || !BindingAllocated() || AOffset < 0 || ACount < 0) {
    TIdIOHandler::WriteFileRange(AFile, AOffset, ACount);
    return;
  }
  // Bytes buffered earlier must leave before the range does. This happens even for a count of 0,
  // which then ends without work events.
  WriteBufferFlush();
  if (ACount == 0) return;
  // Unread input does not hold the exception back here, since it is no help to a write.
  CheckForDisconnect(true, true);
  BeginWork(wmWrite, ACount);
  TFinally LEnd([this] { EndWork(wmWrite); });
  const int64_t LSent = FBinding->ServeFileRange(AFile.GetHandle(), AOffset, ACount);
  if (LSent < 0) RaiseError(CloseAfterFailedWrite(Id_SOCKET_ERROR));
  DoWork(wmWrite, LSent);
  // A short send is reported as work first: with 1000 bytes asked and 600 sent, DoWork gets 600
  // and then this throws.
  if (LSent < ACount) throw EIdNoDataToRead(String(RSNoDataToRead));
}

void TIdIOHandlerSocket::SetUseNagle(bool AValue) {
  FUseNagle = AValue;
  if (FBinding != nullptr) FBinding->SetUseNagle(AValue);
}

void TIdIOHandlerSocket::SetReuseSocket(TIdReuseSocket AValue) {
  FReuseSocket = AValue;
  if (FBinding != nullptr) FBinding->ReuseSocket = AValue;
}

int32_t TIdIOHandlerSocket::CheckForError(int32_t AErrorCode) {
  return GStack->CheckForSocketError(AErrorCode,
                                     {Id_WSAESHUTDOWN, Id_WSAECONNABORTED, Id_WSAECONNRESET, Id_WSAETIMEDOUT});
}

void TIdIOHandlerSocket::RaiseError(int32_t AError) { GStack->RaiseSocketError(AError); }

}  // namespace portico
