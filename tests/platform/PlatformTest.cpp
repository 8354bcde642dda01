// The platform pieces the helpers above it rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/Classes.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/OS.h"
#include "platform/Streams.h"
#include "platform/String.h"

using namespace portico;

namespace {

// Turns UTF-16 text into UTF-8 so that a failed expectation shows readable text in its message.
std::string U8(StringView A) { return StringToUTF8(A); }

TEST(PlatformText, UTF8RoundTripAndMalformedInput) {
  const std::string LValid = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  const String LText = UTF8ToString(LValid);
  // Eleven bytes become six UTF-16 units: the four-byte emoji needs the surrogate pair D83D DE00,
  // the other characters one unit each.
  EXPECT_EQ(LText, (String{u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, u'z'}));
  EXPECT_EQ(StringToUTF8(LText), LValid);

  struct Case {
    std::string In;
    String Out;
  };
  // The number of U+FFFD marks matters. A sequence that begins well and is cut short gives one
  // mark for all its bytes, so E2 82 yields one; bytes that cannot start or continue a valid
  // character give one apiece, so ED A0 80 yields three. The literal before the A is split because
  // a hex escape would swallow that letter, and the zero byte needs an explicit length or the
  // string would be empty.
  const Case LCases[] = {
      {"\xE2\x82", {0xFFFD}},                          // cut short at the end
      {"\xE2\x82" "A", {0xFFFD, u'A'}},                // cut short in the middle
      {"\xC0\xAF", {0xFFFD, 0xFFFD}},                  // overlong
      {"\x80x", {0xFFFD, u'x'}},                       // stray continuation byte
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},      // an encoded surrogate
      {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // above U+10FFFF
      {"\xFF", {0xFFFD}},
      {std::string("\0", 1), {0}},
  };
  for (const Case& c : LCases) EXPECT_EQ(UTF8ToString(c.In), c.Out) << c.In.size();
  // Half a surrogate pair has no UTF-8 form, so U+FFFD, the bytes EF BF BD, takes its place and
  // the character beside it survives.
  EXPECT_EQ(StringToUTF8(String{u'a', 0xD800}), "a\xEF\xBF\xBD");   // unpaired high surrogate
  EXPECT_EQ(StringToUTF8(String{0xDC00, u'b'}), "\xEF\xBF\xBD" "b");
}

TEST(PlatformText, LatinOneCaseFolding) {
  // Accented letters move by 0x20, E0 to C0 for instance. The division sign lies in the same range
  // but is no letter, and the capital of U+00FF is U+0178, outside Latin-1, so both stay, as does
  // the sharp s.
  EXPECT_EQ(AnsiUpperCase(u"abc \u00E0\u00E9\u00FE \u00F7\u00FF\u00DF"), u"ABC \u00C0\u00C9\u00DE \u00F7\u00FF\u00DF");
  EXPECT_EQ(AnsiLowerCase(u"ABC \u00C0\u00C9\u00DE \u00D7\u0178"), u"abc \u00E0\u00E9\u00FE \u00D7\u0178");
  EXPECT_TRUE(AnsiSameText(u"\u00C9t\u00C9", u"\u00E9T\u00E9"));
  EXPECT_FALSE(SameText(u"\u00C9", u"\u00E9"));  // the ASCII form leaves Latin-1 alone
  EXPECT_TRUE(SameText(u"Host", u"hOST"));
  EXPECT_EQ(UpperCase(u"\u00E9a"), u"\u00E9A");
  // Case is ignored before ordering: by plain code units the capital B (0x42) would come before
  // the small a (0x61).
  EXPECT_LT(AnsiCompareText(u"apple", u"BANANA"), 0);
  EXPECT_EQ(AnsiCompareText(u"\u00C0", u"\u00E0"), 0);
}

TEST(PlatformText, TryStrToInt64Forms) {
  struct Case {
    const char16_t* Text;
    std::optional<int64_t> Value;
  };
  // Leading spaces are skipped, but a trailing space or a tab is refused. Hexadecimal may fill all
  // 64 bits and is taken as a bit pattern, so sixteen F digits give -1, while a decimal must fit
  // the signed range. A prefix without digits is no number.
  const Case LCases[] = {
      {u"0", 0},          {u"  12", 12},       {u"+7", 7},        {u"-7", -7},
      {u"$ff", 255},      {u"xFF", 255},       {u"X10", 16},      {u"0x10", 16},
      {u"0X10", 16},      {u"-0x10", -16},     {u"$FFFFFFFFFFFFFFFF", -1},
      {u"9223372036854775807", INT64_MAX},     {u"-9223372036854775808", INT64_MIN},
      {u"9223372036854775808", std::nullopt},  {u"$10000000000000000", std::nullopt},
      {u"", std::nullopt}, {u" ", std::nullopt}, {u"12 ", std::nullopt}, {u"\t12", std::nullopt},
      {u"1e3", std::nullopt}, {u"0x", std::nullopt}, {u"$", std::nullopt}, {u"+-1", std::nullopt},
      {u"0b1", std::nullopt}, {u"\uFF11", std::nullopt},
  };
  for (const Case& c : LCases) {
    // 12345 is not among the expected values, so a write made on a failed conversion shows up.
    int64_t v = 12345;
    EXPECT_EQ(TryStrToInt64(c.Text, v), c.Value.has_value()) << U8(c.Text);
    EXPECT_EQ(v, c.Value.value_or(12345)) << U8(c.Text);  // untouched on failure
  }
  int32_t i = 0;
  // The 32-bit form follows the same rule: eight F digits are the pattern of -1, but the decimal
  // 4294967295 exceeds the signed range and fails.
  EXPECT_TRUE(TryStrToInt(u"$FFFFFFFF", i));
  EXPECT_EQ(i, -1);
  EXPECT_FALSE(TryStrToInt(u"4294967295", i));
  EXPECT_THROW(StrToInt(u"x"), EConvertError);
}

TEST(PlatformFormat, Directives) {
  struct Case {
    const char16_t* Format;
    std::initializer_list<TVarRec> Args;
    const char16_t* Expected;
  };
  // Precision means least digits for integers, most characters for text and decimals for floating
  // values. A star takes the width from the arguments, so 3 and 7 give a 7 padded to three places.
  // An index such as 1: picks an argument by position. Hexadecimal digits come out in capitals for
  // both x and X, and a 32-bit -1 read as unsigned stays 32 bits wide.
  const Case LCases[] = {
      {u"%d|%.2d|%.2d|%.4d", {-5, 7, 123, 2001}, u"-5|07|123|2001"},
      {u"[%5d][%-5d][%*d]", {42, 42, 3, 7}, u"[   42][42   ][  7]"},
      {u"%s and %s", {u"text", u'c'}, u"text and c"},
      {u"%.2s|%6s|%-4s|", {u"abcdef", u"ab", u"x"}, u"ab|    ab|x   |"},
      {u"%x %.4x %X", {255, 10, 3054}, u"FF 000A BEE"},
      {u"%u %x", {-1, -1}, u"4294967295 FFFFFFFF"},
      {u"%d %u", {INT64_MIN, UINT64_MAX}, u"-9223372036854775808 18446744073709551615"},
      {u"100%% %1:s%0:s", {u"b", u"a"}, u"100% ab"},
      {u"%.3f %f %n %m", {3.14159, 2.0, 1234567.891, -1234.5}, u"3.142 2.00 1,234,567.89 -$1,234.50"},
      {u"%d-%s", {0, u""}, u"0-"},
  };
  for (const Case& c : LCases) EXPECT_EQ(U8(Format(c.Format, c.Args)), U8(c.Expected)) << U8(c.Format);

  // With one text argument these fail for different reasons: a number wanted for text, a second
  // argument lacking, an unknown letter, and a percent sign at the end.
  for (const char16_t* LBad : {u"%d", u"%s %s", u"%q", u"abc%", u"%d %d"}) {
    try {
      Format(LBad, {u"x"});
      ADD_FAILURE() << U8(LBad);
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message, u"Format '" + String(LBad) + u"' invalid or incompatible with argument");
    }
  }
  // Arguments are not converted to suit the directive, neither a number to text nor text to a
  // number.
  EXPECT_THROW(Format(u"%s", {1}), EConvertError);
  EXPECT_THROW(Format(u"%f", {u"x"}), EConvertError);
}

