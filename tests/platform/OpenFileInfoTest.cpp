// What one query of an open file tells: size, modification time, identity
// and kind. Times and directories are set up with the system's own calls, so
// the query is checked against the system, not against itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "../common/TempFile.h"
#include "platform/OS.h"
#include "platform/Streams.h"
#include "platform/String.h"

#ifdef _WIN32
#include <windows.h>
#undef DeleteFile
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace portico;

namespace {

TFileInfo InfoOf(const TFileStream& AStream) {
  TFileInfo LInfo;
  EXPECT_TRUE(GetOpenFileInfo(AStream.GetHandle(), LInfo));
  return LInfo;
}

bool SetModified(intptr_t AHandle, int64_t ASeconds, int32_t ANanoseconds) {
#ifdef _WIN32
  const uint64_t LTicks = static_cast<uint64_t>(ASeconds * 10000000 + ANanoseconds / 100 + 116444736000000000);
  FILETIME LTime{static_cast<DWORD>(LTicks), static_cast<DWORD>(LTicks >> 32)};
  return ::SetFileTime(reinterpret_cast<HANDLE>(AHandle), nullptr, nullptr, &LTime) != 0;
#else
  const timespec LTimes[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ASeconds), ANanoseconds}};
  return ::futimens(static_cast<int>(AHandle), LTimes) == 0;
#endif
}

