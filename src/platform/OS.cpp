/*
 * Carries out the program's requests to the operating system with two sets of function bodies, one
 * for Windows and one for Linux, chosen by _WIN32. A function that takes a file name to the system
 * first puts it through IsUsableFileName, then passes it on as UTF-16 through W or as UTF-8, and
 * turns a refusal into false, -1 or an empty String. GetSecureRandomBytes raises instead, because
 * its caller must not go on with an unfilled buffer. Little state outlives a call: the tick
 * function found in the Windows kernel, the Linux time zone cache, each Linux thread's own id and
 * the main thread's id taken at start-up.
 */
#include "platform/OS.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Exception.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>
#include <malloc.h>
// The platform's DeleteFile(String) must keep its name, not become DeleteFileW.
#undef DeleteFile
#else
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <malloc.h>
#include <string_view>
#include <pthread.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

namespace portico {

// Checks the text only and never touches the disk. An empty name passes, so the system call that
// receives it decides what becomes of it.
bool IsUsableFileName(StringView AFileName) {
  if (AFileName.find(u'\0') != StringView::npos) return false;
#ifndef _WIN32
  // UTF-8 has no form for a lone surrogate: the name the system got would
  // hold U+FFFD in its place.
  for (size_t i = 0; i < AFileName.size(); ++i) {
    const Char C = AFileName[i];
    if (C < 0xD800 || C > 0xDFFF) continue;
    // A low surrogate met here has no high one before it, since the loop steps over the second
    // half of a good pair. D83D DE00 passes as a pair, while D83D at the end or before "a" fails.
    // The test for the end comes before AFileName[i + 1] is read, which keeps that read inside the
    // name.
    if (C > 0xDBFF || i + 1 == AFileName.size() || AFileName[i + 1] < 0xDC00 || AFileName[i + 1] > 0xDFFF)
      return false;
    ++i;
  }
#endif
  return true;
}

namespace {
#ifdef _WIN32
// The colon counts too, so "C:a.txt" has the file name "a.txt".
constexpr StringView PathDelimiters = u"\\/:";
#else
constexpr StringView PathDelimiters = u"/";
#endif
}  // namespace

String ExtractFileExt(StringView AFileName) {
  const size_t LPos = AFileName.find_last_of(u'.');
  // The second search starts at the last dot, so a dot in a directory's name does not count:
  // "a.b/c" has its last dot at 1 and a delimiter at 3, and gives an empty result. "x.tar.gz"
  // gives ".gz", and ".profile" comes back whole.
  if (LPos == StringView::npos || AFileName.find_first_of(PathDelimiters, LPos) != StringView::npos) return String();
  return String(AFileName.substr(LPos));
}

String ExtractFileName(StringView AFileName) {
  const size_t LPos = AFileName.find_last_of(PathDelimiters);
  // A name that ends with a delimiter, such as "dir/", gives an empty result.
  return String(LPos == StringView::npos ? AFileName : AFileName.substr(LPos + 1));
}

#ifdef _WIN32

namespace {
// Reinterprets the text in place, as both character types are 16 bits wide on Windows. The pointer
// belongs to S, so use it only while S lives unchanged.
const wchar_t* W(const String& S) { return reinterpret_cast<const wchar_t*>(S.c_str()); }

// ULONGLONG GetTickCount64(void), only on Vista and later.
using TKernelTick64 = ULONGLONG(WINAPI*)();
// Set by FindTickCount64 before it hands out CallKernelTick64, so whoever got that function from
// there finds the pointer filled.
TKernelTick64 GKernelTick64 = nullptr;
// The kernel's function has the WINAPI calling convention, which a plain TTickCountFunc does not
// describe on 32-bit Windows; this wrapper bridges the two.
uint64_t CallKernelTick64() { return GKernelTick64(); }

// Gives 0 when a conversion fails. GetFileModifiedTime relies on that value to report failure, so
// keep the two in step.
TDateTime FileTimeToLocalDateTime(const FILETIME& AUtc) {
  FILETIME LLocal;
  SYSTEMTIME st;
  if (!::FileTimeToLocalFileTime(&AUtc, &LLocal) || !::FileTimeToSystemTime(&LLocal, &st)) return 0;
  TDateTime LDate = 0, LTime = 0;
  if (!TryEncodeDate(st.wYear, st.wMonth, st.wDay, LDate)) return 0;
  TryEncodeTime(st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, LTime);
  return LDate + LTime;
}
}  // namespace

TTickCountFunc FindTickCount64() {
  HMODULE LKernel = ::GetModuleHandleW(L"kernel32.dll");
  // The cast goes through void* because compilers warn about a direct cast between unrelated
  // function pointer types.
  auto LFunc = LKernel ? reinterpret_cast<TKernelTick64>(
                             reinterpret_cast<void*>(::GetProcAddress(LKernel, "GetTickCount64")))
                       : nullptr;
  if (LFunc == nullptr) return nullptr;
  GKernelTick64 = LFunc;
  return &CallKernelTick64;
}

uint64_t TickCount32() { return ::GetTickCount(); }

void GetSecureRandomBytes(void* ABuffer, size_t ASize) {
  auto* LNext = static_cast<PUCHAR>(ABuffer);
  while (ASize > 0) {
    // BCryptGenRandom takes a 32-bit size while ASize may be 64 bits wide, so the buffer is filled
    // in pieces: 0x25000000 bytes go as 0x10000000, 0x10000000 and 0x05000000. The cap is applied
    // before the cast, which therefore loses no bits.
    const ULONG LChunk = static_cast<ULONG>(std::min<size_t>(ASize, 0x10000000));
    const NTSTATUS LStatus = ::BCryptGenRandom(nullptr, LNext, LChunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // A negative NTSTATUS is a failure. The status itself is passed on, as this call does not
    // report through GetLastError. The loop counts on the raise: coming back from it would step
    // over bytes that were never filled.
    if (LStatus < 0) RaiseLastOSError(static_cast<uint32_t>(LStatus));
    LNext += LChunk;
    ASize -= LChunk;
  }
}

void ReleaseFreeMemory() { ::_heapmin(); }

void LimitHeapArenas(uint32_t /*ACount*/) {}

int64_t RaiseOpenFileLimit(int64_t /*AWanted*/) { return -1; }

// DWORD, so that the kernel's Sleep is called rather than this one.
void Sleep(uint32_t AMilliseconds) { ::Sleep(static_cast<DWORD>(AMilliseconds)); }

uint32_t GetTimeZoneInformation(TTimeZoneInformation& AInfo) {
  TIME_ZONE_INFORMATION LInfo;
  DWORD LResult = ::GetTimeZoneInformation(&LInfo);
  AInfo.Bias = LInfo.Bias;
  AInfo.StandardBias = LInfo.StandardBias;
  AInfo.DaylightBias = LInfo.DaylightBias;
  AInfo.StandardMonth = LInfo.StandardDate.wMonth;
  AInfo.DaylightMonth = LInfo.DaylightDate.wMonth;
  return LResult;
}

bool FileExists(const String& AFileName) {
  if (!IsUsableFileName(AFileName)) return false;
  DWORD LAttr = ::GetFileAttributesW(W(AFileName));
  return LAttr != INVALID_FILE_ATTRIBUTES && (LAttr & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const String& AName) {
  if (!IsUsableFileName(AName)) return false;
  DWORD LAttr = ::GetFileAttributesW(W(AName));
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit among them. Without the first test
  // a missing name would count as a directory.
  return LAttr != INVALID_FILE_ATTRIBUTES && (LAttr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int64_t GetFileSize(const String& AFileName) {
  WIN32_FILE_ATTRIBUTE_DATA LData;
  if (!IsUsableFileName(AFileName) || !::GetFileAttributesExW(W(AFileName), GetFileExInfoStandard, &LData))
    return -1;
  // The high half is widened before the shift, which would otherwise push it out of 32 bits. High
  // 1 and low 5 give 4294967301.
  return (static_cast<int64_t>(LData.nFileSizeHigh) << 32) | LData.nFileSizeLow;
}

bool GetFileModifiedTime(const String& AFileName, TDateTime& ALocalTime) {
  WIN32_FILE_ATTRIBUTE_DATA LData;
  if (!IsUsableFileName(AFileName) || !::GetFileAttributesExW(W(AFileName), GetFileExInfoStandard, &LData))
    return false;
  ALocalTime = FileTimeToLocalDateTime(LData.ftLastWriteTime);
  return ALocalTime != 0;
}

namespace {
constexpr int64_t CFileTicksPerSecond = 10000000;

// A file time (100 ns steps since 1601-01-01 UTC) as whole seconds since
// 1970 and the 100 ns steps past them; before 1970 the steps still count
// forward from the whole second below, as on Linux.
int64_t FileTimeToUnix(const FILETIME& ATime, int64_t* VTicksPast = nullptr) {
  constexpr int64_t CUnixEpoch = 116444736000000000;
  const int64_t LTicks =
      static_cast<int64_t>((static_cast<uint64_t>(ATime.dwHighDateTime) << 32) | ATime.dwLowDateTime) - CUnixEpoch;
  int64_t LSeconds = LTicks / CFileTicksPerSecond;
  // Division rounds towards zero, so a time before 1970 with a remainder needs one second less.
  // For LTicks = -1 the quotient is 0 and the remainder -1; LSeconds becomes -1 and the steps past
  // it 9999999, never a negative count.
  if (LTicks % CFileTicksPerSecond < 0) --LSeconds;
  if (VTicksPast != nullptr) *VTicksPast = LTicks - LSeconds * CFileTicksPerSecond;
  return LSeconds;
}
}  // namespace

bool GetOpenFileInfo(intptr_t AHandle, TFileInfo& AInfo) {
  BY_HANDLE_FILE_INFORMATION LData;
  if (!::GetFileInformationByHandle(reinterpret_cast<HANDLE>(AHandle), &LData)) return false;
  AInfo.Size = (static_cast<int64_t>(LData.nFileSizeHigh) << 32) | LData.nFileSizeLow;
  int64_t LTicksPast;
  AInfo.ModifiedUnix = FileTimeToUnix(LData.ftLastWriteTime, &LTicksPast);
  // At most 9999999 steps remain, so the product is at most 999999900 and fits 32 bits.
  AInfo.ModifiedNanoseconds = static_cast<int32_t>(LTicksPast * 100);
  AInfo.Volume = LData.dwVolumeSerialNumber;
  AInfo.Index = (static_cast<uint64_t>(LData.nFileIndexHigh) << 32) | LData.nFileIndexLow;
  AInfo.IsRegular = (LData.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  AInfo.IsDirectory = (LData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return true;
}

bool ReadDirectory(const String& ADirectory, std::vector<TDirectoryEntry>& AEntries) {
  AEntries.clear();
  if (!IsUsableFileName(ADirectory)) return false;
  String LPattern = ADirectory;
  // "C:" becomes "C:\*", the root of the drive. An empty name gets no delimiter and ends up as
  // "*", which lists the current directory; adding one would list the root instead.
  if (!LPattern.empty() && LPattern.back() != u'\\' && LPattern.back() != u'/') LPattern += u'\\';
  LPattern += u'*';
  WIN32_FIND_DATAW LData;
  const HANDLE LFind = ::FindFirstFileW(W(LPattern), &LData);
  // The directory was there but nothing matched the pattern, which can happen in a drive's root as
  // it has no "." entry. That is an empty listing, not a failure.
  if (LFind == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const String LName(reinterpret_cast<const Char*>(LData.cFileName));
    // In a do-while loop, continue goes to the condition, so FindNextFileW still moves on to the
    // next entry.
    if (LName == u"." || LName == u"..") continue;
    TDirectoryEntry LEntry;
    LEntry.Name = LName;
    LEntry.IsDirectory = (LData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    LEntry.Size = (static_cast<int64_t>(LData.nFileSizeHigh) << 32) | LData.nFileSizeLow;
    LEntry.ModifiedUnix = FileTimeToUnix(LData.ftLastWriteTime);
    AEntries.push_back(std::move(LEntry));
  } while (::FindNextFileW(LFind, &LData));
  ::FindClose(LFind);
  return true;
}

String CanonicalPath(const String& APath) {
  if (!IsUsableFileName(APath)) return String();
  // Directories open only with backup semantics; nothing is read.
  const HANDLE LFile = ::CreateFileW(W(APath), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (LFile == INVALID_HANDLE_VALUE) return String();
  std::vector<wchar_t> LBuffer(MAX_PATH + 1);
  DWORD LLength = ::GetFinalPathNameByHandleW(LFile, LBuffer.data(), static_cast<DWORD>(LBuffer.size()), 0);
  // When the buffer is too small the call returns the size it needs, and on success the length
  // without the final zero. A result below the buffer's size therefore means success.
  if (LLength >= LBuffer.size()) {
    LBuffer.resize(LLength + 1);
    LLength = ::GetFinalPathNameByHandleW(LFile, LBuffer.data(), static_cast<DWORD>(LBuffer.size()), 0);
  }
  ::CloseHandle(LFile);
  // The path may have changed between the two calls, so the second result is checked as well; 0 is
  // a failed call.
  if (LLength == 0 || LLength >= LBuffer.size()) return String();
  String LResult(reinterpret_cast<const Char*>(LBuffer.data()), LLength);
  // The longer prefix must be tried first, as the shorter one matches it too and would leave
  // "UNC\server\share". Replacing its 8 characters gives "\\server\share".
  if (LResult.starts_with(u"\\\\?\\UNC\\")) LResult.replace(0, 8, u"\\\\");
  else if (LResult.starts_with(u"\\\\?\\")) LResult.erase(0, 4);
  return LResult;
}

String GetTempDirectory() {
  wchar_t LBuf[MAX_PATH + 2];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, LBuf);
  String LResult(reinterpret_cast<const Char*>(LBuf), n);
  // The test for an empty result comes first because back() needs at least one character.
  if (LResult.empty() || LResult.back() != PathDelim) LResult.push_back(PathDelim);
  return LResult;
}

bool DeleteFile(const String& AFileName) {
  return IsUsableFileName(AFileName) && ::DeleteFileW(W(AFileName)) != 0;
}

// The error mode belongs to the whole process, and each object puts back the mode it found.
// Objects whose lives overlap must therefore end in the reverse order of their creation.
TCriticalErrorDialogsOff::TCriticalErrorDialogsOff() : FOldMode(::SetErrorMode(SEM_FAILCRITICALERRORS)) {}

TCriticalErrorDialogsOff::~TCriticalErrorDialogsOff() { ::SetErrorMode(FOldMode); }

void SetThreadName(const String& AName, TThreadID AThreadID) {
  // SetThreadDescription exists from Windows 10 1607 on.
  using TSetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE LKernel = ::GetModuleHandleW(L"kernel32.dll");
  auto LFunc = LKernel ? reinterpret_cast<TSetDescription>(
                             reinterpret_cast<void*>(::GetProcAddress(LKernel, "SetThreadDescription")))
                       : nullptr;
  if (LFunc == nullptr) return;
  // GetCurrentThread gives a pseudo handle that needs no closing, unlike the handle OpenThread
  // returns for another thread further down.
  if (AThreadID == CurrentThreadID || AThreadID == ::GetCurrentThreadId()) {
    LFunc(::GetCurrentThread(), W(AName));
    return;
  }
  HANDLE h = ::OpenThread(THREAD_SET_LIMITED_INFORMATION, FALSE, AThreadID);
  if (h == nullptr) return;
  LFunc(h, W(AName));
  ::CloseHandle(h);
}

bool SetOSThreadPriority(TThreadID AThreadID, TThreadPriority APriority) {
  // Indexed by TThreadPriority, so the order must follow that enum: tpIdle is 0 and tpNormal is 3.
  // A new priority needs an entry here and in CNice.
  static constexpr int CLevels[] = {THREAD_PRIORITY_IDLE,   THREAD_PRIORITY_LOWEST,  THREAD_PRIORITY_BELOW_NORMAL,
                                    THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                                    THREAD_PRIORITY_TIME_CRITICAL};
  // CurrentThreadID is not translated here as it is in SetThreadName; pass a real thread id.
  HANDLE h = ::OpenThread(THREAD_SET_INFORMATION, FALSE, AThreadID);
  if (h == nullptr) return false;
  const bool LResult = ::SetThreadPriority(h, CLevels[APriority]) != FALSE;
  ::CloseHandle(h);
  return LResult;
}

void GetOSVersion(uint32_t& AMajor, uint32_t& AMinor) {
  // GetVersionEx lies to programs without a manifest; ntdll tells the truth.
  using TRtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE LNtdll = ::GetModuleHandleW(L"ntdll.dll");
  auto LFunc = LNtdll ? reinterpret_cast<TRtlGetVersion>(
                            reinterpret_cast<void*>(::GetProcAddress(LNtdll, "RtlGetVersion")))
                      : nullptr;
  OSVERSIONINFOW LInfo{};
  // The size must be set before the call, since the system uses it to tell which form of the
  // structure it was given.
  LInfo.dwOSVersionInfoSize = sizeof(LInfo);
  if (LFunc != nullptr && LFunc(&LInfo) == 0) {
    AMajor = LInfo.dwMajorVersion;
    AMinor = LInfo.dwMinorVersion;
  } else {
    // Version 0.0 tells the caller that the version could not be found.
    AMajor = AMinor = 0;
  }
}

#else

namespace {
uint64_t BootTimeTicks() {
  timespec ts;
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  // Whole milliseconds, rounded down: 12 s and 345678901 ns give 12345. CLOCK_BOOTTIME also counts
  // the time the machine was suspended.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Follows symbolic links, so a link to nothing counts as a missing file. Read st only when the
// result is true, as it is not filled otherwise.
bool StatFile(const String& AName, struct stat& st) {
  return IsUsableFileName(AName) && ::stat(StringToUTF8(AName).c_str(), &st) == 0;
}
}  // namespace

TTickCountFunc FindTickCount64() { return &BootTimeTicks; }

// The cast drops the upper half, so the count goes from 4294967295 back to 0 just as the Windows
// counter does.
uint64_t TickCount32() { return static_cast<uint32_t>(BootTimeTicks()); }

// The 0 asks for no spare room to be kept at the top of the heap.
void ReleaseFreeMemory() { ::malloc_trim(0); }

void LimitHeapArenas(uint32_t ACount) { ::mallopt(M_ARENA_MAX, static_cast<int>(ACount)); }

int64_t RaiseOpenFileLimit(int64_t AWanted) {
  rlimit LLimit{};
  if (::getrlimit(RLIMIT_NOFILE, &LLimit) != 0) return -1;
  // The hard limit is the ceiling for an ordinary process. With a soft limit of 1024, a hard limit
  // of 4096 and 65536 wanted, 4096 is asked for.
  const rlim_t LWanted = std::min(static_cast<rlim_t>(AWanted), LLimit.rlim_max);
  // Only ever raises the limit. If setrlimit refuses, rlim_cur keeps the value read before, so the
  // result is still the limit in force.
  if (LLimit.rlim_cur < LWanted) {
    const rlimit LRaised{LWanted, LLimit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &LRaised) == 0) LLimit.rlim_cur = LWanted;
  }
  // RLIM_INFINITY has all bits set and would turn into -1 in the cast, which callers take for a
  // failure.
  return LLimit.rlim_cur == RLIM_INFINITY ? INT64_MAX : static_cast<int64_t>(LLimit.rlim_cur);
}

void GetSecureRandomBytes(void* ABuffer, size_t ASize) {
  auto* LNext = static_cast<uint8_t*>(ABuffer);
  while (ASize > 0) {
    // Large requests and signals may be served in parts.
    const ssize_t LGot = ::getrandom(LNext, ASize, 0);
    if (LGot < 0) {
      // A signal arrived before any byte was delivered; the same request is made again.
      if (errno == EINTR) continue;
      RaiseLastOSError(static_cast<uint32_t>(errno));
    }
    LNext += LGot;
    ASize -= static_cast<size_t>(LGot);
  }
}

void Sleep(uint32_t AMilliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds)); }

uint32_t GetTimeZoneInformation(TTimeZoneInformation& AInfo) {
  // The C library reads the zone again at every tzset (without TZ a look at
  // /etc/localtime): what it found is kept for the rest of the second, for
  // the same TZ, so a changed zone shows within a second.
  struct TCache {
    std::mutex Lock;
    // No current time equals -1, so the first call fills the cache.
    time_t Second = -1;
    std::string TZ;
    bool HasTZ = false;
    int32_t Bias = 0;
  };
  // Never destroyed: a thread may still ask while the process ends.
  static TCache* const GCache = new TCache();
  time_t LNow = ::time(nullptr);
  std::lock_guard<std::mutex> LLock(GCache->Lock);
  const char* const LTZ = ::getenv("TZ");
  // HasTZ tells an unset TZ from an empty one, as both leave the same text in the cache. The text
  // is compared only when LTZ is not null.
  if (GCache->Second != LNow || GCache->HasTZ != (LTZ != nullptr) || (LTZ != nullptr && GCache->TZ != LTZ)) {
    tm LLocal;
    ::tzset();
    // Leaves before the cache or AInfo is touched, so the next call tries the conversion again.
    if (::localtime_r(&LNow, &LLocal) == nullptr) return TIME_ZONE_ID_INVALID;
    GCache->Second = LNow;
    GCache->HasTZ = LTZ != nullptr;
    GCache->TZ = LTZ != nullptr ? LTZ : "";
    // tm_gmtoff counts seconds east of UTC while Bias is UTC minus local time, hence the sign:
    // 7200 gives -120, and -12600 gives 210.
    GCache->Bias = static_cast<int32_t>(-LLocal.tm_gmtoff / 60);
  }
  AInfo = TTimeZoneInformation{};
  AInfo.Bias = GCache->Bias;
  return TIME_ZONE_ID_UNKNOWN;
}

bool FileExists(const String& AFileName) {
  struct stat st;
  return StatFile(AFileName, st) && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const String& AName) {
  struct stat st;
  return StatFile(AName, st) && S_ISDIR(st.st_mode);
}

int64_t GetFileSize(const String& AFileName) {
  struct stat st;
  return StatFile(AFileName, st) ? static_cast<int64_t>(st.st_size) : -1;
}

bool GetFileModifiedTime(const String& AFileName, TDateTime& ALocalTime) {
  struct stat st;
  if (!StatFile(AFileName, st)) return false;
  tm LLocal;
  if (::localtime_r(&st.st_mtime, &LLocal) == nullptr) return false;
  TDateTime LDate, LTime;
  // The C library counts years from 1900 and months from 0: March 2024 arrives as 124 and 2.
  if (!TryEncodeDate(LLocal.tm_year + 1900, LLocal.tm_mon + 1, LLocal.tm_mday, LDate)) return false;
  int32_t LSec = LLocal.tm_sec > 59 ? 59 : LLocal.tm_sec;  // a leap second
  TryEncodeTime(LLocal.tm_hour, LLocal.tm_min, LSec, static_cast<int32_t>(st.st_mtim.tv_nsec / 1000000), LTime);
  ALocalTime = LDate + LTime;
  return true;
}

bool GetOpenFileInfo(intptr_t AHandle, TFileInfo& AInfo) {
  struct stat st;
  // Asks about the open descriptor, not a name, so the answer stays with this file even if its
  // name has since been given to another.
  if (::fstat(static_cast<int>(AHandle), &st) != 0) return false;
  AInfo.Size = static_cast<int64_t>(st.st_size);
  AInfo.ModifiedUnix = static_cast<int64_t>(st.st_mtim.tv_sec);
  AInfo.ModifiedNanoseconds = static_cast<int32_t>(st.st_mtim.tv_nsec);
  AInfo.Volume = static_cast<uint64_t>(st.st_dev);
  AInfo.Index = static_cast<uint64_t>(st.st_ino);
  AInfo.IsRegular = S_ISREG(st.st_mode);
  AInfo.IsDirectory = S_ISDIR(st.st_mode);
  return true;
}

bool ReadDirectory(const String& ADirectory, std::vector<TDirectoryEntry>& AEntries) {
  AEntries.clear();
  if (!IsUsableFileName(ADirectory)) return false;
  DIR* const LDir = ::opendir(StringToUTF8(ADirectory).c_str());
  if (LDir == nullptr) return false;
  while (const dirent* LItem = ::readdir(LDir)) {
    const std::string_view LName(LItem->d_name);
    if (LName == "." || LName == "..") continue;
    // The entry is looked up relative to the open directory, so neither the current directory nor
    // a renamed ADirectory matters. A link that leads nowhere fails the query and is left out.
    struct stat st;
    // Follows a link: the entry is what it leads to.
    if (::fstatat(::dirfd(LDir), LItem->d_name, &st, 0) != 0) continue;
    TDirectoryEntry LEntry;
    LEntry.Name = UTF8ToString(LName);
    LEntry.IsDirectory = S_ISDIR(st.st_mode);
    LEntry.Size = static_cast<int64_t>(st.st_size);
    LEntry.ModifiedUnix = static_cast<int64_t>(st.st_mtim.tv_sec);
    AEntries.push_back(std::move(LEntry));
  }
  ::closedir(LDir);
  return true;
}

String CanonicalPath(const String& APath) {
  if (!IsUsableFileName(APath)) return String();
  // With a null buffer realpath allocates the result itself. It must be released with free, and
  // only after its text has been converted.
  char* const LResolved = ::realpath(StringToUTF8(APath).c_str(), nullptr);
  if (LResolved == nullptr) return String();
  String LResult = UTF8ToString(LResolved);
  ::free(LResolved);
  return LResult;
}

String GetTempDirectory() {
  const char* LDir = ::getenv("TMPDIR");
  // An empty TMPDIR is treated like an unset one, which also keeps back() below from meeting an
  // empty string.
  String LResult = UTF8ToString((LDir != nullptr && *LDir != 0) ? LDir : "/tmp");
  if (LResult.back() != PathDelim) LResult.push_back(PathDelim);
  return LResult;
}

bool DeleteFile(const String& AFileName) {
  return IsUsableFileName(AFileName) && ::unlink(StringToUTF8(AFileName).c_str()) == 0;
}

namespace {
// A thread's id, asked of the system once (it is a system call). The child
// of a fork is a new thread of the same memory: it asks again.
thread_local TThreadID GKnownThreadID = 0;
// The variable exists only so that its initialiser registers the handler at start-up. The handler
// runs in the child, in the thread that called fork, and so clears the copy that thread inherited.
[[maybe_unused]] const int GForgetThreadIDInChild = ::pthread_atfork(nullptr, nullptr, [] { GKnownThreadID = 0; });
}  // namespace

TThreadID GetCurrentThreadId() {
  // No thread has the id 0, so 0 can stand for "not asked yet".
  if (GKnownThreadID == 0) GKnownThreadID = static_cast<TThreadID>(::syscall(SYS_gettid));
  return GKnownThreadID;
}

void SetThreadName(const String& AName, TThreadID AThreadID) {
  // The kernel keeps 15 bytes of a thread's name; cut before a character
  // that would not fit whole.
  std::string LName = StringToUTF8(AName);
  if (LName.size() > 15) {
    // LEnd is the first byte to be dropped. While it is a UTF-8 continuation byte the cut would
    // split a character, so it moves back. With 14 ASCII letters and a two-byte "é", byte 15 is a
    // continuation byte, and the name is cut to 14 bytes. Without the cut pthread_setname_np would
    // refuse the name.
    size_t LEnd = 15;
    while (LEnd > 0 && (static_cast<unsigned char>(LName[LEnd]) & 0xC0) == 0x80) --LEnd;
    LName.resize(LEnd);
  }
  if (AThreadID == CurrentThreadID || AThreadID == GetCurrentThreadId()) {
    ::pthread_setname_np(::pthread_self(), LName.c_str());
    return;
  }
  char LPath[64];
  std::snprintf(LPath, sizeof(LPath), "/proc/self/task/%u/comm", AThreadID);
  // Another thread is named through its file in /proc. If that cannot be opened, for example
  // because the thread has ended, the name is left as it is.
  if (FILE* f = std::fopen(LPath, "w")) {
    std::fputs(LName.c_str(), f);
    std::fclose(f);
  }
}

TCriticalErrorDialogsOff::TCriticalErrorDialogsOff() = default;

TCriticalErrorDialogsOff::~TCriticalErrorDialogsOff() = default;

bool SetOSThreadPriority(TThreadID AThreadID, TThreadPriority APriority) {
  // Indexed by TThreadPriority, from tpIdle = 19 to tpTimeCritical = -20; a lower nice value means
  // more processor time.
  static constexpr int CNice[] = {19, 10, 5, 0, -5, -10, -20};
  // On Linux PRIO_PROCESS with a thread's id changes that thread alone, not the whole process. An
  // id of 0 would mean the caller.
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(AThreadID), CNice[APriority]) == 0;
}

void GetOSVersion(uint32_t& AMajor, uint32_t& AMinor) {
  utsname u;
  AMajor = AMinor = 0;
  // Only the first two numbers are read: "6.8.0-generic" gives 6 and 8. A number that cannot be
  // read stays at the 0 set above.
  if (::uname(&u) == 0) std::sscanf(u.release, "%u.%u", &AMajor, &AMinor);
}

#endif

namespace {
// Taken while static objects are constructed, before main runs.
const TThreadID GMainThreadID = GetCurrentThreadId();
}  // namespace

// Reads a constant stored at start-up, so once main runs any thread may ask without a lock or a
// system call.
TThreadID MainThreadID() { return GMainThreadID; }

}  // namespace portico
