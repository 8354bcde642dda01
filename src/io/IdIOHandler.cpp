/*
 * Turns requests for lines, blocks, numbers, text and streams into byte transfers over a transport
 * that a subclass supplies. Reading methods look in the input buffer first, have ReadFromSource
 * add to it while it holds too little, and then remove what they return. Writing methods reduce
 * their values to bytes, which either collect in an optional write buffer or pass through
 * WriteDirect to the intercept and the transport. Open resets both buffers before traffic starts,
 * and two atomic flags carry the connection's state between the serving thread and a closing one.
 * A separate process-wide registry keeps the handler factories.
 */
#include "io/IdIOHandler.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>

#include "io/IdIntercept.h"
#include "platform/Format.h"
#include "platform/OS.h"
#include "platform/Streams.h"
#include "stack/IdExceptionCore.h"
#include "stack/IdResourceStringsCore.h"
#include "util/IdTextEncoding.h"

namespace portico {

namespace {

// Lock guards both the list and the default, because handlers may be registered and looked up from
// different threads.
struct TClassRegistry {
  std::mutex Lock;
  std::vector<TIdIOHandler::TIdIOHandlerClass> Classes;  // oldest first
  TIdIOHandler::TIdIOHandlerClass Default;
};

// Being local to the function, the registry is constructed on first use, so a registration made by
// another source file's static initializer finds it ready whatever the initialization order.
TClassRegistry& Registry() {
  static TClassRegistry GRegistry;
  return GRegistry;
}

const TIdBytes LF = {'\n'};

// The bytes of ABuffer from AOffset on, at most ALength of them when that is
// not negative; 0 for an offset outside the array.
int32_t UsableLength(const TIdBytes& ABuffer, int32_t ALength, int32_t AOffset) {
  // The sign is tested before the cast, since a negative offset cast to size_t would become a huge
  // number. For a 10-byte array and offset 4, a length of -1 or 20 gives 6 and a length of 3 gives
  // 3.
  if (AOffset < 0 || static_cast<size_t>(AOffset) >= ABuffer.size()) return 0;
  int64_t LLength = static_cast<int64_t>(ABuffer.size()) - AOffset;
  if (ALength >= 0 && ALength < LLength) LLength = ALength;
  return static_cast<int32_t>(std::min<int64_t>(LLength, INT32_MAX));
}

}  // namespace

// ReadStream relies on this to take a reset or an abort as the ordinary end of data when it reads
// until disconnect.
bool IsPeerGone(int32_t AErrorCode) {
  return AErrorCode == Id_WSAECONNABORTED || AErrorCode == Id_WSAECONNRESET || AErrorCode == Id_WSAESHUTDOWN;
}

// ---------------------------------------------------------------- life cycle

void TIdIOHandler::InitComponent() {
  TIdComponent::InitComponent();
  // Read progress reaches DoWork through this callback of the buffer. The reading methods only
  // open and close the work with BeginWork and EndWork, whereas WriteDirect reports each send
  // itself.
  FInputBuffer = std::make_unique<TIdBuffer>([this](TIdBuffer*, int32_t ABytes) { DoWork(wmRead, ABytes); });
  // Lines are taken from the head far more often than a receive fills it:
  // unread bytes move to the front about once per receive, not every 2 KiB.
  FInputBuffer->SetGrowthFactor(GRecvBufferSizeDefault);
  // A new handler starts with ASCII, while passing null to SetDefStringEncoding later selects the
  // default encoding instead.
  FDefStringEncoding = IdTextEncoding_ASCII();
}

TIdIOHandler::~TIdIOHandler() {
  // A subclass has closed its transport by now; what is left is ours.
  if (FIntercept != nullptr) SetIntercept(nullptr);
  FWriteBuffer.reset();
  FInputBuffer.reset();
}

void TIdIOHandler::Open() {
  // The flag stays false while leftovers of an earlier connection are dropped and turns true last,
  // so whoever sees the handler open finds both buffers emptied.
  FOpened = false;
  FClosedGracefully = false;
  WriteBufferClear();
  FInputBuffer->Clear();
  FOpened = true;
}

void TIdIOHandler::Close() {
  // Registered before the intercept is told, so the handler ends up closed even when Disconnect
  // raises. The input buffer is deliberately not cleared: bytes that arrived before the close can
  // still be read.
  TFinally LClosed([this] {
    FOpened = false;
    WriteBufferClear();
  });
  if (FIntercept != nullptr) FIntercept->Disconnect();
}

// After the peer has closed, this stays true while unread bytes remain, so a loop on Connected can
// drain them. Once Close has cleared FOpened it is false whatever is buffered.
bool TIdIOHandler::Connected() {
  CheckForDisconnect(false, false);
  return FOpened && (!FClosedGracefully || !InputBufferIsEmpty());
}

// ReadFromSource takes false as a time-out, so a transport that overrides neither this nor
// ReadDataFromSourceNoWait receives nothing.
bool TIdIOHandler::Readable(int32_t /*AMSec*/) { return false; }

TIdNoWaitRead TIdIOHandler::ReadDataFromSourceNoWait(uint8_t* /*ABuffer*/, int32_t /*ALength*/, int32_t& VCount) {
  VCount = 0;
  return TIdNoWaitRead::MustWait;
}

void TIdIOHandler::SetIntercept(TIdConnectionIntercept* AValue) { SetReference(FIntercept, AValue); }

void TIdIOHandler::Notification(TComponent* AComponent, TOperation Operation) {
  // Without this the handler would keep a dangling pointer after the intercept is destroyed by its
  // owner.
  if (Operation == TOperation::opRemove && AComponent == FIntercept) FIntercept = nullptr;
  TIdComponent::Notification(AComponent, Operation);
}

void TIdIOHandler::SetDefStringEncoding(std::shared_ptr<IIdTextEncoding> AValue) {
  FDefStringEncoding = AValue ? std::move(AValue) : IdTextEncoding_Default();
}

const std::shared_ptr<IIdTextEncoding>& TIdIOHandler::EncodingOr(
    const std::shared_ptr<IIdTextEncoding>& AByteEncoding) const {
  if (AByteEncoding) return AByteEncoding;
  if (FDefStringEncoding) return FDefStringEncoding;
  // The result is returned by reference, so the fallback has to outlive the call; a static does.
  static const std::shared_ptr<IIdTextEncoding> GASCII = IdTextEncoding(encASCII);
  return GASCII;
}

// ------------------------------------------------------------------- reading

int32_t TIdIOHandler::ReadFromSource(bool ARaiseExceptionIfDisconnected, int32_t ATimeOut,
                                     bool ARaiseExceptionOnTimeout) {
  // A ReadTimeout of 0 or -1 means waiting without limit here, while 5000 means 5000 ms. An
  // explicit ATimeOut is used as given, so 0 asks only for what is there now.
  if (ATimeOut == IdTimeoutDefault) ATimeOut = (ReadTimeout == -1 || ReadTimeout == 0) ? IdTimeoutInfinite : ReadTimeout;
  CheckForDisconnect(ARaiseExceptionIfDisconnected, false);
  if (!SourceIsAvailable()) {
    if (ARaiseExceptionIfDisconnected) throw EIdNotConnected(String(RSNotConnected));
    return 0;
  }
  int32_t LCount;
  do {
    // What has arrived already is taken without a wait; the wait comes only
    // when nothing is there. Either read goes straight into the buffer's
    // spare room; an intercept sees the block first and may replace it.
    uint8_t* LRoom = nullptr;
    TIdNoWaitRead LNoWait = TIdNoWaitRead::MustWait;
    if (FOpened) {
      // The pointer refers to the buffer's own spare room and is used again after the wait below.
      // Nothing may write to or clear the input buffer in between.
      LRoom = FInputBuffer->PrepareWrite(RecvBufferSize);
      LNoWait = ReadDataFromSourceNoWait(LRoom, RecvBufferSize, LCount);
    }
    if (LNoWait != TIdNoWaitRead::Read) {
      // The deadline can only shorten a wait. With 800 ms left, a time-out of 5000 or an unlimited
      // one becomes 800; once the deadline has passed it becomes 0, so data already there is still
      // taken but nothing is waited for.
      if (FReadDeadline != 0) {
        const uint64_t LNow = Ticks64();
        const uint64_t LLeft = FReadDeadline > LNow ? FReadDeadline - LNow : 0;
        if (ATimeOut < 0 || LLeft < static_cast<uint64_t>(ATimeOut))
          ATimeOut = static_cast<int32_t>(std::min<uint64_t>(LLeft, INT32_MAX));
      }
      // Nothing there is already the answer to a wait of no time.
      if ((LNoWait == TIdNoWaitRead::NothingYet && ATimeOut == 0) || !Readable(ATimeOut)) {
        if (ARaiseExceptionOnTimeout) throw EIdReadTimeout(String(RSReadTimeout));
        return -1;
      }
      // Another thread may have closed the handler during the wait, so both the flag and the
      // transport are checked again before the blocking read.
      if (!FOpened) {
        if (ARaiseExceptionIfDisconnected) throw EIdNotConnected(String(RSNotConnected));
        LCount = 0;
      } else if (!SourceIsAvailable()) {
        if (ARaiseExceptionIfDisconnected) throw EIdClosedSocket(String(RSClosedSocket));
        LCount = 0;
      } else {
        // There is no room yet when the handler was not open before the wait but is now.
        if (LRoom == nullptr) LRoom = FInputBuffer->PrepareWrite(RecvBufferSize);
        LCount = ReadDataFromSource(LRoom, RecvBufferSize);
      }
    }
    if (LCount > 0) {
      if (FIntercept == nullptr) {
        // The bytes already lie in the buffer's spare room; this only makes them part of its
        // content.
        FInputBuffer->CommitWrite(LCount);
      } else {
        // The block is copied out and the spare room is left uncommitted, so only what the
        // intercept leaves becomes readable. The returned count follows it: 100 bytes received and
        // cut to 60 give 60.
        TIdBytes LBlock(LRoom, LRoom + LCount);
        FIntercept->Receive(LBlock);
        LCount = static_cast<int32_t>(LBlock.size());
        FInputBuffer->Write(LBlock);
      }
    }
    if (LCount < 0) {
      const int32_t LCode = CheckForError(LCount);
      // A time-out reported by the transport is treated like one of the wait, and the connection
      // stays open. Any other code that CheckForError returns closes it.
      if (LCode == Id_WSAETIMEDOUT) {
        if (ARaiseExceptionOnTimeout) throw EIdReadTimeout(String(RSReadTimeout));
        return -1;
      }
      FClosedGracefully = true;
      Close();
      // While bytes are still unread the error is held back and the call returns 0, so the caller
      // can use up what arrived before the failure.
      if (ARaiseExceptionIfDisconnected && InputBufferIsEmpty()) RaiseError(LCode);
      LCount = 0;
    }
    if (LCount == 0) FClosedGracefully = true;
    CheckForDisconnect(ARaiseExceptionIfDisconnected, false);
  } while (LCount == 0 && SourceIsAvailable());
  return LCount;
}

String TIdIOHandler::ReadLn(const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  return ReadLn(u"\n", IdTimeoutDefault, -1, AByteEncoding);
}

String TIdIOHandler::ReadLn(StringView ATerminator, int32_t ATimeout, int32_t AMaxLineLength,
                            const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  // If MaxLineLength is also 0 or less, no limit applies.
  if (AMaxLineLength < 0) AMaxLineLength = MaxLineLength;
  // The usual terminator is searched for as a byte, others as their bytes.
  const bool LIsLF = ATerminator.empty() || ATerminator == u"\n";
  // The terminator goes through the same encoding as the line, so it is matched in the form in
  // which the peer sends it.
  const TIdBytes LTerm = LIsLF ? TIdBytes() : ToBytes(ATerminator, EncodingOr(AByteEncoding));
  const int32_t LTermLen = LIsLF ? 1 : static_cast<int32_t>(LTerm.size());
  FReadLnSplit = false;
  FReadLnTimedOut = false;
  uint64_t LStart = 0;
  bool LWaited = false;
  int32_t LTermPos = -1;
  // Keeps a long line from being searched from its start after every receive. With a two-byte
  // terminator and 10 bytes searched in vain, the next search starts at 9, because byte 9 may be
  // the first half; with LF it starts at 10.
  int32_t LSearchFrom = 0;
  while (true) {
    const int32_t LSize = FInputBuffer->GetSize();
    if (LSize > 0) {
      // When no new bytes came, a one-byte search would start at the very end, so it is skipped.
      if (LSearchFrom < LSize)
        LTermPos = LIsLF ? FInputBuffer->IndexOf(uint8_t('\n'), LSearchFrom) : FInputBuffer->IndexOf(LTerm, LSearchFrom);
      // The next search starts where a terminator could still begin.
      LSearchFrom = std::max(LSize - LTermLen + 1, 0);
    }
    // The limit counts bytes before the terminator, including a CR. With a limit of 5, "hello"
    // plus LF passes (position 5), but "hello" plus CR LF does not (position 6). Without a
    // terminator the limit trips as soon as the line can no longer fit, so an endless line cannot
    // fill the buffer. The exception removes nothing from it.
    if (AMaxLineLength > 0 &&
        (LTermPos > AMaxLineLength || (LTermPos == -1 && LSearchFrom > AMaxLineLength))) {
      if (MaxLineAction == maException)
        throw EIdReadLnMaxLineLengthExceeded(String(RSReadLnMaxLineLengthExceeded));
      FReadLnSplit = true;
      // The remainder stays buffered, and the next read continues with it as if it were a new
      // line.
      return FInputBuffer->ExtractToString(AMaxLineLength, EncodingOr(AByteEncoding));
    }
    if (LTermPos >= 0) break;
    // The time-out counts from the first wait.
    if (!LWaited) {
      LStart = Ticks64();
      LWaited = true;
    }
    // The buffer is ignored on purpose: what it holds has no terminator, and a closed connection
    // cannot bring one. The incomplete line stays buffered for other reads.
    CheckForDisconnect(true, true);
    FReadLnTimedOut = ReadFromSource(true, ATimeout, false) == -1;
    // Each receive gets the full ATimeout, so a peer sending a little at a time could stretch the
    // call without end. With 1000 ms and a receive every 400 ms, the call gives up after the
    // third, at 1200 ms. Even a terminator in that last receive is left for the next call.
    if (!FReadLnTimedOut && ATimeout >= 0 && GetElapsedTicks(LStart) >= static_cast<uint64_t>(ATimeout))
      FReadLnTimedOut = true;
    if (FReadLnTimedOut) return String();
  }
  int32_t LLineLen = LTermPos;
  // For "OK" CR LF the LF is at 3, so the line is 2 bytes long and 4 are removed. The test for a
  // position above 0 keeps an LF at the very front from looking before the buffer.
  if (LIsLF && LTermPos > 0 && FInputBuffer->Peek()[LTermPos - 1] == '\r') --LLineLen;
  // Decoded where it lies, then taken out with its terminator at once.
  String LResult = LLineLen > 0 ? EncodingOr(AByteEncoding)->GetString(FInputBuffer->Peek(), LLineLen) : String();
  // Removal comes after decoding, so an encoding that raises leaves the line in the buffer.
  FInputBuffer->Remove(LTermPos + LTermLen);
  return LResult;
}

String TIdIOHandler::ReadLnOrRaise(const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  String LLine = ReadLn(AByteEncoding);
  if (FReadLnTimedOut) throw EIdReadTimeout(String(RSReadTimeout));
  return LLine;
}

String TIdIOHandler::ReadLnSplit(bool& AWasSplit, StringView ATerminator, int32_t ATimeout, int32_t AMaxLineLength,
                                 const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  const TIdMaxLineAction LOld = MaxLineAction;
  MaxLineAction = maSplit;
  // The line action belongs to the handler, so it must be put back even when ReadLn raises. In
  // that case AWasSplit keeps the caller's value.
  TFinally LRestore([&] { MaxLineAction = LOld; });
  String LResult = ReadLn(ATerminator, ATimeout, AMaxLineLength, AByteEncoding);
  AWasSplit = FReadLnSplit;
  return LResult;
}

String TIdIOHandler::ReadLnWait(int32_t AFailCount, const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  // Each blank line uses up one attempt, and a count of 0 or less raises without reading. The
  // returned line has lost its surrounding white space.
  for (int32_t i = 0; i < AFailCount; ++i) {
    String LLine = Trim(ReadLnOrRaise(AByteEncoding));
    if (!LLine.empty()) return LLine;
  }
  throw EIdReadLnWaitMaxAttemptsExceeded(String(RSReadLnWaitMaxAttemptsExceeded));
}

void TIdIOHandler::ReadBytes(TIdBytes& VBuffer, int32_t AByteCount, bool AAppend) {
  if (AByteCount > 0) {
    // Nothing is taken out until all the bytes are there, so a time-out or disconnect leaves
    // VBuffer unchanged and the partial data buffered.
    while (FInputBuffer->GetSize() < AByteCount) {
      // The size is checked before the connection, so a peer that sends the last needed bytes and
      // closes at once causes no exception.
      if (ReadFromSource(false, IdTimeoutDefault, true) > 0 && FInputBuffer->GetSize() >= AByteCount) break;
      CheckForDisconnect(true, true);
    }
    FInputBuffer->ExtractToBytes(VBuffer, AByteCount, AAppend);
  } else if (AByteCount < 0) {
    // A time-out does not raise here. While the connection lasts, the caller then gets whatever
    // was buffered before, possibly nothing.
    ReadFromSource(false, ReadTimeout, false);
    CheckForDisconnect(true, true);
    FInputBuffer->ExtractToBytes(VBuffer, -1, AAppend);
  }
}

void TIdIOHandler::ReadStream(TStream* AStream, int64_t AByteCount, bool AReadUntilDisconnect) {
  // The count is consumed from the connection before the work begins, so it is not part of the
  // announced total.
  if (AByteCount == -1 && !AReadUntilDisconnect)
    AByteCount = LargeStream ? ReadInt64() : static_cast<int64_t>(ReadInt32());
  // Written as a subtraction because position plus count could overflow. At position 10 a count of
  // the 64-bit maximum is refused before any data is read.
  if (AStream != nullptr && AByteCount >= 0 &&
      std::numeric_limits<int64_t>::max() - AStream->GetPosition() < AByteCount)
    throw EIdIOHandlerStreamDataTooLarge(String(RSDataTooLarge));
  // Applies to a negative count from the connection as well as to one passed in.
  if (AByteCount < 0) AReadUntilDisconnect = true;

  // The stream is not sized up front from AByteCount: that comes from the
  // peer, and only bytes that have arrived may take memory.
  BeginWork(wmRead, AReadUntilDisconnect ? 0 : AByteCount);
  // Runs on every exit, including exceptions. It cuts off old content behind the last byte
  // written, so reusing a longer stream leaves no stale tail.
  TFinally LFinish([&] {
    EndWork(wmRead);
    if (AStream != nullptr && AStream->GetSize() > AStream->GetPosition()) AStream->SetSize(AStream->GetPosition());
  });

  // When reading until disconnect this number is never reduced, so only the disconnect or an
  // exception ends the loop.
  int64_t LLeft = AReadUntilDisconnect ? std::numeric_limits<int64_t>::max() : AByteCount;
  // Moves what is buffered (at most LLeft bytes) to the stream.
  auto LTakeBuffered = [&] {
    const int32_t LCount = static_cast<int32_t>(std::min<int64_t>(LLeft, FInputBuffer->GetSize()));
    if (LCount <= 0) return;
    if (AStream != nullptr) AStream->WriteBuffer(FInputBuffer->Peek(), LCount);
    // Bytes leave the buffer only after the stream has accepted them; a failing stream write does
    // not lose them.
    FInputBuffer->Remove(LCount);
    if (!AReadUntilDisconnect) LLeft -= LCount;
  };
  // Data received earlier is used first, and may satisfy the whole count without waiting.
  LTakeBuffered();
  while (LLeft > 0) {
    // What arrived goes to the stream however the read ends.
    TFinally LTake(LTakeBuffered);
    // LTake is destroyed at the end of each round and also on return or throw. Since it was
    // created after LFinish it runs before it, so the last bytes are in the stream when its size
    // is trimmed.
    try {
      if (ReadFromSource(false, IdTimeoutDefault, true) <= 0) CheckForDisconnect(true, true);
    } catch (const EIdConnClosedGracefully&) {
      if (AReadUntilDisconnect) return;
      throw;
    } catch (const EIdSocketError& E) {
      // Some peers end with a reset rather than an orderly close, and both count as the end of
      // data when no length was promised. With a known count they mean missing bytes and are
      // passed on.
      if (AReadUntilDisconnect && IsPeerGone(E.LastError)) return;
      throw;
    }
  }
}

String TIdIOHandler::ReadString(int32_t ABytes, const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  if (ABytes <= 0) return String();
  TIdBytes LBytes;
  // ABytes counts encoded bytes, not characters. The text is decoded only once all of them are
  // there, so a character spread over two receives is decoded whole.
  ReadBytes(LBytes, ABytes, false);
  return EncodingOr(AByteEncoding)->GetString(LBytes);
}

// Collects the bytes in an unsigned type, where shifting cannot run into a sign bit, and casts at
// the end. Conversion means network order: bytes 0x12 0x34 give 0x1234 on any host. Without it the
// bytes are copied in the host's order.
template <class T>
T TIdIOHandler::ReadInteger(bool AConvert) {
  TIdBytes LBytes;
  ReadBytes(LBytes, sizeof(T), false);
  using U = std::make_unsigned_t<T>;
  U LValue = 0;
  if (AConvert) {
    for (size_t i = 0; i < sizeof(T); ++i) LValue = static_cast<U>((LValue << 8) | LBytes[i]);
  } else {
    std::memcpy(&LValue, LBytes.data(), sizeof(T));
  }
  return static_cast<T>(LValue);
}

uint8_t TIdIOHandler::ReadByte() { return ReadInteger<uint8_t>(false); }
int16_t TIdIOHandler::ReadInt16(bool AConvert) { return ReadInteger<int16_t>(AConvert); }
uint16_t TIdIOHandler::ReadUInt16(bool AConvert) { return ReadInteger<uint16_t>(AConvert); }
int32_t TIdIOHandler::ReadInt32(bool AConvert) { return ReadInteger<int32_t>(AConvert); }
uint32_t TIdIOHandler::ReadUInt32(bool AConvert) { return ReadInteger<uint32_t>(AConvert); }
int64_t TIdIOHandler::ReadInt64(bool AConvert) { return ReadInteger<int64_t>(AConvert); }
uint64_t TIdIOHandler::ReadUInt64(bool AConvert) { return ReadInteger<uint64_t>(AConvert); }

void TIdIOHandler::Capture(TObject* ADest, const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  Capture(ADest, u".", true, AByteEncoding);
}

void TIdIOHandler::Capture(TObject* ADest, StringView ADelim, bool AUsesDotTransparency,
                           const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  int32_t LLineCount = 0;
  PerformCapture(ADest, LLineCount, ADelim, AUsesDotTransparency, AByteEncoding);
}

void TIdIOHandler::Capture(TObject* ADest, int32_t& VLineCount, StringView ADelim, bool AUsesDotTransparency,
                           const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  PerformCapture(ADest, VLineCount, ADelim, AUsesDotTransparency, AByteEncoding);
}

void TIdIOHandler::PerformCapture(TObject* ADest, int32_t& VLineCount, StringView ADelim, bool AUsesDotTransparency,
                                  const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  auto* LStrings = dynamic_cast<TStrings*>(ADest);
  auto* LStream = LStrings == nullptr ? dynamic_cast<TStream*>(ADest) : nullptr;
  // Also reached for a null ADest, since casting null gives null. It comes before the first read,
  // so an unsupported target costs no input.
  if (LStrings == nullptr && LStream == nullptr) throw EIdObjectTypeNotSupported(String(RSObjectTypeNotSupported));
  // A copy, not the reference EncodingOr returns: the loop waits for data, and the handler's
  // encoding may be replaced meanwhile.
  const std::shared_ptr<IIdTextEncoding> LEncoding = EncodingOr(AByteEncoding);
  VLineCount = 0;
  BeginWork(wmRead);
  TFinally LEnd([this] { EndWork(wmRead); });
  while (true) {
    // A time-out's empty line would be no line: it would neither end the
    // block nor join it.
    String LLine = ReadLnOrRaise(LEncoding);
    // The delimiter is compared before a dot is removed. With "." as delimiter, a received ".." is
    // therefore the text line "." and does not end the block.
    if (LLine == ADelim) break;
    if (MaxCapturedLines > 0 && VLineCount > MaxCapturedLines)
      throw EIdMaxCaptureLineExceeded(String(RSMaximumNumberOfCaptureLineExceeded));
    if (AUsesDotTransparency && LLine.starts_with(u"..")) LLine.erase(0, 1);
    ++VLineCount;
    if (LStrings != nullptr) {
      LStrings->Add(std::move(LLine));
    } else {
      LLine.append(u"\r\n");
      const TIdBytes LBytes = ToBytes(LLine, LEncoding);
      if (!LBytes.empty()) LStream->WriteBuffer(LBytes.data(), static_cast<int64_t>(LBytes.size()));
    }
  }
}

bool TIdIOHandler::CheckForDataOnSource(int32_t ATimeout) {
  // Connected may itself bring bytes in through the subclass's CheckForDisconnect, so the size is
  // noted first. The result says whether this call added data; bytes buffered earlier do not make
  // it true.
  const int32_t LBefore = FInputBuffer->GetSize();
  if (!Connected()) return false;
  if (FInputBuffer->GetSize() > LBefore) return true;
  return ReadFromSource(false, ATimeout, false) > 0;
}

void TIdIOHandler::InputBufferToStream(TStream& AStream, int32_t AByteCount) {
  FInputBuffer->ExtractToStream(AStream, AByteCount);
}

String TIdIOHandler::InputBufferAsString(const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  return FInputBuffer->ExtractToString(-1, EncodingOr(AByteEncoding));
}

void TIdIOHandler::Discard(int64_t AByteCount) {
  BeginWork(wmRead, AByteCount);
  TFinally LEnd([this] { EndWork(wmRead); });
  while (AByteCount > 0) {
    // Drops what is buffered before receiving more, so skipping a large body needs no memory for
    // the whole of it. If a later receive raises, the bytes dropped so far are gone.
    const int32_t LCount = static_cast<int32_t>(std::min<int64_t>(AByteCount, FInputBuffer->GetSize()));
    if (LCount > 0) {
      FInputBuffer->Remove(LCount);
      AByteCount -= LCount;
      continue;
    }
    if (ReadFromSource(false, IdTimeoutDefault, true) <= 0) CheckForDisconnect(true, true);
  }
}

// ------------------------------------------------------------------- writing

void TIdIOHandler::Write(const TIdBytes& ABuffer, int32_t ALength, int32_t AOffset) {
  const int32_t LLength = UsableLength(ABuffer, ALength, AOffset);
  if (LLength > 0) Write(ABuffer.data() + AOffset, LLength);
}

void TIdIOHandler::Write(const uint8_t* ABuffer, int32_t ALength) {
  if (ALength < 1) return;
  if (FWriteBuffer == nullptr) {
    WriteDirect(ABuffer, ALength);
    return;
  }
  const int32_t LThreshold = WriteBufferThreshold;
  // With a threshold the bytes leave in sends of the threshold's size. Only
  // what fills the buffer up to it is appended first; once that is sent and
  // the buffer is empty, whole sends go straight from ABuffer and only the
  // rest is kept. The sends are the same as appending everything and
  // flushing a threshold at a time, but a large write no longer moves
  // through the buffer piece by piece, its unread bytes moved to the front
  // after every piece.
  int32_t LAppend = ALength;
  int32_t LBuffered;
  {
    std::lock_guard<std::mutex> LLock(FWriteBufferLock);
    // With a threshold of 1000, 300 bytes waiting and 2500 to write, 700 are appended and 1000
    // flushed; of the other 1800, 1000 are sent directly and 800 kept. A buffer already past the
    // threshold gives a negative difference, which the clamp turns into 0.
    if (LThreshold > 0) LAppend = std::clamp(LThreshold - FWriteBuffer->GetSize(), 0, ALength);
    FWriteBuffer->Write(ABuffer, LAppend);
    // Read under the lock, which must be released before any flush: WriteBufferFlush locks the
    // same non-recursive mutex and would otherwise deadlock.
    LBuffered = FWriteBuffer->GetSize();
  }
  // Below the threshold everything was appended.
  if (LThreshold <= 0 || LBuffered < LThreshold) return;
  while (WriteBufferSize() >= LThreshold) WriteBufferFlush(LThreshold);
  ABuffer += LAppend;
  ALength -= LAppend;
  if (ALength == 0) return;
  // Sending past the buffer is allowed only when it is empty; otherwise these bytes would overtake
  // older ones.
  if (WriteBufferSize() == 0) {
    for (; ALength >= LThreshold; ABuffer += LThreshold, ALength -= LThreshold) WriteDirect(ABuffer, LThreshold);
  }
  // The rest, or all of it when the buffer held more than the threshold
  // before this write (the threshold was lowered): then bytes are still
  // waiting ahead of these.
  {
    std::lock_guard<std::mutex> LLock(FWriteBufferLock);
    FWriteBuffer->Write(ABuffer, ALength);
  }
  while (WriteBufferSize() >= LThreshold) WriteBufferFlush(LThreshold);
}

void TIdIOHandler::Write(StringView AOut, const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  if (AOut.empty()) return;
  const TIdBytes LBytes = ToBytes(AOut, EncodingOr(AByteEncoding));
  Write(LBytes);
}

void TIdIOHandler::WriteLn(StringView AOut, const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  String LLine(AOut);
  LLine.append(u"\r\n");
  Write(LLine, AByteEncoding);
}

void TIdIOHandler::WriteLnRFC(StringView AOut, const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  if (!AOut.starts_with(u".")) {
    WriteLn(AOut, AByteEncoding);
    return;
  }
  // The counterpart of the dot removal in PerformCapture: ".a" goes out as "..a", so no text line
  // can be mistaken for the "." that ends a block.
  String LLine(1, u'.');
  LLine.append(AOut);
  WriteLn(LLine, AByteEncoding);
}

void TIdIOHandler::Write(const TStrings* AValue, bool AWriteLinesCount,
                         const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  // If a line fails to encode, the guard discards the lines collected so far. When buffering was
  // already on, the guard stays passive and they remain in the outer buffer.
  TIdWriteBufferGuard LBuffer(*this);
  const int32_t LCount = AValue != nullptr ? AValue->GetCount() : 0;
  // A null list is treated as empty, so the count is still sent, as 0.
  if (AWriteLinesCount) Write(LCount);
  for (int32_t i = 0; i < LCount; ++i) WriteLn(AValue->Get(i), AByteEncoding);
}

void TIdIOHandler::Write(TStream& AStream, int64_t ASize, bool AWriteByteCount) {
  if (ASize < 0) {
    ASize = AStream.GetSize() - AStream.GetPosition();
  } else if (ASize == 0) {
    AStream.SetPosition(0);
    ASize = AStream.GetSize();
  }
  if (AWriteByteCount) {
    if (LargeStream) {
      Write(ASize);
    } else {
      // Checked before anything is written, so a stream too long for a 32-bit count leaves the
      // connection as it was.
      if (ASize > std::numeric_limits<int32_t>::max())
        throw EIdIOHandlerRequiresLargeStream(String(RSRequiresLargeStream));
      // The argument's type selects the overload and with it the width on the wire: four bytes
      // here, eight for the uncast size above.
      Write(static_cast<int32_t>(ASize));
    }
  }
  WriteBlocks(AStream, ASize, false);
}

void TIdIOHandler::WriteBlocks(TStream& AStream, int64_t ASize, bool ADirect) {
  WriteBlocks(ASize, ADirect, [&AStream](uint8_t* ABuffer, int64_t ACount) { return AStream.Read(ABuffer, ACount); });
}

void TIdIOHandler::WriteBlocks(TFileStream& AFile, int64_t AOffset, int64_t ASize, bool ADirect) {
  // The lambda keeps its own offset and advances it by what was really read, so a short read
  // continues at the right place.
  WriteBlocks(ASize, ADirect, [&AFile, LAt = AOffset](uint8_t* ABuffer, int64_t ACount) mutable {
    const int64_t LRead = AFile.ReadAt(LAt, ABuffer, ACount);
    LAt += LRead;
    return LRead;
  });
}

void TIdIOHandler::WriteBlocks(int64_t ASize, bool ADirect, const std::function<int64_t(uint8_t*, int64_t)>& ARead) {
  BeginWork(wmWrite, ASize);
  TFinally LEnd([this] { EndWork(wmWrite); });
  // No larger than what is sent, and not cleared first: it is read into.
  const int64_t LBlockSize = std::clamp<int64_t>(ASize, 1, std::max(SendBufferSize, 1));
  // With a SendBufferSize of 32768, 100000 bytes take three full blocks and one of 1696, provided
  // each read is full. The lower bound of 1 keeps the allocation valid for an empty range and a
  // SendBufferSize of 0 or less.
  const auto LBlock = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(LBlockSize));
  while (ASize > 0) {
    const int64_t LRead = ARead(LBlock.get(), std::min(ASize, LBlockSize));
    // The size was promised to BeginWork and perhaps to the peer, so running out early is an
    // error. Blocks already passed on are not taken back.
    if (LRead <= 0) throw EIdNoDataToRead(String(RSNoDataToRead));
    if (ADirect) WriteDirect(LBlock.get(), static_cast<int32_t>(LRead));
    else Write(LBlock.get(), static_cast<int32_t>(LRead));
    ASize -= LRead;
  }
}

