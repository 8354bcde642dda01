/*
 * Tests the lookup of charset names: first to an index in a table, from there to a code page, and
 * finally to an encoding object. Index 0 and code page 0 stand for "not found", and a name that
 * leads nowhere gives the 8-bit encoding instead of an error. A process-wide hook can answer
 * before the table is used, so the test that sets it restores the old one through a guard.
 */
#include "util/IdCharsets.h"

#include <gtest/gtest.h>

#include <set>

#include "util/IdGlobal.h"
#include "util/IdTextEncoding.h"

using namespace portico;

namespace {

std::string Utf8(StringView S) { return StringToUTF8(S); }

TEST(IdCharsets, EveryNameIsFoundAtItsOwnIndexInAnyCase) {
  ASSERT_EQ(IdCharsetNames.size(), IdCharsetCodePages.size());
  EXPECT_EQ(IdCharsetNames[0], u"");
  EXPECT_EQ(IdCharsetCodePages[0], 0);
  // Index 0 is the empty name that marks "not found", so the search for real names begins at 1.
  for (int32_t i = 1; i < IdCharsetCount; ++i) {
    const StringView LName = IdCharsetNames[i];
    SCOPED_TRACE(Utf8(LName));
    EXPECT_NE(IdCharsetCodePages[i], 0);
    // Getting i back means that no two names may differ only in case: the later one would be found
    // at the index of the earlier one.
    EXPECT_EQ(FindCharset(LName), i);
    EXPECT_EQ(FindCharset(UpperCase(LName)), i);
    EXPECT_EQ(FindCharset(LowerCase(LName)), i);
    EXPECT_EQ(CharsetToCodePage(LName), IdCharsetCodePages[i]);
  }
}

TEST(IdCharsets, NamesMapToTheirCodePages) {
  const struct {
    StringView Name;
    uint16_t CodePage;
  } LCases[] = {
      {u"utf-8", 65001},
      {u"UTF-8", 65001},
      {u"uTf-8", 65001},
      {u"UTF-7", 65000},
      {u"utf-16", 1200},
      {u"UTF-16LE", 1200},
      {u"UTF-16BE", 1201},
      {u"unicodeFFFE", 1201},
      {u"UTF-32", 12000},
      {u"UTF-32BE", 12001},
      {u"latin1", 28591},
      {u"ISO-8859-1", 28591},
      {u"iso_8859-1:1987", 28591},
      {u"CP819", 28591},
      {u"l1", 28591},
      {u"us-ascii", 20127},
      {u"ASCII", 20127},
      {u"us", 20127},
      {u"ISO_646.irv:1991", 20127},
      {u"windows-1252", 1252},
      {u"Windows-1250", 1250},
      {u"windows-874", 874},
      {u"Shift_JIS", 932},
      {u"ms_kanji", 932},
      {u"EUC-JP", 20932},
      {u"Extended_UNIX_Code_Packed_Format_for_Japanese", 20932},
      {u"gb2312", 936},
      {u"GBK", 936},
      {u"GB18030", 54936},
      {u"Big5", 950},
      {u"KS_C_5601-1987", 949},
      {u"EUC-KR", 51949},
      {u"KOI8-R", 20866},
      {u"koi8-u", 21866},
      {u"437", 437},
      {u"cp437", 437},
      {u"850", 850},
      {u"IBM00858", 858},
      {u"PC-Multilingual-850+euro", 858},
      {u"ebcdic-Latin9--euro", 20924},
      {u"x-ebcdic-denmarknorway-euro", 1142},
      {u"X-EBCDIC-France", 1143},
      {u"ISO-8859-8-I", 38598},
      {u"ISO-8859-15", 28605},
      {u"Latin-9", 28605},
      {u"ISO-2022-JP", 50220},
      {u"csISO2022JP", 50221},
      {u"HZ-GB-2312", 52936},
      {u"macintosh", 10000},
      {u"x-mac-ce", 10029},
      {u"Johab", 1361},
      {u"DOS-720", 720},
      {u"ibm737", 737},
      {u"x-iscii-pa", 57011},
  };
  for (const auto& LCase : LCases) {
    SCOPED_TRACE(Utf8(LCase.Name));
    EXPECT_EQ(CharsetToCodePage(LCase.Name), LCase.CodePage);
    // Many names share a code page, so an equal number alone would not prove that the right row
    // was found. The table's spelling may differ from the request in case.
    EXPECT_TRUE(TextIsSame(IdCharsetNames[FindCharset(LCase.Name)], LCase.Name));
  }
}

TEST(IdCharsets, UnknownNamesGiveZero) {
  // The explicit length keeps the trailing NUL as a sixth character. The lookup must compare it
  // too and not stop there, or this would match "utf-8".
  const String LNul(u"utf-8\0", 6);
  const String LSurrogate(1, static_cast<Char>(0xD800));
  const StringView LCases[] = {
      u"",          u" ",          u"utf8",  u"UTF-8 ", u" UTF-8", u"UTF-", u"UTF-88", u"latin",
      u"\u00DCTF-8", u"ISO-8859-1\u00A0", LNul, u"x-unknown", LSurrogate, u"0",
  };
  for (StringView LName : LCases) {
    SCOPED_TRACE(Utf8(LName));
    EXPECT_EQ(FindCharset(LName), 0);
    EXPECT_EQ(CharsetToCodePage(LName), 0);
  }
  // 4 << 20 is about four million characters; an overlong name must simply not be found.
  EXPECT_EQ(FindCharset(String(4 << 20, u'a')), 0);
}

// Restores the process-wide hook however the test ends.
class TEncodingHookGuard {
public:
  explicit TEncodingHookGuard(TIdEncodingNeededEvent AHook) : FSaved(GIdEncodingNeeded) {
    // FSaved has already copied the old hook in the initializer list, so replacing it here loses
    // nothing. The destructor puts it back even when an ASSERT leaves the test early.
    GIdEncodingNeeded = std::move(AHook);
  }
  ~TEncodingHookGuard() { GIdEncodingNeeded = FSaved; }

private:
  TIdEncodingNeededEvent FSaved;
};

TEST(IdCharsets, EncodingOfKnownNames) {
  // These compare pointers, not contents: the lookup has to return the same shared object as the
  // named function.
  EXPECT_EQ(CharsetToEncoding(u"utf-8"), IdTextEncoding_UTF8());
  EXPECT_EQ(CharsetToEncoding(u"UTF-8"), IdTextEncoding_UTF8());
  EXPECT_EQ(CharsetToEncoding(u"us-ascii"), IdTextEncoding_ASCII());
  EXPECT_EQ(CharsetToEncoding(u"UTF-16"), IdTextEncoding_UTF16LE());
  EXPECT_EQ(CharsetToEncoding(u"utf-16be"), IdTextEncoding_UTF16BE());

  // A code-page encoding of its own, not the 8-bit fallback: "€" exists in
  // 1252 (0x80) but not in ISO-8859-1.
  const auto LLatin1 = CharsetToEncoding(u"latin1");
  ASSERT_NE(LLatin1, nullptr);
  EXPECT_NE(LLatin1, IdTextEncoding_8Bit());
  EXPECT_EQ(LLatin1->GetBytes(u"\u00E9"), TIdBytes{0xE9});
  EXPECT_EQ(LLatin1->GetString(TIdBytes{0x41, 0xE9}), u"A\u00E9");
  EXPECT_EQ(CharsetToEncoding(u"windows-1252")->GetBytes(u"\u20AC"), TIdBytes{0x80});
}

TEST(IdCharsets, EmptyAndUnknownNamesGiveThe8BitEncoding) {
  EXPECT_EQ(CharsetToEncoding(u""), IdTextEncoding_8Bit());
  EXPECT_EQ(CharsetToEncoding(u"utf8"), IdTextEncoding_8Bit());
  EXPECT_EQ(CharsetToEncoding(u"no-such-charset"), IdTextEncoding_8Bit());
  EXPECT_EQ(CharsetToEncoding(String(1 << 20, u'\u00FF')), IdTextEncoding_8Bit());
}

TEST(IdCharsets, EveryNameGivesAnEncodingEvenWhenTheSystemLacksItsCodePage) {
  std::set<uint16_t> LSeen;
  for (int32_t i = 1; i < IdCharsetCount; ++i) {
    // Several names lead to the same code page, so each page is tried once, under the first name
    // that has it.
    if (!LSeen.insert(IdCharsetCodePages[i]).second) continue;
    SCOPED_TRACE(Utf8(IdCharsetNames[i]));
    const auto LEncoding = CharsetToEncoding(IdCharsetNames[i]);
    ASSERT_NE(LEncoding, nullptr);
    bool LBuildable = true;
    try {
      // Building the encoding directly tells whether this system supports the page. The answer
      // varies between systems, so it is worked out here instead of being listed.
      IdTextEncoding(IdCharsetCodePages[i]);
    } catch (const Exception&) {
      LBuildable = false;
    }
    if (!LBuildable) {
      // A known name whose page cannot be built must fall back quietly, although the direct call
      // throws.
      EXPECT_EQ(LEncoding, IdTextEncoding_8Bit());
    }
    // Whatever was chosen converts plain text.
    EXPECT_FALSE(LEncoding->GetBytes(u"abc").empty());
  }
}

TEST(IdCharsets, TheHookIsAskedFirstAndMayDecline) {
  std::vector<String> LAsked;
  TEncodingHookGuard LGuard([&LAsked](const String& ACharset) -> std::shared_ptr<IIdTextEncoding> {
    LAsked.push_back(ACharset);
    if (TextIsSame(ACharset, u"x-custom") || TextIsSame(ACharset, u"utf-8-override"))
      return IdTextEncoding_UTF16BE();
    if (ACharset == u"latin1") return IdTextEncoding_UTF7();
    // A null result means that the hook declines, and the usual lookup goes on: "utf-8" is still
    // found in the table, and "nothing" ends at the 8-bit encoding.
    return nullptr;
  });
  EXPECT_EQ(CharsetToEncoding(u"X-Custom"), IdTextEncoding_UTF16BE());
  // The hook wins even over a name that the table knows.
  EXPECT_EQ(CharsetToEncoding(u"latin1"), IdTextEncoding_UTF7());
  EXPECT_EQ(CharsetToEncoding(u"utf-8"), IdTextEncoding_UTF8());
  EXPECT_EQ(CharsetToEncoding(u"nothing"), IdTextEncoding_8Bit());
  EXPECT_EQ(CharsetToEncoding(u""), IdTextEncoding_8Bit());
  // The hook gets the name as the caller wrote it, in its original case. Five lookups leave four
  // entries because the empty name is answered without asking.
  EXPECT_EQ(LAsked, (std::vector<String>{u"X-Custom", u"latin1", u"utf-8", u"nothing"}));
}

}  // namespace