TEST(PlatformStrings, NameValueTextAndUpdates) {
  TStringList L;
  int LChanges = 0;
  L.OnChange = [&](TObject*) { ++LChanges; };
  // CRLF, a lone LF and a lone CR all end a line on input, while GetText writes CRLF after every
  // line. The final line break does not open a fifth, empty line.
  L.SetText(u"Host=a\r\nAccept=b\nnovalue\rX=1=2\r\n");
  EXPECT_EQ(L.GetCount(), 4);
  EXPECT_EQ(L.GetText(), u"Host=a\r\nAccept=b\r\nnovalue\r\nX=1=2\r\n");
  EXPECT_EQ(L.GetValue(u"HOST"), u"a");
  // The name ends at the first equals sign, so the value keeps the second one.
  EXPECT_EQ(L.GetValue(u"x"), u"1=2");
  EXPECT_EQ(L.GetValue(u"novalue"), u"");
  EXPECT_EQ(L.GetName(2), u"");
  EXPECT_EQ(L.IndexOfName(u"accept"), 1);
  L.SetCaseSensitive(true);
  EXPECT_EQ(L.IndexOfName(u"accept"), -1);
  L.SetCaseSensitive(false);

  // Counting restarts here so that only the bracket below is measured.
  LChanges = 0;
  // Brackets nest: the inner EndUpdate stays silent, and the outer one sends a single report for
  // the four edits.
  L.BeginUpdate();
  L.SetValue(u"accept", u"c");    // replaces, keeping the given name
  L.SetValue(u"New", u"d");       // adds
  L.SetValue(u"Host", u"");       // deletes
  L.BeginUpdate();
  L.Add(u"more");
  L.EndUpdate();
  EXPECT_EQ(LChanges, 0);
  L.EndUpdate();
  EXPECT_EQ(LChanges, 1);
  EXPECT_EQ(L.GetText(), u"accept=c\r\nnovalue\r\nX=1=2\r\nNew=d\r\nmore\r\n");

  // The tag is a plain number kept beside the line at that index.
  L.PutObject(0, 77);
  EXPECT_EQ(L.GetObject(0), 77);
  try {
    L.Get(5);
    ADD_FAILURE() << "no exception";
  } catch (const EListError& E) {
    EXPECT_EQ(E.Message, u"List index out of bounds (5)");
  }
  EXPECT_THROW(L.Delete(-1), EListError);
  EXPECT_THROW(L.Get(-1), EListError);
  EXPECT_THROW(L.GetValueFromIndex(99), EListError);

  // A list added to itself adds the lines it held, tags and all, while it
  // grows past the room it had.
  TStringList LTwice;
  LTwice.SetText(u"a\nb\nc\nd\ne");
  // The tag sits on the last of five lines, so its copy must land at index 4 + 5 = 9.
  LTwice.PutObject(4, 5);
  LTwice.AddStrings(&LTwice);
  EXPECT_EQ(LTwice.GetText(), u"a\r\nb\r\nc\r\nd\r\ne\r\na\r\nb\r\nc\r\nd\r\ne\r\n");
  EXPECT_EQ(LTwice.GetObject(9), 5);
}