void TIdIOHandler::WriteFileRange(TFileStream& AFile, int64_t AOffset, int64_t ACount) {
  if (AOffset < 0 || ACount < 0) throw EIdNoDataToRead(String(RSNoDataToRead));
  // The blocks below bypass the write buffer, so whatever it holds has to leave first to keep the
  // order. This happens for an empty range too.
  WriteBufferFlush();
  if (ACount == 0) return;
  // Past the write buffer: one without a threshold would hold the whole
  // range in memory.
  WriteBlocks(AFile, AOffset, ACount, true);
}

void TIdIOHandler::WriteFileRangeBuffered(TFileStream& AFile, int64_t AOffset, int64_t ACount) {
  if (AOffset < 0 || ACount < 0) throw EIdNoDataToRead(String(RSNoDataToRead));
  if (ACount > 0) WriteBlocks(AFile, AOffset, ACount, false);
}

template <class T>
void TIdIOHandler::WriteInteger(T AValue, bool AConvert) {
  using U = std::make_unsigned_t<T>;
  uint8_t LBytes[sizeof(T)];
  if (AConvert) {
    U LValue = static_cast<U>(AValue);
    // Fills the array from its last byte with the lowest eight bits each time: 0x1234 stores 0x34
    // at index 1, then 0x12 at index 0. ReadInteger reverses this.
    for (size_t i = sizeof(T); i-- > 0; LValue = static_cast<U>(LValue >> 8)) LBytes[i] = static_cast<uint8_t>(LValue);
  } else {
    std::memcpy(LBytes, &AValue, sizeof(T));
  }
  Write(LBytes, static_cast<int32_t>(sizeof(T)));
}

