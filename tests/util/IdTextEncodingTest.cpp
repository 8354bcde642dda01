/*
 * Checks text encodings against a table of reference conversions and through hand-written cases
 * for malformed input, size estimates, factories, argument ranges and streams. Reference rows are
 * loaded once, filtered by encoding name, parsed from hex, converted and turned back into hex for
 * the comparison. Several results depend on the process-wide default encoding being ASCII, so a
 * test that changes it must put it back. The random tests hold no expected bytes: they check that
 * counts, conversions and round trips agree with each other.
 */
#include "util/IdTextEncoding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../common/TestTable.h"
#include "platform/CodePage.h"

using namespace portico;

namespace {

// Units as 4 hex digits each and bytes as 2, the form of the reference file.
std::string HexUnits(StringView s) {
  // Shifts of 12, 8, 4 and 0 take the digits from the high end, so U+20AC gives "20AC". Empty text
  // gives "-", which keeps an empty result distinct from a blank table field.
  static const char* const LDigits = "0123456789ABCDEF";
  std::string r;
  for (Char c : s)
    for (int shift = 12; shift >= 0; shift -= 4) r += LDigits[(c >> shift) & 0xF];
  return r.empty() ? "-" : r;
}

// Writes the high half of each byte first, so 0xE9 gives "E9". As in HexUnits, "-" stands for no
// bytes at all.
std::string HexBytes(const TIdBytes& b) {
  static const char* const LDigits = "0123456789ABCDEF";
  std::string r;
  for (uint8_t v : b) {
    r += LDigits[v >> 4];
    r += LDigits[v & 0xF];
  }
  return r.empty() ? "-" : r;
}

// Reverses HexBytes, with "-" read back as an empty array. The bound i + 1 leaves a single digit
// at the end unread, and std::stoul throws on a pair that does not start with a hex digit.
TIdBytes ParseBytes(const std::string& h) {
  TIdBytes r;
  if (h == "-") return r;
  for (size_t i = 0; i + 1 < h.size(); i += 2) r.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
  return r;
}

// Reverses HexUnits in steps of four digits: "D83DDE00" becomes the two units D83D and DE00. They
// are stored as they come, so a table row can hold unpaired surrogates.
String ParseUnits(const std::string& h) {
  String r;
  if (h == "-") return r;
  for (size_t i = 0; i + 3 < h.size(); i += 4) r.push_back(static_cast<Char>(std::stoul(h.substr(i, 4), nullptr, 16)));
  return r;
}

// Makes an array holding the listed values. The parentheses of the call also keep the commas of
// the list from splitting a macro argument.
TIdBytes B(std::initializer_list<uint8_t> v) { return TIdBytes(v); }

// Maps an encoding name of the table to an instance. A name outside the fixed ones loses its first
// two characters and the rest is read as a number, so "cp1252" asks for code page 1252. The cast
// to uint16_t selects the code page overload of the factory rather than the enumeration one.
std::shared_ptr<IIdTextEncoding> EncodingNamed(const std::string& AName) {
  if (AName == "ascii") return IdTextEncoding_ASCII();
  if (AName == "8bit") return IdTextEncoding_8Bit();
  if (AName == "utf-8") return IdTextEncoding_UTF8();
  if (AName == "utf-7") return IdTextEncoding_UTF7();
  if (AName == "utf-16le") return IdTextEncoding_UTF16LE();
  if (AName == "utf-16be") return IdTextEncoding_UTF16BE();
  return IdTextEncoding(static_cast<uint16_t>(std::stoul(AName.substr(2))));
}

// One row of the table, with Input and Expected still in hex. Which of the two holds units and
// which holds bytes depends on Operation.
struct TOracleCase {
  int Line;
  std::string Encoding, Operation, Input, Expected;
};

std::vector<TOracleCase> LoadOracle() {
  std::vector<TOracleCase> r;
  for (const TTestRow& LRow : ReadTestTable("encoding_cases.tsv")) {
    std::vector<std::string> f = LRow.Fields;
    // Makes the four indexes below valid for a row of any width. A missing Expected becomes empty
    // text, which cannot match a result because the hex helpers write "-" for an empty value.
    f.resize(4);
    r.push_back({LRow.Line, f[0], f[1], f[2], f[3]});
  }
  return r;
}

// Runs every reference case whose encoding passes AFilter, through the
// whole-value forms and the count forms; returns how many ran.
int RunOracle(const std::function<bool(const std::string&)>& AFilter) {
  // The table is read on the first call and shared by the later ones, so each test filters the
  // same rows instead of reading the file again.
  static const std::vector<TOracleCase> LCases = LoadOracle();
  int LRun = 0;
  for (const auto& c : LCases) {
    if (!AFilter(c.Encoding)) continue;
    // The trace lasts until the end of this pass of the loop and names the table line in each
    // failure below.
    SCOPED_TRACE("encoding_cases.tsv line " + std::to_string(c.Line) + " (" + c.Encoding + " " + c.Operation + ")");
    auto LEnc = EncodingNamed(c.Encoding);
    // An operation other than "encode" is treated as decoding.
    if (c.Operation == "encode") {
      const String LText = ParseUnits(c.Input);
      const TIdBytes LBytes = LEnc->GetBytes(LText);
      EXPECT_EQ(HexBytes(LBytes), c.Expected);
      // The count form has to agree with the conversion itself, since a caller may size a buffer
      // by it.
      EXPECT_EQ(LEnc->GetByteCount(LText), static_cast<int32_t>(LBytes.size()));
    } else {
      const TIdBytes LBytes = ParseBytes(c.Input);
      const String LText = LEnc->GetString(LBytes);
      EXPECT_EQ(HexUnits(LText), c.Expected);
      EXPECT_EQ(LEnc->GetCharCount(LBytes), static_cast<int32_t>(LText.size()));
      // GetChars must give the same units as GetString; the view passes them to HexUnits without
      // copying them into a String.
      const TIdWideChars LChars = LEnc->GetChars(LBytes);
      EXPECT_EQ(HexUnits(StringView(LChars.data(), LChars.size())), c.Expected);
    }
    // A case with failed expectations is still counted, because EXPECT macros do not leave the
    // function. The count tells how many rows were selected, not how many passed.
    ++LRun;
  }
  return LRun;
}

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// not scanned.
bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Argument errors are the platform's general exception, not EIdException.
void ExpectArgumentError(const std::function<void()>& AAction, StringView AMessage) {
  try {
    AAction();
    ADD_FAILURE() << "no exception; expected " << HexUnits(AMessage);
  } catch (const Exception& E) {
    // The handler also catches classes derived from Exception, so the class name is what proves
    // that the general type itself was thrown.
    EXPECT_EQ(E.ClassName(), u"Exception");
    // The hex form shows differences in characters that do not print, and the UTF-8 text after it
    // keeps a failure readable.
    EXPECT_EQ(HexUnits(E.Message), HexUnits(AMessage)) << StringToUTF8(E.Message);
  }
}

}  // namespace

