/*
 * Builds exact-count reading, writing and copying on the virtual Read, Write and Seek of the
 * stream base, then implements those calls over a byte vector and over a system file handle, the
 * latter once for Windows and once for POSIX. The virtual calls report a short count as their
 * result; ReadBuffer, WriteBuffer and through them CopyFrom turn it into an exception. File reads
 * and writes run through Transfer, which splits large requests into pieces. The file information
 * found by the POSIX open is dropped by Write and SetSize, so GetInfo then asks the system again.
 */
#include "platform/Streams.h"

#include <algorithm>
#include <cstring>

#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/OS.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace portico {

// Measures by seeking to the end, then returns to the position saved first, so the caller finds it
// unchanged.
int64_t TStream::GetSize() {
  int64_t LPos = Seek(0, TSeekOrigin::soCurrent);
  int64_t LSize = Seek(0, TSeekOrigin::soEnd);
  Seek(LPos, TSeekOrigin::soBeginning);
  return LSize;
}

// A count of zero or less does nothing. When the exception is raised, the bytes that did arrive
// are in ABuffer and the position may have moved past them.
void TStream::ReadBuffer(void* ABuffer, int64_t ACount) {
  if (ACount > 0 && Read(ABuffer, ACount) != ACount) throw EStreamError(u"Stream read error");
}

void TStream::WriteBuffer(const void* ABuffer, int64_t ACount) {
  if (ACount > 0 && Write(ABuffer, ACount) != ACount) throw EStreamError(u"Stream write error");
}

// Works in chunks of at most 64 KiB: 150000 bytes go as 65536, 65536 and 18928. An empty source
// with ACount 0 copies nothing and returns 0.
int64_t TStream::CopyFrom(TStream& ASource, int64_t ACount) {
  if (ACount == 0) {
    ASource.SetPosition(0);
    ACount = ASource.GetSize();
  }
  int64_t LCopied = 0;
  std::vector<uint8_t> LBuf(static_cast<size_t>(std::min<int64_t>(ACount, 64 * 1024)));
  while (LCopied < ACount) {
    int64_t LChunk = std::min<int64_t>(ACount - LCopied, static_cast<int64_t>(LBuf.size()));
    // A source that ends early raises here, so a short copy is not returned as a count; chunks
    // written before that stay in this stream.
    ASource.ReadBuffer(LBuf.data(), LChunk);
    WriteBuffer(LBuf.data(), LChunk);
    LCopied += LChunk;
  }
  return LCopied;
}

