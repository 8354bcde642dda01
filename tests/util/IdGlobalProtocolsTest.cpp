/*
 * Checks the readers that turn internet text into dates, zone offsets, day and month numbers,
 * along with a few file and string helpers. Tables of text and expected result drive most tests,
 * and each row is traced so that a failure names its text. Dates are compared as whole
 * milliseconds since 1970 rather than as floating-point days, so the expected and the read value
 * go through the same field-by-field conversion. Readers that return local time are compared with
 * the UTC moment plus the offset of the current zone, so a test that needs a certain zone has to
 * set it before it takes that offset. The last date tests feed truncated, random and very long
 * text to the same readers and check only result ranges and clean failure.
 */
#include "util/IdGlobalProtocols.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "../common/LocalZone.h"
#include "../common/TempFile.h"
#include "../common/TestTable.h"

#include "platform/OS.h"
#include "platform/Streams.h"
#include "util/IdGlobal.h"

using namespace portico;

namespace {

// Turns the UTF-16 test texts into the narrow strings that gtest traces and messages take.
std::string Utf8(StringView S) { return StringToUTF8(S); }

constexpr int64_t MSecsPerDayInt = 86400000;

// A date-time as milliseconds since 1970-01-01, computed through its fields
// so that the backwards-counting days before 1899-12-30 are read correctly.
int64_t ToUnixMSecs(TDateTime AValue) {
  // Day and time are taken apart separately because before 1899-12-30 the fraction still counts
  // forward within its day: -1.25 is 06:00 on day -1, not 18:00 on day -2.
  int32_t y, mo, d, h, mi, s, ms;
  DecodeDate(AValue, y, mo, d);
  DecodeTime(AValue, h, mi, s, ms);
  // The result is the same value as NotADate below, so an out-of-range date cannot be mistaken for
  // a real moment.
  if (y == 0) return INT64_MIN;  // out of range
  // 25569 is the day number of 1970-01-01 counted from 1899-12-30. For 1994-11-06 the day number
  // is 34644, which leaves 9075 days; with 08:49:37, or 31777 seconds, that makes 784111777000 ms.
  const int64_t LDays = static_cast<int64_t>(EncodeDate(y, mo, d)) - 25569;
  return LDays * MSecsPerDayInt + ((h * 60 + mi) * 60 + s) * 1000LL + ms;
}

// Builds an expected value from calendar fields. ComposeDateTime joins day and time instead of a
// plain addition, which would land on the wrong hour for days before 1899-12-30. Omitted time
// fields mean midnight.
int64_t UnixMSecs(int32_t y, int32_t mo, int32_t d, int32_t h = 0, int32_t mi = 0, int32_t s = 0, int32_t ms = 0) {
  return ToUnixMSecs(ComposeDateTime(EncodeDate(y, mo, d), EncodeTime(h, mi, s, ms)));
}

// OffsetFromUTC gives a fraction of a day, which is rarely exact in binary, so the product is
// rounded: 330 minutes is 0.22916... of a day and becomes 19800000 ms. It is positive east of
// Greenwich.
int64_t LocalOffsetMSecs() { return std::llround(OffsetFromUTC() * MSecsPerDayInt); }


// ------------------------------------------------------------ HTTP date oracle

struct TOracleRow {
  // The date as it would stand in an HTTP header, and below it the moment it names in UTC seconds,
  // before any local offset.
  std::string Text;
  int64_t UnixSeconds;
};

std::vector<TOracleRow> ReadDateOracle() {
  std::vector<TOracleRow> LRows;
  // Rows without exactly two fields are passed over silently, so a damaged table shows up only as
  // a low row count, which ExpectOracleAgrees checks. A second field that does not start with a
  // number makes stoll throw and fails the test.
  for (const TTestRow& LRow : ReadTestTable("date_oracle.tsv"))
    if (LRow.Fields.size() == 2) LRows.push_back({LRow.Fields[0], std::stoll(LRow.Fields[1])});
  return LRows;
}

// Compares the whole table in whatever zone is set at the time of the call. It follows the current
// offset, so on its own it cannot tell whether the zone a test asked for is really in force.
void ExpectOracleAgrees() {
  const std::vector<TOracleRow> LRows = ReadDateOracle();
  // Without this limit an empty table would leave the loop with nothing to compare and the test
  // would pass.
  ASSERT_GT(LRows.size(), 100u) << "date_oracle.tsv missing or truncated";
  // One offset serves all rows, summer and winter dates alike, so the conversion is expected to
  // apply the current offset and not the one in force on the written date.
  const int64_t LOffset = LocalOffsetMSecs();
  for (const TOracleRow& LRow : LRows) {
    SCOPED_TRACE(LRow.Text);
    // The result is a local wall-clock time, so the offset is added to the expected UTC moment: at
    // +05:30 each row moves by 19800000 ms.
    EXPECT_EQ(ToUnixMSecs(GMTToLocalDateTime(ASCIIToString(LRow.Text))), LRow.UnixSeconds * 1000 + LOffset);
  }
}

TEST(GMTToLocalDateTime, AgreesWithAnIndependentReaderOnHttpDates) { ExpectOracleAgrees(); }

TEST(GMTToLocalDateTime, AgreesWithAnIndependentReaderInAZoneEastOfGreenwich) {
  // POSIX zone strings count hours west of Greenwich as positive, so the -5:30 here means 330
  // minutes ahead of UTC.
  REQUIRE_LOCAL_ZONE("<+0530>-5:30", 330);
  // Proves that the zone took effect. Without it the table would be compared in the old zone and
  // would still pass, because ExpectOracleAgrees uses whatever offset it finds.
  ASSERT_EQ(LocalOffsetMSecs(), (5 * 60 + 30) * 60000);
  ExpectOracleAgrees();
}

TEST(GMTToLocalDateTime, AgreesWithAnIndependentReaderInAZoneWestOfGreenwich) {
  // The mirror case: 9:30 in the zone string is 570 minutes behind UTC. The half hour shows up
  // code that keeps only whole hours or loses the sign of the minutes.
  REQUIRE_LOCAL_ZONE("<-0930>9:30", -570);
  ASSERT_EQ(LocalOffsetMSecs(), -(9 * 60 + 30) * 60000);
  ExpectOracleAgrees();
}

TEST(GMTToLocalDateTime, ConvertsToTheLocalZone) {
  REQUIRE_LOCAL_ZONE("<+03>-3", 180);
  int32_t h, mi, s, ms;
  // 08:49 GMT plus three hours is 11:49 local time.
  DecodeTime(GMTToLocalDateTime(u"Sun, 06 Nov 1994 08:49:37 GMT"), h, mi, s, ms);
  EXPECT_EQ(h, 11);
  EXPECT_EQ(mi, 49);
  // Across midnight, and before 1900 where days count backwards.
  EXPECT_EQ(ToUnixMSecs(GMTToLocalDateTime(u"31 Dec 1858 22:30:00 GMT")), UnixMSecs(1859, 1, 1, 1, 30));
  // The written offset is taken off first and the local one added afterwards: 02:30 at +0500 is
  // 21:30 GMT on 31 December, and three hours later it is 00:30 on 1 January again.
  EXPECT_EQ(ToUnixMSecs(GMTToLocalDateTime(u"Sat, 01 Jan 1859 02:30:00 +0500")), UnixMSecs(1859, 1, 1, 0, 30));
}

// Zero has to come back bare, without the local offset, since callers recognise failure by it. It
// is also the value of 1899-12-30 00:00, so that one moment cannot be told from a failure.
TEST(GMTToLocalDateTime, UnreadableTextGivesZero) {
  for (StringView LText : {u"", u"   ", u"GMT", u"yesterday", u"32 Nov 1994 08:49:37 GMT",
                           u"1994-11-06T08:49", u"Sun, 06 Nov 1994 25:00:00 GMT"}) {
    SCOPED_TRACE(Utf8(LText));
    EXPECT_EQ(GMTToLocalDateTime(LText), 0);
  }
}

// ---------------------------------------------------- RawStrInternetToDateTime

struct TRawCase {
  // Handed to the reader as a copy, because the reader cuts what it has read from its argument.
  StringView Text;
  int64_t Expected;  // INT64_MIN: not a date
  // What has to remain in the text after a successful read, normally the zone for the caller to
  // interpret. It is not compared for rows that are not dates.
  StringView Rest;
};

// Marks rows that must be refused. ToUnixMSecs gives this value only for dates out of range, so no
// valid row can carry it by accident.
constexpr int64_t NotADate = INT64_MIN;

// The reader returns the date as written and leaves the zone unapplied: +0100 and GMT rows expect
// the same 08:49:37. Two-digit years below 50 fall in 20xx and the others in 19xx, three digits
// are added to 1900 (123 is 2023), and four digits stand as written, so 0094 is the year 94. An
// ISO text with a time but no zone is refused, while an ISO date alone is accepted, with a missing
// month or day taken as 1.
TEST(RawStrInternetToDateTime, ReadsTheWrittenDateAndLeavesTheZone) {
  const TRawCase LCases[] = {
      {u"Sun, 06 Nov 1994 08:49:37 GMT", UnixMSecs(1994, 11, 6, 8, 49, 37), u"GMT"},
      {u"  Sun, 06 Nov 1994 08:49:37 +0100  ", UnixMSecs(1994, 11, 6, 8, 49, 37), u"+0100"},
      {u"Sunday, 06-Nov-94 08:49:37 GMT", UnixMSecs(1994, 11, 6, 8, 49, 37), u"GMT"},
      {u"Sun Nov  6 08:49:37 1994", UnixMSecs(1994, 11, 6, 8, 49, 37), u""},
      {u"Sun Nov  6 08:49:37 1994 EST", UnixMSecs(1994, 11, 6, 8, 49, 37), u"EST"},
      {u"Sun,06 Nov 1994 08:49:37 GMT", UnixMSecs(1994, 11, 6, 8, 49, 37), u"GMT"},
      {u"Nov 6 1994 08:49:37 GMT", UnixMSecs(1994, 11, 6, 8, 49, 37), u"GMT"},
      {u"06-Nov-1994", UnixMSecs(1994, 11, 6), u""},
      {u"Nov-06-1994 08:49", UnixMSecs(1994, 11, 6, 8, 49), u""},
      {u"6 Nov 1994", UnixMSecs(1994, 11, 6), u""},
      {u"06 Nov 1994 08:49:37:12 GMT", UnixMSecs(1994, 11, 6, 8, 49), u"GMT"},
      // Two- and three-digit years.
      {u"06 Nov 49 08:49:37", UnixMSecs(2049, 11, 6, 8, 49, 37), u""},
      {u"06 Nov 50 08:49:37", UnixMSecs(1950, 11, 6, 8, 49, 37), u""},
      {u"06 Nov 00", UnixMSecs(2000, 11, 6), u""},
      {u"06 Nov 99", UnixMSecs(1999, 11, 6), u""},
      {u"06 Nov 094 08:49:37", UnixMSecs(1994, 11, 6, 8, 49, 37), u""},
      {u"06 Nov 123", UnixMSecs(2023, 11, 6), u""},
      {u"06 Nov 0094", UnixMSecs(94, 11, 6), u""},
      // AM and PM; whatever follows the marker is dropped.
      {u"06 Nov 1994 2:30:00 PM", UnixMSecs(1994, 11, 6, 14, 30), u""},
      {u"06 Nov 1994 12:10:00 AM", UnixMSecs(1994, 11, 6, 0, 10), u""},
      {u"06 Nov 1994 12:10:00 PM +0500", UnixMSecs(1994, 11, 6, 12, 10), u""},
      {u"06 Nov 1994 11:59:59 AM GMT", UnixMSecs(1994, 11, 6, 11, 59, 59), u""},
      // A dot between the parts of the time.
      {u"06 Nov 1994 08.49.37 GMT", UnixMSecs(1994, 11, 6, 8, 49, 37), u"GMT"},
      {u"06 Nov 1994 08.49", UnixMSecs(1994, 11, 6, 8, 49), u""},
      // Month names in other languages.
      {u"06 Okt 1994", UnixMSecs(1994, 10, 6), u""},
      {u"06 mrz 1994", UnixMSecs(1994, 3, 6), u""},
      {u"06 F\u00E9vr 1994", UnixMSecs(1994, 2, 6), u""},
      {u"06 ao\u00FBt 1994", UnixMSecs(1994, 8, 6), u""},
      {u"Sept 6 1994", UnixMSecs(1994, 9, 6), u""},
      {u"06-Dbre-1994 10:00", UnixMSecs(1994, 12, 6, 10), u""},
      // ISO 8601.
      {u"1994-11-06T08:49:37Z", UnixMSecs(1994, 11, 6, 8, 49, 37), u"Z"},
      {u"1994-11-06T08:49:37.250+01:00", UnixMSecs(1994, 11, 6, 8, 49, 37, 250), u"+01:00"},
      {u"1994-11-06T08:49:37.5Z", UnixMSecs(1994, 11, 6, 8, 49, 37, 500), u"Z"},
      {u"1994-11-06T08:49:37.123456789Z", UnixMSecs(1994, 11, 6, 8, 49, 37, 123), u"Z"},
      {u"1994-11-06T08:49-0500", UnixMSecs(1994, 11, 6, 8, 49), u"-0500"},
      {u"1994-11-06T08:49:37 +0100", UnixMSecs(1994, 11, 6, 8, 49, 37), u" +0100"},
      {u"1994-11-06", UnixMSecs(1994, 11, 6), u""},
      {u"1994-11", UnixMSecs(1994, 11, 1), u""},
      {u"1994", UnixMSecs(1994, 1, 1), u""},
      {u"1994-1", UnixMSecs(1994, 1, 1), u""},
      {u"1859-01-01T23:30:00Z", UnixMSecs(1859, 1, 1, 23, 30), u"Z"},
      // Not dates.
      {u"", NotADate, u""},
      {u"  \t ", NotADate, u""},
      {u"1994-11-06T08:49", NotADate, u""},
      {u"1994-11-06T08:49:37", NotADate, u""},
      {u"1994-11-06T08:49:37.250", NotADate, u""},
      {u"1994-13-06", NotADate, u""},
      {u"1994-02-30T00:00:00Z", NotADate, u""},
      {u"1994-11-06T24:00:00Z", NotADate, u""},
      {u"32 Nov 1994", NotADate, u""},
      {u"29 Feb 1900", NotADate, u""},
      {u"06 Foo 1994", NotADate, u""},
      {u"06 Nov 1994 25:00:00", NotADate, u""},
      {u"06 Nov 1994 -1:00:00", NotADate, u""},
      {u"06 Nov", NotADate, u""},
      {u"Sun, 06 Nov", NotADate, u""},
      {u"Sun,", NotADate, u""},
      {u"Sun", NotADate, u""},
      {u"Nov", NotADate, u""},
      {u"06 Nov 99999999999999999999", NotADate, u""},
      {u"garbage", NotADate, u""},
      {u"-", NotADate, u""},
  };
  for (const TRawCase& LCase : LCases) {
    SCOPED_TRACE(Utf8(LCase.Text));
    String LValue(LCase.Text);
    // A non-zero start value, so that the check for 0 after a failed read proves that the reader
    // cleared the date itself.
    TDateTime LDate = 12345;
    const bool LRead = RawStrInternetToDateTime(LValue, LDate);
    if (LCase.Expected == NotADate) {
      EXPECT_FALSE(LRead);
      EXPECT_EQ(LDate, 0);
    } else {
      // Ends the test at the first refused date, because the date and the remaining text mean
      // nothing after a failed read.
      ASSERT_TRUE(LRead);
      EXPECT_EQ(ToUnixMSecs(LDate), LCase.Expected);
      EXPECT_EQ(LValue, LCase.Rest);
    }
  }
}

// ------------------------------------------------------------------- zones

TEST(GmtOffsetStrToDateTime, ReadsNumericOffsetsAndZoneNames) {
  // Expected values are minutes east of Greenwich. Unreadable text gives 0, the same as GMT, so a
  // caller cannot tell the two apart from this result. The largest offset read is 23:59, or 1439
  // minutes; +2400 and +0160 are out of range. After the sign only ASCII digits count, as the row
  // with Arabic-Indic digits shows.
  const struct {
    StringView Text;
    int32_t Minutes;
  } LCases[] = {
      {u"+0100", 60},   {u"+01:00", 60},   {u"+01", 60},    {u"-0130", -90},  {u"-01:30", -90},
      {u"+0000", 0},    {u"-0000", 0},     {u"+2359", 1439}, {u"  -0500  ", -300}, {u"+0100 (CET)", 60},
      {u"GMT", 0},      {u"gmt", 0},       {u"Z", 0},       {u"EST", 660},    {u"est", 660},
      {u"CDT", 630},    {u"CST", 630},     {u"EDT", 660},   {u"WST", 540},    {u"PST", -480},
      {u"NFT", 690},    {u"HAT", -150},    {u"HNT", -210},  {u"Y", -720},     {u"MEHSZ", 180},
      // Unreadable.
      {u"", 0},         {u"   ", 0},       {u"XYZ", 0},     {u"+2400", 0},    {u"+0160", 0},
      {u"+1", 0},       {u"+", 0},         {u"-", 0},       {u"+01:0", 0},    {u"+01-00", 0},
      {u"+ab00", 0},    {u"+010", 0},      {u"+01000", 0},  {u"0100", 0},     {u"+\u0661\u0662", 0},
  };
  for (const auto& LCase : LCases) {
    SCOPED_TRACE(Utf8(LCase.Text));
    // The offset is a fraction of a day: +0100 is 1/24, and times 1440 it comes to 60 only after
    // rounding, since 1/24 has no exact binary form.
    EXPECT_EQ(std::llround(GmtOffsetStrToDateTime(LCase.Text) * MinsPerDay), LCase.Minutes);
  }
}

// Several abbreviations are used in more than one part of the world, and the table order decides:
// EST is +1100 here, not -0500. An unknown name gives -0000, while the names for UTC give +0000,
// so unlike the numeric form this text keeps the two cases apart. ASCII case does not matter, but
// the name must match as a whole, so ESTX is unknown.
TEST(TimeZoneToGmtOffsetStr, TheFirstRowOfARepeatedNameWins) {
  const struct {
    StringView Zone;
    StringView Offset;
  } LCases[] = {
      {u"A", u"+0100"},    {u"ACDT", u"+1030"},  {u"ADT", u"-0300"},  {u"AST", u"-0400"},  {u"BST", u"+0100"},
      {u"CDT", u"+1030"},  {u"CST", u"+1030"},   {u"CET", u"+0100"},  {u"CEST", u"+0200"}, {u"EDT", u"+1100"},
      {u"EST", u"+1100"},  {u"EET", u"+0200"},   {u"GMT", u"+0000"},  {u"HAST", u"-1000"}, {u"IST", u"+0100"},
      {u"MDT", u"-0600"},  {u"MESZ", u"+0200"},  {u"MEZ", u"+0100"},  {u"MSK", u"+0300"},  {u"MST", u"-0700"},
      {u"NST", u"-0330"},  {u"PDT", u"-0700"},   {u"PST", u"-0800"},  {u"UT", u"+0000"},   {u"UTC", u"+0000"},
      {u"utc", u"+0000"},  {u"WET", u"+0000"},   {u"WST", u"+0900"},  {u"X", u"-1100"},    {u"z", u"+0000"},
      {u"", u"-0000"},     {u"ESTX", u"-0000"},  {u"E ST", u"-0000"}, {u"\u00C9ST", u"-0000"},
  };
  for (const auto& LCase : LCases) {
    SCOPED_TRACE(Utf8(LCase.Zone));
    EXPECT_EQ(TimeZoneToGmtOffsetStr(LCase.Zone), LCase.Offset);
  }
}

// ------------------------------------------------------------ day and month

TEST(StrToDay, ReadsThreeLetterDayNames) {
  // Days count from Sunday as 1 to Saturday as 7, with 0 for anything else. The whole text has to
  // be the three-letter name, so a full name, a leading blank or a foreign name fails.
  const struct {
    StringView Text;
    int32_t Day;
  } LCases[] = {
      {u"SUN", 1}, {u"mon", 2}, {u"Tue", 3}, {u"wEd", 4}, {u"THU", 5}, {u"fri", 6}, {u"Sat", 7},
      {u"", 0},    {u"Su", 0},  {u"Sunday", 0}, {u"Son", 0}, {u" Sun", 0},
  };
  for (const auto& LCase : LCases) {
    SCOPED_TRACE(Utf8(LCase.Text));
    EXPECT_EQ(StrToDay(LCase.Text), LCase.Day);
  }
}

// Names from several languages share one table and match as a whole, so JANUARY and " JAN" give 0.
// Case folding reaches accented letters, which lets the lower-case form of the French February
// match, but the accent itself is required: plain FEV is unknown. Digits are not read as a month
// here.
TEST(StrToMonth, ReadsEveryNameOfTheTable) {
  const struct {
    StringView Text;
    int32_t Month;
  } LCases[] = {
      {u"JAN", 1},  {u"FEB", 2},  {u"MAR", 3},  {u"APR", 4},  {u"MAY", 5},  {u"JUN", 6},
      {u"JUL", 7},  {u"AUG", 8},  {u"SEP", 9},  {u"OCT", 10}, {u"NOV", 11}, {u"DEC", 12},
      {u"JUNE", 6}, {u"JULY", 7}, {u"SEPT", 9}, {u"MRZ", 3},  {u"MAI", 5},  {u"OKT", 10},
      {u"DEZ", 12}, {u"ENO", 1},  {u"FBRO", 2}, {u"MZO", 3},  {u"AB", 4},   {u"AGTO", 8},
      {u"SBRE", 9}, {u"OBRE", 10}, {u"NBRE", 11}, {u"DBRE", 12}, {u"MRT", 3}, {u"MEI", 5},
      {u"JANV", 1}, {u"F\u00C9V", 2}, {u"MARS", 3}, {u"AVR", 4}, {u"JUIN", 6}, {u"JUIL", 7},
      {u"AO\u00DB", 8}, {u"D\u00C9C", 12}, {u"F\u00C9VR", 2}, {u"JUI", 7}, {u"AO\u00DBT", 8}, {u"MAJ", 5},
      {u"AVG", 9},  {u"jan", 1},  {u"f\u00E9v", 2}, {u"ao\u00FBt", 8}, {u"Dec", 12},
      // Unknown.
      {u"", 0},     {u"JA", 0},   {u"JANUARY", 0}, {u"FEV", 0}, {u"13", 0}, {u"11", 0}, {u" JAN", 0},
  };
  for (const auto& LCase : LCases) {
    SCOPED_TRACE(Utf8(LCase.Text));
    EXPECT_EQ(StrToMonth(LCase.Text), LCase.Month);
  }
}

// ------------------------------------------------------------- cookie dates

TEST(CookieStrToLocalDateTime, ReadsTheCookieDateForms) {
  // The cookie reader looks for its parts by shape, so the time may come before the date and stray
  // words are skipped. Years are judged by value and not by digit count: 70 is 1970, 69 is 2069,
  // and 0069 is 2069 too, unlike in RawStrInternetToDateTime. The latest row stops at 30 December
  // 9999 so that an eastern offset cannot carry it into the year 10000, which could not be
  // decoded.
  const struct {
    StringView Text;
    int64_t Expected;  // UTC
  } LCases[] = {
      {u"Wed, 09 Jun 2021 10:18:14 GMT", UnixMSecs(2021, 6, 9, 10, 18, 14)},
      {u"Wed, 09-Jun-21 10:18:14 GMT", UnixMSecs(2021, 6, 9, 10, 18, 14)},
      {u"Wed Jun  9 10:18:14 2021", UnixMSecs(2021, 6, 9, 10, 18, 14)},
      {u"10:18:14 Jun 09 2021", UnixMSecs(2021, 6, 9, 10, 18, 14)},
      {u"Wed;09/june/2021\t1:2:3", UnixMSecs(2021, 6, 9, 1, 2, 3)},
      {u"09 06 2021 10:18:14", UnixMSecs(2021, 6, 9, 10, 18, 14)},
      {u"09 JUNE 70 00:00:00", UnixMSecs(1970, 6, 9)},
      {u"09 Jun 69 00:00:00", UnixMSecs(2069, 6, 9)},
      {u"09 Jun 0069 00:00:00", UnixMSecs(2069, 6, 9)},
      {u"01 Jan 1601 00:00:00", UnixMSecs(1601, 1, 1)},
      {u"30 Dec 9999 23:59:59", UnixMSecs(9999, 12, 30, 23, 59, 59)},
      {u"Wed, 09 Jun 2021 10:18:14abc GMT extra words 7", UnixMSecs(2021, 6, 9, 10, 18, 14)},
      {u"Wed, 09th Jun 2021 10:18:14", UnixMSecs(2021, 6, 9, 10, 18, 14)},
      {u"\u00E9t\u00E9 09 Jun 2021 10:18:14", UnixMSecs(2021, 6, 9, 10, 18, 14)},
      {u"29 Feb 2024 12:00:00", UnixMSecs(2024, 2, 29, 12)},
  };
  // The table is in UTC and the reader returns local time, so this offset is added to each
  // expected value and the test holds in any zone.
  const int64_t LOffset = LocalOffsetMSecs();
  for (const auto& LCase : LCases) {
    SCOPED_TRACE(Utf8(LCase.Text));
    EXPECT_EQ(ToUnixMSecs(CookieStrToLocalDateTime(LCase.Text)), LCase.Expected + LOffset);
  }
}

TEST(CookieStrToLocalDateTime, ConvertsToTheLocalZone) {
  REQUIRE_LOCAL_ZONE("<-02>2", -120);
  // Two hours behind UTC, 01:00 falls back to 23:00 on the day before.
  EXPECT_EQ(ToUnixMSecs(CookieStrToLocalDateTime(u"Wed, 09 Jun 2021 01:00:00 GMT")), UnixMSecs(2021, 6, 8, 23));
  // The lower limit of 1601 applies to the date as written. Its local form may lie in 1600, as
  // here, and is still returned.
  EXPECT_EQ(ToUnixMSecs(CookieStrToLocalDateTime(u"Mon, 01 Jan 1601 01:30:00 GMT")), UnixMSecs(1600, 12, 31, 23, 30));
}

// Each row spoils a date that would otherwise be read. Tokens are taken in the order in which they
// fit, so a misplaced number can fill the wrong field: in "Jun 2021 10:18:14" the year is tried as
// the day and the date fails.
TEST(CookieStrToLocalDateTime, InvalidDatesGiveZero) {
  for (StringView LText : {
           u"",
           u"Wed, 09 Jun 2021",             // no time
           u"10:18:14 09 2021",             // no month
           u"Jun 2021 10:18:14",            // the year is taken as the day
           u"09 Jun 10:18:14",              // no year
           u"09 Jun 1600 10:18:14",         // before 1601
           u"32 Jun 2021 10:18:14",         // day out of range
           u"00 Jun 2021 10:18:14",
           u"31 Jun 2021 10:18:14",         // not in the calendar
           u"29 Feb 2023 10:18:14",
           u"123 Jun 2021 10:18:14",        // three-digit day
           u"2021 Jun 09 10:18:14",         // a year where the day is due
           u"09 13 2021 10:18:14",          // numeric month out of range
           u"09 123 2021 10:18:14",
           u"09 Jun 2021 24:00:00",         // time out of range
           u"09 Jun 2021 10:60:00",
           u"09 Jun 2021 10:18:60",
           u"09 Jun 2021 10:18:145",        // a digit after the seconds
           u"09 Jun 2021 10:18",            // taken as the day: no time at all
           u"09 Jun 1 10:18:14",            // one-digit year
           u"09 Jun 20211 10:18:14",        // five-digit year
       }) {
    SCOPED_TRACE(Utf8(LText));
    EXPECT_EQ(CookieStrToLocalDateTime(LText), 0);
  }
}

// ------------------------------------------------ malformed and huge input

// Every reader on one text: none may raise or crash, and a failed read
// leaves nothing behind.
void ReadEverywhere(StringView AText) {
  // The reader shortens its argument, so it works on a copy and AText stays whole for the other
  // readers.
  String LValue(AText);
  TDateTime LDate = 1;
  // LDate starts at 1, so a failed read has to write the 0 itself. After a successful read the
  // rest cannot be longer than the text it was cut from.
  if (!RawStrInternetToDateTime(LValue, LDate)) EXPECT_EQ(LDate, 0);
  else EXPECT_LE(LValue.size(), AText.size());
  const TDateTime LOffset = GmtOffsetStrToDateTime(AText);
  // The limit is open because the largest readable offset is 23:59, just short of a full day.
  EXPECT_LT(std::fabs(LOffset), 1.0);
  // A sign and four digits, for unknown names as well, which give -0000.
  EXPECT_EQ(TimeZoneToGmtOffsetStr(AText).size(), 5u);
  // The results of these two calls are not compared, since arbitrary text may happen to be a valid
  // date. They only have to return without raising.
  GMTToLocalDateTime(AText);
  CookieStrToLocalDateTime(AText);
  const int32_t LDay = StrToDay(AText);
  EXPECT_TRUE(LDay >= 0 && LDay <= 7);
  const int32_t LMonth = StrToMonth(AText);
  EXPECT_TRUE(LMonth >= 0 && LMonth <= 12);
}

TEST(DateReaders, SurviveEveryTruncation) {
  for (StringView LText : {u"Sun, 06 Nov 1994 08:49:37 GMT", u"Sunday, 06-Nov-94 08:49:37 +01:00",
                           u"Sun Nov  6 08:49:37 1994", u"1994-11-06T08:49:37.250+01:00",
                           u"Wed, 09 Jun 2021 10:18:14 GMT", u"06 Nov 1994 2:30:00 PM",
                           u"06 Nov 1994 08.49.37 MEHSZ"}) {
    // Both ends are included, so the empty text and the complete one are read as well. A text of
    // 29 characters gives 30 prefixes.
    for (size_t n = 0; n <= LText.size(); ++n) {
      SCOPED_TRACE(Utf8(LText.substr(0, n)));
      ReadEverywhere(LText.substr(0, n));
    }
  }
}

TEST(DateReaders, SurviveRandomText) {
  // Pieces that steer the readers down their different paths, mixed with
  // non-ASCII, lone surrogates, NUL and control characters.
  const String LPieces[] = {
      u"0", u"1", u"9", u"12", u"1994", u"-", u"+", u":", u".", u",", u" ", u"  ", u"\t", u"T", u"Z",
      u"AM", u"PM", u"Sun", u"Nov", u"F\u00C9VR", u"GMT", u"EST", u"$", u"0x", u"\u00FF", u"\u20AC",
      u"\x7F", u";", u"99999999999", String(1, u'\0'), String(1, static_cast<Char>(0xD800)),
      String(1, static_cast<Char>(0xDFFF)),
  };

  // The fixed seed repeats the same texts on each run. The numbers are reduced with % and not with
  // a standard distribution, whose results differ between library implementations, so a failing
  // text can be reproduced elsewhere.
  std::mt19937 LRandom(6582);
  for (int i = 0; i < 10000; ++i) {
    String LText;
    // From 0 to 11 pieces, which includes the empty text.
    const int LCount = static_cast<int>(LRandom() % 12);
    for (int j = 0; j < LCount; ++j) LText += LPieces[LRandom() % std::size(LPieces)];
    ReadEverywhere(LText);
    // ReadEverywhere does not name its input, so the text is reported here. Returning at once
    // matters because HasFailure stays true for the rest of the test and would blame each later
    // text too.
    if (HasFailure()) {
      ADD_FAILURE() << "on: " << Utf8(LText);
      return;
    }
  }
}

// APrefix, then ACount copies of C, then ASuffix.
String Padded(StringView APrefix, size_t ACount, Char C, StringView ASuffix = u"") {
  String LResult(APrefix);
  LResult.append(ACount, C);
  LResult.append(ASuffix);
  return LResult;
}

TEST(DateReaders, SurviveMegabytesOfText) {
  // 2097152 characters. Input of this size makes a reader whose work grows with the square of the
  // length, or that recurses once per character, stand out at once.
  const size_t LSize = 2 << 20;
  for (const String& LText :
       {Padded(u"", LSize, u'9'), Padded(u"", LSize, u' '), Padded(u"", LSize, u'A'), Padded(u"", LSize, u'-'),
        Padded(u"", LSize, u':'), Padded(u"", LSize, u'\u00E9'), Padded(u"Sun,", LSize, u'x'),
        Padded(u"06 Nov 1994 08:49:37 ", LSize, u'G'), Padded(u"1994-11-06T08:49:37.", LSize, u'5', u"Z"),
        Padded(u"+", LSize, u'0')}) {
    ReadEverywhere(LText);
  }
  String LValue = Padded(u"1994-11-06T08:49:37.", LSize, u'5', u"Z");
  TDateTime LDate;
  ASSERT_TRUE(RawStrInternetToDateTime(LValue, LDate));
  // The fraction .555... would round up to 556 ms, so 555 shows that digits after the third are
  // cut off.
  EXPECT_EQ(ToUnixMSecs(LDate), UnixMSecs(1994, 11, 6, 8, 49, 37, 555));
  EXPECT_EQ(LValue, u"Z");
  // A single run of digits is neither a day, a year nor a time, however long it is.
  EXPECT_EQ(CookieStrToLocalDateTime(Padded(u"", LSize, u'1')), 0);
  // Both sides go through the reader, so the comparison holds in any zone. The long run of letters
  // after a complete date must change nothing.
  EXPECT_EQ(CookieStrToLocalDateTime(Padded(u"09 Jun 2021 10:18:14 ", LSize, u'x')),
            CookieStrToLocalDateTime(u"09 Jun 2021 10:18:14"));
}

// ------------------------------------------------------- files and strings

TEST(RPos, FindsTheLastMatchAtOrBeforeTheStart) {
  // Positions count from 1 and 0 means not found. Start is the last place where a match may begin:
  // in "a/b/c" a start of 3 finds the slash at 2 and a start of 4 the one at 4. A negative start
  // means the end of the text, a start past the end is held to it, and 0 finds nothing. Letter
  // case is ignored, for accented Latin letters too.
  const struct {
    StringView Sub, In;
    int32_t Start, Expected;
  } LCases[] = {
      {u"/", u"a/b/c", -1, 4}, {u"/", u"a/b/c", 3, 2},   {u"/", u"a/b/c", 4, 4},   {u"/", u"a/b/c", 1, 0},
      {u"x", u"abc", -1, 0},   {u"B", u"abcb", -1, 4},   {u"bC", u"aBcbc", -1, 4}, {u"bc", u"abc", 1, 0},
      {u"/", u"a/b/c", 0, 0},  {u"/", u"a/b/c", 100, 4}, {u"abcd", u"abc", -1, 0}, {u"/", u"", -1, 0},
      {u"@", u"u@p@host", -1, 4}, {u"\u00C9", u"\u00E9t\u00E9", -1, 3}, {u"abc", u"abc", -1, 1},
      {u"/", u"a/b/c", -5, 4},
  };
  for (const auto& LCase : LCases) {
    SCOPED_TRACE(Utf8(LCase.Sub) + " in " + Utf8(LCase.In) + " from " + std::to_string(LCase.Start));
    EXPECT_EQ(RPos(LCase.Sub, LCase.In, LCase.Start), LCase.Expected);
  }
  // With no start given the search runs backwards from the end, here over some four million
  // characters. Index 10 of the string is position 11 in the result.
  String LHuge(4 << 20, u'a');
  LHuge[10] = u'/';
  EXPECT_EQ(RPos(u"/", LHuge), 11);
}

TEST(FileSizeByName, GivesThePlainFileSizeOrMinusOne) {
  // An empty file must give 0, which has to stay distinct from the -1 for no plain file. The
  // accented name checks that the name reaches the system undamaged.
  const TTempFile LEmpty(u"empty.bin", "");
  const TTempFile LFive(u"five.bin", "xxxxx");
  const TTempFile LNamed(u"\u00E9t\u00E9.bin", "xxx");
  EXPECT_EQ(FileSizeByName(LEmpty.GetName()), 0);
  EXPECT_EQ(FileSizeByName(LFive.GetName()), 5);
  EXPECT_EQ(FileSizeByName(LNamed.GetName()), 3);
  // Directories have no size here. On Windows the two names with a colon further down are a drive
  // and its root; elsewhere they are merely names of files that are not there.
  EXPECT_EQ(FileSizeByName(TempPath()), -1);
  EXPECT_EQ(FileSizeByName(TempPath() + u"portico-missing.bin"), -1);
  EXPECT_EQ(FileSizeByName(u""), -1);
  EXPECT_EQ(FileSizeByName(u"C:"), -1);
  EXPECT_EQ(FileSizeByName(u"C:\\"), -1);
  // A NUL must not cut the name short onto an existing file.
  EXPECT_EQ(FileSizeByName(LFive.GetName() + String(1, u'\0') + u".txt"), -1);
}

TEST(TempPath, IsAnExistingDirectoryWithATrailingDelimiter) {
  // The delimiter at the end lets callers append a file name directly, as the FileSizeByName test
  // above does.
  const String LPath = TempPath();
  ASSERT_FALSE(LPath.empty());
  EXPECT_EQ(LPath.back(), PathDelim);
  EXPECT_TRUE(DirectoryExists(LPath));
  // The global holds the same path, delimiter included, so both can be used alike.
  EXPECT_EQ(GTempPath, LPath);
  EXPECT_EQ(IdTrueBoolStrs, std::vector<String>{u"TRUE"});
  EXPECT_EQ(IdFalseBoolStrs, std::vector<String>{u"FALSE"});
}

}  // namespace