// ---------------------------------------------------------- reference cases

TEST(TextEncodingReference, UTF8MatchesPythonIncludingMalformedInput) {
  // The lower bound makes the test fail when the table is absent, cut short or uses other names.
  // RunOracle would then return a small number or 0 without a single failed comparison.
  EXPECT_GT(RunOracle([](const std::string& e) { return e == "utf-8"; }), 100);
}

TEST(TextEncodingReference, UTF7MatchesPython) {
  EXPECT_GT(RunOracle([](const std::string& e) { return e == "utf-7"; }), 100);
}

TEST(TextEncodingReference, UTF16MatchesPython) {
  // The prefix takes in both byte orders, "utf-16le" and "utf-16be", so the bound applies to their
  // sum.
  EXPECT_GT(RunOracle([](const std::string& e) { return StartsWith(e, "utf-16"); }), 50);
}

TEST(TextEncodingReference, ASCIIAnd8BitMatchPython) {
  EXPECT_GT(RunOracle([](const std::string& e) { return e == "ascii" || e == "8bit"; }), 20);
}

TEST(TextEncodingReference, CodePagesMatchPython) {
  // Names starting with "cp" reach the numeric branch of EncodingNamed. A code page the system
  // cannot convert would raise there and end the test.
  EXPECT_GT(RunOracle([](const std::string& e) { return StartsWith(e, "cp"); }), 100);
}

// -------------------------------------------------------- the encodings

TEST(TextEncoding, SingleByteEncodingsReplaceWhatTheyCannotHold) {
  auto LAscii = IdTextEncoding_ASCII();
  // U+00E9 lies above 0x7F, so ASCII writes "?" (3F). In the other direction the byte 0x80 becomes
  // U+FFFD, so the replacement depends on the direction.
  EXPECT_EQ(HexBytes(LAscii->GetBytes(u"\u00e9")), "3F");
  EXPECT_EQ(HexUnits(LAscii->GetString(B({0x80}))), "FFFD");
  auto L8Bit = IdTextEncoding_8Bit();
  // The 8-bit encoding uses the unit's own value as the byte: E9 goes out and comes back as 00E9.
  // U+20AC is above 0xFF and becomes "?".
  EXPECT_EQ(HexBytes(L8Bit->GetBytes(u"\u00e9")), "E9");
  EXPECT_EQ(HexUnits(L8Bit->GetString(B({0xE9}))), "00E9");
  EXPECT_EQ(HexBytes(L8Bit->GetBytes(u"\u20ac")), "3F");
  // One "?" per UTF-16 unit: a character outside the BMP takes two.
  EXPECT_EQ(HexBytes(LAscii->GetBytes(u"\U0001F600")), "3F3F");
  EXPECT_EQ(HexBytes(L8Bit->GetBytes(u"\U0001F600")), "3F3F");
}

TEST(TextEncoding, UTF16PairsAndOddLengths) {
  auto LLE = IdTextEncoding_UTF16LE(), LBE = IdTextEncoding_UTF16BE();
  EXPECT_EQ(HexBytes(LLE->GetBytes(u"A")), "4100");
  EXPECT_EQ(HexBytes(LBE->GetBytes(u"A")), "0041");
  for (auto& LEnc : {LLE, LBE}) {
    // Three bytes hold one whole unit, and the odd byte 0x42 at the end adds nothing. The count
    // and the string must both say 1.
    EXPECT_EQ(LEnc->GetCharCount(B({0x41, 0x00, 0x42})), 1);
    EXPECT_EQ(LEnc->GetString(B({0x41, 0x00, 0x42})).size(), 1u);
  }
  // Units are carried as they are, unpaired surrogates included.
  EXPECT_EQ(HexUnits(LLE->GetString(LLE->GetBytes(u"\xD800x"))), "D8000078");
  EXPECT_EQ(HexUnits(LBE->GetString(LBE->GetBytes(u"\xDC00x"))), "DC000078");
}

