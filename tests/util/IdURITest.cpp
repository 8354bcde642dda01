/*
 * Checks how a URI is split into its parts, rebuilt, and percent-encoded or decoded. Table rows
 * are unescaped, converted from UTF-8 and grouped by their first column, and each reference test
 * runs one or two of these groups. Hand-written cases then fix the behaviour for odd authorities,
 * backslashes, broken escapes and unpaired surrogates. The last tests use cut-off, random and very
 * long text and check mainly that calls complete, that sizes fit and that well-formed text
 * survives a round trip.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "../common/TestTable.h"
#include "util/IdTextEncoding.h"
#include "util/IdURI.h"

using namespace portico;

namespace {

// ------------------------------------------------------------ oracle table
// uri_oracle.tsv holds results computed by an independent URL library (see
// make_uri_oracle.py beside it) for inputs on which both must agree.

std::string Unescape(const std::string& AField) {
  // Turns the backslash escapes of a table field into raw bytes: "\xC3\xA9" in the file becomes
  // the two UTF-8 bytes of one character. A backslash before an unlisted character yields that
  // character, so a doubled backslash gives a single one.
  std::string LResult;
  for (size_t I = 0; I < AField.size(); ++I) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (AField[I] != '\\' || I + 1 >= AField.size()) {
      LResult += AField[I];
      continue;
    }
    const char LCode = AField[++I];
    switch (LCode) {
      case 't': LResult += '\t'; break;
      case 'r': LResult += '\r'; break;
      case 'n': LResult += '\n'; break;
      case 'x':
        // The two digits are taken by position and the index then moves past them, so text that
        // follows is not read as part of the number.
        LResult += static_cast<char>(std::stoi(AField.substr(I + 1, 2), nullptr, 16));
        I += 2;
        break;
      default: LResult += LCode; break;
    }
  }
  return LResult;
}

using TOracleRows = std::map<std::string, std::vector<std::vector<String>>>;

// Builds the groups on the first call and keeps them for the life of the process, so the
// references handed out by Rows stay valid.
const TOracleRows& OracleRows() {
  static const TOracleRows LRows = [] {
    TOracleRows LResult;
    const std::vector<TTestRow> LTable = ReadTestTable("uri_oracle.tsv");
    // A missing table is reported here, but the function still returns an empty map, and the tests
    // then fail on the row count as well.
    EXPECT_FALSE(LTable.empty()) << "uri_oracle.tsv not found under " << PORTICO_TEST_DATA;
    for (const TTestRow& LRow : LTable) {
      const std::string& LKind = LRow.Fields[0];
      std::vector<String> LFields;
      // Unescaping comes before the conversion from UTF-8, because the bytes of one character may
      // be written as separate escapes. The first column is the group name and is left out.
      for (size_t i = 1; i < LRow.Fields.size(); ++i) LFields.push_back(UTF8ToString(Unescape(LRow.Fields[i])));
      LResult[LKind].push_back(std::move(LFields));
    }
    return LResult;
  }();
  return LRows;
}

const std::vector<std::vector<String>>& Rows(const std::string& AKind, size_t AFieldCount) {
  // The function returns a reference, so the empty list for an unknown kind must outlive the call.
  static const std::vector<std::vector<String>> LNone;
  auto LFound = OracleRows().find(AKind);
  const auto& LRows = LFound == OracleRows().end() ? LNone : LFound->second;
  // Without a minimum, a misspelled or empty group would let a test pass with no comparison made.
  EXPECT_GE(LRows.size(), 5u) << "too few '" << AKind << "' rows in uri_oracle.tsv";
  for (const auto& LRow : LRows) {
    EXPECT_EQ(LRow.size(), AFieldCount) << AKind << " row " << StringToUTF8(LRow.empty() ? String() : LRow[0]);
  }
  return LRows;
}

// Makes text printable in failure messages. An unpaired surrogate comes out as U+FFFD, so tests
// that must tell the two apart compare the strings themselves.
std::string U8(const String& S) { return StringToUTF8(S); }

TEST(IdURIOracle, PathAndParamsEncodingAgreeWithReference) {
  for (const auto& LRow : Rows("pathencode", 2)) {
    SCOPED_TRACE(U8(LRow[0]));
    EXPECT_EQ(U8(TIdURI::PathEncode(LRow[0])), U8(LRow[1]));
  }
  for (const auto& LRow : Rows("paramsencode", 2)) {
    SCOPED_TRACE(U8(LRow[0]));
    EXPECT_EQ(U8(TIdURI::ParamsEncode(LRow[0])), U8(LRow[1]));
  }
}

TEST(IdURIOracle, DecodingAgreesWithReference) {
  for (const auto& LRow : Rows("decode", 2)) {
    SCOPED_TRACE(U8(LRow[0]));
    // Compares the strings directly and not through U8, so an unpaired surrogate would not be
    // mistaken for a replacement character.
    EXPECT_EQ(TIdURI::URLDecode(LRow[0]), LRow[1]);
  }
}

TEST(IdURIOracle, SplittingAgreesWithReference) {
  // The eleven fields are the input, the nine text parts in the order checked below, and a flag
  // for the address family.
  for (const auto& LRow : Rows("split", 11)) {
    SCOPED_TRACE(U8(LRow[0]));
    TIdURI LURI(LRow[0]);
    EXPECT_EQ(U8(LURI.Protocol), U8(LRow[1]));
    EXPECT_EQ(U8(LURI.Username), U8(LRow[2]));
    EXPECT_EQ(U8(LURI.Password), U8(LRow[3]));
    EXPECT_EQ(U8(LURI.Host), U8(LRow[4]));
    EXPECT_EQ(U8(LURI.Port), U8(LRow[5]));
    EXPECT_EQ(U8(LURI.Path), U8(LRow[6]));
    EXPECT_EQ(U8(LURI.Document), U8(LRow[7]));
    EXPECT_EQ(U8(LURI.Params), U8(LRow[8]));
    EXPECT_EQ(U8(LURI.Bookmark), U8(LRow[9]));
    // A field of "1" marks an IPv6 host, and any other text means IPv4.
    EXPECT_EQ(LURI.IPVersion, LRow[10] == u"1" ? Id_IPv6 : Id_IPv4);
  }
}

TEST(IdURIOracle, WholeUriEncodingAgreesWithReference) {
  for (const auto& LRow : Rows("urlencode", 2)) {
    SCOPED_TRACE(U8(LRow[0]));
    EXPECT_EQ(U8(TIdURI::URLEncode(LRow[0])), U8(LRow[1]));
  }
}

// ------------------------------------------------------------------ parsing

TEST(IdURI, RequestTargetSplitsIntoPathDocumentAndQuery) {
  // Text that begins with a slash has no protocol or host. The path runs through the last slash
  // and the document is what follows it.
  TIdURI LURI(u"/a%20b/c.txt?x=1#top");
  EXPECT_TRUE(LURI.Protocol.empty());
  EXPECT_TRUE(LURI.Host.empty());
  EXPECT_EQ(LURI.Path, u"/a%20b/");
  EXPECT_EQ(LURI.Document, u"c.txt");
  EXPECT_EQ(LURI.Params, u"x=1");
  EXPECT_EQ(LURI.Bookmark, u"top");
  // The parts keep their escapes after splitting, so decoding is a separate step. An escaped
  // character is not mistaken for a separator that way.
  EXPECT_EQ(TIdURI::URLDecode(LURI.Path), u"/a b/");
  EXPECT_EQ(TIdURI::URLDecode(LURI.Document), u"c.txt");
  // The query is joined on again with its "?", while the bookmark is left out.
  EXPECT_EQ(LURI.GetPathAndParams(), u"/a%20b/c.txt?x=1");
}

TEST(IdURI, SettingAgainClearsEveryPart) {
  // The first text fills each part and selects IPv6, so a value that survived the second call
  // would show up below.
  TIdURI LURI(u"xyz://u:p@[::1]:81/p/q.htm?x#f");
  LURI.SetURI(u"/d/e");
  EXPECT_TRUE(LURI.Protocol.empty());
  EXPECT_TRUE(LURI.Username.empty());
  EXPECT_TRUE(LURI.Password.empty());
  EXPECT_TRUE(LURI.Host.empty());
  EXPECT_TRUE(LURI.Port.empty());
  EXPECT_TRUE(LURI.Params.empty());
  EXPECT_TRUE(LURI.Bookmark.empty());
  EXPECT_EQ(LURI.IPVersion, Id_IPv4);
  EXPECT_EQ(LURI.Path, u"/d/");
  EXPECT_EQ(LURI.Document, u"e");
  EXPECT_EQ(LURI.GetPathAndParams(), u"/d/e");
}

// Cases where this coder deliberately parts from the general URL syntax.
TEST(IdURI, AuthorityEdgeCases) {
  struct TCase {
    const char16_t* Input;
    const char16_t* Username;
    const char16_t* Password;
    const char16_t* Host;
    const char16_t* Port;
    TIdIPVersion Version;
    const char16_t* Path;
    const char16_t* Document;
  };
  // With "[::1/a" there is no closing bracket, so the first colon splits the authority and leaves
  // "[" as the host and ":1" as the port. The same split makes "1:2" the port of "h:1:2": the port
  // is kept as text and not checked as a number.
  const TCase LCases[] = {
      // A password without a user name is dropped.
      {u"xyz://:secret@h/x", u"", u"", u"h", u"", Id_IPv4, u"/", u"x"},
      {u"xyz://h", u"", u"", u"h", u"", Id_IPv4, u"/", u""},
      {u"xyz://", u"", u"", u"", u"", Id_IPv4, u"/", u""},
      // Text between "]" and ":" is discarded.
      {u"xyz://[::1]junk:81/a", u"", u"", u"::1", u"81", Id_IPv6, u"/", u"a"},
      {u"xyz://x[fe80::2]:82/", u"", u"", u"fe80::2", u"82", Id_IPv6, u"/", u""},
      // Brackets in the wrong order or unclosed are no IPv6 literal.
      {u"xyz://]h[:83/", u"", u"", u"]h[", u"83", Id_IPv4, u"/", u""},
      {u"xyz://[::1/a", u"", u"", u"[", u":1", Id_IPv4, u"/", u"a"},
      {u"xyz://h:1:2/", u"", u"", u"h", u"1:2", Id_IPv4, u"/", u""},
      {u"xyz://@/", u"", u"", u"", u"", Id_IPv4, u"/", u""},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(U8(C.Input));
    TIdURI LURI(C.Input);
    EXPECT_EQ(LURI.Protocol, u"xyz");
    EXPECT_EQ(LURI.Username, C.Username);
    EXPECT_EQ(LURI.Password, C.Password);
    EXPECT_EQ(LURI.Host, C.Host);
    EXPECT_EQ(LURI.Port, C.Port);
    EXPECT_EQ(LURI.IPVersion, C.Version);
    EXPECT_EQ(LURI.Path, C.Path);
    EXPECT_EQ(LURI.Document, C.Document);
  }
}

TEST(IdURI, QueryIsCutBeforeFragment) {
  // A "?" after the "#" still starts the query; the "#" before it stays in
  // the document.
  TIdURI LURI(u"/p/d#frag?q=1");
  // The query is cut off at the first "?" before a "#" is looked for. What remains is "/p/d#frag",
  // which is divided at its last slash, and the bookmark stays empty because "q=1" holds no "#".
  EXPECT_EQ(LURI.Path, u"/p/");
  EXPECT_EQ(LURI.Document, u"d#frag");
  EXPECT_EQ(LURI.Params, u"q=1");
  EXPECT_EQ(LURI.Bookmark, u"");
  LURI.SetURI(u"xyz://h/p/d#frag?q=1#b");
  EXPECT_EQ(LURI.Path, u"/p/");
  EXPECT_EQ(LURI.Document, u"d#frag");
  EXPECT_EQ(LURI.Params, u"q=1");
  // Here the "#" stands behind the "?", so it is found in the query part and splits "q=1#b" into
  // "q=1" and "b".
  EXPECT_EQ(LURI.Bookmark, u"b");
}

TEST(IdURI, NormalizePathTurnsBackslashesUpToQueryOrFragment) {
  // In "/a\\b?c:d" the only colon stands behind the "?", so the scan starts at "d" and leaves the
  // earlier backslash alone. In "c:\\dir\\f" it starts right after the drive colon and changes
  // both.
  const std::pair<const char16_t*, const char16_t*> LCases[] = {
      {u"", u""},
      {u"/dir\\file.txt", u"/dir/file.txt"},
      {u"\\a\\b#\\c", u"/a/b#\\c"},
      {u"a\\b?x\\y", u"a/b?x\\y"},
      // The scan starts after the first colon ...
      {u"/a\\b?c:d", u"/a\\b?c:d"},
      {u"c:\\dir\\f", u"c:/dir/f"},
      // ... or after a "//" (in any slant) that follows it.
      {u"http:\\\\h\\p\\q", u"http:\\\\h/p/q"},
      {u"http://h\\p", u"http://h/p"},
      {u"http:/\\h\\p", u"http:/\\h/p"},
      {u":", u":"},
      {u":\\", u":/"},
      {u":\\\\", u":\\\\"},
  };
  for (const auto& [LInput, LExpected] : LCases) {
    SCOPED_TRACE(U8(LInput));
    // NormalizePath changes its argument in place, so the literal is copied first.
    String LPath = LInput;
    TIdURI::NormalizePath(LPath);
    EXPECT_EQ(U8(LPath), U8(LExpected));
  }
}

TEST(IdURI, BackslashesInTargetsAreNormalizedBeforeSplitting) {
  TIdURI LURI(u"/dir\\file.txt");
  EXPECT_EQ(LURI.Path, u"/dir/");
  EXPECT_EQ(LURI.Document, u"file.txt");
  // Behind a colon the backslash stays part of the document.
  LURI.SetURI(u"/a\\b?c:d");
  EXPECT_EQ(LURI.Path, u"/");
  EXPECT_EQ(LURI.Document, u"a\\b");
  EXPECT_EQ(LURI.Params, u"c:d");
}

// --------------------------------------------------------------- rebuilding

TEST(IdURI, RebuildingOmitsOnlyTheProtocolsDefaultPort) {
  struct TCase {
    const char16_t* Protocol;
    const char16_t* Port;
    const char16_t* Expected;
  };
  // The port is compared as text, so "080" is written out although it has the value of 80. The
  // protocol is matched without regard to case but written as it was given. For "gopher" no port
  // counts as default, so even 70 stays.
  const TCase LCases[] = {
      {u"http", u"80", u"http://h/p/d"},
      {u"HTTP", u"80", u"HTTP://h/p/d"},
      {u"http", u"8080", u"http://h:8080/p/d"},
      {u"http", u"080", u"http://h:080/p/d"},
      {u"https", u"443", u"https://h/p/d"},
      {u"Https", u"80", u"Https://h:80/p/d"},
      {u"ftp", u"21", u"ftp://h/p/d"},
      {u"ftp", u"80", u"ftp://h:80/p/d"},
      {u"gopher", u"80", u"gopher://h:80/p/d"},
      {u"gopher", u"70", u"gopher://h:70/p/d"},
      {u"gopher", u"", u"gopher://h/p/d"},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(U8(C.Protocol) + ":" + U8(C.Port));
    // The fields are assigned directly, which keeps the parser out of this test.
    TIdURI LURI;
    LURI.Protocol = C.Protocol;
    LURI.Host = u"h";
    LURI.Port = C.Port;
    LURI.Path = u"/p/";
    LURI.Document = u"d";
    EXPECT_EQ(U8(LURI.GetFullURI({})), U8(C.Expected));
  }
}

TEST(IdURI, OptionalFieldsChooseUserInformationAndBookmark) {
  TIdURI LURI(u"xyz://user:pw@[::1]:8080/p/q.htm?x#f");
  // The host is stored without brackets, so rebuilding has to put them back around an IPv6
  // address.
  EXPECT_EQ(LURI.GetFullURI({ofAuthInfo, ofBookmark}), u"xyz://user:pw@[::1]:8080/p/q.htm?x#f");
  EXPECT_EQ(LURI.GetFullURI({ofAuthInfo}), u"xyz://user:pw@[::1]:8080/p/q.htm?x");
  EXPECT_EQ(LURI.GetFullURI({ofBookmark}), u"xyz://[::1]:8080/p/q.htm?x#f");
  // GetURI leaves out both optional fields, just as an empty set does.
  EXPECT_EQ(LURI.GetURI(), u"xyz://[::1]:8080/p/q.htm?x");

  LURI.Password.clear();
  // Without a password the colon goes too, not just the text behind it.
  EXPECT_EQ(LURI.GetFullURI({ofAuthInfo}), u"xyz://user@[::1]:8080/p/q.htm?x");
  LURI.Username.clear();
  LURI.Password = u"pw";
  // A password without a user name is not written, and neither is the "@".
  EXPECT_EQ(LURI.GetFullURI({ofAuthInfo}), u"xyz://[::1]:8080/p/q.htm?x");
}

TEST(IdURI, RebuildingWithoutProtocolOrHostFails) {
  TIdURI LURI(u"/only/a/path");
  try {
    // Protocol and host are both empty here, and the message shows that the protocol is checked
    // first. Setting the protocol then brings the host check into view.
    LURI.GetFullURI({});
    FAIL() << "no exception";
  } catch (const EIdURIException& E) {
    EXPECT_EQ(E.Message, u"Protocol field is empty");
  }
  LURI.Protocol = u"http";
  try {
    LURI.GetURI();
    FAIL() << "no exception";
  } catch (const EIdURIException& E) {
    EXPECT_EQ(E.Message, u"Host field is empty");
  }
  EXPECT_THROW(TIdURI::URLEncode(u"/a b"), EIdURIException);
  // The protocol is present this time, but the third slash follows at once, so the host is empty.
  EXPECT_THROW(TIdURI::URLEncode(u"http:///a b"), EIdURIException);
  EXPECT_THROW(TIdURI::URLEncode(u""), EIdURIException);
  // An EIdURIException is one of the system's own exceptions.
  EXPECT_THROW(TIdURI::URLEncode(u"x"), EIdException);
}

TEST(IdURI, UrlEncodeEscapesPathAndQueryAndDropsUserAndBookmark) {
  // The default port 80 is dropped along with the user and the bookmark. A "+" in the path becomes
  // %2B, while in the query it stays, because there it may stand for a space.
  EXPECT_EQ(TIdURI::URLEncode(u"http://u:p@h:80/a b+/c+d.htm?x=a b+c&y=\u00e9#frag"),
            u"http://h/a%20b%2B/c%2Bd.htm?x=a%20b+c&y=%C3%A9");
  // The encoding decides the escaped bytes: 8-bit gives one byte, E9, where UTF-8 would give C3
  // A9.
  EXPECT_EQ(TIdURI::URLEncode(u"http://h/caf\u00e9", IdTextEncoding_8Bit()), u"http://h/caf%E9");
}

// ----------------------------------------------------------------- decoding

TEST(IdURI, DecodingDropsInvalidEscapesAndReadsTruncatedOnes) {
  // An escape takes a fixed width: two characters after "%", four after "%u". In "%%41" the first
  // "%" takes "%4", which is not a number, and "1" remains. In "%u%41xy" the four characters
  // "%41x" are dropped and "y" remains. "%0x41" loses "0x", so no number prefix is accepted.
  const std::pair<const char16_t*, const char16_t*> LCases[] = {
      {u"a%41%u00e9", u"aA\u00e9"},
      {u"%U00E9%u00C9", u"\u00e9\u00c9"},
      {u"100%", u"100"},
      {u"%zz1", u"1"},
      {u"a+b", u"a+b"},
      {u"%", u""},
      {u"%%", u""},
      {u"%%41", u"1"},
      // A single digit before the end is read as it is.
      {u"%4", u"\x04"},
      {u"%u12", u"\x12"},
      {u"%u", u""},
      {u"%U", u""},
      {u"%u4", u"\x04"},
      // The walk steps over the full width of the escape whatever it holds.
      {u"%u00zzA", u"A"},
      {u"%u%41xy", u"y"},
      {u"%g1%41", u"A"},
      {u"%-1x", u"x"},
      {u"%+1x", u"x"},
      {u"%$1x", u"x"},
      {u"%0x41", u"41"},
      // Trailing white space inside an escape is ignored, leading is not.
      {u"%4 x", u"\x04x"},
      {u"%u41  x", u"Ax"},
      {u"% 4x", u"x"},
      {u"%\t\tx", u"x"},
  };
  for (const auto& [LInput, LExpected] : LCases) {
    SCOPED_TRACE(U8(LInput));
    EXPECT_EQ(U8(TIdURI::URLDecode(LInput)), U8(LExpected));
  }
  // The expected strings need an explicit length, because a literal alone would end at its first
  // null character.
  EXPECT_EQ(TIdURI::URLDecode(u"%u0041%u0000"), String(u"A\0", 2));
  EXPECT_EQ(TIdURI::URLDecode(u"%00%u0000"), String(u"\0\0", 2));
}

TEST(IdURI, DecodingJoinsSurrogateEscapesIntoOneCharacter) {
  // The two escapes must be joined before they are encoded: D83D and DE00 give 0x10000 + 0x3D *
  // 0x400 + 0x200 = 0x1F600.
  EXPECT_EQ(TIdURI::URLDecode(u"%uD83D%uDE00!"), u"\U0001F600!");
  EXPECT_EQ(TIdURI::URLDecode(u"%ud83d%Ude00"), u"\U0001F600");
  // Halves that do not pair are each a replacement character.
  EXPECT_EQ(TIdURI::URLDecode(u"%uD83Dx"), u"\uFFFDx");
  EXPECT_EQ(TIdURI::URLDecode(u"%uDE00%uD83D"), u"\uFFFD\uFFFD");
  EXPECT_EQ(TIdURI::URLDecode(u"%uD83D%41"), u"\uFFFDA");
  // The first high half is followed by another high half and is replaced. The second must still be
  // free to pair with the low half after it.
  EXPECT_EQ(TIdURI::URLDecode(u"%uD83D%uD83D%uDE00"), u"\uFFFD\U0001F600");
}

TEST(IdURI, DecodingUsesTheGivenEncoding) {
  EXPECT_EQ(TIdURI::URLDecode(u"caf%E9", IdTextEncoding_8Bit()), u"caf\u00e9");
  // A character written as "%u" passes through the chosen encoding as well, so U+20AC, which has
  // no 8-bit form, ends as "?".
  EXPECT_EQ(TIdURI::URLDecode(u"%u00e9%u20ac", IdTextEncoding_8Bit()), u"\u00e9?");
  EXPECT_EQ(TIdURI::URLDecode(u"%C3%A9", IdTextEncoding_8Bit()), u"\u00c3\u00a9");
  EXPECT_EQ(TIdURI::URLDecode(u"a%E9", IdTextEncoding_ASCII()), u"a\uFFFD");
  // Neighbouring escapes must be gathered before decoding: the bytes 41 00 42 00 make two units,
  // and a single byte would make none.
  EXPECT_EQ(TIdURI::URLDecode(u"%41%00%42%00", IdTextEncoding_UTF16LE()), u"AB");
  EXPECT_EQ(TIdURI::URLDecode(u"%u00e9", IdTextEncoding_UTF16LE()), u"\u00e9");
  // An absent encoding is UTF-8.
  EXPECT_EQ(TIdURI::URLDecode(u"%C3%A9", nullptr), u"\u00e9");
  // In UTF-8 the byte E9 starts a three-byte sequence, so standing alone it is replaced.
  EXPECT_EQ(TIdURI::URLDecode(u"%E9"), u"\uFFFD");
}

TEST(IdURI, DecodingKeepsTheBytesOfEightBitTextAndTheMeaningOfWiderCharacters) {
  // A body read as 8-bit text carries UTF-8 bytes one per character.
  EXPECT_EQ(TIdURI::URLDecode(u"\u00c3\u00a9t\u00c3\u00a9"), u"\u00e9t\u00e9");
  EXPECT_EQ(TIdURI::URLDecode(u"caf\u00e9", IdTextEncoding_8Bit()), u"caf\u00e9");
  // A character above 255 never turns into an unrelated byte such as '/'.
  EXPECT_EQ(TIdURI::URLDecode(u"..\u012F..\u012Fx"), u"..\u012F..\u012Fx");
  EXPECT_EQ(TIdURI::URLDecode(u"\u20ac%20\U0001F600"), u"\u20ac \U0001F600");
  EXPECT_EQ(TIdURI::URLDecode(u"\u012F", IdTextEncoding_8Bit()), u"?");
  // A surrogate written directly in the text follows the same rule as one written as an escape.
  EXPECT_EQ(TIdURI::URLDecode(u"x\xDC00y"), u"x\uFFFDy");
}

// ----------------------------------------------------------------- encoding

TEST(IdURI, EncodersDifferOnlyInThePlusSign) {
  EXPECT_EQ(TIdURI::PathEncode(u"a b+c"), u"a%20b%2Bc");
  // A space becomes %20 in both encoders, never "+", which fits the decoder leaving "+" unchanged.
  EXPECT_EQ(TIdURI::ParamsEncode(u"a b+c"), u"a%20b+c");
  EXPECT_EQ(TIdURI::PathEncode(u"\u00e9"), u"%C3%A9");
  EXPECT_EQ(TIdURI::PathEncode(u""), u"");
  EXPECT_EQ(TIdURI::ParamsEncode(u"", IdTextEncoding_8Bit()), u"");
  // DEL is passed through.
  EXPECT_EQ(TIdURI::PathEncode(u"a\x7F"), u"a\x7F");
  // The length is given because the text starts with a null character. It is escaped like other
  // control characters, while "!" is not.
  EXPECT_EQ(TIdURI::ParamsEncode(String(u"\0!", 2)), u"%00!");
}

TEST(IdURI, EncodersUseTheGivenEncoding) {
  // U+20AC first becomes the replacement "?" of the 8-bit encoding and is then escaped as %3F, so
  // it cannot be taken for the start of a query.
  EXPECT_EQ(TIdURI::PathEncode(u"caf\u00e9 \u20ac", IdTextEncoding_8Bit()), u"caf%E9%20%3F");
  // UTF-16 bytes are escaped one by one, the zero byte included: 00 E9 in big-endian order, and 3D
  // D8 00 DE for the pair in little-endian order below.
  EXPECT_EQ(TIdURI::ParamsEncode(u"\u00e9", IdTextEncoding_UTF16BE()), u"%00%E9");
  EXPECT_EQ(TIdURI::ParamsEncode(u"\U0001F600", IdTextEncoding_UTF16LE()), u"%3D%D8%00%DE");
}

TEST(IdURI, EncodersReplaceUnpairedSurrogates) {
  EXPECT_EQ(TIdURI::PathEncode(u"a\xD83D"), u"a%EF%BF%BD");
  // The text is put together from two pieces, since "b" directly behind the hex escape would be
  // read as another digit of it.
  EXPECT_EQ(TIdURI::PathEncode(String(u"\xD83D") + u"b"), u"%EF%BF%BDb");
  EXPECT_EQ(TIdURI::ParamsEncode(u"\xDE00\xD83D"), u"%EF%BF%BD%EF%BF%BD");
  // The first high half has no partner and becomes EF BF BD. The following pair is encoded as one
  // four-byte character.
  EXPECT_EQ(TIdURI::ParamsEncode(u"\xD83D\xD83D\xDE00"), u"%EF%BF%BD%F0%9F%98%80");
}

// ---------------------------------------------------------- hostile input

// Text built from the characters that steer the parser and the decoder.
String RandomText(std::mt19937& AGen, size_t AMaxLength) {
  // Holds the separators of the parser, valid and invalid escape letters, a null character, U+012F
  // with its low byte 2F, and both halves of surrogate pairs.
  static const Char LAlphabet[] = {u'%', u'u', u'U', u'0', u'9', u'a', u'F', u'g', u' ', u'\t', u'+', u'/', u'\\',
                                   u':', u'@', u'[', u']', u'?', u'#', u'.', 0,    0x7F, 0xE9, 0xFF, 0x12F,
                                   0x20AC, 0xD83D, 0xDE00, 0xDBFF, 0xDC00, 0xFFFD, 0xFFFF};
  std::uniform_int_distribution<size_t> LLength(0, AMaxLength);
  // Both ends of the distribution are included, hence the - 1. The length above can likewise be 0,
  // so empty text is covered.
  std::uniform_int_distribution<size_t> LPick(0, std::size(LAlphabet) - 1);
  String LResult(LLength(AGen), u' ');
  for (Char& C : LResult) {
    C = LAlphabet[LPick(AGen)];
  }
  return LResult;
}

// Tells whether each surrogate in the text belongs to a pair in the right order. The round trip
// test needs this, since other text comes back with replacement characters.
bool IsWellFormed(const String& S) {
  for (size_t I = 0; I < S.size(); ++I) {
    if (S[I] >= 0xD800 && S[I] <= 0xDBFF) {
      if (I + 1 >= S.size() || S[I + 1] < 0xDC00 || S[I + 1] > 0xDFFF) {
        return false;
      }
      // Steps over the low half that was just accepted, which would otherwise be rejected as
      // unpaired on the next pass.
      ++I;
    } else if (S[I] >= 0xDC00 && S[I] <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

TEST(IdURIHostile, EveryPrefixOfEscapesDecodesWithoutFault) {
  // Cutting this text at each position ends it inside escapes of both widths, between two
  // surrogate halves and in the middle of a UTF-8 sequence.
  const String LSource = u"a%41%u00e9%uD83D%uDE00%C3%A9% 4%zz%u12\u20ac";
  for (size_t LLength = 0; LLength <= LSource.size(); ++LLength) {
    const String LPrefix = LSource.substr(0, LLength);
    SCOPED_TRACE(LLength);
    const String LDecoded = TIdURI::URLDecode(LPrefix);
    // With UTF-8 the decoded text may not be longer than its source.
    EXPECT_LE(LDecoded.size(), LPrefix.size());
    for (const auto& LEncoding : {IdTextEncoding_8Bit(), IdTextEncoding_ASCII(), IdTextEncoding_UTF16LE(),
                                  IdTextEncoding_UTF16BE(), IdTextEncoding_UTF7()}) {
      // The result is ignored here, as are those of the two calls below; what counts is that they
      // return for a cut-off input.
      TIdURI::URLDecode(LPrefix, LEncoding);
    }
    TIdURI LURI(LPrefix);
    TIdURI::PathEncode(LPrefix);
  }
}

TEST(IdURIHostile, RandomTextNeverFaultsAndWellFormedTextRoundTrips) {
  std::mt19937 LGen(20240613);
  // The empty pointer stands for the default of URLDecode and the encoders, which is UTF-8.
  const auto LEncodings = {std::shared_ptr<IIdTextEncoding>(), IdTextEncoding_8Bit(), IdTextEncoding_ASCII(),
                           IdTextEncoding_UTF16LE(), IdTextEncoding_UTF7()};
  int LRoundTrips = 0;
  for (int LRound = 0; LRound < 3000; ++LRound) {
    const String LText = RandomText(LGen, 24);
    for (const auto& LEncoding : LEncodings) {
      TIdURI::URLDecode(LText, LEncoding);
      TIdURI::PathEncode(LText, LEncoding);
      TIdURI::ParamsEncode(LText, LEncoding);
    }
    TIdURI LURI(LText);
    LURI.GetPathAndParams();
    // Random text mostly lacks a protocol or a host, which URLEncode reports with this exception.
    // An exception of another type still fails the test.
    try {
      TIdURI::URLEncode(LText);
    } catch (const EIdURIException&) {
    }
    if (IsWellFormed(LText)) {
      ++LRoundTrips;
      // Both encoders must escape "%", or text such as "%41" would come back as "A". The "+" that
      // ParamsEncode leaves alone returns unchanged because the decoder does not turn it into a
      // space.
      ASSERT_EQ(TIdURI::URLDecode(TIdURI::PathEncode(LText)), LText) << U8(LText);
      ASSERT_EQ(TIdURI::URLDecode(TIdURI::ParamsEncode(LText)), LText) << U8(LText);
    }
  }
  // Shows that the condition above did not skip nearly all rounds and leave the round trip
  // untested.
  EXPECT_GT(LRoundTrips, 100);
}

TEST(IdURIHostile, MegabytesOfTextAreHandledWhole) {
  constexpr size_t LCount = 1 << 19;
  String LEscaped;
  // Three characters for each "%41" and two for the cut-off "%4" at the end.
  LEscaped.reserve(LCount * 3 + 2);
  for (size_t I = 0; I < LCount; ++I) {
    LEscaped += u"%41";
  }
  LEscaped += u"%4";
  const String LDecoded = TIdURI::URLDecode(LEscaped);
  // Each full escape gives one "A", and the cut-off one adds U+0004. That is why the first
  // character other than "A" is found at LCount.
  ASSERT_EQ(LDecoded.size(), LCount + 1);
  EXPECT_EQ(LDecoded.find_first_not_of(u'A'), LCount);

  const String LPlain(LCount, u'\u00e9');
  const String LEncoded = TIdURI::PathEncode(LPlain);
  // U+00E9 has two bytes in UTF-8, each written as three characters, so the length grows sixfold.
  EXPECT_EQ(LEncoded.size(), LPlain.size() * 6);
  EXPECT_EQ(TIdURI::URLDecode(LEncoded), LPlain);

  // The backslashes turn into slashes, so the path holds two slashes, LCount letters and LCount
  // more slashes. It ends in a slash, which leaves the document empty. The first "?" starts the
  // query, and the LCount that follow are its content.
  const String LTarget = u"/" + String(LCount, u'a') + u"/" + String(LCount, u'\\') + u"?" + String(LCount, u'?');
  TIdURI LURI(LTarget);
  EXPECT_EQ(LURI.Path.size(), LCount + 2 + LCount);
  EXPECT_EQ(LURI.Document.size(), 0u);
  EXPECT_EQ(LURI.Params.size(), LCount);
}

}  // namespace
