#include <gtest/gtest.h>

#include "platform/Exception.h"
#include "platform/OS.h"
#include "platform/Streams.h"

using namespace portico;

// A name with U+0000 in it must not reach the file that its first part names.
TEST(FileNames, NameWithNulNamesNoFile) {
  const String LFile = GetTempDirectory() + u"portico-nul-test.txt";
  {
    TFileStream LOut(LFile, fmCreate);
    LOut.WriteBuffer("12345", 5);
  }
  String LTricky = LFile;
  LTricky.push_back(u'\0');
  LTricky.append(u".secret");

  EXPECT_TRUE(FileExists(LFile));
  EXPECT_FALSE(FileExists(LTricky));
  EXPECT_EQ(GetFileSize(LTricky), -1);
  TDateTime LAge = 0;
  EXPECT_FALSE(GetFileModifiedTime(LTricky, LAge));
  EXPECT_THROW(TFileStream(LTricky, fmOpenRead | fmShareDenyWrite), EFOpenError);
  EXPECT_FALSE(DeleteFile(LTricky));
  EXPECT_TRUE(FileExists(LFile));
  EXPECT_TRUE(DeleteFile(LFile));
}
