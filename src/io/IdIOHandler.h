// The buffered reader and writer of one connection: lines, blocks, streams,
// integers and text over a byte transport that a subclass supplies, with
// time-outs, line-length limits, optional write buffering and intercepts.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "io/IdBuffer.h"
#include "io/IdComponent.h"
#include "platform/Classes.h"
#include "platform/Component.h"
#include "platform/String.h"
#include "stack/IdStackConsts.h"
#include "util/IdGlobal.h"

namespace portico {

class IIdTextEncoding;
class TIdConnectionIntercept;
class TFileStream;
class TStream;
class TStrings;

enum TIdMaxLineAction { maException, maSplit };

// What a read that does not wait found (ReadDataFromSourceNoWait).
enum class TIdNoWaitRead { Read, NothingYet, MustWait };

inline constexpr int32_t IdMaxLineLengthDefault = 16384;
inline constexpr int32_t GRecvBufferSizeDefault = 32768;
inline constexpr int32_t GSendBufferSizeDefault = 32768;

// Whether a socket error code says the peer went away: the connection was
// aborted, reset or shut down.
bool IsPeerGone(int32_t AErrorCode);

// Used by one thread, the one serving the connection; another thread may
// only Close it, which ends a wait of the serving thread through the
// transport. Where an operation takes an optional encoding, the one used is
// the given one, else DefStringEncoding. Bytes the peer sent before a close
// or failure stay readable; only when none are left does a read raise
// EIdConnClosedGracefully.
class TIdIOHandler : public TIdComponent {
public:
  using TIdComponent::TIdComponent;
  ~TIdIOHandler() override;

  // --- Life cycle
  virtual void Open();
  virtual void Close();
  virtual void AfterAccept() {}
  void CloseGracefully() { FClosedGracefully = true; }
  virtual bool Connected();
  // Raises EIdConnClosedGracefully when the transport is gone, ARaise is set
  // and (AIgnoreBuffer or nothing is left to read).
  virtual void CheckForDisconnect(bool ARaiseExceptionIfDisconnected = true, bool AIgnoreBuffer = false) = 0;
  // Whether data can be received within AMSec ms (negative: no limit).
  virtual bool Readable(int32_t AMSec = IdTimeoutDefault);

