/*
 * Keeps the unread bytes as one contiguous run of FSize bytes that starts at FHeadIndex in FBytes.
 * Appends bring the run to index 0, make room, copy and only then raise FSize. Extraction checks
 * the count, hands the bytes out and ends in Remove, which advances the head or clears the buffer
 * when nothing is left. The size of FBytes is the capacity callers see, while the block behind it
 * may be larger. A pointer from PrepareWrite must be filled and committed before any other change
 * to the buffer.
 */
#include "io/IdBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/Format.h"
#include "platform/Streams.h"
#include "stack/IdResourceStringsCore.h"
#include "stack/IdStack.h"
#include "util/IdTextEncoding.h"

namespace portico {

TIdBuffer::TIdBuffer() { TIdStack::IncUsage(); }

// Delegating to the default constructor takes the stack use once, matching the single DecUsage in
// the destructor.
TIdBuffer::TIdBuffer(TIdBufferBytesRemoved AOnBytesRemoved) : TIdBuffer() {
  OnBytesRemoved = std::move(AOnBytesRemoved);
}

TIdBuffer::TIdBuffer(int32_t AGrowthFactor) : TIdBuffer() { FGrowthFactor = AGrowthFactor; }

TIdBuffer::~TIdBuffer() {
  Clear();
  TIdStack::DecUsage();
}

// The 64-bit arithmetic keeps the test itself from overflowing. With 2147483000 bytes unread,
// adding 1000 compares 2147482647 with 2147483000 and raises.
void TIdBuffer::CheckAdd(int32_t AByteCount, int32_t AIndex) const {
  if (int64_t(std::numeric_limits<int32_t>::max()) - AByteCount < int64_t(FSize) + AIndex)
    throw EIdTooMuchDataInBuffer(String(RSTooMuchDataInBuffer));
}

void TIdBuffer::CheckByteCount(int32_t& VByteCount, int32_t AIndex) const {
  if (VByteCount == -1) {
    VByteCount = FSize + AIndex;
  } else if (VByteCount > FSize + AIndex) {
    throw EIdNotEnoughDataInBuffer(Format(RSNotEnoughDataInBuffer, {VByteCount, FSize}));
  }
}

void TIdByteBlock::resize(size_t ASize) {
  // Doubling keeps repeated small growth cheap: a 4096-byte block asked for 5000 becomes 8192.
  // FSize must still hold the old size here, because MoveTo copies that many bytes.
  if (ASize > FCapacity) MoveTo(std::max(ASize, 2 * FCapacity));
  FSize = ASize;
}

void TIdByteBlock::shrink_to_fit() {
  if (FCapacity > FSize) MoveTo(FSize);
}

void TIdByteBlock::release() {
  FBlock.reset();
  FSize = 0;
  FCapacity = 0;
}

void TIdByteBlock::MoveTo(size_t ACapacity) {
  auto LBlock = std::make_unique_for_overwrite<uint8_t[]>(ACapacity);
  if (FSize > 0) std::memcpy(LBlock.get(), FBlock.get(), std::min(FSize, ACapacity));
  FBlock = std::move(LBlock);
  FCapacity = ACapacity;
}

std::shared_ptr<IIdTextEncoding> TIdBuffer::EncodingOr(const std::shared_ptr<IIdTextEncoding>& AByteEncoding) const {
  return iif(AByteEncoding, FByteEncoding);
}

// OnBytesRemoved is not called from here; Remove reports by itself after clearing.
void TIdBuffer::Clear() {
  FHeadIndex = 0;
  FSize = 0;
  // The block stays for the next append unless it is large.
  if (FBytes.capacity() > KeptBlockSize) FBytes.release();
  else FBytes.clear();
}

// Leaves FHeadIndex at 0 on both paths, which the appends rely on. With 2500 bytes unread, a
// capacity of 3000 and the default growth factor, room for 1000 more resizes to 2500 + 1000 + 2048
// = 5548.
void TIdBuffer::MakeRoom(int32_t ACount) {
  if (FSize == 0) {
    FHeadIndex = 0;
    FBytes.resize(static_cast<size_t>(ACount));
    return;
  }
  CompactHead(false);
  if (GetCapacity() - FSize < ACount) FBytes.resize(static_cast<size_t>(FSize) + ACount + FGrowthFactor);
}

void TIdBuffer::Write(const uint8_t* ABytes, int32_t ALength) {
  if (ALength <= 0) return;
  CheckAdd(ALength, 0);
  MakeRoom(ALength);
  // FSize alone is the write offset because MakeRoom has just moved the head to 0.
  std::memcpy(FBytes.data() + FSize, ABytes, static_cast<size_t>(ALength));
  FSize += ALength;
}

void TIdBuffer::Write(const TIdBytes& ABytes, int32_t ALength, int32_t AOffset) {
  if (AOffset < 0) throw EIdException(String(RSBufferIndexOutOfBounds));
  // The length is cut to what follows the offset. For 10 bytes and offset 4, a length of -1 or 20
  // gives 6 and a length of 3 gives 3; offset 12 gives 0, so nothing is written.
  int64_t LLength = std::max<int64_t>(0, int64_t(ABytes.size()) - AOffset);
  if (ALength >= 0 && ALength < LLength) LLength = ALength;
  if (LLength > std::numeric_limits<int32_t>::max()) throw EIdTooMuchDataInBuffer(String(RSTooMuchDataInBuffer));
  Write(ABytes.data() + AOffset, static_cast<int32_t>(LLength));
}

void TIdBuffer::Write(StringView AString, const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  const TIdBytes LBytes = ToBytes(AString, EncodingOr(AByteEncoding));
  Write(LBytes);
}

void TIdBuffer::Write(TStream& AStream, int64_t AByteCount) {
  int64_t LAdd;
  if (AByteCount < 0) {
    LAdd = AStream.GetSize() - AStream.GetPosition();
  } else if (AByteCount == 0) {
    AStream.SetPosition(0);
    LAdd = AStream.GetSize();
  } else {
    LAdd = std::min(AByteCount, AStream.GetSize() - AStream.GetPosition());
  }
  if (LAdd < 1) return;
  if (LAdd > std::numeric_limits<int32_t>::max()) throw EIdTooMuchDataInBuffer(String(RSTooMuchDataInBuffer));
  const int32_t LOldSize = FSize;
  CheckAdd(static_cast<int32_t>(LAdd), 0);
  CompactHead(true);
  ResizeStorage(LOldSize + static_cast<int32_t>(LAdd));
  AStream.ReadBuffer(FBytes.data() + LOldSize, LAdd);
  // The size is raised only after the read, so if ReadBuffer raises, the partly filled room does
  // not count as unread bytes.
  FSize = LOldSize + static_cast<int32_t>(LAdd);
}

uint8_t* TIdBuffer::PrepareWrite(int32_t ACount) {
  CheckAdd(ACount, 0);
  MakeRoom(ACount);
  return FBytes.data() + FHeadIndex + FSize;
}

void TIdBuffer::CommitWrite(int32_t ACount) {
  // The limit is the room behind the unread bytes, which may exceed the count given to
  // PrepareWrite when spare capacity was there already.
  if (ACount < 0 || ACount > GetCapacity() - FHeadIndex - FSize)
    throw EIdException(String(RSBufferIndexOutOfBounds));
  FSize += ACount;
}

void TIdBuffer::ExtractToBytes(TIdBytes& VBytes, int32_t AByteCount, bool AAppend) {
  if (AByteCount < 0) AByteCount = FSize;
  if (AByteCount <= 0) return;
  CheckByteCount(AByteCount, 0);
  const uint8_t* LFrom = Peek();
  if (AAppend) {
    VBytes.insert(VBytes.end(), LFrom, LFrom + AByteCount);
  } else {
    if (VBytes.size() < static_cast<size_t>(AByteCount)) VBytes.resize(static_cast<size_t>(AByteCount));
    std::memcpy(VBytes.data(), LFrom, static_cast<size_t>(AByteCount));
  }
  Remove(AByteCount);
}

String TIdBuffer::ExtractToString(int32_t AByteCount, const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  if (AByteCount < 0) AByteCount = FSize;
  if (AByteCount < 1) return String();
  CheckByteCount(AByteCount, 0);
  // Decoded in place: the bytes need no array of their own.
  String LResult = EncodingOr(AByteEncoding)->GetString(Peek(), AByteCount);
  // Removal has to follow decoding, since it may release or move the block that Peek points into.
  Remove(AByteCount);
  return LResult;
}

void TIdBuffer::ExtractToStream(TStream& AStream, int32_t AByteCount) {
  if (AByteCount < 0) AByteCount = FSize;
  CompactHead(true);
  CheckByteCount(AByteCount, 0);
  if (AByteCount > 0) AStream.WriteBuffer(FBytes.data(), AByteCount);
  Remove(AByteCount);
}

void TIdBuffer::ExtractToIdBuffer(TIdBuffer& ABuffer, int32_t AByteCount) {
  if (AByteCount < 0) AByteCount = FSize;
  if (AByteCount <= 0) return;
  CheckByteCount(AByteCount, 0);
  if (&ABuffer == this) {
    // Head to tail of the same storage: the bytes need a place of their own
    // while the storage moves.
    TIdBytes LBytes;
    ExtractToBytes(LBytes, AByteCount);
    Write(LBytes);
    return;
  }
  // Writing comes before removing, so if the target refuses the bytes as too many, they are still
  // here.
  ABuffer.Write(Peek(), AByteCount);
  Remove(AByteCount);
}

int32_t TIdBuffer::IndexOf(const TIdBytes& ABytes, int32_t AStartPos) const {
  if (FSize <= 0) return -1;
  if (ABytes.empty()) throw EIdException(String(RSBufferMissingTerminator));
  if (AStartPos < 0 || AStartPos >= FSize) throw EIdException(String(RSBufferInvalidStartPos));
  const int32_t LLength = static_cast<int32_t>(std::min<size_t>(ABytes.size(), std::numeric_limits<int32_t>::max()));
  const uint8_t* const LHead = Peek();
  // The last position where the whole sequence still fits: with 10 unread bytes and a sequence of
  // 2 it is index 8. A sequence longer than the unread bytes puts it before the head, and the loop
  // never runs.
  const uint8_t* const LLast = LHead + (FSize - LLength);
  const uint8_t* LAt = LHead + AStartPos;
  // The first byte by memchr, the rest compared where it stands.
  while (LAt <= LLast) {
    // Scanning stops at LLast, so the comparison that follows stays within the unread bytes.
    LAt = static_cast<const uint8_t*>(std::memchr(LAt, ABytes[0], static_cast<size_t>(LLast - LAt) + 1));
    if (LAt == nullptr) return -1;
    if (std::memcmp(LAt + 1, ABytes.data() + 1, static_cast<size_t>(LLength) - 1) == 0)
      return static_cast<int32_t>(LAt - LHead);
    ++LAt;
  }
  return -1;
}

int32_t TIdBuffer::IndexOf(StringView AString, int32_t AStartPos,
                           const std::shared_ptr<IIdTextEncoding>& AByteEncoding) const {
  return IndexOf(ToBytes(AString, EncodingOr(AByteEncoding)), AStartPos);
}

int32_t TIdBuffer::IndexOf(uint8_t AByte, int32_t AStartPos) const {
  if (FSize <= 0) return -1;
  if (AStartPos < 0 || AStartPos >= FSize) throw EIdException(String(RSBufferInvalidStartPos));
  const uint8_t* const LHead = Peek();
  const void* LAt = std::memchr(LHead + AStartPos, AByte, static_cast<size_t>(FSize - AStartPos));
  return LAt == nullptr ? -1 : static_cast<int32_t>(static_cast<const uint8_t*>(LAt) - LHead);
}

uint8_t TIdBuffer::PeekByte(int32_t AIndex) const {
  if (FSize == 0) throw EIdException(String(RSBufferNoBytes));
  if (AIndex < 0 || AIndex >= FSize) throw EIdException(String(RSBufferIndexOutOfBounds));
  return FBytes[static_cast<size_t>(FHeadIndex + AIndex)];
}

void TIdBuffer::Remove(int32_t AByteCount) {
  if (AByteCount < 0) AByteCount = FSize;
  // Asking for more than is there empties the buffer without an error, and the event still gets
  // the larger count. The extract methods check the count before they come here.
  if (AByteCount >= FSize) {
    Clear();
  } else {
    FHeadIndex += AByteCount;
    FSize -= AByteCount;
    // Waiting for the threshold spares a move on every small removal. With the default factor,
    // taking 1000 bytes at a time from 10000 moves the head to 1000, then 2000, and compacts at
    // 3000.
    if (FHeadIndex > FGrowthFactor) CompactHead(true);
  }
  // The event comes last, so a handler sees the buffer already without the removed bytes.
  if (OnBytesRemoved) OnBytesRemoved(this, AByteCount);
}

void TIdBuffer::CompactHead(bool ACanShrink) {
  if (FHeadIndex == 0) return;
  // Source and destination may overlap, which memmove allows and memcpy does not.
  std::memmove(FBytes.data(), FBytes.data() + FHeadIndex, static_cast<size_t>(FSize));
  FHeadIndex = 0;
  // Shrinking leaves one growth factor spare: 1000 unread bytes in a capacity of 10000 end up with
  // 3048. A head already at 0 returns earlier, so nothing shrinks then.
  if (ACanShrink && GetCapacity() - FSize > FGrowthFactor) ResizeStorage(FSize + FGrowthFactor);
}

void TIdBuffer::ResizeStorage(int32_t ACapacity) {
  FBytes.resize(static_cast<size_t>(ACapacity));
  // Spare room given back is memory given back, beyond the block kept.
  if (FBytes.capacity() - FBytes.size() > KeptBlockSize) FBytes.shrink_to_fit();
}

void TIdBuffer::SetCapacity(int32_t AValue) {
  if (AValue < FSize) throw EIdException(String(RSBufferCapacityTooSmall));
  // The unread bytes must start at index 0 first, because the resize keeps only the first AValue
  // bytes.
  CompactHead(true);
  ResizeStorage(AValue);
}

void TIdBuffer::SaveToStream(TStream& AStream) {
  // Compacting without shrinking leaves the capacity as it was, but it does invalidate pointers
  // from Peek.
  CompactHead(false);
  if (FSize > 0) AStream.WriteBuffer(FBytes.data(), FSize);
}

}  // namespace portico