void TIdIOHandler::Write(uint8_t AValue) { WriteInteger(AValue, false); }
void TIdIOHandler::Write(int16_t AValue, bool AConvert) { WriteInteger(AValue, AConvert); }
void TIdIOHandler::Write(uint16_t AValue, bool AConvert) { WriteInteger(AValue, AConvert); }
void TIdIOHandler::Write(int32_t AValue, bool AConvert) { WriteInteger(AValue, AConvert); }
void TIdIOHandler::Write(uint32_t AValue, bool AConvert) { WriteInteger(AValue, AConvert); }
void TIdIOHandler::Write(int64_t AValue, bool AConvert) { WriteInteger(AValue, AConvert); }
void TIdIOHandler::Write(uint64_t AValue, bool AConvert) { WriteInteger(AValue, AConvert); }

int64_t TIdIOHandler::WriteFile(const String& AFile, bool /*AEnableTransferFile*/) {
  TCriticalErrorDialogsOff LNoDialogs;
  if (!FileExists(AFile)) throw EIdFileNotFound(Format(RSIOHandlerFileNotFound, {AFile}));
  TIdReadFileExclusiveStream LStream(AFile);
  const int64_t LSize = LStream.GetSize();
  // Size 0 selects the whole stream from its start, and no count goes ahead of the data, so the
  // receiver must learn the length another way.
  Write(LStream, 0, false);
  return LSize;
}

