#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "../common/TempFile.h"
#include "platform/Exception.h"
#include "platform/OS.h"
#include "platform/Streams.h"

using namespace portico;

namespace {

constexpr std::string_view Content = "12345";

// Every file operation on ATricky says there is no such file, and AReal (a
// file holding Content) stays as it was.
void ExpectNoFileAndRealUntouched(const String& ATricky, const String& AReal) {
  EXPECT_FALSE(FileExists(ATricky));
  EXPECT_EQ(GetFileSize(ATricky), -1);
  TDateTime LAge = 0;
  EXPECT_FALSE(GetFileModifiedTime(ATricky, LAge));
  EXPECT_THROW(TFileStream(ATricky, fmOpenRead | fmShareDenyWrite), EFOpenError);
  EXPECT_THROW(TFileStream(ATricky, fmCreate), EFOpenError);
  EXPECT_FALSE(DeleteFile(ATricky));
  EXPECT_TRUE(FileExists(AReal));
  EXPECT_EQ(GetFileSize(AReal), static_cast<int64_t>(Content.size()));
}

}  // namespace

// A name with U+0000 in it must not reach the file that its first part names.
TEST(FileNames, NameWithNulNamesNoFile) {
  TTempFile LFile(u"nul-test.txt", Content);
  String LTricky = LFile.GetName();
  LTricky.push_back(u'\0');
  LTricky.append(u".secret");
  ExpectNoFileAndRealUntouched(LTricky, LFile.GetName());
  EXPECT_TRUE(DeleteFile(LFile.GetName()));
}

// Windows keeps a lone surrogate in a name, which then names a file of its
// own; Wine stores names in UTF-8 on the host and cannot, so Windows'
// behaviour cannot be checked here.
#ifndef _WIN32
// A lone surrogate must not reach the file whose name holds U+FFFD in its
// place, which is what the name's UTF-8 form would say.
TEST(FileNames, NameWithAnUnpairedSurrogateNamesNoFile) {
  struct TCase {
    const char16_t* Asked;    // the end of the name asked for
    const char16_t* Reached;  // the end of the name its UTF-8 form gives
  };
  const TCase LCases[] = {
      {u"x\xD800.txt", u"x\uFFFD.txt"},                    // a high surrogate alone
      {u"x\xDC00.txt", u"x\uFFFD.txt"},                    // a low surrogate alone
      {u"x\xDE00\xD83D.txt", u"x\uFFFD\uFFFD.txt"},        // a pair the wrong way round
      {u"x\xD800\xD83D\xDE00.txt", u"x\uFFFD\U0001F600.txt"},  // a high one before a pair
      {u"x.txt\xD83D", u"x.txt\uFFFD"},                    // a high surrogate at the end
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(StringToUTF8(C.Reached));
    TTempFile LReal(C.Reached, Content);
    const String& LRealName = LReal.GetName();
    const String LTricky =
        LRealName.substr(0, LRealName.size() - std::char_traits<char16_t>::length(C.Reached)) + C.Asked;
    ExpectNoFileAndRealUntouched(LTricky, LRealName);
  }
}
#endif

TEST(FileNames, ASurrogatePairIsOneCharacter) {
  TTempFile LFile(u"x\xD83D\xDE00.txt", Content);
  const String& LName = LFile.GetName();
  EXPECT_TRUE(FileExists(LName));
  EXPECT_EQ(GetFileSize(LName), static_cast<int64_t>(Content.size()));
  TDateTime LAge = 0;
  EXPECT_TRUE(GetFileModifiedTime(LName, LAge));
  {
    TFileStream LIn(LName, fmOpenRead | fmShareDenyWrite);
    std::string LRead(Content.size(), '\0');
    LIn.ReadBuffer(LRead.data(), static_cast<int64_t>(LRead.size()));
    EXPECT_EQ(LRead, Content);
  }
  // The pair went to the system as U+1F600, not as two replacement
  // characters.
  EXPECT_FALSE(FileExists(LName.substr(0, LName.size() - 6) + u"\uFFFD\uFFFD.txt"));
  EXPECT_TRUE(DeleteFile(LName));
  EXPECT_FALSE(FileExists(LName));
}

// The extension is the text from the last dot after the last delimiter, the
// name all that follows the last delimiter.
TEST(FileNames, ExtensionAndNameFollowTheLastDelimiter) {
  struct TCase {
    StringView Path;
    StringView Ext;
    StringView Name;
  };
  const TCase LCases[] = {
      {u"index.HTML", u".HTML", u"index.HTML"},
      {u"archive.tar.gz", u".gz", u"archive.tar.gz"},
      {u"README", u"", u"README"},
      {u"trailing.", u".", u"trailing."},
      {u".profile", u".profile", u".profile"},
      {u"/srv/site.v2/README", u"", u"README"},
      {u"/srv/site.v2/page.htm", u".htm", u"page.htm"},
      {u"/data/", u"", u""},
#ifdef _WIN32
      {u"C:\\site.v2\\README", u"", u"README"},
      {u"C:name.txt", u".txt", u"name.txt"},
      {u"C:\\dir.d/README", u"", u"README"},
#else
      // Only "/" separates names here; a backslash is part of a name.
      {u"dir.d\\README", u".d\\README", u"dir.d\\README"},
#endif
  };
  for (const TCase& LCase : LCases) {
    EXPECT_EQ(StringToUTF8(ExtractFileExt(LCase.Path)), StringToUTF8(LCase.Ext)) << StringToUTF8(LCase.Path);
    EXPECT_EQ(StringToUTF8(ExtractFileName(LCase.Path)), StringToUTF8(LCase.Name)) << StringToUTF8(LCase.Path);
  }
}
