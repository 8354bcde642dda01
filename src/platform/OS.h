// The operating-system services the system needs, one form for both
// platforms. Windows is the reference; on Linux each function says what
// stands in for the Windows behaviour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/DateTime.h"
#include "platform/String.h"

namespace portico {

// Clocks ------------------------------------------------------------------

using TTickCountFunc = uint64_t (*)();
// The operating system's 64-bit millisecond tick counter (milliseconds since
// the system started), or nullptr when this system has none. On Windows it is
// looked up in the kernel at run time; on Linux it is CLOCK_BOOTTIME.
TTickCountFunc FindTickCount64();
// The 32-bit millisecond tick counter widened to 64 bits; wraps after about
// 49.7 days.
uint64_t TickCount32();

void Sleep(uint32_t AMilliseconds);

// Time zone ---------------------------------------------------------------

// Biases in minutes, UTC minus local time. Month 0 in a change date means the
// zone has no such change.
struct TTimeZoneInformation {
  int32_t Bias = 0;
  int32_t StandardBias = 0;
  int32_t DaylightBias = 0;
  uint16_t StandardMonth = 0;
  uint16_t DaylightMonth = 0;
};

enum : uint32_t {
  TIME_ZONE_ID_UNKNOWN = 0,
  TIME_ZONE_ID_STANDARD = 1,
  TIME_ZONE_ID_DAYLIGHT = 2,
  TIME_ZONE_ID_INVALID = 0xFFFFFFFF,
};

// The local zone as the system describes it, and which of its times is in
// force now. On Linux the C library's local-time conversion of the current
// moment gives the whole offset in force as Bias, with TIME_ZONE_ID_UNKNOWN
// (so the offset already includes any daylight saving); TZ decides the zone.
uint32_t GetTimeZoneInformation(TTimeZoneInformation& AInfo);

// Files -------------------------------------------------------------------
// A name holding U+0000 names no file: the system would read it only up to
// there, so "a\0.txt" would reach "a". On Linux neither does a name holding
// an unpaired surrogate (U+D800..U+DFFF outside a high+low pair): its UTF-8
// form would hold U+FFFD instead, so "x\uD800.txt" would reach "x\uFFFD.txt".
// Windows takes such a name as it is. Every file function below treats a
// name that names no file as one that does not exist.

bool IsUsableFileName(StringView AFileName);

// The extension with its ".": the text from the last "." after the last path
// delimiter (on Windows "\\", "/" or the drive's ":"), empty when there is
// none.
String ExtractFileExt(StringView AFileName);
// The name after the last path delimiter.
String ExtractFileName(StringView AFileName);

bool FileExists(const String& AFileName);  // an existing file, not a directory
bool DirectoryExists(const String& AName);
// The size in bytes, or -1 when the file cannot be queried.
int64_t GetFileSize(const String& AFileName);
// The last modification as a local date-time; false when it cannot be read.
bool GetFileModifiedTime(const String& AFileName, TDateTime& ALocalTime);

// What one query of an open file tells: enough to validate a cached copy
// (size, modification, identity) and to send it.
struct TFileInfo {
  int64_t Size = 0;
  int64_t ModifiedUnix = 0;         // last modification, whole seconds since 1970-01-01 UTC
  int32_t ModifiedNanoseconds = 0;  // and the fraction of that second
  uint64_t Volume = 0;              // the file's identity: device (Linux st_dev) or volume serial (Windows)
  uint64_t Index = 0;               //   and inode (Linux) or file index (Windows)
  bool IsRegular = false;           // a plain file (not a directory, device, pipe)
  bool IsDirectory = false;         // a directory
};
// One system call (fstat / GetFileInformationByHandle) on the handle of an
// open file (TFileStream::GetHandle). False when the handle cannot be
// queried. Windows keeps times in 100 ns steps, so the nanoseconds there are
// multiples of 100.
bool GetOpenFileInfo(intptr_t AHandle, TFileInfo& AInfo);
// One entry of a directory; a symbolic link counts as what it points to.
struct TDirectoryEntry {
  String Name;
  bool IsDirectory = false;
  int64_t Size = 0;
  int64_t ModifiedUnix = 0;  // whole seconds since 1970-01-01 UTC
};
// The entries of ADirectory, "." and ".." aside, in the system's order; an
// entry that vanishes while it is read is left out. False when the
// directory cannot be read.
bool ReadDirectory(const String& ADirectory, std::vector<TDirectoryEntry>& AEntries);
// The absolute path of an existing file or directory with every symbolic
// link, "." and ".." resolved (Linux realpath; Windows the final path of an
// open handle, without its "\\?\" prefix); empty when it cannot be found.
String CanonicalPath(const String& APath);
// The directory for temporary files, ending with a path delimiter.
String GetTempDirectory();
bool DeleteFile(const String& AFileName);

// While one lives, Windows shows this process no critical-error dialogs
// (a drive without its disk, ...) that would block a thread reading a file;
// the previous mode comes back after. Nothing to do elsewhere.
class TCriticalErrorDialogsOff {
public:
  TCriticalErrorDialogsOff();
  ~TCriticalErrorDialogsOff();
  TCriticalErrorDialogsOff(const TCriticalErrorDialogsOff&) = delete;
  TCriticalErrorDialogsOff& operator=(const TCriticalErrorDialogsOff&) = delete;

private:
  [[maybe_unused]] uint32_t FOldMode = 0;
};

constexpr Char PathDelim =
#ifdef _WIN32
    u'\\';
#else
    u'/';
#endif

// Threads -----------------------------------------------------------------

using TThreadID = uint32_t;
constexpr TThreadID CurrentThreadID = 0xFFFFFFFF;

#ifdef _WIN32
// The kernel's own function, declared exactly as the system headers do, so
// that a file including both sees one function, not two that differ only in
// their return type.
extern "C" __declspec(dllimport) unsigned long __stdcall GetCurrentThreadId(void);
#else
TThreadID GetCurrentThreadId();
#endif
// The thread that initialised the process (the first to ask, which is the
// main thread as long as nothing starts threads before main).
TThreadID MainThreadID();
// Names a thread for debuggers; CurrentThreadID names the calling thread.
// Does nothing where the system cannot do it.
void SetThreadName(const String& AName, TThreadID AThreadID = CurrentThreadID);

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };
// Windows: the thread priority of the same name. Linux: the thread's nice
// value (19, 10, 5, 0, -5, -10, -20); raising it needs a privilege that a
// desktop program seldom has, and is then left as it is. False when the
// system refused.
bool SetOSThreadPriority(TThreadID AThreadID, TThreadPriority APriority);

// Random bytes ------------------------------------------------------------

// Fills ABuffer with ASize bytes from the system's cryptographically secure
// generator: getrandom on Linux, the system's preferred generator through
// BCryptGenRandom on Windows. Raises EOSError when the system cannot supply
// them; there is deliberately no weaker fallback, since the bytes make
// secrets (session identifiers).
void GetSecureRandomBytes(void* ABuffer, size_t ASize);

// Memory ----------------------------------------------------------------

// Hands the memory the C library's heaps hold free back to the system (a
// server calls it once it has gone quiet after a busy time).
void ReleaseFreeMemory();
// Linux: threads share at most ACount heaps of the C library (by default
// it makes up to eight per processor, and each keeps memory of its own
// after a busy time). Call it before threads start. Windows: nothing.
void LimitHeapArenas(uint32_t ACount);
// Linux: raises the process's limit of open descriptors towards AWanted, as
// far as the system lets it, and gives the limit then in force. Windows:
// there is no such limit; -1.
int64_t RaiseOpenFileLimit(int64_t AWanted);

// The running system ----------------------------------------------------

// Windows: the version the system reports. Linux: the kernel's release
// numbers.
void GetOSVersion(uint32_t& AMajor, uint32_t& AMinor);

}  // namespace portico