void TIdIOHandler::WriteDirect(const TIdBytes& ABuffer, int32_t ALength, int32_t AOffset) {
  const int32_t LLength = UsableLength(ABuffer, ALength, AOffset);
  if (LLength > 0) WriteDirect(ABuffer.data() + AOffset, LLength);
}

void TIdIOHandler::WriteDirect(const uint8_t* ABuffer, int32_t ALength) {
  // Comes before the length test, so even an empty direct write reports a lost connection.
  CheckForDisconnect(true, true);
  if (ALength < 1) return;
  TIdBytes LIntercepted;
  if (FIntercept != nullptr) {
    // The intercept works on a copy, leaving the caller's bytes untouched, and may change their
    // number. The copy is declared outside this block because ABuffer points into it until the
    // loop ends.
    LIntercepted.assign(ABuffer, ABuffer + ALength);
    FIntercept->Send(LIntercepted);
    ABuffer = LIntercepted.data();
    ALength = static_cast<int32_t>(std::min<size_t>(LIntercepted.size(), INT32_MAX));
  }
  while (ALength > 0) {
    // The transport may accept only part: of 1000 bytes it may take 600, and the next round offers
    // the other 400.
    const int32_t LSent = WriteDataToTarget(ABuffer, ALength);
    if (LSent < 0) RaiseError(CloseAfterFailedWrite(LSent));
    if (LSent == 0) FClosedGracefully = true;
    CheckForDisconnect(true, false);
    DoWork(wmWrite, LSent);
    ABuffer += LSent;
    ALength -= LSent;
  }
}