TEST(TextEncoding, UTF8ReplacesMalformedInputAndUnpairedSurrogates) {
  auto LUtf8 = IdTextEncoding_UTF8();
  EXPECT_EQ(HexBytes(LUtf8->GetBytes(u"\u20ac")), "E282AC");
  // 0xC3 announces a two-byte sequence, but 0x28 is no continuation byte. Only the C3 is replaced,
  // and the "(" after it survives as 0028.
  EXPECT_EQ(HexUnits(LUtf8->GetString(B({0xC3, 0x28}))), "FFFD0028");
  // The literal is split because a hex escape takes in as many digits as follow, and "b" is a hex
  // digit.
  EXPECT_EQ(HexBytes(LUtf8->GetBytes(u"a\xD800" u"b")), "61EFBFBD62");
  // A low surrogate before a high one makes no pair, so each is replaced by its own EF BF BD.
  EXPECT_EQ(HexBytes(LUtf8->GetBytes(u"\xDC00\xD800")), "EFBFBDEFBFBD");
  EXPECT_EQ(LUtf8->GetByteCount(u"\xD800"), 3);
}

TEST(TextEncoding, PlatformTextUsesTheSameUTF8Rule) {
  // Exception texts and file names go through the platform's conversion: it
  // must agree with the encoding on malformed input.
  const std::string LBad = "a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d\xE0\x80\xED\xA0\x80";
  const TIdBytes LBytes(LBad.begin(), LBad.end());
  EXPECT_EQ(HexUnits(UTF8ToString(LBad)), HexUnits(IdTextEncoding_UTF8()->GetString(LBytes)));
  // A sequence that begins correctly and then breaks off gives one U+FFFD: F1 80 80, E1 80 and C2
  // make three between "a" and "b". Stray continuation bytes count one each. E0 cannot be followed
  // by 80, nor ED by A0, so after "d" all five bytes are replaced singly.
  EXPECT_EQ(HexUnits(UTF8ToString(LBad)), "0061FFFDFFFDFFFD0062FFFD0063FFFDFFFD0064FFFDFFFDFFFDFFFDFFFD");
  EXPECT_EQ(StringToUTF8(u"x\xD800"), "x\xEF\xBF\xBD");
}

TEST(TextEncoding, UTF7ReplacesMalformedInputButKeepsTheCharacterAfterIt) {
  auto LUtf7 = IdTextEncoding_UTF7();
  struct TCase {
    const char* Input;
    const char* Expected;
  };
  // A Base64 digit carries 6 bits. "AOk" is 000000 001110 100100: the first 16 bits are 00E9 and
  // the two left over are zero. "AOl" ends in 100101, leaving the bits 01, hence the extra FFFD.
  // "2AA" gives D800 in the same way.
  const TCase LCases[] = {
      {"+AOkA?", "00E9FFFD003F"},      // leftover bits, then "?" is kept
      {"+!", "FFFD0021"},              // "+" that starts no run
      {"+2AA-", "FFFD"},               // unpaired high surrogate
      {"+2AAAQQ-", "FFFD0041"},        // high surrogate followed by "A"
      {"+3AA-x", "FFFD0078"},          // unpaired low surrogate
      {"+2AAAQQ-", "FFFD0041"},
      {"+AOl-", "00E9FFFD"},           // non-zero padding bits
      {"a\xC3\xA9", "0061FFFDFFFD"},   // bytes above 0x7F
  };
  for (const auto& c : LCases) {
    SCOPED_TRACE(c.Input);
    const std::string s = c.Input;
    const TIdBytes LBytes(s.begin(), s.end());
    EXPECT_EQ(HexUnits(LUtf7->GetString(LBytes)), c.Expected);
    EXPECT_EQ(LUtf7->GetCharCount(LBytes), static_cast<int32_t>(LUtf7->GetString(LBytes).size()));
  }
  // An unpaired surrogate is encoded as U+FFFD. Its bits 1111111111111101, filled up with two
  // zeros, split into 111111, 111111 and 110100, which are the digits "/", "/" and "0".
  EXPECT_EQ(HexBytes(LUtf7->GetBytes(u"\xD800")), HexBytes(TIdBytes{'+', '/', '/', '0', '-'}));
}

TEST(TextEncoding, SizesAndPreambles) {
  // MaxBytes10 is the estimate for 10 units; MaxChars10 and MaxChars11 are those for 10 and 11
  // bytes. The odd count shows how UTF-16 rounds half a unit.
  struct TCase {
    std::shared_ptr<IIdTextEncoding> Enc;
    bool SingleByte;
    int32_t MaxBytes10, MaxChars10, MaxChars11;
    const char* Preamble;
  };
  // The byte figures are upper estimates: 22 is (10 + 1) * 2, 33 is (10 + 1) * 3, and 32 is 10 * 3
  // + 2. For UTF-16, 10 bytes allow 5 + 1 units and 11 bytes allow 6 + 1. The last row builds
  // TIdMBCSEncoding directly, because the factory answers 65001 with the shared UTF-8 instance,
  // whose estimate is 33 and not 44.
  const TCase LCases[] = {
      {IdTextEncoding_ASCII(), true, 10, 10, 11, "-"},
      {IdTextEncoding_8Bit(), true, 10, 10, 11, "-"},
      {IdTextEncoding_UTF16LE(), false, 22, 6, 7, "FFFE"},
      {IdTextEncoding_UTF16BE(), false, 22, 6, 7, "FEFF"},
      {IdTextEncoding_UTF8(), false, 33, 11, 12, "EFBBBF"},
      {IdTextEncoding_UTF7(), false, 32, 10, 11, "-"},
      {IdTextEncoding(1252), true, 11, 10, 11, "-"},
      {IdTextEncoding(936), false, 22, 10, 11, "-"},
      {std::make_shared<TIdMBCSEncoding>(65001), false, 44, 10, 11, "EFBBBF"},
  };
  for (const auto& c : LCases) {
    // The loop variable is a reference into the array, so the subtraction gives the row number.
    SCOPED_TRACE(&c - LCases);
    EXPECT_EQ(c.Enc->IsSingleByte(), c.SingleByte);
    EXPECT_EQ(c.Enc->GetMaxByteCount(10), c.MaxBytes10);
    EXPECT_EQ(c.Enc->GetMaxCharCount(10), c.MaxChars10);
    EXPECT_EQ(c.Enc->GetMaxCharCount(11), c.MaxChars11);
    EXPECT_EQ(HexBytes(c.Enc->GetPreamble()), c.Preamble);
    // Estimates for huge counts saturate instead of overflowing.
    EXPECT_GT(c.Enc->GetMaxByteCount(INT32_MAX), 0);
  }
}