TEST(PlatformExceptions, WhatIsTheUTF8OfTheMessageForEveryThreadAndCopy) {
  // Kept as a connection thread hands an exception to others: a clone.
  EOSError LRaised(u"caf\u00E9 \u627E \U0001F600");
  LRaised.ErrorCode = 5;
  // The clone is held through the base type, yet must keep the derived type and ErrorCode for the
  // Raise further down.
  const std::shared_ptr<Exception> LStored = LRaised.Clone();
  const char* const LExpected = "caf\xC3\xA9 \xE6\x89\xBE \xF0\x9F\x98\x80";
  EXPECT_STREQ(LStored->what(), LExpected);

  // Two threads read the one stored exception at once; each text they get
  // must stay whole while the other reads too.
  std::atomic<int> LWrong{0};
  // Both threads run this loop, hence the atomic counter; the many rounds make it likely that
  // their calls overlap.
  auto LRead = [&] {
    for (int i = 0; i < 20000; ++i)
      if (std::strcmp(LStored->what(), LExpected) != 0) ++LWrong;
  };
  std::thread LOther(LRead);
  LRead();
  LOther.join();
  EXPECT_EQ(LWrong.load(), 0);

  // Raised again, the most derived type comes back with its text and fields.
  try {
    // Raise is virtual in effect: throwing the dereferenced pointer would slice the object to
    // Exception and lose ErrorCode.
    LStored->Raise();
  } catch (const EOSError& E) {
    EXPECT_STREQ(E.what(), LExpected);
    EXPECT_EQ(E.ErrorCode, 5u);
    EXPECT_EQ(E.ClassName(), u"EOSError");
  }
}