int32_t TIdIOHandler::CloseAfterFailedWrite(int32_t AResult) {
  const int32_t LCode = CheckForError(AResult);
  // After a time-out the connection stays open and the caller decides. Any other failure marks it
  // as closed before Close runs, so later checks see it as gone.
  if (LCode != Id_WSAETIMEDOUT) {
    FClosedGracefully = true;
    Close();
  }
  return LCode;
}

// --------------------------------------------------------- write buffering

void TIdIOHandler::WriteBufferOpen(int32_t AThreshold) {
  std::lock_guard<std::mutex> LLock(FWriteBufferLock);
  // Opening again while buffering is on discards the bytes still waiting and keeps the same buffer
  // object.
  if (FWriteBuffer != nullptr) FWriteBuffer->Clear();
  else FWriteBuffer = std::make_unique<TIdBuffer>();
  WriteBufferThreshold = AThreshold;
}

int32_t TIdIOHandler::WriteBufferSize() {
  std::lock_guard<std::mutex> LLock(FWriteBufferLock);
  return FWriteBuffer != nullptr ? FWriteBuffer->GetSize() : 0;
}

void TIdIOHandler::WriteBufferFlush(int32_t AByteCount) {
  // Taken out first, under the lock: a close from another thread clears
  // the write buffer.
  TIdBytes LBytes;
  {
    // The lock covers only the extraction, not the send, so a slow transport does not hold up a
    // Close from another thread. Bytes taken out are not put back when the send fails.
    std::lock_guard<std::mutex> LLock(FWriteBufferLock);
    if (FWriteBuffer == nullptr || FWriteBuffer->GetSize() == 0) return;
    if (AByteCount < 0 || AByteCount > FWriteBuffer->GetSize()) AByteCount = FWriteBuffer->GetSize();
    FWriteBuffer->ExtractToBytes(LBytes, AByteCount);
  }
  WriteDirect(LBytes);
}