// ------------------------------------------------------ instances, factories

TEST(TextEncodingFactory, StandardCodePagesGiveTheSharedInstances) {
  // Comparing shared pointers compares addresses, so these lines demand the same object and not
  // merely an equal encoding. The uint16_t cast selects the code page overload.
  EXPECT_EQ(IdTextEncoding(uint16_t(20127)), IdTextEncoding_ASCII());
  EXPECT_EQ(IdTextEncoding(uint16_t(1200)), IdTextEncoding_UTF16LE());
  EXPECT_EQ(IdTextEncoding(uint16_t(1201)), IdTextEncoding_UTF16BE());
  EXPECT_EQ(IdTextEncoding(uint16_t(65000)), IdTextEncoding_UTF7());
  EXPECT_EQ(IdTextEncoding(uint16_t(65001)), IdTextEncoding_UTF8());
  EXPECT_EQ(IdTextEncoding(enc8Bit), IdTextEncoding_8Bit());
  EXPECT_EQ(IdTextEncoding(encUTF8), IdTextEncoding_UTF8());
  EXPECT_EQ(IdTextEncoding(encOSDefault), IdTextEncoding_OSDefault());
  // The numeric value 200 falls back to the operating system's encoding instead of raising, unlike
  // an unknown code page number.
  EXPECT_EQ(IdTextEncoding(static_cast<IdTextEncodingType>(200)), IdTextEncoding_OSDefault());
  // Code page 936 has no shared instance: each call builds one. Both pointers are held at the same
  // time, so their addresses cannot coincide by reuse.
  auto L1 = IdTextEncoding(uint16_t(936)), L2 = IdTextEncoding(uint16_t(936));
  EXPECT_NE(L1, L2);
  EXPECT_EQ(HexBytes(L1->GetBytes(u"\u4e2d")), "D6D0");
}

TEST(TextEncodingFactory, UnknownCodePageRaises) {
  // The element type is uint16_t so that the call below picks the code page overload and the
  // message shows the same number.
  for (uint16_t LCodePage : {uint16_t(7), uint16_t(12345), uint16_t(12000)}) {
    try {
      IdTextEncoding(LCodePage);
      ADD_FAILURE() << LCodePage;
    } catch (const EIdException& E) {
      EXPECT_EQ(E.Message, u"Invalid codepage (" + IntToStr(LCodePage) + u")");
    }
  }
}

TEST(TextEncodingFactory, DefaultEncodingFollowsTheProcessWideSetting) {
  // The destructor restores ASCII however the test ends. Without it, later tests that expect "?"
  // for U+00E9 from the default encoding would get UTF-8 bytes.
  struct TRestore {
    ~TRestore() { GIdDefaultTextEncoding = encASCII; }
  } LRestore;
  EXPECT_EQ(IdTextEncoding_Default(), IdTextEncoding_ASCII());
  EXPECT_EQ(HexBytes(ToBytes(u"\u00e9")), "3F");
  GIdDefaultTextEncoding = encUTF8;
  EXPECT_EQ(HexBytes(ToBytes(u"\u00e9")), "C3A9");
  EXPECT_EQ(HexUnits(BytesToString(B({0xC3, 0xA9}))), "00E9");
  // The setting now names the default itself. Looking it up must still end, and it ends at ASCII.
  GIdDefaultTextEncoding = encIdDefault;
  EXPECT_EQ(IdTextEncoding(encIdDefault), IdTextEncoding_ASCII());
}

TEST(TextEncodingFactory, EnsureEncodingAndIif) {
  std::shared_ptr<IIdTextEncoding> LEnc;
  EnsureEncoding(LEnc, encUTF8);
  EXPECT_EQ(LEnc, IdTextEncoding_UTF8());
  // The pointer is already set, so the second call leaves UTF-8 in place: the type argument
  // matters only for a null pointer.
  EnsureEncoding(LEnc, encASCII);
  EXPECT_EQ(LEnc, IdTextEncoding_UTF8());
  // The first non-null argument wins, in order. When both pointers are null the type decides, and
  // without a type the process-wide default does, which is ASCII here.
  EXPECT_EQ(iif(nullptr, IdTextEncoding_8Bit(), encUTF8), IdTextEncoding_8Bit());
  EXPECT_EQ(iif(IdTextEncoding_UTF7(), IdTextEncoding_8Bit()), IdTextEncoding_UTF7());
  EXPECT_EQ(iif(nullptr, nullptr, encUTF16BE), IdTextEncoding_UTF16BE());
  EXPECT_EQ(iif(nullptr), IdTextEncoding_ASCII());
}

