/*
 * Runs cookies through parsing, writing, matching and storing, mostly from tables of texts with
 * the fields they must give. A parsing test takes a cookie from a fresh TIdCookies, which owns it,
 * parses a text against a URI built by MakeURI and compares the fields; ExpectExpiry places the
 * expiry between two clock readings taken around the parse. The collection tests rest on a split
 * between the items a collection owns and the accepted ones among them: Add only makes an item,
 * while AddCookie, AddServerCookie and AddClientCookie also enter it in the list that
 * LockCookieList hands out. Each lock on that list is released with the mode it was taken in. The
 * last tests share collections between threads to check locking, replacement under readers and
 * copying in both directions at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "http/IdCookie.h"
#include "platform/Classes.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "util/IdURI.h"

using namespace portico;

namespace {

// A date-time value counts days, so a second is 1/86400, about 0.0000116. Multiply seconds by this
// before adding them to a date.
constexpr double OneSecond = 1.0 / SecsPerDay;

// Sets the parts one by one instead of parsing a whole address, so a test can pass paths that a
// parser might change or refuse, such as "" or "a/b/".
TIdURI MakeURI(const String& AProtocol, const String& AHost, const String& APath) {
  TIdURI LURI;
  LURI.Protocol = AProtocol;
  LURI.Host = AHost;
  LURI.Path = APath;
  return LURI;
}

// The expiry a session cookie carries, and the ceiling that a huge Max-Age must not pass.
TDateTime LatestDate() { return EncodeDate(9999, 12, 31) + EncodeTime(23, 59, 59, 999); }
// The expiry expected for a zero or negative age: far enough back to be expired whatever the clock
// says.
TDateTime EarliestDate() { return EncodeDate(1, 1, 1); }

std::string U8(const String& S) { return StringToUTF8(S); }

}  // namespace

// ------------------------------------------------------------- server cookies

namespace {

// The kinds of expiry a row can expect. Session is a cookie without a usable Max-Age or Expires,
// InSeconds counts from the moment of parsing, Earliest is the fixed first date, and Past is a
// real date that has gone by.
enum class TExpiry { Session, InSeconds, Earliest, Past };

// One server cookie text, the URI it comes from and the expected result. Rows for refused cookies
// stop after Accepted; the default values fill the rest, which the test never reads for them.
struct TServerCase {
  const char16_t* Text;
  const char16_t* Protocol;
  const char16_t* Host;
  const char16_t* UriPath;
  bool Accepted;
  // The rest is checked only for accepted cookies.
  const char16_t* Name = u"";
  const char16_t* Value = u"";
  const char16_t* Domain = u"";
  // True when no usable Domain attribute was given, so that Domain holds the request host itself.
  // "Domain=b.test; Domain=." from x.b.test ends that way, with the host x.b.test.
  bool HostOnly = false;
  const char16_t* Path = u"";
  bool Secure = false;
  bool HttpOnly = false;
  TExpiry Expiry = TExpiry::Session;
  int64_t Seconds = 0;  // for InSeconds
};

// The rows fix which attribute wins. Max-Age beats Expires in either order. Of two valid ones the
// last counts: 10 then 70 gives 70 seconds. An unreadable one is passed over, so 60 then "abc"
// stays 60. A Domain must equal the host or be its tail after a dot: b.test fits a.b.test, but
// ab.test does not fit xab.test, and 0.0.1 does not fit the address 10.0.0.1. A Path that does not
// start with a slash gives way to the URI's own, so "abc" under /a/b/ becomes /a/b.
const TServerCase GServerCases[] = {
    // The attributes as a browser sees them.
    {u"lang=en; Path=/app; HttpOnly", u"http", u"example", u"/app/", true, u"lang", u"en", u"example", true, u"/app",
     false, true, TExpiry::Session, 0},
    {u"a=\"b c\"; Max-Age=60", u"http", u"h.test", u"/", true, u"a", u"b c", u"h.test", true, u"/", false, false,
     TExpiry::InSeconds, 60},
    {u"a=b; Max-Age=-1", u"http", u"h.test", u"/", true, u"a", u"b", u"h.test", true, u"/", false, false,
     TExpiry::Earliest, 0},
    // Max-Age=0 deletes at once, not a millisecond later.
    {u"a=b; Max-Age=0", u"http", u"h.test", u"/", true, u"a", u"b", u"h.test", true, u"/", false, false,
     TExpiry::Earliest, 0},
    {u"a=b; Expires=Wed, 09 Jun 2021 10:18:14 GMT; Max-Age=100", u"http", u"h.test", u"/", true, u"a", u"b",
     u"h.test", true, u"/", false, false, TExpiry::InSeconds, 100},
    {u"a=b; Max-Age=100; Expires=Wed, 09 Jun 2021 10:18:14 GMT", u"http", u"h.test", u"/", true, u"a", u"b",
     u"h.test", true, u"/", false, false, TExpiry::InSeconds, 100},
    {u"a=b; Expires=Wed, 09 Jun 2021 10:18:14 GMT", u"http", u"h.test", u"/", true, u"a", u"b", u"h.test", true,
     u"/", false, false, TExpiry::Past, 0},
    {u"a=b; Expires=30", u"http", u"h.test", u"/", true, u"a", u"b", u"h.test", true, u"/", false, false,
     TExpiry::InSeconds, 30},
    {u"a=b; Expires=-5", u"http", u"h.test", u"/", true, u"a", u"b", u"h.test", true, u"/", false, false,
     TExpiry::Earliest, 0},
    {u"a=b; Expires=not a date", u"http", u"h.test", u"/", true, u"a", u"b", u"h.test", true, u"/", false, false,
     TExpiry::Session, 0},
    {u"a=b; Max-Age=1.5", u"http", u"h.test", u"/", true, u"a", u"b", u"h.test", true, u"/", false, false,
     TExpiry::Session, 0},
    {u"a=b; Max-Age=60; Max-Age=abc", u"http", u"h.test", u"/", true, u"a", u"b", u"h.test", true, u"/", false,
     false, TExpiry::InSeconds, 60},
    {u"a=b; Max-Age=10; Max-Age=70", u"http", u"h.test", u"/", true, u"a", u"b", u"h.test", true, u"/", false, false,
     TExpiry::InSeconds, 70},
    // Domains.
    {u"a=b; Domain=.B.Test", u"http", u"a.b.test", u"/", true, u"a", u"b", u"b.test", false, u"/", false, false,
     TExpiry::Session, 0},
    {u"a=b; Domain=.B.Test", u"http", u"b.other", u"/", false},
    {u"a=b; Domain=b.test:8080", u"http", u"a.b.test", u"/", true, u"a", u"b", u"b.test", false, u"/", false, false,
     TExpiry::Session, 0},
    {u"a=b; Domain=0.0.1", u"http", u"10.0.0.1", u"/", false},
    {u"a=b; Domain=10.0.0.1", u"http", u"10.0.0.1", u"/", true, u"a", u"b", u"10.0.0.1", false, u"/", false, false,
     TExpiry::Session, 0},
    {u"a=b; Domain=ab.test", u"http", u"xab.test", u"/", false},
    {u"a=b; Domain=", u"http", u"a.b.test", u"/", true, u"a", u"b", u"a.b.test", true, u"/", false, false,
     TExpiry::Session, 0},
    {u"a=b; Domain=other.test; Domain=b.test", u"http", u"x.b.test", u"/", true, u"a", u"b", u"b.test", false, u"/",
     false, false, TExpiry::Session, 0},
    {u"a=b; Domain=b.test; Domain=.", u"http", u"x.b.test", u"/", true, u"a", u"b", u"x.b.test", true, u"/", false,
     false, TExpiry::Session, 0},
    // Paths.
    {u"a=b; Path=abc", u"http", u"h.test", u"/a/b/", true, u"a", u"b", u"h.test", true, u"/a/b", false, false,
     TExpiry::Session, 0},
    {u"a=b; Path=abc", u"http", u"h.test", u"/", true, u"a", u"b", u"h.test", true, u"/", false, false,
     TExpiry::Session, 0},
    {u"a=b", u"http", u"h.test", u"/x/y/", true, u"a", u"b", u"h.test", true, u"/x/y", false, false,
     TExpiry::Session, 0},
    {u"a=b; Path=", u"http", u"h.test", u"/x/", true, u"a", u"b", u"h.test", true, u"/x", false, false,
     TExpiry::Session, 0},
    {u"a=b; Path=/p; Path=/q", u"http", u"h.test", u"/", true, u"a", u"b", u"h.test", true, u"/q", false, false,
     TExpiry::Session, 0},
    // Flags, spacing, case, quoting.
    {u"a=b; Secure; HTTPONLY", u"https", u"h.test", u"/", true, u"a", u"b", u"h.test", true, u"/", true, true,
     TExpiry::Session, 0},
    {u"a=b; HttpOnly", u"ftp", u"h.test", u"/", false},
    {u"  a  =  \"x\" y ;  pATH = \"/p\"junk ; secure=whatever", u"http", u"h.test", u"/", true, u"a", u"x",
     u"h.test", true, u"/p", true, false, TExpiry::Session, 0},
    {u"a=\"unterminated; Path=/p", u"http", u"h.test", u"/", true, u"a", u"unterminated", u"h.test", true, u"/p",
     false, false, TExpiry::Session, 0},
    {u"a=b=c; foo; bar=baz;;;", u"http", u"h.test", u"/", true, u"a", u"b=c", u"h.test", true, u"/", false, false,
     TExpiry::Session, 0},
    {u"a=", u"http", u"h.test", u"/", true, u"a", u"", u"h.test", true, u"/", false, false, TExpiry::Session, 0},
    {u"\u00f1=\u00fc\u4e2d; Path=/\u00e4", u"http", u"h.test", u"/", true, u"\u00f1", u"\u00fc\u4e2d", u"h.test",
     true, u"/\u00e4", false, false, TExpiry::Session, 0},
    // No pair, no name.
    {u"a", u"http", u"h.test", u"/", false},
    {u"a; b=c", u"http", u"h.test", u"/", false},
    {u"=b", u"http", u"h.test", u"/", false},
    {u"  =b; Path=/", u"http", u"h.test", u"/", false},
    {u"", u"http", u"h.test", u"/", false},
    {u";", u"http", u"h.test", u"/", false},
};

// ABefore and AAfter are clock readings from just before and just after the parse. The parser read
// the clock somewhere between them, so a relative expiry can only be checked against a range, not
// against one value.
void ExpectExpiry(const TIdCookie& ACookie, TExpiry AKind, int64_t ASeconds, TDateTime ABefore, TDateTime AAfter) {
  switch (AKind) {
    case TExpiry::Session:
      EXPECT_FALSE(ACookie.Persistent);
      // A session cookie still has an expiry date, the latest one, so Persistent is what tells it
      // from a cookie that was given a far date.
      EXPECT_DOUBLE_EQ(LatestDate(), ACookie.Expires);
      EXPECT_FALSE(ACookie.GetIsExpired());
      break;
    case TExpiry::InSeconds:
      EXPECT_TRUE(ACookie.Persistent);
      // For 60 seconds the range runs from ABefore + 59.99 s to AAfter + 60.01 s. The hundredth of
      // a second absorbs the rounding of seconds stored as fractions of a day.
      EXPECT_GE(ACookie.Expires, ABefore + (ASeconds - 0.01) * OneSecond);
      EXPECT_LE(ACookie.Expires, AAfter + (ASeconds + 0.01) * OneSecond);
      // GetIsExpired is asked later than the parse, so a row needs an age well above the test's
      // own running time; the smallest in the table is 30 seconds.
      EXPECT_FALSE(ACookie.GetIsExpired());
      break;
    case TExpiry::Earliest:
      EXPECT_TRUE(ACookie.Persistent);
      EXPECT_DOUBLE_EQ(EarliestDate(), ACookie.Expires);
      EXPECT_TRUE(ACookie.GetIsExpired());
      break;
    case TExpiry::Past:
      EXPECT_TRUE(ACookie.Persistent);
      EXPECT_LT(ACookie.Expires, ABefore);
      // Keeps a parsed past date apart from the Earliest case: 2021 has to come through as a date,
      // not as the deletion value.
      EXPECT_GT(ACookie.Expires, EarliestDate());
      EXPECT_TRUE(ACookie.GetIsExpired());
      break;
  }
}

}  // namespace

TEST(ServerCookie, ParsesAttributesAndChecksDomainAndPath) {
  for (const TServerCase& LCase : GServerCases) {
    // Set before the first check, so that a failure names the row. The loop body alone would give
    // the same source line for each of them.
    SCOPED_TRACE(U8(LCase.Text) + " from " + U8(LCase.Protocol) + "://" + U8(LCase.Host) + U8(LCase.UriPath));
    TIdCookies LCookies(nullptr);
    // The collection owns the cookie and frees it at the end of the round. A new pair for each row
    // keeps one row's fields from hiding a missing assignment in the next.
    TIdCookie* LCookie = LCookies.Add();
    const TIdURI LURI = MakeURI(LCase.Protocol, LCase.Host, LCase.UriPath);
    const TDateTime LBefore = Now();
    const bool LAccepted = LCookie->ParseServerCookie(LCase.Text, LURI);
    const TDateTime LAfter = Now();
    // Fatal, because after a wrong verdict the field checks below would only add noise. It ends
    // the whole test, so later rows do not run.
    ASSERT_EQ(LCase.Accepted, LAccepted);
    if (!LAccepted) continue;
    EXPECT_EQ(String(LCase.Name), LCookie->CookieName);
    EXPECT_EQ(String(LCase.Value), LCookie->Value);
    EXPECT_EQ(String(LCase.Domain), LCookie->Domain);
    EXPECT_EQ(LCase.HostOnly, LCookie->HostOnly);
    EXPECT_EQ(String(LCase.Path), LCookie->Path);
    EXPECT_EQ(LCase.Secure, LCookie->Secure);
    EXPECT_EQ(LCase.HttpOnly, LCookie->HttpOnly);
    EXPECT_GE(LCookie->CreatedAt, LBefore);
    EXPECT_LE(LCookie->LastAccessed, LAfter);
    ExpectExpiry(*LCookie, LCase.Expiry, LCase.Seconds, LBefore, LAfter);
  }
}

TEST(ServerCookie, HugeMaxAgeStopsAtTheLatestDateAndStillSerializes) {
  const TIdURI LURI = MakeURI(u"http", u"h.test", u"/");
  // The first two are the largest 64-bit number, in seconds. The third fits easily but is about
  // 31,700 years, still beyond the year 9999. All of them have to end at or before LatestDate
  // instead of overflowing.
  for (const char16_t* LText : {u"a=b; Max-Age=9223372036854775807", u"a=b; Expires=9223372036854775807",
                                u"a=b; Max-Age=999999999999"}) {
    SCOPED_TRACE(U8(LText));
    TIdCookies LCookies(nullptr);
    TIdCookie* LCookie = LCookies.Add();
    ASSERT_TRUE(LCookie->ParseServerCookie(LText, LURI));
    EXPECT_TRUE(LCookie->Persistent);
    EXPECT_LE(LCookie->Expires, LatestDate());
    // 200 years are 6,307,200,000 seconds, more than a 32-bit integer holds, so this also catches
    // a result that was cut to 32 bits on the way.
    EXPECT_GT(LCookie->GetMaxAge(), 200LL * 365 * 24 * 3600);
    const String LText2 = LCookie->GetServerCookie();
    EXPECT_NE(String::npos, LText2.find(u"; Max-Age=")) << U8(LText2);
    EXPECT_NE(String::npos, LText2.find(u"9999")) << U8(LText2);
  }
  // Out of the 64-bit range: not a number, so ignored.
  TIdCookies LCookies(nullptr);
  TIdCookie* LCookie = LCookies.Add();
  ASSERT_TRUE(LCookie->ParseServerCookie(u"a=b; Max-Age=99999999999999999999999", LURI));
  EXPECT_FALSE(LCookie->Persistent);
}

TEST(ServerCookie, SurvivesHostileText) {
  const TIdURI LURI = MakeURI(u"http", u"a.b.test", u"/x/");
  TIdCookies LCookies(nullptr);
  // The cookie used for parsing lives in a collection of its own, since the loop below clears
  // LCookies, and that frees its items. It is reused for all the texts, so each parse also starts
  // from whatever the last one left.
  TIdCookies LParsers(nullptr);
  TIdCookie* LCookie = LParsers.Add();

  // A megabyte-long value comes through whole.
  const String LBig(1 << 20, u'v');
  ASSERT_TRUE(LCookie->ParseServerCookie(u"big=" + LBig + u"; Path=/", LURI));
  EXPECT_EQ(LBig, LCookie->Value);

  // A hundred thousand empty attributes, then one that counts: linear, and
  // the last one still decides.
  String LMany = u"a=b";
  for (int i = 0; i < 100000; ++i) LMany += u';';
  LMany += u"; Domain=b.test";
  ASSERT_TRUE(LCookie->ParseServerCookie(LMany, LURI));
  // The host is a.b.test, so b.test is allowed. Were the last attribute lost among the empty ones,
  // Domain would be the full host instead.
  EXPECT_EQ(u"b.test", LCookie->Domain);

  // Long and broken attribute values.
  const String LHugeDomain(1 << 20, u'.');
  // A domain that does not match refuses the cookie as a whole. The next two lines differ: 65,536
  // digits fit no number, yet a bad age or date never costs the cookie itself.
  EXPECT_FALSE(LCookie->ParseServerCookie(u"a=b; Domain=x" + LHugeDomain, LURI));
  EXPECT_TRUE(LCookie->ParseServerCookie(u"a=b; Expires=" + String(1 << 16, u'9'), LURI));
  EXPECT_TRUE(LCookie->ParseServerCookie(u"a=b; Max-Age=-" + String(1 << 16, u'9'), LURI));

  // Random text built from the characters that matter to the parser: no
  // crash, no out-of-bounds read (the sanitizer build watches).
  std::mt19937 LRandom(27);
  // Holds the separators, quotes, digits and signs of the syntax, two letters outside ASCII and,
  // as the last character, half of a surrogate pair, which is not valid UTF-16 alone. The
  // generator above has a fixed seed and is used directly, not through a distribution, so every
  // run and library gives the same texts.
  const char16_t LAlphabet[] = u"ab=;\" .:/-0159\t\u00e9\u4e2d\xd800";
  for (int i = 0; i < 3000; ++i) {
    String LText;
    const int LLength = static_cast<int>(LRandom() % 40);
    // The array's size counts the closing null, so one is taken off; otherwise nulls would enter
    // the texts.
    for (int j = 0; j < LLength; ++j) LText += LAlphabet[LRandom() % (std::size(LAlphabet) - 1)];
    // Each attribute is added in about one case of three, with all the text so far as its value,
    // separators included. The right side is built before the append, so the text roughly doubles:
    // 39 characters can grow to 88, 186, 381 and at most 769.
    for (const char16_t* LAttr : {u"; Max-Age=", u"; Expires=", u"; Domain=", u"; Path="})
      if (LRandom() % 3 == 0) LText += LAttr + LText;
    if (LCookie->ParseServerCookie(LText, LURI)) {
      // An accepted cookie has a name, because a text like "=b" is refused, and a path, because an
      // absent or unusable one is replaced by the default, at least "/".
      EXPECT_FALSE(LCookie->CookieName.empty());
      EXPECT_FALSE(LCookie->Path.empty());
    }
    // The same text goes through the client parser and both adding methods. Their results are not
    // checked, as random text has no known answer; the calls only have to come back.
    LCookie->ParseClientCookie(LText);
    LCookies.AddClientCookies(LText);
    LCookies.AddServerCookie(LText, LURI);
    // Clearing now and then bounds the number of stored cookies and also runs the freeing of
    // accepted items on odd contents.
    if (i % 100 == 0) LCookies.Clear();
  }
}

// ------------------------------------------------------------- client cookies

TEST(ClientCookie, ParsesTheFirstPair) {
  struct TCase {
    const char16_t* Text;
    bool Found;
    const char16_t* Name;
    const char16_t* Value;
  };
  // A pair without a name is skipped and the search goes on: "=b;c=d" gives c and d. A name ended
  // by a semicolon has an empty value, as in "a;b=c". A last piece without an equals sign counts
  // as found but leaves name and value empty, so "a" differs both from "a=" and from "=b", which
  // finds nothing.
  const TCase LCases[] = {
      {u"a=b", true, u"a", u"b"},
      {u"  a  =  b  ", true, u"a", u"b"},
      {u"a=\"x;y\"", true, u"a", u"x;y"},
      {u"a=\"x\"junk; c=d", true, u"a", u"x"},
      {u"a=\"unterminated", true, u"a", u"unterminated"},
      {u"a=b=c", true, u"a", u"b=c"},
      {u"a=", true, u"a", u""},
      {u"a;b=c", true, u"a", u""},
      {u"a= ;b=c", true, u"a", u""},
      {u"=b;c=d", true, u"c", u"d"},
      {u"=\"b;x\";c=d", true, u"c", u"d"},
      {u"a", true, u"", u""},
      {u"=b; c", true, u"", u""},
      {u"", false, u"", u""},
      {u"   ", false, u"", u""},
      {u"=", false, u"", u""},
      {u"=b", false, u"", u""},
      {u";;;", false, u"", u""},
      {u"\u00f1=\u4e2d", true, u"\u00f1", u"\u4e2d"},
  };
  for (const TCase& LCase : LCases) {
    SCOPED_TRACE(U8(LCase.Text));
    TIdCookies LCookies(nullptr);
    TIdCookie* LCookie = LCookies.Add();
    // Both fields start with a marker, so that a row expecting an empty name or value passes only
    // if the parser really cleared it.
    LCookie->CookieName = u"old";
    LCookie->Value = u"old";
    ASSERT_EQ(LCase.Found, LCookie->ParseClientCookie(LCase.Text));
    // When nothing is found the fields are left unchecked; callers cannot count on either the old
    // or an empty content.
    if (!LCase.Found) continue;
    EXPECT_EQ(String(LCase.Name), LCookie->CookieName);
    EXPECT_EQ(String(LCase.Value), LCookie->Value);
    // A client header carries no expiry, and zero stands for "none": GetMaxAge gives -1 for it.
    EXPECT_EQ(0, LCookie->Expires);
  }
}

TEST(ClientCookie, HeaderValuesAreCutAtEverySemicolon) {
  struct TCase {
    const char16_t* Header;
    std::vector<std::pair<String, String>> Cookies;
  };
  const TCase LCases[] = {
      {u"a=1; b=2", {{u"a", u"1"}, {u"b", u"2"}}},
      // The quoted value does not survive whole; its tail is a pair of its own.
      {u"a=1; b=\"x;y\"; c=3", {{u"a", u"1"}, {u"b", u"x"}, {u"", u""}, {u"c", u"3"}}},
      {u";;a=1;;", {{u"a", u"1"}}},
      {u" ; ;", {}},
      {u"=x; =y", {}},
      {u"", {}},
      {u"a", {{u"", u""}}},
      {u"SID=abc; sid=def", {{u"SID", u"abc"}, {u"sid", u"def"}}},
  };
  for (const TCase& LCase : LCases) {
    SCOPED_TRACE(U8(LCase.Header));
    TIdCookies LCookies(nullptr);
    LCookies.AddClientCookies(String(LCase.Header));
    // Fatal, because the loop below uses the collection's count to index the row's expected pairs.
    ASSERT_EQ(static_cast<int32_t>(LCase.Cookies.size()), LCookies.GetCount());
    TIdCookieList* LList = LCookies.LockCookieList(caRead);
    // Nonfatal checks while the lock is held: a failed ASSERT would leave the test at once and
    // skip the unlock.
    EXPECT_EQ(LCookies.GetCount(), LList->GetCount());
    for (int32_t i = 0; i < LCookies.GetCount(); ++i) {
      EXPECT_EQ(LCase.Cookies[static_cast<size_t>(i)].first, LCookies.GetCookie(i)->CookieName);
      EXPECT_EQ(LCase.Cookies[static_cast<size_t>(i)].second, LCookies.GetCookie(i)->Value);
      // Client cookies are accepted as they are added, so the collection and the accepted list
      // hold the same objects in the same order, not copies.
      EXPECT_EQ(LCookies.GetCookie(i), LList->GetCookie(i));
    }
    LCookies.UnlockCookieList(caRead);
  }
}

TEST(ClientCookie, ListFormTakesEveryHeaderAndTheSessionCookieIsFoundByName) {
  TStringList LHeaders;
  LHeaders.Add(u"theme=dark; IDHTTPSESSIONID=s1");
  LHeaders.Add(u"");
  LHeaders.Add(u"lang=en");
  TIdCookies LCookies(nullptr);
  LCookies.AddClientCookies(&LHeaders);
  // The first header gives two cookies, the empty one none and the last one a third. Indexes run
  // on across headers, which is why lang is at 2.
  ASSERT_EQ(3, LCookies.GetCount());
  EXPECT_EQ(1, LCookies.GetCookieIndex(u"idhttpsessionid"));
  EXPECT_EQ(u"s1", LCookies.GetCookie(1)->Value);
  EXPECT_EQ(u"lang=en", LCookies.GetCookie(2)->GetClientCookie());
  // The cast selects the form that takes a list; a bare nullptr would not say which overload is
  // meant. A null list adds nothing.
  LCookies.AddClientCookies(static_cast<const TStrings*>(nullptr));
  EXPECT_EQ(3, LCookies.GetCount());
}

TEST(ClientCookie, LongHeadersStayWholeAndLinear) {
  TIdCookies LCookies(nullptr);
  const String LBig(1 << 20, u'x');
  LCookies.AddClientCookies(u"big=" + LBig);
  ASSERT_EQ(1, LCookies.GetCount());
  EXPECT_EQ(LBig, LCookies.GetCookie(0)->Value);

  String LMany;
  for (int i = 0; i < 20000; ++i) {
    LMany += u'k';
    LMany += IntToStr(i);
    LMany += u"=v;";
  }
  // A million empty pieces after the real ones must neither add cookies nor make the splitting
  // slow. The count is then 20,000 plus the big cookie from above.
  LMany += String(1 << 20, u';');
  LCookies.AddClientCookies(LMany);
  ASSERT_EQ(20001, LCookies.GetCount());
  // The big cookie holds index 0, so number 19999 sits at 20000.
  EXPECT_EQ(u"k19999", LCookies.GetCookie(20000)->CookieName);
  TIdCookieList* LList = LCookies.LockCookieList(caRead);
  EXPECT_EQ(20001, LList->GetCount());
  LCookies.UnlockCookieList(caRead);
}

// --------------------------------------------------------------- writing

TEST(CookieText, ServerFormWritesOnlyWhatIsPresent) {
  struct TCase {
    const char16_t* Name;
    const char16_t* Value;
    const char16_t* Path;
    const char16_t* Domain;
    bool Secure;
    bool HttpOnly;
    const char16_t* Expected;
  };
  // Name, equals sign and value are written even when empty, which gives "=" in the last row;
  // empty paths and domains and unset flags leave no trace. Expires is never set here, so no row
  // expects Max-Age or Expires.
  const TCase LCases[] = {
      {u"n", u"v", u"/", u"", false, false, u"n=v; Path=/"},
      {u"n", u"v", u"/", u"", true, true, u"n=v; Path=/; Secure; HttpOnly"},
      {u"n", u"v", u"", u"", false, false, u"n=v"},
      {u"n", u"", u"/p", u"b.test", false, true, u"n=; Path=/p; Domain=b.test; HttpOnly"},
      {u"", u"", u"", u"", false, false, u"="},
  };
  for (const TCase& LCase : LCases) {
    SCOPED_TRACE(U8(LCase.Expected));
    TIdCookies LCookies(nullptr);
    TIdCookie* LCookie = LCookies.Add();
    LCookie->CookieName = LCase.Name;
    LCookie->Value = LCase.Value;
    LCookie->Path = LCase.Path;
    LCookie->Domain = LCase.Domain;
    LCookie->Secure = LCase.Secure;
    LCookie->HttpOnly = LCase.HttpOnly;
    EXPECT_EQ(String(LCase.Expected), LCookie->GetServerCookie());
    EXPECT_EQ(String(LCase.Name) + u"=" + LCase.Value, LCookie->GetClientCookie());
  }
}

TEST(CookieText, ExpiryIsWrittenAsMaxAgeAndExpires) {
  TIdCookies LCookies(nullptr);
  TIdCookie* LCookie = LCookies.Add();
  LCookie->CookieName = u"n";
  LCookie->Value = u"v";
  // The extra half second pays for the time until GetServerCookie reads the clock again. The
  // remaining 3600-odd seconds are cut to 3600; only a delay of more than half a second gives
  // 3599, which is accepted too.
  LCookie->Expires = Now() + 3600.5 * OneSecond;
  const String LText = LCookie->GetServerCookie();
  EXPECT_TRUE(LText.starts_with(u"n=v; Max-Age=3600; Expires=") || LText.starts_with(u"n=v; Max-Age=3599; Expires="))
      << U8(LText);
  EXPECT_TRUE(LText.ends_with(u" GMT")) << U8(LText);

  // A past expiry has no Max-Age, only Expires.
  LCookie->Expires = Now() - 1;
  // The expiry is now one day back, since date-times count in days.
  const String LPast = LCookie->GetServerCookie();
  EXPECT_TRUE(LPast.starts_with(u"n=v; Expires=")) << U8(LPast);

  // The written date reads back as the same second.
  const TIdURI LURI = MakeURI(u"http", u"h.test", u"/");
  TIdCookie* LParsed = LCookies.Add();
  // A date long gone is chosen so that the text written from it has no Max-Age. Max-Age would win
  // when read back, and the written date would go untested.
  ASSERT_TRUE(LParsed->ParseServerCookie(u"n=v; Expires=Wed, 09 Jun 2021 10:18:14 GMT", LURI));
  TIdCookie* LAgain = LCookies.Add();
  ASSERT_TRUE(LAgain->ParseServerCookie(LParsed->GetServerCookie(), LURI));
  // The text holds whole seconds, so the two dates may differ by rounding, but by less than half a
  // second if they name the same one.
  EXPECT_NEAR(LParsed->Expires, LAgain->Expires, 0.5 * OneSecond);
}

TEST(CookieText, MaxAgeAndExpiryFromTheExpiresField) {
  TIdCookies LCookies(nullptr);
  TIdCookie* LCookie = LCookies.Add();
  // A new cookie has no expiry, reported as -1, and does not count as expired. Code that takes any
  // negative age for an expired cookie would go wrong here; GetIsExpired is the one to ask.
  EXPECT_EQ(-1, LCookie->GetMaxAge());
  EXPECT_FALSE(LCookie->GetIsExpired());

  LCookie->Expires = Now() + 90 * OneSecond;
  // The clock moves on between setting and asking, so the result may fall a little short of 90 but
  // never exceed it. Below, for an expiry in the past, the same delay moves the age away from
  // zero, hence the room down to -91.
  EXPECT_GE(LCookie->GetMaxAge(), 88);
  EXPECT_LE(LCookie->GetMaxAge(), 90);
  EXPECT_FALSE(LCookie->GetIsExpired());

  LCookie->Expires = Now() - 90 * OneSecond;
  EXPECT_LE(LCookie->GetMaxAge(), -89);
  EXPECT_GE(LCookie->GetMaxAge(), -91);
  EXPECT_TRUE(LCookie->GetIsExpired());

  // Values that no millisecond count can hold are clamped, not converted.
  const int64_t LMax = std::numeric_limits<int64_t>::max() / 1000;
  // The value is in days, so its milliseconds lie far outside 64 bits. The result has to stop at
  // the largest millisecond count divided by 1000, 9223372036854775 seconds.
  LCookie->Expires = 1e300;
  EXPECT_EQ(LMax, LCookie->GetMaxAge());
  LCookie->Expires = -1e300;
  EXPECT_EQ(-LMax, LCookie->GetMaxAge());
  LCookie->Expires = std::numeric_limits<double>::infinity();
  EXPECT_EQ(LMax, LCookie->GetMaxAge());
  LCookie->Expires = std::numeric_limits<double>::quiet_NaN();
  // Not a number compares false with everything, so range checks alone would let it through; it
  // has to be treated like an unset expiry.
  EXPECT_EQ(-1, LCookie->GetMaxAge());
}

// --------------------------------------------------------------- matching

TEST(CookieMatching, PathsDomainsHostsAndProtocols) {
  struct TPathCase {
    const char16_t* UriPath;
    const char16_t* CookiePath;
    bool Match;
  };
  // The cookie path must equal the URI path or be a prefix that ends at a slash, in any letter
  // case. "/docs" fits "/docs/a" because a slash follows, but not "/docsx". By the same rule an
  // empty cookie path fits "/a" and not "a".
  for (const TPathCase& LCase : std::initializer_list<TPathCase>{
           {u"/docs/a", u"/docs", true},
           {u"/docs/", u"/docs/", true},
           {u"/docsx", u"/docs", false},
           {u"/docs", u"/docs", true},
           {u"/DOCS/a", u"/docs", true},
           {u"/docs/a/b", u"/docs/", true},
           {u"/doc", u"/docs", false},
           {u"/", u"/", true},
           {u"/anything", u"/", true},
           {u"", u"/", false},
           {u"/a", u"", true},
           {u"a", u"", false},
       }) {
    EXPECT_EQ(LCase.Match, IsPathMatch(LCase.UriPath, LCase.CookiePath))
        << U8(LCase.UriPath) << " vs " << U8(LCase.CookiePath);
  }

  struct TDomainCase {
    const char16_t* Host;
    const char16_t* Domain;
    bool Match;
  };
  // A domain fits as a tail only after a dot, and only if the host is a name: b.test fits
  // a.b.test, but neither ab.test nor, as 0.0.1, the address 10.0.0.1. The relation has a
  // direction, so b.test does not fit a cookie for a.b.test, and an empty side never matches.
  for (const TDomainCase& LCase : std::initializer_list<TDomainCase>{
           {u"a.b.test", u"b.test", true},
           {u"A.B.TEST", u"b.test", true},
           {u"b.test", u"B.Test", true},
           {u"ab.test", u"b.test", false},
           {u"b.test", u"a.b.test", false},
           {u"10.0.0.1", u"0.0.1", false},
           {u"10.0.0.1", u"10.0.0.1", true},
           {u"x.::1", u"::1", true},
           {u"", u"b.test", false},
           {u"b.test", u"", false},
       }) {
    EXPECT_EQ(LCase.Match, IsDomainMatch(LCase.Host, LCase.Domain)) << U8(LCase.Host) << " vs " << U8(LCase.Domain);
  }

  for (const char16_t* LHost : {u"example", u"a.b.test", u"localhost", u"x1.y2"}) EXPECT_TRUE(IsHostname(LHost)) << U8(LHost);
  // Addresses are not host names, even in the short form 127.1 or as a single number. This is what
  // keeps the tail match of domains away from them.
  for (const char16_t* LHost : {u".b.test", u"10.0.0.1", u"127.1", u"3232235777", u"::1", u"fe80::1:2"})
    EXPECT_FALSE(IsHostname(LHost)) << U8(LHost);

  for (const char16_t* LProtocol : {u"http", u"HTTPS", u"Http"}) EXPECT_TRUE(IsHTTP(LProtocol)) << U8(LProtocol);
  for (const char16_t* LProtocol : {u"", u"ftp", u"httpx", u"ws"}) EXPECT_FALSE(IsHTTP(LProtocol)) << U8(LProtocol);

  struct TDefaultPathCase {
    const char16_t* UriPath;
    const char16_t* Expected;
  };
  // The default is everything before the last slash: /a/b/ gives /a/b. If that leaves nothing, as
  // for /a, or the path does not begin with a slash, it is "/".
  for (const TDefaultPathCase& LCase : std::initializer_list<TDefaultPathCase>{
           {u"/a/b/", u"/a/b"}, {u"/a/", u"/a"}, {u"/", u"/"}, {u"", u"/"}, {u"a/b/", u"/"}, {u"/a", u"/"}}) {
    EXPECT_EQ(String(LCase.Expected), GetDefaultPath(MakeURI(u"http", u"h", LCase.UriPath))) << U8(LCase.UriPath);
  }
  // The letter case is kept, so code that compares canonical names still has to ignore case
  // itself.
  EXPECT_EQ(u"Some.Host", CanonicalizeHostName(u"Some.Host"));
}

TEST(CookieMatching, IsAllowedChecksHostPathSecureAndHttpOnly) {
  // SecureOnly is the caller's statement that the connection is secure. The table shows that it
  // decides, not the protocol: a Secure cookie is refused for an https URI while the flag is
  // false. HttpOnly, in contrast, is judged by the URI's protocol.
  struct TCase {
    bool HostOnly;
    bool Secure;
    bool HttpOnly;
    const char16_t* Protocol;
    const char16_t* Host;
    const char16_t* UriPath;
    bool SecureOnly;
    bool Allowed;
  };
  // Domain b.test, path /app.
  const TCase LCases[] = {
      {true, false, false, u"http", u"b.test", u"/app/", false, true},
      {true, false, false, u"http", u"B.TEST", u"/app/", false, true},
      {true, false, false, u"http", u"a.b.test", u"/app/", false, false},
      {false, false, false, u"http", u"a.b.test", u"/app/", false, true},
      {false, false, false, u"http", u"ab.test", u"/app/", false, false},
      {true, false, false, u"http", u"b.test", u"/other/", false, false},
      {true, false, false, u"http", u"b.test", u"/app", false, true},
      {true, true, false, u"https", u"b.test", u"/app/", false, false},
      {true, true, false, u"https", u"b.test", u"/app/", true, true},
      {true, false, true, u"ftp", u"b.test", u"/app/", false, false},
      {true, false, true, u"HTTPS", u"b.test", u"/app/", false, true},
  };
  for (const TCase& LCase : LCases) {
    SCOPED_TRACE(U8(LCase.Protocol) + "://" + U8(LCase.Host) + U8(LCase.UriPath));
    TIdCookies LCookies(nullptr);
    TIdCookie* LCookie = LCookies.Add();
    LCookie->Domain = u"b.test";
    LCookie->Path = u"/app";
    // With HostOnly only b.test itself is served, in any case; without it a.b.test is served as
    // well, but never ab.test.
    LCookie->HostOnly = LCase.HostOnly;
    LCookie->Secure = LCase.Secure;
    LCookie->HttpOnly = LCase.HttpOnly;
    EXPECT_EQ(LCase.Allowed, LCookie->IsAllowed(MakeURI(LCase.Protocol, LCase.Host, LCase.UriPath), LCase.SecureOnly));
  }
}

// ------------------------------------------------------------- the collection

namespace {

// Counts the accepted cookies only, where GetCount of the collection counts all items. The number
// is read before the unlock, because the list may be used only while the lock is held.
int32_t AcceptedCount(const TIdCookies& ACookies) {
  const int32_t LCount = ACookies.LockCookieList(caRead)->GetCount();
  ACookies.UnlockCookieList(caRead);
  return LCount;
}

// "n<AName>=<AValue>"
String Pair(int AName, int AValue) {
  String LResult = u"n";
  LResult += IntToStr(AName);
  LResult += u'=';
  LResult += IntToStr(AValue);
  return LResult;
}

// Looks for the object itself, not for an equal one. One test passes the address of a cookie it
// has just deleted, so the pointer may be compared but never followed.
bool IsAccepted(const TIdCookies& ACookies, const TIdCookie* ACookie) {
  const bool LResult = ACookies.LockCookieList(caRead)->IndexOfCookie(ACookie) >= 0;
  ACookies.UnlockCookieList(caRead);
  return LResult;
}

}  // namespace

TEST(CookieCollection, ServerCookiesReplaceTheirNamesakes) {
  const TIdURI LURI = MakeURI(u"http", u"h.test", u"/");
  TIdCookies LCookies(nullptr);

  TIdCookie* LFirst = LCookies.AddServerCookie(u"a=1; Path=/p", LURI);
  ASSERT_NE(nullptr, LFirst);
  // A creation time far from today, so that finding it on the replacement proves it was taken over
  // and not set anew.
  const TDateTime LCreated = LFirst->CreatedAt = 1000.0;
  TIdCookie* LOther = LCookies.AddServerCookie(u"a=1; Path=/q", LURI);
  ASSERT_NE(nullptr, LOther);
  EXPECT_EQ(2, AcceptedCount(LCookies));

  // Same name, domain and path (any case): the old one goes, its creation
  // time stays.
  TIdCookie* LSecond = LCookies.AddServerCookie(u"A=2; Path=/P; Domain=H.TEST", LURI);
  ASSERT_NE(nullptr, LSecond);
  EXPECT_EQ(2, LCookies.GetCount());
  EXPECT_EQ(2, AcceptedCount(LCookies));
  EXPECT_EQ(LCreated, LSecond->CreatedAt);
  // LFirst has been freed, so LOther moves up from index 1 to 0 and the replacement stands at the
  // end. LFirst must not be used from here on.
  EXPECT_EQ(LOther, LCookies.GetCookie(0));
  EXPECT_EQ(LSecond, LCookies.GetCookie(1));
  EXPECT_EQ(u"2", LSecond->Value);

  // An expired replacement deletes the stored cookie and is not kept itself.
  EXPECT_EQ(nullptr, LCookies.AddServerCookie(u"a=3; Path=/p; Domain=h.test; Max-Age=-1", LURI));
  EXPECT_EQ(1, LCookies.GetCount());
  EXPECT_EQ(1, AcceptedCount(LCookies));
  EXPECT_EQ(u"/q", LCookies.GetCookie(0)->Path);

  // Refused texts leave nothing behind.
  EXPECT_EQ(nullptr, LCookies.AddServerCookie(u"novalue", LURI));
  EXPECT_EQ(nullptr, LCookies.AddServerCookie(u"a=b; Domain=elsewhere.test", LURI));
  EXPECT_EQ(1, LCookies.GetCount());

  TStringList LHeaders;
  LHeaders.Add(u"x=1");
  LHeaders.Add(u"bad");
  LHeaders.Add(u"y=2; Secure");
  // The bad header in the middle is skipped without stopping the rest: one cookie from before plus
  // x and y makes three.
  LCookies.AddServerCookies(&LHeaders, LURI);
  EXPECT_EQ(3, LCookies.GetCount());
  EXPECT_EQ(3, AcceptedCount(LCookies));
  ASSERT_NE(nullptr, LCookies.GetCookieByNameAndDomain(u"Y", u"H.Test"));
  EXPECT_TRUE(LCookies.GetCookieByNameAndDomain(u"Y", u"H.Test")->Secure);
}

TEST(CookieCollection, AddCookieRules) {
  const TIdURI LHttp = MakeURI(u"http", u"h.test", u"/");
  const TIdURI LFtp = MakeURI(u"ftp", u"h.test", u"/");
  TIdCookies LCookies(nullptr);

  // An HttpOnly cookie cannot be replaced from a non-HTTP URI...
  TIdCookie* LOld = LCookies.AddServerCookie(u"a=1; HttpOnly", LHttp);
  ASSERT_NE(nullptr, LOld);
  // Made by hand instead of through AddServerCookie, which keeps no refused cookie: this one has
  // to outlive the refusal so that it can be offered again without a URI.
  TIdCookie* LNew = LCookies.Add();
  ASSERT_TRUE(LNew->ParseServerCookie(u"a=2", LFtp));
  // The refusal takes the cookie out of neither place: LOld stays accepted, and LNew stays an item
  // of the collection that is not accepted.
  EXPECT_FALSE(LCookies.AddCookie(LNew, &LFtp, true));
  EXPECT_TRUE(IsAccepted(LCookies, LOld));
  EXPECT_FALSE(IsAccepted(LCookies, LNew));
  EXPECT_EQ(nullptr, LCookies.AddServerCookie(u"a=2", LFtp));
  EXPECT_EQ(u"1", LOld->Value);
  // ...but without a URI it can.
  EXPECT_TRUE(LCookies.AddCookie(LNew, nullptr, true));
  ASSERT_EQ(1, LCookies.GetCount());  // the old cookie was freed
  EXPECT_EQ(LNew, LCookies.GetCookie(0));
  EXPECT_TRUE(IsAccepted(LCookies, LNew));
  EXPECT_EQ(1, AcceptedCount(LCookies));

  // Without replacement both stay.
  TIdCookie* LTwin = LCookies.Add();
  // Assign copies name, domain and path, so the two cookies would replace each other. Only the
  // false in the next call lets both stay.
  LTwin->Assign(LNew);
  EXPECT_TRUE(LCookies.AddCookie(LTwin, nullptr, false));
  EXPECT_EQ(2, AcceptedCount(LCookies));

  // With replacement an accepted cookie drops its twin, but never itself,
  // and is never listed twice.
  EXPECT_TRUE(LCookies.AddCookie(LTwin, &LHttp, true));
  ASSERT_EQ(1, LCookies.GetCount());
  // LNew was freed as the namesake of LTwin, although LTwin had been accepted before. The call
  // after this finds no namesake but LTwin itself and must leave it alone.
  EXPECT_EQ(LTwin, LCookies.GetCookie(0));
  EXPECT_TRUE(LCookies.AddCookie(LTwin, &LHttp, true));
  EXPECT_EQ(1, LCookies.GetCount());
  EXPECT_EQ(1, AcceptedCount(LCookies));
  EXPECT_EQ(u"2", LTwin->Value);

  // Only items of this collection are accepted: the list must not outlive
  // what it points to.
  TIdCookies LOther(nullptr);
  // LOther owns this cookie and frees it at its own end, so entering it in the other collection's
  // list could leave a dangling pointer there.
  TIdCookie* LForeign = LOther.AddClientCookie(u"f=1");
  EXPECT_FALSE(LCookies.AddCookie(LForeign, nullptr, true));
  EXPECT_FALSE(LCookies.AddCookie(nullptr, nullptr, true));
  EXPECT_EQ(1, AcceptedCount(LCookies));
}

TEST(CookieCollection, LookupByNameAndDomain) {
  TIdCookies LCookies(nullptr);
  // Name and domain repeat in different letter case, at indexes 0, 2 and 3 for the name and 0, 1
  // and 3 for x.test. Comparing with case would give other indexes below.
  const struct {
    const char16_t* Name;
    const char16_t* Domain;
  } LItems[] = {{u"a", u"x.test"}, {u"b", u"x.test"}, {u"A", u"y.test"}, {u"a", u"X.TEST"}};
  for (const auto& LItem : LItems) {
    TIdCookie* LCookie = LCookies.Add();  // not accepted: lookups see the whole collection
    LCookie->CookieName = LItem.Name;
    LCookie->Domain = LItem.Domain;
  }
  struct TCase {
    const char16_t* Name;
    const char16_t* Domain;  // nullptr: the form without a domain
    int32_t FirstIndex;
    int32_t Expected;
  };
  // The search includes its start index: from 1 the name a is found at 2, and from 3 at 3. A
  // negative start counts as 0, and one past the end finds nothing instead of raising.
  for (const TCase& LCase : std::initializer_list<TCase>{
           {u"a", nullptr, 0, 0},     {u"a", nullptr, 1, 2},     {u"a", nullptr, 3, 3},  {u"a", nullptr, 4, -1},
           {u"a", nullptr, 99, -1},   {u"a", nullptr, -5, 0},    {u"c", nullptr, 0, -1}, {u"a", u"x.test", 1, 3},
           {u"A", u"Y.Test", 0, 2},   {u"b", u"y.test", 0, -1},  {u"", nullptr, 0, -1},
       }) {
    const int32_t LFound = LCase.Domain == nullptr ? LCookies.GetCookieIndex(LCase.Name, LCase.FirstIndex)
                                                   : LCookies.GetCookieIndex(LCase.Name, LCase.Domain, LCase.FirstIndex);
    EXPECT_EQ(LCase.Expected, LFound) << U8(LCase.Name) << " from " << LCase.FirstIndex;
  }
  EXPECT_EQ(LCookies.GetCookie(2), LCookies.GetCookieByNameAndDomain(u"a", u"y.test"));
  EXPECT_EQ(nullptr, LCookies.GetCookieByNameAndDomain(u"a", u"z.test"));
  // There are four items, so 4 is the first index out of range. Unlike the searches, direct access
  // raises for a bad index.
  EXPECT_THROW(LCookies.GetCookie(4), EListError);
  EXPECT_THROW(LCookies.GetCookie(-1), EListError);
  EXPECT_EQ(0, AcceptedCount(LCookies));

  // Writing through Cookies[Index] copies the fields.
  TIdCookies LSource(nullptr);
  // LSource stays the owner of this cookie; index 1 of LCookies keeps its own object and takes
  // over only the contents.
  TIdCookie* LNew = LSource.AddClientCookie(u"n=v");
  LCookies.SetCookie(1, LNew);
  EXPECT_EQ(u"n", LCookies.GetCookie(1)->CookieName);
  EXPECT_EQ(u"v", LCookies.GetCookie(1)->Value);
}

TEST(CookieCollection, FreeingACookieTakesItOutOfTheAcceptedList) {
  TIdCookies LCookies(nullptr);
  LCookies.AddClientCookies(u"a=1; b=2; c=3");
  ASSERT_EQ(3, AcceptedCount(LCookies));
  TIdCookie* LMiddle = LCookies.GetCookie(1);
  // A cookie's destructor has to take it out of both the collection and the accepted list, since
  // callers may delete cookies directly. Left in the list, it would be a dangling pointer for the
  // next reader.
  delete LMiddle;
  EXPECT_EQ(2, LCookies.GetCount());
  EXPECT_EQ(2, AcceptedCount(LCookies));
  EXPECT_FALSE(IsAccepted(LCookies, LMiddle));
  // Through the base collection's own Delete as well.
  LCookies.Delete(0);
  EXPECT_EQ(1, AcceptedCount(LCookies));
  EXPECT_EQ(u"c", LCookies.LockCookieList(caRead)->GetCookie(0)->CookieName);
  LCookies.UnlockCookieList(caRead);

  LCookies.Clear();
  EXPECT_EQ(0, LCookies.GetCount());
  EXPECT_EQ(0, AcceptedCount(LCookies));
  // A cookie without a collection frees without looking for one.
  delete new TIdCookie(nullptr);
}

TEST(CookieCollection, AssignAndAddCookiesCopyTheAcceptedCookies) {
  const TIdURI LURI = MakeURI(u"https", u"h.test", u"/app/");
  TIdCookies LSource(nullptr);
  ASSERT_NE(nullptr, LSource.AddServerCookie(u"a=1; Secure; HttpOnly; Max-Age=60", LURI));
  // An item that was never accepted. It sits between the two accepted ones and must be missing
  // from the copy, which therefore has two cookies, not three.
  LSource.Add()->CookieName = u"not accepted";
  ASSERT_NE(nullptr, LSource.AddClientCookie(u"b=2"));

  TIdCookies LCopy(nullptr);
  LCopy.AddClientCookie(u"old=1");
  LCopy.Assign(&LSource);
  ASSERT_EQ(2, LCopy.GetCount());
  ASSERT_EQ(2, AcceptedCount(LCopy));
  const TIdCookie* LOriginal = LSource.GetCookie(0);
  const TIdCookie* LCopied = LCopy.GetCookie(0);
  // Each collection owns and frees its cookies, so a copy needs objects of its own; a shared one
  // would be freed twice.
  EXPECT_NE(LOriginal, LCopied);
  // Compared field by field, because a field left out of the copying would go unnoticed otherwise.
  // A field added to the cookie needs a line here.
  EXPECT_EQ(LOriginal->CookieName, LCopied->CookieName);
  EXPECT_EQ(LOriginal->Value, LCopied->Value);
  EXPECT_EQ(LOriginal->Domain, LCopied->Domain);
  EXPECT_EQ(LOriginal->Path, LCopied->Path);
  EXPECT_EQ(LOriginal->Expires, LCopied->Expires);
  EXPECT_EQ(LOriginal->CreatedAt, LCopied->CreatedAt);
  EXPECT_EQ(LOriginal->LastAccessed, LCopied->LastAccessed);
  EXPECT_EQ(LOriginal->Secure, LCopied->Secure);
  EXPECT_EQ(LOriginal->HttpOnly, LCopied->HttpOnly);
  EXPECT_EQ(LOriginal->HostOnly, LCopied->HostOnly);
  EXPECT_EQ(LOriginal->Persistent, LCopied->Persistent);
  EXPECT_EQ(u"b", LCopy.GetCookie(1)->CookieName);

  // AddCookies appends; from itself or from nothing it does nothing.
  LCopy.AddCookies(&LSource);
  EXPECT_EQ(4, AcceptedCount(LCopy));
  // Appending a collection to itself would double it, or never end if the loop followed the
  // growing list, so the count has to stay at 4.
  LCopy.AddCookies(&LCopy);
  LCopy.AddCookies(nullptr);
  EXPECT_EQ(4, LCopy.GetCount());

  // Assigning a collection to itself keeps it.
  LCopy.Assign(&LCopy);
  EXPECT_EQ(4, AcceptedCount(LCopy));

  // Any other source goes to the base class, which refuses it and keeps
  // everything.
  TStringList LStrings;
  EXPECT_THROW(LCopy.Assign(&LStrings), EConvertError);
  EXPECT_EQ(4, AcceptedCount(LCopy));
  // A cookie takes the fields of another cookie only.
  EXPECT_THROW(LCopy.GetCookie(0)->Assign(&LStrings), EConvertError);

  // Null is the one source that empties the target; a source of the wrong type, as above, leaves
  // it as it was.
  LCopy.Assign(nullptr);
  EXPECT_EQ(0, LCopy.GetCount());
  EXPECT_EQ(0, AcceptedCount(LCopy));
}

TEST(CookieCollection, WriterMayNestAndReadersShare) {
  TIdCookies LCookies(nullptr);
  // Held over the calls below, each of which locks the list again on this thread. If the lock
  // could not be taken again by its holder, the test would hang here instead of failing.
  TIdCookieList* LOuter = LCookies.LockCookieList(caReadWrite);
  // Everything that locks inside works while the same thread writes.
  TIdCookie* LCookie = LCookies.AddClientCookie(u"a=1");
  TIdCookieList* LInner = LCookies.LockCookieList(caRead);
  EXPECT_EQ(LOuter, LInner);
  EXPECT_EQ(1, LInner->GetCount());
  LCookies.UnlockCookieList(caRead);
  delete LCookie;
  LCookies.UnlockCookieList(caReadWrite);

  // Two readers at once: a second thread reads while this one holds a read.
  LCookies.LockCookieList(caRead);
  std::atomic<bool> LRead{false};
  std::thread LReader([&] {
    LCookies.LockCookieList(caRead);
    LRead = true;
    LCookies.UnlockCookieList(caRead);
  });
  // Joined while this thread still holds its read lock. If readers shut each other out, the second
  // thread could not finish and the join would never return.
  LReader.join();
  EXPECT_TRUE(LRead);
  LCookies.UnlockCookieList(caRead);
}

TEST(CookieCollection, ReadersNeverSeeAFreedOrHalfChangedList) {
  // One writer replaces cookies (freeing the old ones) while readers walk the
  // accepted list; every cookie a reader sees must be whole.
  const TIdURI LURI = MakeURI(u"http", u"h.test", u"/");
  TIdCookies LCookies(nullptr);
  for (int i = 0; i < 8; ++i) ASSERT_NE(nullptr, LCookies.AddServerCookie(Pair(i, 0), LURI));

  std::atomic<bool> LStop{false};
  // The threads count what they find wrong, and the main thread checks the sum after they have
  // ended.
  std::atomic<int> LBad{0};
  std::atomic<long> LReads{0};
  std::vector<std::thread> LReaders;
  for (int r = 0; r < 3; ++r) {
    LReaders.emplace_back([&] {
      while (!LStop) {
        TIdCookieList* LList = LCookies.LockCookieList(caRead);
        if (LList->GetCount() != 8) ++LBad;
        for (int32_t i = 0; i < LList->GetCount(); ++i) {
          const TIdCookie* LCookie = LList->GetCookie(i);
          // Each name is "n" and one digit, so two characters. The number of cookies here must
          // therefore stay at ten or fewer, or the size check would report good names.
          if (LCookie->CookieName.size() != 2 || LCookie->Value.empty() || LCookie->Domain != u"h.test") ++LBad;
        }
        LCookies.UnlockCookieList(caRead);
        ++LReads;
        std::this_thread::yield();
      }
    });
  }
  // The writer: each round replaces every cookie under one outer write lock,
  // so readers see either the old or the new set, never a gap.
  const auto LDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (LReads < 3 && std::chrono::steady_clock::now() < LDeadline) std::this_thread::yield();
  // Writing starts once the readers have made three passes together, so that the two really
  // overlap. The deadline of ten seconds covers both that wait and the rounds, and a slow machine
  // does fewer rounds instead of running on.
  for (int LRound = 1; LRound <= 300 && std::chrono::steady_clock::now() < LDeadline; ++LRound) {
    // AddServerCookie replaces one cookie at a time. Without this outer lock a reader could get in
    // between two of them, and the set it saw would mix two rounds.
    LCookies.LockCookieList(caReadWrite);
    for (int i = 0; i < 8; ++i)
      if (LCookies.AddServerCookie(Pair(i, LRound), LURI) == nullptr) ++LBad;
    LCookies.UnlockCookieList(caReadWrite);
    if (LRound % 50 == 0) std::this_thread::yield();
  }
  // The readers loop until this is set, so it has to come before the joins. They use local
  // variables of the test by reference and must have ended before it returns.
  LStop = true;
  for (std::thread& LReader : LReaders) LReader.join();
  EXPECT_EQ(0, LBad.load());
  EXPECT_GT(LReads.load(), 0);
  // Up to 300 rounds of 8 cookies made 2,400 replacements. Any cookie that was not freed would
  // show here as an extra item.
  EXPECT_EQ(8, LCookies.GetCount());
  EXPECT_EQ(8, AcceptedCount(LCookies));
}

namespace {

using TCopyStep = std::function<void(TIdCookies& ATarget, const TIdCookies& ASource)>;

// Two threads at once, one running AStep(A, B) and the other AStep(B, A),
// each ARounds times. Two collections that lock each other in opposite
// orders wait for each other forever; then the process ends, since nothing
// is left to join.
void RunBothWays(TIdCookies& A, TIdCookies& B, int ARounds, const TCopyStep& AStep) {
  std::promise<void> LDone;
  std::future<void> LFinished = LDone.get_future();
  // The work runs in a thread of its own, which starts the second one, so that the calling thread
  // stays free to wait with a limit. A plain join has no time limit and would hang with them.
  std::thread LRunner([&] {
    std::thread LOther([&] {
      for (int i = 0; i < ARounds; ++i) AStep(B, A);
    });
    for (int i = 0; i < ARounds; ++i) AStep(A, B);
    LOther.join();
    // Signalled only after LOther is joined, so a ready future means that both directions have
    // finished.
    LDone.set_value();
  });
  if (LFinished.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    std::fprintf(stderr, "copying cookies both ways did not finish within 30 s: deadlock\n");
    // A normal return is no way out, since destroying a thread object that is still joinable
    // terminates the program, and joining it would block. _Exit leaves without running destructors
    // or exit handlers, so the message goes to stderr first.
    std::_Exit(1);
  }
  LRunner.join();
}

}  // namespace

TEST(CookieCollection, CopyingBothWaysAtOnceDoesNotDeadlock) {
  TIdCookies LA(nullptr);
  TIdCookies LB(nullptr);
  LA.AddClientCookies(u"a1=1; a2=2");
  LB.AddClientCookies(u"b1=1; b2=2");
  std::atomic<int> LBad{0};
  // The step runs in two threads at once, hence the atomic counter. Each collection is changed by
  // one thread only, the one that has it as its target, so its count cannot move between the steps
  // of the body; the other thread merely reads it as a source.
  RunBothWays(LA, LB, 20000, [&](TIdCookies& ATarget, const TIdCookies& ASource) {
    ATarget.AddCookies(&ASource);
    // The source holds at least its own two cookies whatever the other
    // thread does; the copies go again, so that nothing grows.
    if (ATarget.GetCount() < 4) ++LBad;
    while (ATarget.GetCount() > 2) ATarget.Delete(ATarget.GetCount() - 1);
  });
  EXPECT_EQ(0, LBad.load());
  ASSERT_EQ(2, AcceptedCount(LA));
  ASSERT_EQ(2, AcceptedCount(LB));
  // Copies are appended and removed from the end, so the two original cookies must still be there,
  // in their old places.
  EXPECT_EQ(u"a2", LA.GetCookie(1)->CookieName);
  EXPECT_EQ(u"b2", LB.GetCookie(1)->CookieName);
}

TEST(CookieCollection, AssigningBothWaysAtOnceDoesNotDeadlock) {
  TIdCookies LA(nullptr);
  TIdCookies LB(nullptr);
  LA.AddClientCookies(u"a1=1; a2=2");
  LB.AddClientCookies(u"b1=1; b2=2");
  std::atomic<int> LBad{0};
  // Unlike appending, this frees the target's cookies while the other thread may be copying from
  // them, so it also tests that a source cannot change under a running copy.
  RunBothWays(LA, LB, 20000, [&](TIdCookies& ATarget, const TIdCookies& ASource) {
    ATarget.Assign(&ASource);
    // The source is replaced whole under its lock: the copy never sees it
    // empty or half filled.
    if (ATarget.GetCount() != 2 || AcceptedCount(ATarget) != 2) ++LBad;
  });
  EXPECT_EQ(0, LBad.load());
  // Only the counts are checked: which side's names survive depends on the order in which the
  // threads ran.
  EXPECT_EQ(2, AcceptedCount(LA));
  EXPECT_EQ(2, AcceptedCount(LB));
}