int64_t TMemoryStream::Read(void* ABuffer, int64_t ACount) {
  // Seek may have put the position behind the end, which makes LAvail negative and the result 0.
  // With 10 bytes, position 8 and ACount 5, two bytes are read.
  int64_t LAvail = GetSize() - FPosition;
  int64_t n = std::min(ACount, LAvail);
  if (n <= 0) return 0;
  std::memcpy(ABuffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  int64_t LEnd = FPosition + ACount;
  // Overwrites in place and grows only past the end. Growth fills a gap left by Seek with zeros:
  // size 4, position 6 and two bytes give size 8 with bytes 4 and 5 zero. It may also move the
  // data, so pointers from Memory() do not outlast it.
  if (LEnd > GetSize()) FData.resize(static_cast<size_t>(LEnd));
  std::memcpy(FData.data() + FPosition, ABuffer, static_cast<size_t>(ACount));
  FPosition = LEnd;
  return ACount;
}

int64_t TMemoryStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  switch (AOrigin) {
    case TSeekOrigin::soBeginning: FPosition = AOffset; break;
    case TSeekOrigin::soCurrent: FPosition += AOffset; break;
    case TSeekOrigin::soEnd: FPosition = GetSize() + AOffset; break;
  }
  // Only the lower bound is enforced; a position behind the end is allowed and matters to the next
  // Read or Write.
  if (FPosition < 0) FPosition = 0;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t ASize) {
  FData.resize(static_cast<size_t>(std::max<int64_t>(ASize, 0)));
  // A position behind the new end is pulled back to it. A negative ASize leaves an empty stream at
  // position 0.
  if (FPosition > ASize) FPosition = GetSize();
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

namespace {
// The default code is read at the moment of the call, so nothing that may change the system's last
// error can stand between the failure and this call.
[[noreturn]] void RaiseOpenError(const String& AFileName, uint32_t ACode = GetLastOSError()) {
  throw EFOpenError(Format(u"Cannot open file \"%s\". %s", {AFileName, SysErrorMessage(ACode)}));
}

// Moves ACount bytes in pieces the system takes in one call; AStep(done,
// piece) moves one piece and returns how much it moved, 0 or less to stop.
template <class TStep>
int64_t Transfer(int64_t ACount, TStep AStep) {
  int64_t LTotal = 0;
  while (LTotal < ACount) {
    // A piece of at most 1 GiB fits the DWORD count of the Windows calls; 2.5 GiB go as 1, 1 and
    // 0.5 GiB. A piece that moves less than asked is continued from where it stopped.
    const int64_t n = AStep(LTotal, std::min<int64_t>(ACount - LTotal, 1 << 30));
    // A failure is not told apart from the end of the file: the caller gets the total so far, or
    // 0, but not -1.
    if (n <= 0) break;
    LTotal += n;
  }
  return LTotal;
}

#ifdef _WIN32
// Names refused before the system is asked leave no last error, so this code supplies the reason
// in the message.
constexpr uint32_t ErrorInvalidName = ERROR_INVALID_NAME;
#else
constexpr uint32_t ErrorInvalidName = ENOENT;
#endif
}  // namespace

#ifdef _WIN32

TFileStream::TFileStream(const String& AFileName, uint16_t AMode) : FFileName(AFileName) {
  if (!IsUsableFileName(AFileName)) RaiseOpenError(AFileName, ErrorInvalidName);
  DWORD LAccess, LShare, LCreate;
  // Compared as a whole value, because the low bits of fmCreate are 0 and would otherwise select
  // fmOpenRead.
  if (AMode == fmCreate) {
    LAccess = GENERIC_READ | GENERIC_WRITE;
    LShare = FILE_SHARE_READ;
    LCreate = CREATE_ALWAYS;
  } else {
    switch (AMode & 0x3) {
      case fmOpenWrite: LAccess = GENERIC_WRITE; break;
      case fmOpenReadWrite: LAccess = GENERIC_READ | GENERIC_WRITE; break;
      default: LAccess = GENERIC_READ; break;
    }
    // A mode without share bits gets the default and shares both reading and writing.
    switch (AMode & 0xF0) {
      case fmShareExclusive: LShare = 0; break;
      case fmShareDenyWrite: LShare = FILE_SHARE_READ; break;
      default: LShare = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
    }
    LCreate = OPEN_EXISTING;
  }
  HANDLE h = ::CreateFileW(reinterpret_cast<const wchar_t*>(AFileName.c_str()), LAccess, LShare, nullptr, LCreate,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW reports failure with this value and not with null. Raising from the constructor
  // keeps the destructor from running, so no invalid handle is closed.
  if (h == INVALID_HANDLE_VALUE) RaiseOpenError(AFileName);
  FHandle = reinterpret_cast<intptr_t>(h);
}

TFileStream::~TFileStream() { ::CloseHandle(reinterpret_cast<HANDLE>(FHandle)); }

int64_t TFileStream::Read(void* ABuffer, int64_t ACount) {
  return Transfer(ACount, [&](int64_t ADone, int64_t AChunk) -> int64_t {
    DWORD LRead = 0;
    return ::ReadFile(reinterpret_cast<HANDLE>(FHandle), static_cast<uint8_t*>(ABuffer) + ADone,
                      static_cast<DWORD>(AChunk), &LRead, nullptr) ? LRead : -1;
  });
}

int64_t TFileStream::ReadAt(int64_t AOffset, void* ABuffer, int64_t ACount) {
  return Transfer(ACount, [&](int64_t ADone, int64_t AChunk) -> int64_t {
    const uint64_t LAt = static_cast<uint64_t>(AOffset + ADone);
    OVERLAPPED LPlace{};
    // The offset travels as two 32-bit halves: 0x140000000 gives Offset 0x40000000 and OffsetHigh
    // 1.
    LPlace.Offset = static_cast<DWORD>(LAt);
    LPlace.OffsetHigh = static_cast<DWORD>(LAt >> 32);
    DWORD LRead = 0;
    if (::ReadFile(reinterpret_cast<HANDLE>(FHandle), static_cast<uint8_t*>(ABuffer) + ADone,
                   static_cast<DWORD>(AChunk), &LRead, &LPlace))
      return static_cast<int64_t>(LRead);
    // From the end of the file on, a read at an offset fails (ERROR_HANDLE_EOF).
    return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  });
}

int64_t TFileStream::Write(const void* ABuffer, int64_t ACount) {
  FHasOpenedInfo = false;
  return Transfer(ACount, [&](int64_t ADone, int64_t AChunk) -> int64_t {
    DWORD LWritten = 0;
    return ::WriteFile(reinterpret_cast<HANDLE>(FHandle), static_cast<const uint8_t*>(ABuffer) + ADone,
                       static_cast<DWORD>(AChunk), &LWritten, nullptr) ? LWritten : -1;
  });
}

int64_t TFileStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  LARGE_INTEGER LDist, LNew;
  LDist.QuadPart = AOffset;
  DWORD LMethod = AOrigin == TSeekOrigin::soBeginning ? FILE_BEGIN
                  : AOrigin == TSeekOrigin::soCurrent ? FILE_CURRENT : FILE_END;
  if (!::SetFilePointerEx(reinterpret_cast<HANDLE>(FHandle), LDist, &LNew, LMethod)) return -1;
  return LNew.QuadPart;
}

int64_t TFileStream::GetSize() {
  LARGE_INTEGER LSize;
  if (::GetFileSizeEx(reinterpret_cast<HANDLE>(FHandle), &LSize)) return LSize.QuadPart;
  return TStream::GetSize();
}

void TFileStream::SetSize(int64_t ASize) {
  FHasOpenedInfo = false;
  int64_t LPos = GetPosition();
  // SetEndOfFile cuts or extends at the current position, so the seek has to come first.
  Seek(ASize, TSeekOrigin::soBeginning);
  if (!::SetEndOfFile(reinterpret_cast<HANDLE>(FHandle))) RaiseLastOSError();
  // From position 100, SetSize(40) stays at the new end, while SetSize(200) goes back to 100.
  if (LPos < ASize) SetPosition(LPos);
}

#else

TFileStream::TFileStream(const String& AFileName, uint16_t AMode) : FFileName(AFileName) {
  if (!IsUsableFileName(AFileName)) RaiseOpenError(AFileName, ErrorInvalidName);
  int LFlags;
  if (AMode == fmCreate) {
    LFlags = O_RDWR | O_CREAT | O_TRUNC;
  } else {
    switch (AMode & 0x3) {
      case fmOpenWrite: LFlags = O_WRONLY; break;
      case fmOpenReadWrite: LFlags = O_RDWR; break;
      default: LFlags = O_RDONLY; break;
    }
  }
  std::string LName = StringToUTF8(AFileName);
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor out of programs started by exec. The 0666 counts only when
    // the file is created, and the process umask reduces it.
    fd = ::open(LName.c_str(), LFlags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    // A directory opens read-only here but is no file to stream.
    FHasOpenedInfo = GetOpenFileInfo(fd, FOpenedInfo);
    if (FHasOpenedInfo && FOpenedInfo.IsDirectory) {
      ::close(fd);
      fd = -1;
      // Set after the close, which may itself change errno; RaiseOpenError reads it as the reason.
      errno = EISDIR;
    }
  }
  if (fd < 0) RaiseOpenError(AFileName);
  FHandle = fd;
}

TFileStream::~TFileStream() { ::close(static_cast<int>(FHandle)); }

int64_t TFileStream::Read(void* ABuffer, int64_t ACount) {
  return Transfer(ACount, [&](int64_t ADone, int64_t AChunk) -> int64_t {
    ssize_t n;
    // An interrupted call has moved no bytes, so repeating it neither loses nor doubles data.
    do {
      n = ::read(static_cast<int>(FHandle), static_cast<uint8_t*>(ABuffer) + ADone, static_cast<size_t>(AChunk));
    } while (n < 0 && errno == EINTR);
    return n;
  });
}

int64_t TFileStream::ReadAt(int64_t AOffset, void* ABuffer, int64_t ACount) {
  return Transfer(ACount, [&](int64_t ADone, int64_t AChunk) -> int64_t {
    ssize_t n;
    do {
      // pread leaves the descriptor's position alone.
      n = ::pread(static_cast<int>(FHandle), static_cast<uint8_t*>(ABuffer) + ADone, static_cast<size_t>(AChunk),
                  static_cast<off_t>(AOffset + ADone));
    } while (n < 0 && errno == EINTR);
    return n;
  });
}

int64_t TFileStream::Write(const void* ABuffer, int64_t ACount) {
  FHasOpenedInfo = false;
  return Transfer(ACount, [&](int64_t ADone, int64_t AChunk) -> int64_t {
    ssize_t n;
    do {
      n = ::write(static_cast<int>(FHandle), static_cast<const uint8_t*>(ABuffer) + ADone,
                  static_cast<size_t>(AChunk));
    } while (n < 0 && errno == EINTR);
    return n;
  });
}

int64_t TFileStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  int LWhence = AOrigin == TSeekOrigin::soBeginning ? SEEK_SET : AOrigin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
  return ::lseek(static_cast<int>(FHandle), static_cast<off_t>(AOffset), LWhence);
}

int64_t TFileStream::GetSize() {
  // What is not a regular file (a pipe, a device) is measured by seeking.
  struct stat st;
  if (::fstat(static_cast<int>(FHandle), &st) == 0 && S_ISREG(st.st_mode)) return st.st_size;
  return TStream::GetSize();
}

void TFileStream::SetSize(int64_t ASize) {
  FHasOpenedInfo = false;
  // ftruncate does not depend on the position, so unlike the Windows form no seek is needed before
  // it; only a position left behind the new end is corrected.
  if (::ftruncate(static_cast<int>(FHandle), static_cast<off_t>(ASize)) != 0) RaiseLastOSError();
  if (GetPosition() > ASize) SetPosition(ASize);
}

#endif

bool TFileStream::GetInfo(TFileInfo& AInfo) {
  if (FHasOpenedInfo) {
    AInfo = FOpenedInfo;
    return true;
  }
  return GetOpenFileInfo(FHandle, AInfo);
}

}  // namespace portico