TEST(TextEncodingFactory, OSDefaultRoundTripsLatinText) {
  auto LEnc = IdTextEncoding_OSDefault();
  EXPECT_EQ(HexBytes(LEnc->GetBytes(u"GET /")), "474554202F");
  // The bytes of U+00E9 differ between systems, so just the round trip is checked. The ASCII
  // request text above has the same bytes in each expected character set.
  EXPECT_EQ(HexUnits(LEnc->GetString(LEnc->GetBytes(u"caf\u00e9"))), HexUnits(u"caf\u00e9"));
}

#ifndef _WIN32
TEST(TextEncodingFactory, OSDefaultFollowsTheLocaleCharacterSet) {
  const char* LOld = std::getenv("LC_ALL");
  // The value is copied before the loop because setenv may invalidate the pointer that getenv
  // returned. Afterwards LOld serves only to tell whether the variable was set.
  const std::string LSaved = LOld != nullptr ? LOld : "";
  struct TCase {
    const char* Locale;
    uint32_t CodePage;
  };
  // The plain "C" and "POSIX" locales, and a locale name the system does not have, all give 28591.
  // The changes take effect within one process, so GetOSCodePage cannot keep its first answer.
  for (const TCase& c : {TCase{"C.UTF-8", 65001}, TCase{"C", 28591}, TCase{"POSIX", 28591},
                         TCase{"xx_NOWHERE.KOI8-R", 28591}}) {
    ::setenv("LC_ALL", c.Locale, 1);
    EXPECT_EQ(GetOSCodePage(), c.CodePage) << c.Locale;
  }
  // Restores the variable or removes it, since an empty LC_ALL is not the same state as an absent
  // one. A failed EXPECT above does not skip this.
  if (LOld != nullptr) ::setenv("LC_ALL", LSaved.c_str(), 1);
  else ::unsetenv("LC_ALL");
}
#endif

namespace {
// Lets eight threads ask for the UTF-8 instance at about the same moment and ends the process with
// 0 if they all received the same one. It does not return, so it must run in a child process.
void RaceForTheUTF8Instance() {
  constexpr int LThreads = 8;
  std::atomic<int> LReady{0};
  std::shared_ptr<IIdTextEncoding> LSeen[LThreads];
  std::vector<std::thread> LPool;
  for (int i = 0; i < LThreads; ++i)
    LPool.emplace_back([&LReady, &LSeen, i] {
      // Each thread reports in and then waits until all eight have done so, which brings the first
      // calls close together.
      ++LReady;
      while (LReady.load() < LThreads) std::this_thread::yield();
      // Each thread writes its own element, so no lock is needed. The joins below make the writes
      // visible to the main thread.
      LSeen[i] = IdTextEncoding_UTF8();
    });
  for (auto& t : LPool) t.join();
  bool LSame = LSeen[0] != nullptr;
  // A later call must also return that instance, so a thread cannot have been handed an object
  // that was then replaced.
  for (auto& p : LSeen) LSame = LSame && p == LSeen[0] && p == IdTextEncoding_UTF8();
  std::exit(LSame ? 0 : 1);
}
}  // namespace

TEST(TextEncodingFactory, RacingThreadsReceiveOneInstance) {
  // In a fresh process, so that the slot is still empty when the threads
  // race for it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RaceForTheUTF8Instance(), ::testing::ExitedWithCode(0), "");
}

// ------------------------------------------------------------ argument checks

TEST(TextEncodingArguments, RangesAreCheckedWithTheirMessages) {
  auto LEnc = IdTextEncoding_ASCII();
  const TIdWideChars LChars{u'a', u'b', u'c'};
  const TIdWideChars LNoChars;
  const TIdBytes LBytes = B({'a', 'b', 'c'});
  // Two elements make index 2 the first invalid position when something is to be written, and make
  // three converted characters too many.
  TIdBytes LDest(2);
  TIdWideChars LCharDest(2);
  const String LAbc = u"abc";
  struct TCase {
    const char* What;
    std::function<void()> Action;
    StringView Message;
  };
  // Arrays are indexed from 0 and strings from 1, so index 0 fails for LAbc but not for LChars.
  // The count is judged against what remains: index 1 of three elements leaves 2, so a count of 3
  // fails. A string start far past the end is reported as a bad count, as with index 5, whereas an
  // array reports the index.
  const TCase LCases[] = {
      {"empty char array", [&] { LEnc->GetBytes(LNoChars, 0, 0); }, u"Character index out of bounds (0)"},
      {"char index past end", [&] { LEnc->GetByteCount(LChars, 3, 0); }, u"Character index out of bounds (3)"},
      {"negative char index", [&] { LEnc->GetBytes(LChars, -1, 1); }, u"Character index out of bounds (-1)"},
      {"char count too big", [&] { LEnc->GetBytes(LChars, 1, 3); }, u"Invalid count (3)"},
      {"negative char count", [&] { LEnc->GetByteCount(LChars, 0, -2); }, u"Invalid count (-2)"},
      {"string index 0", [&] { LEnc->GetByteCount(LAbc, 0, 1); }, u"Character index out of bounds (0)"},
      {"string count too big", [&] { LEnc->GetByteCount(LAbc, 3, 2); }, u"Invalid count (2)"},
      {"string count past end", [&] { LEnc->GetBytes(LAbc, 5, 1); }, u"Invalid count (1)"},
      {"byte index past end", [&] { LEnc->GetString(LBytes, 3, 0); }, u"Invalid destination index (3)"},
      {"negative byte index", [&] { LEnc->GetCharCount(LBytes, -1, 1); }, u"Invalid destination index (-1)"},
      {"byte count too big", [&] { LEnc->GetChars(LBytes, 1, 3); }, u"Invalid destination array"},
      {"no source", [&] { LEnc->GetBytes(static_cast<const Char*>(nullptr), 1, LDest, 0); }, u"Invalid source array"},
      {"empty destination", [&] { TIdBytes LEmpty; LEnc->GetBytes(LAbc.data(), 1, LEmpty, 0); },
       u"Invalid destination array"},
      {"negative count into bytes", [&] { LEnc->GetBytes(LAbc.data(), -1, LDest, 0); }, u"Invalid count (-1)"},
      {"destination index", [&] { LEnc->GetBytes(LAbc.data(), 1, LDest, 2); }, u"Invalid destination index (2)"},
      {"destination too small", [&] { LEnc->GetBytes(LAbc, 1, 3, LDest, 0); }, u"Invalid destination array"},
      {"no byte source", [&] { LEnc->GetChars(static_cast<const uint8_t*>(nullptr), 1, LCharDest, 0); },
       u"Invalid source array"},
      {"negative byte count", [&] { LEnc->GetChars(LBytes.data(), -1, LCharDest, 0); }, u"Invalid count (-1)"},
      {"char destination index", [&] { LEnc->GetChars(LBytes.data(), 1, LCharDest, 3); },
       u"Invalid destination index (3)"},
      {"char destination too small", [&] { LEnc->GetChars(LBytes, 0, 3, LCharDest, 0); }, u"Invalid destination array"},
      {"ToBytes before the start", [&] { ToBytes(LAbc, 2, 0); }, u"Character index out of bounds (0)"},
      {"BytesToString before the start", [&] { BytesToString(LBytes, -1, 2); }, u"Invalid destination index (-1)"},
  };
  for (const auto& c : LCases) {
    SCOPED_TRACE(c.What);
    ExpectArgumentError(c.Action, c.Message);
  }
}