void TIdIOHandler::WriteBufferClose() {
  // Declared before the flush so that it runs after it, also when the flush raises. It takes the
  // lock itself, which is free again by then.
  TFinally LOff([this] {
    std::lock_guard<std::mutex> LLock(FWriteBufferLock);
    FWriteBuffer.reset();
  });
  WriteBufferFlush();
}

void TIdIOHandler::WriteBufferCancel() {
  // With the buffer emptied first, the flush inside WriteBufferClose finds nothing to send and
  // only the release of the buffer remains.
  WriteBufferClear();
  WriteBufferClose();
}

void TIdIOHandler::WriteBufferClear() {
  // Close calls this, possibly from another thread, so it empties the buffer but does not free it:
  // the serving thread may still be using the object.
  std::lock_guard<std::mutex> LLock(FWriteBufferLock);
  if (FWriteBuffer != nullptr) FWriteBuffer->Clear();
}

TIdWriteBufferGuard::TIdWriteBufferGuard(TIdIOHandler& AIOHandler, int32_t AThreshold)
    : FUncaught(std::uncaught_exceptions()) {
  // A nested guard leaves FIOHandler null and does nothing at its end, so the outermost one
  // decides whether the bytes are sent or dropped.
  if (AIOHandler.WriteBufferingActive()) return;
  AIOHandler.WriteBufferOpen(AThreshold);
  FIOHandler = &AIOHandler;
}