TEST(PlatformStreams, MemoryStream) {
  TMemoryStream m;
  EXPECT_EQ(m.Write("hello", 5), 5);
  EXPECT_EQ(m.GetPosition(), 5);
  EXPECT_EQ(m.Seek(1, TSeekOrigin::soBeginning), 1);
  char LBuf[8] = {};
  // Asking for more than is left gives a short count, here 4 of 8, and at the end 0 rather than an
  // exception.
  EXPECT_EQ(m.Read(LBuf, 8), 4);
  EXPECT_EQ(std::string(LBuf, 4), "ello");
  EXPECT_EQ(m.Read(LBuf, 8), 0);
  // Writing past the end fills the gap.
  m.Seek(7, TSeekOrigin::soBeginning);
  // Five bytes were held and the position is 7, so the size becomes 8 and bytes 5 and 6 are zero.
  m.Write("!", 1);
  EXPECT_EQ(m.GetSize(), 8);
  EXPECT_EQ(m.Memory()[5], 0);
  // Shrinking pulls the position back from 8 to the new end.
  m.SetSize(2);
  EXPECT_EQ(m.GetPosition(), 2);
  // A seek to before the start stops at 0. Two bytes are left from there, and ReadBuffer raises
  // because it wants all three.
  EXPECT_EQ(m.Seek(-10, TSeekOrigin::soCurrent), 0);
  EXPECT_THROW(m.ReadBuffer(LBuf, 3), EStreamError);
  m.Clear();
  EXPECT_EQ(m.GetSize(), 0);
}

TEST(PlatformStreams, FileStreamOnATemporaryFile) {
  const String LName = GetTempDirectory() + u"portico-platform-stream.bin";
  {
    TFileStream f(LName, fmCreate);
    f.WriteBuffer("0123456789", 10);
    // The cut leaves 012345, which is why the last two bytes read back below are 45. The stream's
    // scope ends before the size is asked by name.
    f.SetSize(6);
    EXPECT_EQ(f.GetSize(), 6);
  }
  EXPECT_TRUE(FileExists(LName));
  EXPECT_EQ(GetFileSize(LName), 6);
  {
    TFileStream f(LName, fmOpenRead | fmShareDenyWrite);
    char LBuf[16];
    EXPECT_EQ(f.Seek(-2, TSeekOrigin::soEnd), 4);
    EXPECT_EQ(f.Read(LBuf, 16), 2);
    EXPECT_EQ(std::string(LBuf, 2), "45");
    EXPECT_EQ(f.GetFileName(), LName);
  }
  EXPECT_TRUE(DeleteFile(LName));
  EXPECT_FALSE(FileExists(LName));
  try {
    TFileStream f(LName, fmOpenRead);
    ADD_FAILURE() << "opened a missing file";
  } catch (const EFOpenError& E) {
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(E.Message.rfind(u"Cannot open file \"" + LName + u"\". ", 0), 0u) << U8(E.Message);
  }
}