TEST(TextEncodingArguments, RangedFormsConvertTheSelectedPart) {
  auto LEnc = IdTextEncoding_UTF8();
  EXPECT_EQ(LEnc->GetByteCount(u"abc", 2, 2), 2);
  // Index 4 is one past the last character of a three-character string, which is accepted together
  // with a count of 0.
  EXPECT_EQ(LEnc->GetByteCount(u"abc", 4, 0), 0);
  EXPECT_EQ(HexBytes(LEnc->GetBytes(u"a\u00e9c", 2, 1)), "C3A9");
  EXPECT_EQ(HexBytes(LEnc->GetBytes(TIdWideChars{u'x', u'\u20ac'}, 1, 1)), "E282AC");
  EXPECT_EQ(LEnc->GetBytes(String()).size(), 0u);
  EXPECT_EQ(LEnc->GetBytes(TIdWideChars{}).size(), 0u);

  // The filler 0xEE marks untouched bytes. Two characters of two bytes each go to positions 1 to
  // 4, so positions 0 and 5 must still hold it.
  TIdBytes LDest(6, 0xEE);
  EXPECT_EQ(LEnc->GetBytes(u"\u00e9\u00e9", 1, 2, LDest, 1), 4);
  EXPECT_EQ(HexBytes(LDest), "EEC3A9C3A9EE");
  EXPECT_EQ(LEnc->GetBytes(u"abc", 2, 0, LDest, 5), 0);

  const TIdBytes LBytes = B({'x', 0xE2, 0x82, 0xAC, 'y'});
  EXPECT_EQ(LEnc->GetCharCount(LBytes, 1, 3), 1);
  EXPECT_EQ(HexUnits(LEnc->GetString(LBytes, 1, 4)), "20AC0079");
  TIdWideChars LChars(3, u'.');
  // The four bytes are "x" and the three of U+20AC, hence two units. They land at positions 1 and
  // 2, and the "." at 0 stays.
  EXPECT_EQ(LEnc->GetChars(LBytes, 0, 4, LChars, 1), 2);
  EXPECT_EQ(HexUnits(StringView(LChars.data(), LChars.size())), "002E007820AC");
  // With nothing to convert, a destination index equal to the array size is accepted.
  EXPECT_EQ(LEnc->GetChars(LBytes.data(), 0, LChars, 3), 0);
}

TEST(TextEncodingArguments, PointerConversionsStayInsideTheirDestination) {
  const String LText = u"\u00e9t\u00e9";
  // Fixed-width encodings convert what fits.
  uint8_t LBytes[8];
  std::memset(LBytes, 0xEE, sizeof(LBytes));
  // The last argument is the room in the destination. Two of the three characters fit, and the
  // byte behind them keeps its filler.
  EXPECT_EQ(IdTextEncoding_8Bit()->GetBytes(LText.data(), 3, LBytes, 2), 2);
  EXPECT_EQ(LBytes[2], 0xEE);
  // Three bytes have room for one whole unit, so 2 is returned and the third byte stays untouched
  // instead of taking half a unit.
  EXPECT_EQ(IdTextEncoding_UTF16BE()->GetBytes(LText.data(), 3, LBytes, 3), 2);
  EXPECT_EQ(LBytes[2], 0xEE);
  const uint8_t LSource[4] = {0, 'a', 0, 'b'};
  Char LChars[8] = {};
  EXPECT_EQ(IdTextEncoding_UTF16BE()->GetChars(LSource, 4, LChars, 8), 2);
  EXPECT_EQ(IdTextEncoding_UTF16LE()->GetChars(LSource, 4, LChars, 1), 1);
  // Code-page encodings give all or nothing.
  for (auto LEnc : {IdTextEncoding_UTF8(), IdTextEncoding_UTF7(), IdTextEncoding(uint16_t(936))}) {
    // For UTF-8 this is 5: two bytes for each U+00E9 and one for "t". The extra element behind it
    // is a guard for the full-size conversion.
    const int32_t LNeeded = LEnc->GetByteCount(LText);
    std::vector<uint8_t> LOut(LNeeded + 1, 0xEE);
    // One byte too few returns 0 instead of a shortened text. The next check looks at the first
    // byte outside the stated room.
    EXPECT_EQ(LEnc->GetBytes(LText.data(), 3, LOut.data(), LNeeded - 1), 0);
    EXPECT_EQ(LOut[LNeeded - 1], 0xEE);
    EXPECT_EQ(LEnc->GetBytes(LText.data(), 3, LOut.data(), LNeeded), LNeeded);
    EXPECT_EQ(LOut[LNeeded], 0xEE);
    const TIdBytes LEncoded(LOut.begin(), LOut.begin() + LNeeded);
    std::vector<Char> LBack(4, u'#');
    // Decoding follows the same rule: three units do not fit into two, so 0 is returned and
    // element 2 keeps its "#".
    EXPECT_EQ(LEnc->GetChars(LEncoded.data(), LNeeded, LBack.data(), 2), 0);
    EXPECT_EQ(LBack[2], u'#');
    EXPECT_EQ(LEnc->GetChars(LEncoded.data(), LNeeded, LBack.data(), 3), 3);
    EXPECT_EQ(LBack[3], u'#');
  }
}

