// The byte queue behind every connection's reads (and its optional write
// buffer): bytes are appended at the tail and taken from the head.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Classes.h"
#include "platform/String.h"
#include "util/IdException.h"
#include "util/IdGlobal.h"

namespace portico {

class IIdTextEncoding;
class TStream;

PORTICO_DECLARE_EXCEPTION(EIdTooMuchDataInBuffer, EIdException)
PORTICO_DECLARE_EXCEPTION(EIdNotEnoughDataInBuffer, EIdException)

// The memory of a byte buffer: like a byte vector, but growing leaves the
// new bytes as they are (the buffer writes every byte before it reads it;
// clearing the room for each 32 KiB receive cost a memset per receive and
// made the whole block resident on every connection), and moving to another
// block copies only the bytes in use, at memcpy speed.
class TIdByteBlock {
public:
  uint8_t* data() { return FBlock.get(); }
  const uint8_t* data() const { return FBlock.get(); }
  uint8_t operator[](size_t AIndex) const { return FBlock[AIndex]; }
  size_t size() const { return FSize; }
  size_t capacity() const { return FCapacity; }
  // A larger size gets a block at least twice the old one; the bytes beyond
  // the old size are undefined.
  void resize(size_t ASize);
  void clear() { FSize = 0; }
  // Gives the spare room back.
  void shrink_to_fit();
  // Gives the whole block back.
  void release();

private:
  void MoveTo(size_t ACapacity);

  std::unique_ptr<uint8_t[]> FBlock;
  size_t FSize = 0;
  size_t FCapacity = 0;
};

class TIdBuffer;
// After every removal from the head, with the count asked for.
using TIdBufferBytesRemoved = std::function<void(TIdBuffer* ASender, int32_t ABytes)>;

// Taking bytes from the head only moves the head. Unread bytes move to the
// front when the head passes the growth factor during a removal, when bytes
// are appended to a non-empty buffer, before a write to a stream and on
// capacity changes; growing adds the growth factor as spare room. Emptying
// the buffer gives its storage up (capacity 0), though the memory block is
// kept for the next append when it is no larger than KeptBlockSize, so that
// a connection that drains its buffer on every request does not allocate on
// every receive. Counts are signed 32-bit; -1 means all unread bytes.
// Positions count from the head. A check that fails changes nothing.
class TIdBuffer : public TObject {
public:
  static constexpr int32_t DefaultGrowthFactor = 2048;
  static constexpr size_t KeptBlockSize = 64 * 1024;

  TIdBuffer();
  explicit TIdBuffer(TIdBufferBytesRemoved AOnBytesRemoved);
  explicit TIdBuffer(int32_t AGrowthFactor);
  ~TIdBuffer() override;
  TIdBuffer(const TIdBuffer&) = delete;
  TIdBuffer& operator=(const TIdBuffer&) = delete;

  int32_t GetSize() const { return FSize; }
  int32_t GetCapacity() const { return static_cast<int32_t>(FBytes.size()); }
  // Raises "Capacity cannot be smaller than Size" below the size.
  void SetCapacity(int32_t AValue);
  int32_t GetGrowthFactor() const { return FGrowthFactor; }
  void SetGrowthFactor(int32_t AValue) { FGrowthFactor = AValue; }
  std::shared_ptr<IIdTextEncoding> GetEncoding() const { return FByteEncoding; }
  void SetEncoding(std::shared_ptr<IIdTextEncoding> AValue) { FByteEncoding = std::move(AValue); }

  void Clear();

  void Write(const TIdBytes& ABytes, int32_t ALength = -1, int32_t AOffset = 0);
  void Write(const uint8_t* ABytes, int32_t ALength);
  void Write(StringView AString, const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
  // ACount < 0: from the position to the end; 0: the whole stream, rewound.
  void Write(TStream& AStream, int64_t AByteCount = 0);

  // Appending without a copy: room for at least ACount bytes right after the
  // unread ones, made as an append of ACount bytes would make it. Whatever
  // is written there counts once CommitWrite says how much.
  uint8_t* PrepareWrite(int32_t ACount);
  void CommitWrite(int32_t ACount);

  // Append: VBytes grows by the count; otherwise the bytes go to index 0 and
  // a longer VBytes keeps its length and tail.
  void ExtractToBytes(TIdBytes& VBytes, int32_t AByteCount = -1, bool AAppend = true);
  String ExtractToString(int32_t AByteCount = -1, const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
  String Extract(int32_t AByteCount = -1, const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr) {
    return ExtractToString(AByteCount, AByteEncoding);
  }
  void ExtractToStream(TStream& AStream, int32_t AByteCount = -1);
  void ExtractToIdBuffer(TIdBuffer& ABuffer, int32_t AByteCount = -1);

  // -1 when not found; an empty buffer gives -1 before any check.
  int32_t IndexOf(const TIdBytes& ABytes, int32_t AStartPos = 0) const;
  int32_t IndexOf(StringView AString, int32_t AStartPos = 0,
                  const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr) const;
  int32_t IndexOf(uint8_t AByte, int32_t AStartPos = 0) const;
  uint8_t PeekByte(int32_t AIndex) const;
  // The unread bytes in place, valid until the next change.
  const uint8_t* Peek() const { return FBytes.data() + FHeadIndex; }

  void Remove(int32_t AByteCount);
  void CompactHead(bool ACanShrink = true);
  // Writes the unread bytes without taking them.
  void SaveToStream(TStream& AStream);

  TIdBufferBytesRemoved OnBytesRemoved;

private:
  void CheckAdd(int32_t AByteCount, int32_t AIndex) const;
  void CheckByteCount(int32_t& VByteCount, int32_t AIndex) const;
  // Room for ACount more bytes after the unread ones, as an append makes it.
  void MakeRoom(int32_t ACount);
  void ResizeStorage(int32_t ACapacity);
  std::shared_ptr<IIdTextEncoding> EncodingOr(const std::shared_ptr<IIdTextEncoding>& AByteEncoding) const;

  TIdByteBlock FBytes;
  std::shared_ptr<IIdTextEncoding> FByteEncoding;
  int32_t FGrowthFactor = DefaultGrowthFactor;
  int32_t FHeadIndex = 0;
  int32_t FSize = 0;
};

}  // namespace portico