TEST(PlatformDateTime, EncodeDecodeAndDayOfWeek) {
  struct Case {
    int32_t y, m, d;
    double Value;
    int32_t Weekday;  // 1 = Sunday
  };
  // Day 0 is 30 December 1899, a Saturday, and whole days count up and down from it. The table
  // includes both ends of the year range, a leap day and dates on either side of day 0.
  const Case LCases[] = {
      {1899, 12, 30, 0, 7},      {1899, 12, 29, -1, 6},    {1900, 1, 1, 2, 2},
      {1970, 1, 1, 25569, 5},    {2000, 2, 29, 36585, 3},  {1, 1, 1, -693593, 2},
      {9999, 12, 31, 2958465, 6}, {1600, 3, 1, -109511, 4},
  };
  for (const Case& c : LCases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.Value) << c.y << "-" << c.m << "-" << c.d;
    int32_t y, m, d;
    DecodeDate(c.Value, y, m, d);
    // Packing the three parts into one number, 20000229 for the leap day, compares them in one
    // step.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
    EXPECT_EQ(DayOfWeek(c.Value), c.Weekday) << c.Value;
  }
  // Before day 0 the fraction still counts forward from midnight.
  int32_t y, m, d, h, mi, s, ms;
  // -1.25 is day -1 plus a quarter day forwards, so 29 December at 06:00, not 18:00 on the day
  // before. ComposeDateTime must subtract the fraction from a negative day to get there.
  DecodeDate(-1.25, y, m, d);
  DecodeTime(-1.25, h, mi, s, ms);
  EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
  EXPECT_EQ(h, 6);
  EXPECT_EQ(ComposeDateTime(-1, 0.25), -1.25);
  EXPECT_EQ(DayOfWeek(-1.25), 6);

  // The last millisecond of the day must survive being held as a fraction, neither slipping to 998
  // nor rolling over to midnight.
  DecodeTime(EncodeTime(23, 59, 59, 999), h, mi, s, ms);
  EXPECT_EQ(h * 10000000 + mi * 100000 + s * 1000 + ms, 235959999);

  // Refused are a leap day in a common year, month 13, years outside 1 to 9999, and the 31st of a
  // 30-day month.
  for (auto [yy, mm, dd] : {std::tuple{2001, 2, 29}, {2000, 13, 1}, {0, 1, 1}, {10000, 1, 1}, {2000, 4, 31}})
    EXPECT_THROW(EncodeDate(yy, mm, dd), EConvertError) << yy << "-" << mm << "-" << dd;
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  // Decoding does not raise on a day number beyond the calendar: it gives zero for the date parts.
  DecodeDate(1e12, y, m, d);
  EXPECT_EQ(y + m + d, 0);

  EXPECT_EQ(DateTimeToUnix(UnixToDateTime(1700000000)), 1700000000);
  // The two clocks are read one after the other, so five seconds, written as a fraction of a day,
  // are allowed between them.
  EXPECT_NEAR(NowUTC(), UnixToDateTime(static_cast<int64_t>(std::time(nullptr))), 5.0 / SecsPerDay);
}

// A large request may be served in parts; all of it is filled. The chance
// that 64 random bytes are all zero is nil.
TEST(PlatformRandom, SecureRandomBytesFillTheWholeBuffer) {
  // The buffer starts as zeros, so a fill that stops early would leave the last 64 bytes zero.
  std::vector<uint8_t> LBytes(1 << 20, 0);
  GetSecureRandomBytes(LBytes.data(), LBytes.size());
  const std::vector<uint8_t> LZeros(64, 0);
  EXPECT_FALSE(std::equal(LZeros.begin(), LZeros.end(), LBytes.end() - 64));
  // A null pointer is accepted when no bytes are asked for.
  GetSecureRandomBytes(nullptr, 0);
}

}  // namespace