// ------------------------------------------------------------ text <-> bytes

TEST(TextToBytes, EmptyTextNeedsNoEncoding) {
  // With empty text the null encoding is never needed, so the call must return before using it.
  const std::shared_ptr<IIdTextEncoding> LNone;
  EXPECT_TRUE(ToBytes(u"", LNone).empty());
  EXPECT_TRUE(ToBytes(u"abc", 0, 1).empty());
  // A start past the end, or a length of 0, gives an empty result rather than an argument error.
  EXPECT_TRUE(ToBytes(u"abc", -1, 4).empty());
  EXPECT_EQ(BytesToString(TIdBytes{}), u"");
  EXPECT_EQ(BytesToString(B({1, 2}), 2), u"");
  EXPECT_EQ(BytesToString(B({1, 2}), 0, 0), u"");
}

TEST(TextToBytes, IndexesLengthsAndEncodings) {
  // The length comes before the index, and the index counts from 1: three characters from position
  // 2 are "bcd". A length of -1 means up to the end, and one that is too long is cut to what is
  // there.
  EXPECT_EQ(HexBytes(ToBytes(u"abcdef", 3, 2)), "626364");
  EXPECT_EQ(HexBytes(ToBytes(u"abcdef", -1, 5)), "6566");
  EXPECT_EQ(HexBytes(ToBytes(u"abc", 10, 2)), "6263");
  EXPECT_EQ(HexBytes(ToBytes(u"\u20ac", IdTextEncoding_UTF8())), "E282AC");
  EXPECT_EQ(HexBytes(ToBytes(Char(u'\u00e9'), IdTextEncoding_8Bit())), "E9");
  EXPECT_EQ(HexBytes(ToBytes(Char(u'\u00e9'))), "3F");
  const TIdBytes LBytes = B({'a', 0xC3, 0xA9, 'b'});
  // For bytes the index comes first and counts from 0, so 1 and 2 select C3 A9, which decodes to
  // one character.
  EXPECT_EQ(HexUnits(BytesToString(LBytes, 1, 2, IdTextEncoding_UTF8())), "00E9");
  EXPECT_EQ(HexUnits(BytesToString(LBytes, 1, -1, IdTextEncoding_UTF8())), "00E90062");
  EXPECT_EQ(HexUnits(BytesToString(LBytes, 3, 100)), "0062");
  EXPECT_EQ(HexUnits(BytesToString(LBytes, IdTextEncoding_8Bit())), "006100C300A90062");
}

TEST(TextToBytes, StreamsReadAndWriteExactlyTheRequestedText) {
  TMemoryStream LStream;
  WriteStringToStream(LStream, u"h\u00e9llo", IdTextEncoding_UTF8());
  WriteStringToStream(LStream, u"--xyz--", 3, 3);
  WriteStringToStream(LStream, u"ignored", 0, 1);
  EXPECT_EQ(LStream.GetSize(), 9);
  LStream.SetPosition(0);
  // The length counts bytes, not characters: three bytes hold "h" and the two-byte U+00E9. The
  // next read continues where this one stopped.
  EXPECT_EQ(HexUnits(ReadStringFromStream(LStream, 3, IdTextEncoding_UTF8())), "006800E9");
  EXPECT_EQ(HexUnits(ReadStringFromStream(LStream, 3)), "006C006C006F");
  EXPECT_EQ(ReadStringFromStream(LStream), u"xyz");
  EXPECT_EQ(ReadStringFromStream(LStream), u"");
  LStream.SetPosition(7);
  EXPECT_EQ(ReadStringFromStream(LStream, 100), u"yz");
}

// ------------------------------------------------------------- robustness