  // --- Reading
  // The one way bytes enter the input buffer: receives once, what has
  // arrived, or else what arrives within ATimeOut (IdTimeoutDefault:
  // ReadTimeout). > 0: bytes added; 0: the peer closed; -1: timed out
  // (unless that raises).
  int32_t ReadFromSource(bool ARaiseExceptionIfDisconnected = true, int32_t ATimeOut = IdTimeoutDefault,
                         bool ARaiseExceptionOnTimeout = true);
  // A line up to ATerminator (LF when empty; a CR before a lone LF goes
  // too). A time-out gives "" with ReadLnTimedout set and takes nothing.
  // AMaxLineLength < 0: MaxLineLength.
  String ReadLn(StringView ATerminator, int32_t ATimeout = IdTimeoutDefault, int32_t AMaxLineLength = -1,
                const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
  String ReadLn(const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
  // ReadLn with every default, for callers to whom an empty line means
  // something: a time-out raises EIdReadTimeout instead of giving "" (and
  // still takes nothing).
  String ReadLnOrRaise(const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
  // As ReadLn, splitting an over-long line instead of raising.
  String ReadLnSplit(bool& AWasSplit, StringView ATerminator = u"\n", int32_t ATimeout = IdTimeoutDefault,
                     int32_t AMaxLineLength = -1, const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
  // The first line that is not blank, within AFailCount lines.
  String ReadLnWait(int32_t AFailCount = INT32_MAX, const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
  // ACount > 0: exactly that many; < 0: what one receive brings; 0: none.
  void ReadBytes(TIdBytes& VBuffer, int32_t AByteCount, bool AAppend = true);
  // ACount -1 (and not until disconnect): the count is read first, 64-bit
  // with LargeStream, else 32-bit, in network order. AStream may be null:
  // the bytes are dropped. The stream grows as bytes arrive: the peer's
  // count alone never decides an allocation.
  void ReadStream(TStream* AStream, int64_t AByteCount = -1, bool AReadUntilDisconnect = false);
  String ReadString(int32_t ABytes, const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
  uint8_t ReadByte();
  int16_t ReadInt16(bool AConvert = true);
  uint16_t ReadUInt16(bool AConvert = true);
  int32_t ReadInt32(bool AConvert = true);
  uint32_t ReadUInt32(bool AConvert = true);
  int64_t ReadInt64(bool AConvert = true);
  uint64_t ReadUInt64(bool AConvert = true);
  // Lines into ADest (a TStrings, or a TStream getting each line and CR LF)
  // up to the delimiter line, which is not kept; with dot transparency a
  // line starting ".." loses one dot. A time-out raises EIdReadTimeout.
  void Capture(TObject* ADest, const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
  void Capture(TObject* ADest, StringView ADelim, bool AUsesDotTransparency = true,
               const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
  void Capture(TObject* ADest, int32_t& VLineCount, StringView ADelim = u".", bool AUsesDotTransparency = true,
               const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
  bool CheckForDataOnSource(int32_t ATimeout = 0);
  bool InputBufferIsEmpty() const { return FInputBuffer->GetSize() == 0; }
  void InputBufferToStream(TStream& AStream, int32_t AByteCount = -1);
  String InputBufferAsString(const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
  // Reads and drops exactly AByteCount bytes.
  void Discard(int64_t AByteCount);

  // --- Writing. Every form is bytes into one core: Write (const uint8_t*),
  // into the write buffer while one is open, else WriteDirect, straight to
  // the transport. The virtual forms stay open to subclasses.
  void Write(const uint8_t* ABuffer, int32_t ALength);
  // ALength bytes from AOffset (-1: to the end); none for an offset outside.
  virtual void Write(const TIdBytes& ABuffer, int32_t ALength = -1, int32_t AOffset = 0);
  virtual void Write(StringView AOut, const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
  virtual void WriteLn(StringView AOut, const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
  void WriteLn(const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr) { WriteLn(u"", AByteEncoding); }
  // A line starting with "." gets one more in front.
  virtual void WriteLnRFC(StringView AOut, const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
  // The lines (after their count, with AWriteLinesCount) in one piece
  // unless write buffering is on already; nothing of them when one fails.
  virtual void Write(const TStrings* AValue, bool AWriteLinesCount = false,
                     const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
  // ASize 0: the whole stream from its start; < 0: the rest from the
  // position; > 0: that many from the position.
  virtual void Write(TStream& AStream, int64_t ASize = 0, bool AWriteByteCount = false);
  void Write(uint8_t AValue);
  void Write(int16_t AValue, bool AConvert = true);
  void Write(uint16_t AValue, bool AConvert = true);
  void Write(int32_t AValue, bool AConvert = true);
  void Write(uint32_t AValue, bool AConvert = true);
  void Write(int64_t AValue, bool AConvert = true);
  void Write(uint64_t AValue, bool AConvert = true);
  // The whole file; its size.
  virtual int64_t WriteFile(const String& AFile, bool AEnableTransferFile = false);
  // ACount bytes of AFile from AOffset, after whatever the write buffer
  // already holds (the write buffer, if open, is flushed first and stays
  // open). Sent by the system where the handler can (a socket with no
  // intercept), otherwise read in blocks and written. Raises EIdNoDataToRead
  // when the file ends before ACount bytes (or AOffset or ACount is
  // negative), and the transport's exception (EIdSocketError, ...) when
  // sending fails, closing the connection as a failed Write does. The file
  // position afterwards is unspecified.
  virtual void WriteFileRange(TFileStream& AFile, int64_t AOffset, int64_t ACount);
  // The same range read and written as Write writes a stream: into the
  // write buffer when one is open, so a small range leaves together with
  // what is buffered. Read where it lies, without a seek; the same
  // exceptions, and the file position afterwards unspecified.
  void WriteFileRangeBuffered(TFileStream& AFile, int64_t AOffset, int64_t ACount);
  // Past the write buffer, straight to the transport (through the
  // intercept).
  void WriteDirect(const TIdBytes& ABuffer, int32_t ALength = -1, int32_t AOffset = 0);
  void WriteDirect(const uint8_t* ABuffer, int32_t ALength);

  // --- Write buffering: writes collect until flushed (or until AThreshold
  // bytes are buffered, when it is > 0).
  virtual void WriteBufferOpen(int32_t AThreshold = -1);
  virtual void WriteBufferFlush(int32_t AByteCount = -1);
  // Flushes everything, then ends buffering (also when the flush raises).
  virtual void WriteBufferClose();
  // Ends buffering, sending nothing.
  virtual void WriteBufferCancel();
  virtual void WriteBufferClear();
  bool WriteBufferingActive() const { return FWriteBuffer != nullptr; }

  // --- Properties
  TIdBuffer* GetInputBuffer() const { return FInputBuffer.get(); }
  bool GetClosedGracefully() const { return FClosedGracefully; }
  bool GetOpened() const { return FOpened; }
  bool GetReadLnTimedout() const { return FReadLnTimedOut; }
  // A moment (Ticks64) after which no read waits any more: what has
  // arrived is still taken, then a read times out as at its own time-out.
  // Bounds a whole exchange however its bytes trickle in. 0: none.
  void SetReadDeadline(uint64_t ATicks) { FReadDeadline = ATicks; }
  uint64_t GetReadDeadline() const { return FReadDeadline; }
  bool GetReadLnSplit() const { return FReadLnSplit; }
  TIdConnectionIntercept* GetIntercept() const { return FIntercept; }
  // Kept with a free notification and forgotten when the intercept goes.
  virtual void SetIntercept(TIdConnectionIntercept* AValue);
  std::shared_ptr<IIdTextEncoding> GetDefStringEncoding() const { return FDefStringEncoding; }
  // Null stores the default text encoding.
  void SetDefStringEncoding(std::shared_ptr<IIdTextEncoding> AValue);

  bool LargeStream = false;
  int32_t MaxCapturedLines = -1;
  TIdMaxLineAction MaxLineAction = maException;
  int32_t MaxLineLength = IdMaxLineLengthDefault;
  int32_t ReadTimeout = IdTimeoutDefault;
  int32_t RecvBufferSize = GRecvBufferSizeDefault;
  int32_t SendBufferSize = GSendBufferSizeDefault;
  int32_t WriteBufferThreshold = 0;

  // --- Handler classes: the client side picks its handler by class. A
  // class is a factory; the last one registered is tried first.
  using TIdIOHandlerClass = std::function<TIdIOHandler*(TComponent* AOwner)>;
  template <class T>
  static void RegisterIOHandler(bool AMakeDefault = false) {
    RegisterClass([](TComponent* AOwner) -> TIdIOHandler* { return Create<T>(AOwner); }, AMakeDefault);
  }
  template <class T>
  static void SetDefaultClass() {
    RegisterIOHandler<T>(true);
  }
  // A handler of the default class; null when none is registered.
  static TIdIOHandler* MakeDefaultIOHandler(TComponent* AOwner = nullptr);
  // One of the most recently registered class deriving from T, or null.
  template <class T>
  static T* TryMakeIOHandler(TComponent* AOwner = nullptr) {
    for (const TIdIOHandlerClass& LClass : RegisteredClasses()) {
      std::unique_ptr<TIdIOHandler> LHandler(LClass(nullptr));
      if (dynamic_cast<T*>(LHandler.get()) == nullptr) continue;
      if (AOwner != nullptr) AOwner->InsertComponent(LHandler.get());
      return static_cast<T*>(LHandler.release());
    }
    return nullptr;
  }
  // The same, raising "No IOHandler of type %s is installed." for none.
  template <class T>
  static T* MakeIOHandler(TComponent* AOwner = nullptr) {
    T* LResult = TryMakeIOHandler<T>(AOwner);
    if (LResult == nullptr) RaiseNoIOHandler(ClassNameOf(typeid(T)));
    return LResult;
  }

protected:
  void InitComponent() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  // --- The transport
  // Receives up to ALength bytes into ABuffer: > 0 received, 0 the peer
  // closed, < 0 a failure for CheckForError.
  virtual int32_t ReadDataFromSource(uint8_t* ABuffer, int32_t ALength) = 0;
  // The same without waiting, tried before a read waits: Read with VCount
  // as ReadDataFromSource gives it; NothingYet when nothing has arrived;
  // MustWait when the transport cannot tell without waiting (this base), so
  // that the read waits first as usual.
  virtual TIdNoWaitRead ReadDataFromSourceNoWait(uint8_t* ABuffer, int32_t ALength, int32_t& VCount);
  // Sends up to ALength bytes: >= 0 sent, < 0 a failure.
  virtual int32_t WriteDataToTarget(const uint8_t* ABuffer, int32_t ALength) = 0;
  virtual bool SourceIsAvailable() = 0;
  // For a failure result the error code when the caller handles it (a
  // time-out, a peer that went away), raising for any other.
  virtual int32_t CheckForError(int32_t AErrorCode) = 0;
  [[noreturn]] virtual void RaiseError(int32_t AError) = 0;
  // The error code of a transport write that failed with AResult (raising
  // what CheckForError raises); unless it only timed out, the connection is
  // closed first. The caller raises it with RaiseError.
  int32_t CloseAfterFailedWrite(int32_t AResult);

  // The given encoding, else the handler's, else ASCII. Not to be held
  // across a wait: a handler may change the handler's encoding meanwhile.
  const std::shared_ptr<IIdTextEncoding>& EncodingOr(const std::shared_ptr<IIdTextEncoding>& AByteEncoding) const;

  std::unique_ptr<TIdBuffer> FInputBuffer;
  // Made, freed and switched on or off by the handler's own thread only;
  // what it holds is guarded by FWriteBufferLock, since a close from
  // another thread clears it.
  std::unique_ptr<TIdBuffer> FWriteBuffer;
  std::mutex FWriteBufferLock;
  TIdConnectionIntercept* FIntercept = nullptr;
  std::shared_ptr<IIdTextEncoding> FDefStringEncoding;
  // Another thread may close the handler while its own thread reads.
  std::atomic<bool> FClosedGracefully{false};
  std::atomic<bool> FOpened{false};
  bool FReadLnSplit = false;
  bool FReadLnTimedOut = false;
  uint64_t FReadDeadline = 0;

private:
  int32_t WriteBufferSize();
  // ASize bytes of AStream from its position, in blocks; through the write
  // buffer, or past it with ADirect. Raises EIdNoDataToRead when the stream
  // ends first.
  void WriteBlocks(TStream& AStream, int64_t ASize, bool ADirect);
  // The same from AFile at AOffset, read without a seek.
  void WriteBlocks(TFileStream& AFile, int64_t AOffset, int64_t ASize, bool ADirect);
  // The same with ARead(buffer, count) giving the bytes (their count, 0 or
  // less when there are no more).
  void WriteBlocks(int64_t ASize, bool ADirect, const std::function<int64_t(uint8_t*, int64_t)>& ARead);
  template <class T>
  T ReadInteger(bool AConvert);
  template <class T>
  void WriteInteger(T AValue, bool AConvert);
  void PerformCapture(TObject* ADest, int32_t& VLineCount, StringView ADelim, bool AUsesDotTransparency,
                      const std::shared_ptr<IIdTextEncoding>& AByteEncoding);

  static void RegisterClass(TIdIOHandlerClass AClass, bool AMakeDefault);
  // Newest first.
  static std::vector<TIdIOHandlerClass> RegisteredClasses();
  [[noreturn]] static void RaiseNoIOHandler(const String& AClassName);
};

// Write buffering for a scope, unless it is on already: what the scope
// writes leaves when the scope ends (WriteBufferClose, whose failure
// propagates), and none of it when an exception ends the scope
// (WriteBufferCancel).
class TIdWriteBufferGuard {
public:
  explicit TIdWriteBufferGuard(TIdIOHandler& AIOHandler, int32_t AThreshold = -1);
  ~TIdWriteBufferGuard() noexcept(false);
  TIdWriteBufferGuard(const TIdWriteBufferGuard&) = delete;
  TIdWriteBufferGuard& operator=(const TIdWriteBufferGuard&) = delete;

private:
  // None when buffering was on already.
  TIdIOHandler* FIOHandler = nullptr;
  const int FUncaught;
};

}  // namespace portico
