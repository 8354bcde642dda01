// Random-access byte streams: the base, memory streams and file streams.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Classes.h"
#include "platform/OS.h"

namespace portico {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
public:
  // Up to ACount bytes; the number actually read or written.
  virtual int64_t Read(void* ABuffer, int64_t ACount) = 0;
  virtual int64_t Write(const void* ABuffer, int64_t ACount) = 0;
  // The new position.
  virtual int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) = 0;

  virtual int64_t GetSize();
  virtual void SetSize(int64_t ASize) = 0;
  int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t APos) { Seek(APos, TSeekOrigin::soBeginning); }

  // Whole reads and writes: a short count raises EStreamError
  // ("Stream read error" / "Stream write error").
  void ReadBuffer(void* ABuffer, int64_t ACount);
  void WriteBuffer(const void* ABuffer, int64_t ACount);
  // Copies ACount bytes from ASource's position (all of it from the start
  // when ACount is 0); the number copied.
  int64_t CopyFrom(TStream& ASource, int64_t ACount);
};

class TMemoryStream : public TStream {
public:
  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  int64_t GetSize() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t ASize) override;
  void Clear();

  const uint8_t* Memory() const { return FData.data(); }
  uint8_t* Memory() { return FData.data(); }

private:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
};

// Open modes: one access mode or'ed with one share mode.
enum : uint16_t {
  fmCreate = 0xFF00,  // create or truncate, read and write
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareExclusive = 0x0010,
  fmShareDenyWrite = 0x0020,
  fmShareDenyNone = 0x0040,
};

// A stream over an open file. On Windows the share mode is the operating
// system's: fmShareDenyWrite keeps other writers out while the stream is open.
// Linux has no mandatory sharing: the share modes are accepted and ignored,
// so another process may still write to a file this stream has open for
// reading (it then reads what is there when it reads).
// A file that cannot be opened raises EFOpenError
// "Cannot open file \"%s\". %s" with the system's reason.
class TFileStream : public TStream {
public:
  TFileStream(const String& AFileName, uint16_t AMode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Read(void* ABuffer, int64_t ACount) override;
  // Up to ACount bytes from AOffset, read where they lie without a seek
  // first; fewer only where the file ends (or a read fails). The position
  // afterwards is unspecified.
  int64_t ReadAt(int64_t AOffset, void* ABuffer, int64_t ACount);
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  // Asks the system once instead of seeking three times.
  int64_t GetSize() override;
  void SetSize(int64_t ASize) override;
  // The file's size, time and identity (GetOpenFileInfo). On Linux, where
  // the open asks anyway (to refuse a directory), what it found answers
  // until the stream writes; otherwise the system is asked now. False when
  // it cannot tell.
  bool GetInfo(TFileInfo& AInfo);

  const String& GetFileName() const { return FFileName; }
  // The operating system's handle (a HANDLE on Windows, a descriptor here).
  intptr_t GetHandle() const { return FHandle; }

private:
  String FFileName;
  intptr_t FHandle;
  // What the open found, while it holds.
  TFileInfo FOpenedInfo;
  bool FHasOpenedInfo = false;
};

}  // namespace portico