TEST(TextEncodingRobustness, ArbitraryBytesDecodeConsistently) {
  // A fixed seed gives the same engine output on each run, so a failing input can be reproduced.
  std::mt19937 LRng(6582);
  std::vector<std::shared_ptr<IIdTextEncoding>> LEncodings = {
      IdTextEncoding_ASCII(), IdTextEncoding_8Bit(), IdTextEncoding_UTF8(), IdTextEncoding_UTF7(),
      IdTextEncoding_UTF16LE(), IdTextEncoding_UTF16BE()};
  // Marks where this system's own encodings end in the list; the large buffer further down goes
  // only to those before it.
  const size_t LOwnEncodings = LEncodings.size();
  LEncodings.push_back(IdTextEncoding_OSDefault());
  for (uint16_t LCodePage : {932, 936, 949, 950, 1252, 437, 20866, 50220, 54936, 20932}) {
    try {
      LEncodings.push_back(IdTextEncoding(LCodePage));
    } catch (const EIdException&) {
      // Not every system converts every code page.
    }
  }
  // Seven encodings are added without condition, so at least six of the ten code pages must be
  // available for the test to count.
  EXPECT_GE(LEncodings.size(), 13u);
  std::vector<TIdBytes> LInputs;
  // Eight lengths with twelve arrays each; k % 3 selects one of three kinds of content, so each
  // kind comes up four times per length.
  for (size_t LLength : {1, 2, 3, 5, 17, 64, 333, 4096}) {
    for (int k = 0; k < 12; ++k) {
      TIdBytes b(LLength);
      // Plain random bytes, bytes with the high bit set, and the bytes that
      // switch the stateful decoders (UTF-7 runs, ISO-2022 escapes, HZ).
      static const char LSwitches[] = "+-A/\x1B$(B~{\xE3\x81";
      for (auto& v : b)
        v = static_cast<uint8_t>(k % 3 == 0   ? LRng()
                                 : k % 3 == 1 ? 0x80 | (LRng() & 0x7F)
                                              : LSwitches[LRng() % (sizeof(LSwitches) - 1)]);
      LInputs.push_back(std::move(b));
    }
  }
  // A large buffer for this system's own decoders; the operating system's
  // get the smaller ones (their converters are not ours to stress).
  TIdBytes LHuge(1 << 20);
  for (auto& v : LHuge) v = static_cast<uint8_t>(LRng());
  LInputs.push_back(LHuge);
  for (size_t e = 0; e < LEncodings.size(); ++e) {
    const auto& LEnc = LEncodings[e];
    for (const auto& LInput : LInputs) {
      if (LInput.size() > 4096 && e >= LOwnEncodings) continue;
      const String LText = LEnc->GetString(LInput);
      // The count form must match the real conversion for malformed input too. ASSERT stops at the
      // first mismatch instead of reporting thousands.
      ASSERT_EQ(LEnc->GetCharCount(LInput), static_cast<int32_t>(LText.size()));
      // None of these encodings may give more units than it read bytes, replacements included.
      ASSERT_LE(LText.size(), LInput.size());
      // Every prefix too: truncated sequences at the end of a buffer.
      if (LInput.size() <= 17) {
        for (int32_t n = 1; n < static_cast<int32_t>(LInput.size()); ++n)
          ASSERT_EQ(LEnc->GetString(LInput, 0, n).size(), static_cast<size_t>(LEnc->GetCharCount(LInput, 0, n)));
      }
    }
  }
}

TEST(TextEncodingRobustness, ArbitraryTextEncodesConsistentlyAndUTFsRoundTrip) {
  std::mt19937 LRng(1252);
  // The pool mixes characters with a special role in UTF-7 or in code pages with both halves of
  // surrogate pairs, so valid pairs and lone halves both turn up.
  const Char LPool[] = {u'a', u'+', u'-', u'~', u'\\', u' ', u'\0', 0x7F, 0xE9, 0x20AC, 0x4E2D,
                        0xD83D, 0xDE00, 0xDBFF, 0xDC00, 0xFFFD, 0xFEFF, 0xFFFF};
  std::vector<std::shared_ptr<IIdTextEncoding>> LEncodings = {
      IdTextEncoding_ASCII(), IdTextEncoding_8Bit(), IdTextEncoding_UTF8(), IdTextEncoding_UTF7(),
      IdTextEncoding_UTF16LE(), IdTextEncoding_UTF16BE(), IdTextEncoding(uint16_t(1252)), IdTextEncoding(uint16_t(932))};
  for (int k = 0; k < 300; ++k) {
    String s(1 + LRng() % 40, u' ');
    for (auto& c : s) c = LPool[LRng() % (sizeof(LPool) / sizeof(LPool[0]))];
    // What the UTF-8 and UTF-7 round trip gives: unpaired surrogates replaced.
    String LExpected;
    // A high unit followed by a low one is copied whole and the index moves past both. A surrogate
    // reached in another way becomes U+FFFD, so D83D D83D DE00 gives FFFD D83D DE00.
    for (size_t i = 0; i < s.size(); ++i) {
      Char c = s[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        LExpected += c;
        LExpected += s[++i];
      } else {
        LExpected += (c >= 0xD800 && c <= 0xDFFF) ? Char(0xFFFD) : c;
      }
    }
    for (const auto& LEnc : LEncodings) {
      const TIdBytes LBytes = LEnc->GetBytes(s);
      ASSERT_EQ(LEnc->GetByteCount(s), static_cast<int32_t>(LBytes.size()));
      // The estimate may be too large but must not be smaller than the real size.
      ASSERT_LE(static_cast<int32_t>(LBytes.size()), LEnc->GetMaxByteCount(static_cast<int32_t>(s.size())));
    }
    for (const auto& LEnc : {IdTextEncoding_UTF8(), IdTextEncoding_UTF7()})
      ASSERT_EQ(HexUnits(LEnc->GetString(LEnc->GetBytes(s))), HexUnits(LExpected)) << HexUnits(s);
    // UTF-16 copies units without looking at pairs, so the original text is expected here and not
    // LExpected.
    for (const auto& LEnc : {IdTextEncoding_UTF16LE(), IdTextEncoding_UTF16BE()})
      ASSERT_EQ(LEnc->GetString(LEnc->GetBytes(s)), s);
  }
}