// A directory opened as the system allows it (a file stream refuses one).
class TOpenDirectory {
public:
  explicit TOpenDirectory(const String& AName) {
#ifdef _WIN32
    FHandle = reinterpret_cast<intptr_t>(::CreateFileW(reinterpret_cast<const wchar_t*>(AName.c_str()),
                                                       FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
#else
    FHandle = ::open(StringToUTF8(AName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
  }
  ~TOpenDirectory() {
#ifdef _WIN32
    ::CloseHandle(reinterpret_cast<HANDLE>(FHandle));
#else
    ::close(static_cast<int>(FHandle));
#endif
  }
  TOpenDirectory(const TOpenDirectory&) = delete;
  TOpenDirectory& operator=(const TOpenDirectory&) = delete;
  intptr_t GetHandle() const { return FHandle; }

private:
  intptr_t FHandle;
};

}  // namespace

TEST(OpenFileInfo, SizeIsAskedAnewEachTime) {
  TTempFile LFile(u"info-size.bin", "12345");
  TFileStream LStream(LFile.GetName(), fmOpenReadWrite);
  TFileInfo LInfo = InfoOf(LStream);
  EXPECT_EQ(LInfo.Size, 5);
  EXPECT_TRUE(LInfo.IsRegular);
  LStream.Seek(0, TSeekOrigin::soEnd);
  LStream.WriteBuffer("0123456789", 10);
  EXPECT_EQ(InfoOf(LStream).Size, 15);
  // Sizes beyond 32 bits (a sparse file where the system makes one).
  LStream.SetSize((int64_t(1) << 32) + 3);
  EXPECT_EQ(InfoOf(LStream).Size, (int64_t(1) << 32) + 3);
  LStream.SetSize(3);
  EXPECT_EQ(InfoOf(LStream).Size, 3);
}

TEST(OpenFileInfo, ModificationInSecondsSince1970AndNanoseconds) {
  struct TCase {
    int64_t Seconds;
    int32_t Nanoseconds;
  };
  // Windows keeps 100 ns steps. Before 1970 the fraction still counts
  // forward from the whole second below.
  const TCase LCases[] = {
      {1700000000, 123456700}, {0, 0}, {951782400, 999999900}, {4102444800, 100}, {-1, 500000000},
  };
  TTempFile LFile(u"info-time.bin", "x");
  TFileStream LStream(LFile.GetName(), fmOpenReadWrite);
  for (const TCase& LCase : LCases) {
    SCOPED_TRACE(LCase.Seconds);
    ASSERT_TRUE(SetModified(LStream.GetHandle(), LCase.Seconds, LCase.Nanoseconds));
    const TFileInfo LInfo = InfoOf(LStream);
    EXPECT_EQ(LInfo.ModifiedUnix, LCase.Seconds);
    EXPECT_EQ(LInfo.ModifiedNanoseconds, LCase.Nanoseconds);
  }
}

TEST(OpenFileInfo, IdentityBelongsToTheFileNotTheHandle) {
  TTempFile LFirst(u"info-a.bin", "same");
  TTempFile LSecond(u"info-b.bin", "same");
  TFileStream LA1(LFirst.GetName(), fmOpenRead);
  TFileStream LA2(LFirst.GetName(), fmOpenRead);
  TFileStream LB(LSecond.GetName(), fmOpenRead);
  const TFileInfo LInfoA1 = InfoOf(LA1), LInfoA2 = InfoOf(LA2), LInfoB = InfoOf(LB);
  EXPECT_EQ(LInfoA1.Volume, LInfoA2.Volume);
  EXPECT_EQ(LInfoA1.Index, LInfoA2.Index);
  // Both in one directory: the same volume, another file.
  EXPECT_EQ(LInfoA1.Volume, LInfoB.Volume);
  EXPECT_NE(LInfoA1.Index, LInfoB.Index);
}

TEST(OpenFileInfo, ADirectoryIsNotRegularAndABadHandleIsNotQueried) {
  TOpenDirectory LDirectory(GetTempDirectory());
  TFileInfo LInfo;
  LInfo.IsRegular = true;
  ASSERT_TRUE(GetOpenFileInfo(LDirectory.GetHandle(), LInfo));
  EXPECT_FALSE(LInfo.IsRegular);
  EXPECT_TRUE(LInfo.IsDirectory);
#ifndef _WIN32
  int LPipe[2];
  ASSERT_EQ(::pipe(LPipe), 0);
  LInfo.IsRegular = true;
  EXPECT_TRUE(GetOpenFileInfo(LPipe[0], LInfo));
  EXPECT_FALSE(LInfo.IsRegular);
  ::close(LPipe[0]);
  ::close(LPipe[1]);
#endif
  // A handle that was never opened (on Windows: no file, the process's own
  // pseudo-handle).
  EXPECT_FALSE(GetOpenFileInfo(-1, LInfo));
}

// The stream's own query: what the open found (Linux) or what the system
// says now (Windows) is the same while nothing writes; after its own writes
// the stream asks again.
TEST(OpenFileInfo, AStreamTellsWhatTheSystemTellsOfItsFile) {
  TTempFile LFile(u"info-stream.bin", "12345");
  TFileStream LStream(LFile.GetName(), fmOpenReadWrite);
  TFileInfo LOwn;
  ASSERT_TRUE(LStream.GetInfo(LOwn));
  const TFileInfo LSystem = InfoOf(LStream);
  EXPECT_EQ(LOwn.Size, 5);
  EXPECT_EQ(LOwn.ModifiedUnix, LSystem.ModifiedUnix);
  EXPECT_EQ(LOwn.ModifiedNanoseconds, LSystem.ModifiedNanoseconds);
  EXPECT_EQ(LOwn.Volume, LSystem.Volume);
  EXPECT_EQ(LOwn.Index, LSystem.Index);
  EXPECT_TRUE(LOwn.IsRegular);
  EXPECT_FALSE(LOwn.IsDirectory);
  LStream.Seek(0, TSeekOrigin::soEnd);
  LStream.WriteBuffer("678", 3);
  ASSERT_TRUE(LStream.GetInfo(LOwn));
  EXPECT_EQ(LOwn.Size, 8);
  LStream.SetSize(2);
  ASSERT_TRUE(LStream.GetInfo(LOwn));
  EXPECT_EQ(LOwn.Size, 2);
}

// A read at an offset takes the bytes there, whatever the position; fewer
// only where the file ends.
TEST(OpenFileInfo, AReadAtAnOffsetNeedsNoSeek) {
  TTempFile LFile(u"read-at.bin", "0123456789");
  TFileStream LStream(LFile.GetName(), fmOpenRead);
  char LBuffer[16] = {};
  EXPECT_EQ(LStream.ReadAt(3, LBuffer, 4), 4);
  EXPECT_EQ(std::string(LBuffer, 4), "3456");
  EXPECT_EQ(LStream.ReadAt(0, LBuffer, 3), 3);
  EXPECT_EQ(std::string(LBuffer, 3), "012");
  EXPECT_EQ(LStream.ReadAt(8, LBuffer, 16), 2);
  EXPECT_EQ(std::string(LBuffer, 2), "89");
  EXPECT_EQ(LStream.ReadAt(10, LBuffer, 4), 0);
  EXPECT_EQ(LStream.ReadAt(100, LBuffer, 4), 0);
  // The stream still reads on from where it was put.
  LStream.SetPosition(5);
  EXPECT_EQ(LStream.Read(LBuffer, 2), 2);
  EXPECT_EQ(std::string(LBuffer, 2), "56");
}