TIdWriteBufferGuard::~TIdWriteBufferGuard() noexcept(false) {
  if (FIOHandler == nullptr) return;
  // Comparing with the count taken at construction detects an exception that began inside this
  // scope. A guard created while another exception is already unwinding still sends its bytes when
  // its own scope succeeds.
  const bool LFailed = std::uncaught_exceptions() != FUncaught;
  EndScope(FUncaught, [this, LFailed] {
    if (LFailed) FIOHandler->WriteBufferCancel();
    else FIOHandler->WriteBufferClose();
  });
}

// ------------------------------------------------------------ handler classes

void TIdIOHandler::RegisterClass(TIdIOHandlerClass AClass, bool AMakeDefault) {
  TClassRegistry& LRegistry = Registry();
  std::lock_guard LLock(LRegistry.Lock);
  // The list takes a copy first because the next line may move AClass away. Nothing filters
  // duplicates, and each new default replaces the previous one.
  LRegistry.Classes.push_back(AClass);
  if (AMakeDefault) LRegistry.Default = std::move(AClass);
}

std::vector<TIdIOHandler::TIdIOHandlerClass> TIdIOHandler::RegisteredClasses() {
  TClassRegistry& LRegistry = Registry();
  std::lock_guard LLock(LRegistry.Lock);
  // Returns a copy, so callers can run the factories without holding the lock.
  return std::vector<TIdIOHandlerClass>(LRegistry.Classes.rbegin(), LRegistry.Classes.rend());
}

TIdIOHandler* TIdIOHandler::MakeDefaultIOHandler(TComponent* AOwner) {
  TIdIOHandlerClass LDefault;
  {
    TClassRegistry& LRegistry = Registry();
    std::lock_guard LLock(LRegistry.Lock);
    // The factory is copied under the lock and called after its release; one that registers a
    // class itself would otherwise deadlock.
    LDefault = LRegistry.Default;
  }
  return LDefault ? LDefault(AOwner) : nullptr;
}

void TIdIOHandler::RaiseNoIOHandler(const String& AClassName) {
  throw EIdException(Format(RSNoIOHandlerInstalled, {AClassName}));
}

}  // namespace portico
