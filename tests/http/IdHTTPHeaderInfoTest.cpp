/*
 * Tests the records that turn raw HTTP header lines into typed fields and back again. Reading adds
 * lines to the raw list and then calls ProcessHeaders; writing sets fields and then calls
 * SetHeaders, which rebuilds that same raw list. Both directions share the list, so lines must be
 * added before the first call and looked at after the second. The collection behind the Range
 * header is also tested alone, through SetText and GetText. The random tests use fixed seeds, so a
 * failing input comes back on the next run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "http/IdHTTPHeaderInfo.h"
#include "platform/Classes.h"
#include "platform/Component.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "util/IdGlobal.h"

using namespace portico;

namespace {

// Date values count in days, so a second is a small fraction of 1. The date tests use parts of it
// as their tolerance, because sums of doubles seldom match to the last bit.
constexpr double OneSecond = 1.0 / SecsPerDay;
// Written out here instead of taken from the library, so that a changed default makes the tests
// fail.
constexpr StringView DefaultAccept = u"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

// Copies the list into a vector, so that one comparison covers the count, the order and the text
// of the lines.
std::vector<String> Lines(const TStrings& AList) {
  std::vector<String> LResult;
  for (int32_t i = 0; i < AList.GetCount(); ++i) LResult.push_back(AList[i]);
  return LResult;
}

// Sun, 06 Nov 1994 08:49:37 GMT as local time (the zone offset in force now,
// as the date conversions use it).
TDateTime Nov1994Local() { return EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 0) + OffsetFromUTC(); }

// Runs ProcessHeaders even for an empty list. That matters: a header that is absent overwrites the
// value a fresh record starts with, so RequestWith({}) is not the same as a newly made record.
std::unique_ptr<TIdRequestHeaderInfo> RequestWith(std::initializer_list<String> AHeaderLines) {
  auto LRequest = CreateUnique<TIdRequestHeaderInfo>(nullptr);
  for (const String& LLine : AHeaderLines) LRequest->GetRawHeaders()->Add(LLine);
  LRequest->ProcessHeaders();
  return LRequest;
}

}  // namespace

// ---------------------------------------------------------- initial values

TEST(HeaderRecords, FreshRecordsHoldTheClearedValues) {
  auto LRequest = CreateUnique<TIdRequestHeaderInfo>(nullptr);
  EXPECT_EQ(LRequest->Accept, DefaultAccept);
  EXPECT_EQ(LRequest->UserAgent, u"Mozilla/3.0 (compatible; Portico Library)");
  EXPECT_EQ(LRequest->UserAgent, GIdDefaultUserAgent);
  EXPECT_EQ(LRequest->GetRanges()->GetCount(), 0);
  EXPECT_EQ(LRequest->GetRanges()->Units, u"bytes");
  EXPECT_EQ(LRequest->GetRange(), u"");
  EXPECT_FALSE(LRequest->BasicAuthentication);
  EXPECT_EQ(LRequest->GetOwner(), nullptr);

  auto LResponse = CreateUnique<TIdResponseHeaderInfo>(nullptr);
  // Both records go through their common base, so the entity part has to start out the same in
  // each. Positions and lengths use -1 for "not set" because 0 is a real value for them; dates use
  // 0.
  for (TIdEntityHeaderInfo* LRecord : {static_cast<TIdEntityHeaderInfo*>(LRequest.get()),
                                       static_cast<TIdEntityHeaderInfo*>(LResponse.get())}) {
    EXPECT_EQ(LRecord->GetContentLength(), -1);
    EXPECT_FALSE(LRecord->HasContentLength);
    EXPECT_EQ(LRecord->GetContentType(), u"");
    EXPECT_EQ(LRecord->CharSet, u"");
    EXPECT_EQ(LRecord->ContentRangeStart, -1);
    EXPECT_EQ(LRecord->ContentRangeEnd, -1);
    EXPECT_EQ(LRecord->ContentRangeInstanceLength, -1);
    // Both questions are answered from the numbers above: no end position means no range, and no
    // total length means no instance.
    EXPECT_FALSE(LRecord->HasContentRange());
    EXPECT_FALSE(LRecord->HasContentRangeInstance());
    EXPECT_EQ(LRecord->Date, 0);
    EXPECT_EQ(LRecord->Expires, 0);
    EXPECT_EQ(LRecord->LastModified, 0);
    EXPECT_EQ(LRecord->GetRawHeaders()->GetCount(), 0);
    EXPECT_EQ(LRecord->GetRawHeaders()->QuoteType, QuoteHTTP);
    EXPECT_EQ(LRecord->GetRawHeaders()->FoldLength, INT32_MAX);
    EXPECT_EQ(LRecord->GetCustomHeaders()->QuoteType, QuoteHTTP);
    EXPECT_EQ(LRecord->GetCustomHeaders()->FoldLength, INT32_MAX);
  }
  EXPECT_EQ(LResponse->GetWWWAuthenticate()->QuoteType, QuoteHTTP);
  EXPECT_EQ(LResponse->GetProxyAuthenticate()->QuoteType, QuoteHTTP);
}

TEST(HeaderRecords, ClearResetsTheTableFieldsAndLeavesTheOthers) {
  // One line for each header that the checks below look at, twenty in all, so that every field has
  // a value which Clear could remove.
  auto LRequest = RequestWith({u"Connection: close", u"Content-Type: text/plain", u"Content-Length: 12",
                               u"Content-Range: bytes 1-2/3", u"Date: Sun, 06 Nov 1994 08:49:37 GMT",
                               u"Expires: 60", u"Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT", u"ETag: x",
                               u"Pragma: no-cache", u"Transfer-Encoding: chunked", u"Accept: a/b",
                               u"Accept-Charset: utf-8", u"Accept-Encoding: gzip", u"Accept-Language: de",
                               u"Host: h", u"From: f", u"Referer: r", u"User-Agent: u", u"Range: bytes=1-2",
                               u"X-HTTP-Method-Override: PUT"});
  // None of the lines above sets this flag, so it is switched on by hand to show that Clear
  // switches it off.
  LRequest->BasicAuthentication = true;
  LRequest->Clear();

  EXPECT_EQ(LRequest->Connection, u"");
  EXPECT_EQ(LRequest->GetContentType(), u"");
  EXPECT_EQ(LRequest->CharSet, u"");
  EXPECT_EQ(LRequest->GetContentLength(), -1);
  // The flag was set by the 12 read above and stays true beside a length of -1. After Clear it is
  // therefore the length, not the flag, that tells whether there is one.
  EXPECT_TRUE(LRequest->HasContentLength) << "Clear leaves the flag alone";
  EXPECT_EQ(LRequest->ContentRangeUnits, u"");
  EXPECT_EQ(LRequest->ContentRangeStart, -1);
  EXPECT_EQ(LRequest->Date, 0);
  EXPECT_EQ(LRequest->Expires, 0);
  EXPECT_EQ(LRequest->LastModified, 0);
  EXPECT_EQ(LRequest->ETag, u"");
  // Clear puts the default back instead of emptying the field, and does the same for UserAgent
  // below. ProcessHeaders differs: it leaves both empty when their headers are absent.
  EXPECT_EQ(LRequest->Accept, DefaultAccept);
  EXPECT_EQ(LRequest->AcceptCharSet, u"");
  EXPECT_EQ(LRequest->UserAgent, GIdDefaultUserAgent);
  EXPECT_EQ(LRequest->GetRanges()->GetCount(), 0);
  EXPECT_EQ(LRequest->MethodOverride, u"");
  EXPECT_FALSE(LRequest->BasicAuthentication);
  // Not reset.
  EXPECT_EQ(LRequest->Pragma, u"no-cache");
  EXPECT_EQ(LRequest->TransferEncoding, u"chunked");
  EXPECT_EQ(LRequest->AcceptEncoding, u"gzip");
  EXPECT_EQ(LRequest->AcceptLanguage, u"de");
  EXPECT_EQ(LRequest->Host, u"h");
  EXPECT_EQ(LRequest->From, u"f");
  EXPECT_EQ(LRequest->Referer, u"r");
  EXPECT_EQ(LRequest->GetRawHeaders()->GetCount(), 20) << "the raw lines stay";
}

// ------------------------------------------------------------ reading fields

TEST(HeaderRecords, TextHeadersLandInTheirFields) {
  // Names are found whatever their case, as "accept", "ACCEPT-CHARSET" and "Cache-control" show.
  auto LRequest = RequestWith({u"Cache-control: no-store", u"Connection: keep-alive", u"Content-Version: 2",
                               u"Content-Disposition: inline", u"Content-Encoding: gzip",
                               u"Content-Language: fr", u"ETag: \"abc\"", u"Pragma: no-cache",
                               u"Transfer-Encoding: chunked", u"accept: */*", u"ACCEPT-CHARSET: utf-8",
                               u"Accept-Encoding: br", u"Accept-Language: en", u"Host: localhost:6582",
                               u"From: me@example.org", u"Referer: http://a/", u"User-Agent: test/1",
                               u"X-HTTP-Method-Override: DELETE", u"Proxy-Connection: close"});
  EXPECT_EQ(LRequest->CacheControl, u"no-store");
  EXPECT_EQ(LRequest->Connection, u"keep-alive");
  EXPECT_EQ(LRequest->ContentVersion, u"2");
  EXPECT_EQ(LRequest->ContentDisposition, u"inline");
  EXPECT_EQ(LRequest->ContentEncoding, u"gzip");
  EXPECT_EQ(LRequest->ContentLanguage, u"fr");
  EXPECT_EQ(LRequest->ETag, u"\"abc\"");
  EXPECT_EQ(LRequest->Pragma, u"no-cache");
  EXPECT_EQ(LRequest->TransferEncoding, u"chunked");
  EXPECT_EQ(LRequest->Accept, u"*/*");
  EXPECT_EQ(LRequest->AcceptCharSet, u"utf-8");
  EXPECT_EQ(LRequest->AcceptEncoding, u"br");
  EXPECT_EQ(LRequest->AcceptLanguage, u"en");
  // Only the first colon of a line ends the name, so the one before the port stays in the value,
  // like the one in the Referer.
  EXPECT_EQ(LRequest->Host, u"localhost:6582");
  EXPECT_EQ(LRequest->From, u"me@example.org");
  EXPECT_EQ(LRequest->Referer, u"http://a/");
  EXPECT_EQ(LRequest->UserAgent, u"test/1");
  EXPECT_EQ(LRequest->MethodOverride, u"DELETE");
  EXPECT_EQ(LRequest->ProxyConnection, u"") << "a request's Proxy-Connection is not read";

  // Absent headers read as empty, the defaults of Clear included.
  auto LBare = RequestWith({});
  // ProcessHeaders ran without any lines and replaced the values the constructor had set. A caller
  // who wants the defaults must put them back after reading.
  EXPECT_EQ(LBare->Accept, u"");
  EXPECT_EQ(LBare->UserAgent, u"");
}

TEST(HeaderRecords, ResponseHeadersLandInTheirFields) {
  auto LResponse = CreateUnique<TIdResponseHeaderInfo>(nullptr);
  for (StringView LLine :
       {u"Location: /there", u"Server: s/1", u"Proxy-Connection: close", u"WWW-Authenticate: Basic realm=\"a\"",
        u"Proxy-Authenticate: Digest x", u"www-authenticate: Bearer", u"Accept-Patch: text/plain",
        u"Accept-Ranges: bytes"})
    LResponse->GetRawHeaders()->Add(String(LLine));
  // Not a header line but an old entry in the result list. It must be gone after ProcessHeaders,
  // which fills the challenge lists anew instead of adding to them.
  LResponse->GetWWWAuthenticate()->Add(u"stale");
  LResponse->ProcessHeaders();
  EXPECT_EQ(LResponse->Location, u"/there");
  EXPECT_EQ(LResponse->GetServer(), u"s/1");
  EXPECT_EQ(LResponse->ProxyConnection, u"close");
  // A server may send several challenges on separate lines. Each line becomes one entry, in the
  // order received, and the lower-case name of the second one makes no difference.
  EXPECT_EQ(Lines(*LResponse->GetWWWAuthenticate()), (std::vector<String>{u"Basic realm=\"a\"", u"Bearer"}));
  EXPECT_EQ(Lines(*LResponse->GetProxyAuthenticate()), (std::vector<String>{u"Digest x"}));
  EXPECT_EQ(LResponse->AcceptPatch, u"text/plain");
  EXPECT_EQ(LResponse->AcceptRanges, u"bytes");

  LResponse->Clear();
  EXPECT_EQ(LResponse->Location, u"");
  EXPECT_EQ(LResponse->GetServer(), u"");
  EXPECT_EQ(LResponse->AcceptPatch, u"");
  EXPECT_EQ(LResponse->AcceptRanges, u"");
  EXPECT_EQ(LResponse->GetWWWAuthenticate()->GetCount(), 0);
  EXPECT_EQ(LResponse->GetProxyAuthenticate()->GetCount(), 0);
  EXPECT_EQ(LResponse->ProxyConnection, u"close") << "not reset";
}

TEST(HeaderRecords, ContentLengthReadsDecimalOrMinusOne) {
  struct TCase {
    const char16_t* Line;  // nullptr: no such header
    int64_t Length;
    bool Has;
  };
  // Blanks around the number are dropped, but a blank or a letter inside makes the whole value
  // unreadable and gives -1. The largest 64-bit value is still read and one more is not. A
  // negative number is kept as it is, yet doesn't count as a length, hence -5 with false. Only
  // ASCII digits are accepted.
  const TCase LCases[] = {
      {u"Content-Length: 0", 0, true},
      {u"Content-Length: 5", 5, true},
      {u"Content-Length:   42  ", 42, true},
      {u"content-length: 9223372036854775807", INT64_MAX, true},
      {u"Content-Length: 9223372036854775808", -1, false},
      {u"Content-Length: 99999999999999999999999", -1, false},
      {u"Content-Length: abc", -1, false},
      {u"Content-Length: 12abc", -1, false},
      {u"Content-Length: 1 2", -1, false},
      {u"Content-Length: ", -1, false},
      {u"Content-Length: \u0661\u0662", -1, false},  // Arabic-Indic digits
      {u"Content-Length: -5", -5, false},
      {nullptr, -1, false},
  };
  for (const TCase& C : LCases) {
    // A null line gives a record without the header, which must read the same as an unreadable
    // value.
    auto LRequest = C.Line != nullptr ? RequestWith({C.Line}) : RequestWith({});
    SCOPED_TRACE(C.Line != nullptr ? StringToUTF8(C.Line) : "absent");
    EXPECT_EQ(LRequest->GetContentLength(), C.Length);
    EXPECT_EQ(LRequest->HasContentLength, C.Has);
  }
}

TEST(HeaderRecords, SetContentLengthKeepsTheFlagInStep) {
  auto LRecord = CreateUnique<TIdEntityHeaderInfo>(nullptr);
  // The values switch between valid and negative on one record, so the flag has to change in both
  // directions. Zero counts as a length: an empty body is not the same as an unknown one.
  for (int64_t LValue : {int64_t{0}, int64_t{-1}, int64_t{7}, int64_t{-100}, INT64_MAX}) {
    LRecord->SetContentLength(LValue);
    EXPECT_EQ(LRecord->GetContentLength(), LValue);
    EXPECT_EQ(LRecord->HasContentLength, LValue >= 0);
  }
}

TEST(HeaderRecords, ContentRangeSplitsIntoUnitsPositionsAndLength) {
  struct TCase {
    const char16_t* Value;
    const char16_t* Units;
    int64_t Start, End, Instance;
  };
  // Each part is read alone, and one that is no number becomes -1 without spoiling the others.
  // Start and end are split at the first dash: "1-2-3" gives 1 and the unreadable "2-3", and
  // "-5-7" gives an empty start and the unreadable "5-7". Text after the range is ignored.
  const TCase LCases[] = {
      {u"bytes 0-99/1000", u"bytes", 0, 99, 1000},
      {u"bytes */1000", u"bytes", -1, -1, 1000},
      {u"bytes 0-99/*", u"bytes", 0, 99, -1},
      {u"bytes 5-/10", u"bytes", 5, -1, 10},
      {u"bytes 0-99", u"bytes", 0, 99, -1},
      {u"items 1-2/3 trailing", u"items", 1, 2, 3},
      {u"bytes", u"bytes", -1, -1, -1},
      {u"bytes x-y/z", u"bytes", -1, -1, -1},
      {u"bytes 1-2-3/4", u"bytes", 1, -1, 4},
      {u"bytes -5-7/9", u"bytes", -1, -1, 9},
      {u"bytes \uFF10-\uFF19/\uFF11", u"bytes", -1, -1, -1},  // full-width digits
      {u"bytes 1-99999999999999999999/5", u"bytes", 1, -1, 5},
      {u"", u"", -1, -1, -1},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(StringToUTF8(C.Value));
    auto LRequest = RequestWith({u"Content-Range: " + String(C.Value)});
    EXPECT_EQ(LRequest->ContentRangeUnits, C.Units);
    EXPECT_EQ(LRequest->ContentRangeStart, C.Start);
    EXPECT_EQ(LRequest->ContentRangeEnd, C.End);
    EXPECT_EQ(LRequest->ContentRangeInstanceLength, C.Instance);
    // The end position alone decides. "bytes 5-/10" has a start of 5 and still counts as having no
    // range.
    EXPECT_EQ(LRequest->HasContentRange(), C.End >= 0);
    EXPECT_EQ(LRequest->HasContentRangeInstance(), C.Instance >= 0);
  }
}

TEST(HeaderRecords, ProcessHeadersForgetsAnEarlierContentRange) {
  auto LRequest = RequestWith({u"Content-Range: bytes 0-1/2"});
  // Emptying the raw list doesn't touch the fields. Only the next ProcessHeaders brings them into
  // line, and it has to reset all four, or a record that is used again would keep the range of the
  // message before.
  LRequest->GetRawHeaders()->Clear();
  LRequest->ProcessHeaders();
  EXPECT_EQ(LRequest->ContentRangeUnits, u"");
  EXPECT_EQ(LRequest->ContentRangeStart, -1);
  EXPECT_EQ(LRequest->ContentRangeEnd, -1);
  EXPECT_EQ(LRequest->ContentRangeInstanceLength, -1);
}

TEST(HeaderRecords, DatesConvertToLocalTime) {
  // The clock is read before and after the records are made, so the "now" they store must lie
  // between the two, however slow the run is.
  const TDateTime LBefore = Now();
  auto LAbsent = RequestWith({});
  auto LEmpty = RequestWith({u"Date:"});
  const TDateTime LAfter = Now();
  for (const auto* LRecord : {LAbsent.get(), LEmpty.get()}) {
    EXPECT_GE(LRecord->Date, LBefore) << "no Date means now";
    EXPECT_LE(LRecord->Date, LAfter);
    // Only Date falls back to the current time. A missing Last-Modified stays 0, which means
    // unknown.
    EXPECT_EQ(LRecord->LastModified, 0);
  }

  // The second date uses the older form with a two-digit year; 94 has to be read as 1994 for both
  // fields to agree.
  auto LDated = RequestWith({u"Date: Sun, 06 Nov 1994 08:49:37 GMT", u"Last-Modified: Sunday, 06-Nov-94 08:49:37 GMT"});
  EXPECT_NEAR(LDated->Date, Nov1994Local(), OneSecond / 10);
  EXPECT_NEAR(LDated->LastModified, Nov1994Local(), OneSecond / 10);

  // A Date that is there but can't be read gives 0, unlike one that is missing or empty, which
  // gives the current time.
  auto LBad = RequestWith({u"Date: not a date", u"Last-Modified: 32 Foo 99999 99:99:99"});
  EXPECT_EQ(LBad->Date, 0);
  EXPECT_EQ(LBad->LastModified, 0);
}

TEST(HeaderRecords, ExpiresIsSecondsFromNowOrADate) {
  struct TCase {
    const char16_t* Value;
    // What kind of result a row expects: Seconds after the moment of reading, no date at all, or
    // the fixed date from 1994. Seconds counts only for FromNow.
    enum { FromNow, Zero, Nov1994 } Kind;
    double Seconds = 0;
  };
  // A whole number is taken as seconds from now, so "3600" is now plus 1/24 of a day. Negative
  // numbers give 0 instead of a time in the past. Text that is not a 64-bit number is tried as a
  // date, and gives 0 when that fails too.
  const TCase LCases[] = {
      {u"3600", TCase::FromNow, 3600},
      {u"0", TCase::FromNow, 0},
      {u" 60", TCase::FromNow, 60},
      {u"-1", TCase::Zero},
      {u"-9223372036854775808", TCase::Zero},
      {u"Sun, 06 Nov 1994 08:49:37 GMT", TCase::Nov1994},
      {u"garbage", TCase::Zero},
      {u"", TCase::Zero},
      {u"99999999999999999999", TCase::Zero},  // not a 64-bit number, not a date
      {u"\u00e9t\u00e9 \U0001F600", TCase::Zero},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(StringToUTF8(C.Value));
    // Expires is worked out from the clock during the call, so the expected value is a window from
    // here to LAfter and not a single moment.
    const TDateTime LBefore = Now();
    auto LRequest = RequestWith({u"Expires: " + String(C.Value)});
    const TDateTime LAfter = Now();
    switch (C.Kind) {
      case TCase::FromNow:
        // The thousandth of a second on either side makes up for rounding when seconds are turned
        // into days.
        EXPECT_GE(LRequest->Expires, LBefore + C.Seconds * OneSecond - OneSecond / 1000);
        EXPECT_LE(LRequest->Expires, LAfter + C.Seconds * OneSecond + OneSecond / 1000);
        break;
      case TCase::Zero:
        EXPECT_EQ(LRequest->Expires, 0);
        break;
      case TCase::Nov1994:
        EXPECT_NEAR(LRequest->Expires, Nov1994Local(), OneSecond / 10);
        break;
    }
  }
}

TEST(HeaderRecords, HugeExpiresStillWritesAHeaderBlock) {
  // The largest 64-bit number of seconds is about 1.07e14 days, well above the 1e13 checked below,
  // so the sum is neither cut short nor wrapped round.
  auto LRequest = RequestWith({u"Expires: 9223372036854775807"});
  EXPECT_GT(LRequest->Expires, Now() + 1e13);
  // Far beyond the last representable day: the rebuild must neither crash
  // nor invent a date.
  LRequest->SetHeaders();
  // Checks only that the line is there, not what it says.
  EXPECT_GE(LRequest->GetRawHeaders()->IndexOfName(u"Expires"), 0);
}

// --------------------------------------------------------- content types

TEST(HeaderRecords, SetContentTypeSplitsOffTheCharset) {
  struct TCase {
    const char16_t* Value;
    const char16_t* PreviousCharSet;
    const char16_t* ContentType;
    const char16_t* CharSet;
  };
  // A text type without a charset gets a default that replaces the earlier value: us-ascii for
  // text/xml, text/xml-external-parsed-entity and types ending in +xml, in any case, and
  // ISO-8859-1 for the rest. Other types, and "text" without a slash, keep the earlier charset. A
  // charset parameter wins over both and is cut from the type, while other parameters stay. An
  // empty type empties the charset.
  const TCase LCases[] = {
      {u"text/plain", u"", u"text/plain", u"ISO-8859-1"},
      {u"text/html", u"utf-8", u"text/html", u"ISO-8859-1"},
      {u"text/xml", u"", u"text/xml", u"us-ascii"},
      {u"TEXT/XML", u"", u"TEXT/XML", u"us-ascii"},
      {u"text/xml-external-parsed-entity", u"", u"text/xml-external-parsed-entity", u"us-ascii"},
      {u"text/svg+xml", u"", u"text/svg+xml", u"us-ascii"},
      {u"text/SVG+XML", u"", u"text/SVG+XML", u"us-ascii"},
      {u"text/xmlish", u"", u"text/xmlish", u"ISO-8859-1"},
      {u"text/html; charset=utf-8", u"", u"text/html", u"utf-8"},
      {u"text/html; CHARSET=\"koi8-r\"", u"", u"text/html", u"koi8-r"},
      {u"text/html; q=1; charset=utf-8", u"", u"text/html; q=1", u"utf-8"},
      {u"application/json", u"koi8-r", u"application/json", u"koi8-r"},
      {u"application/json", u"", u"application/json", u""},
      {u"application/xml; charset=utf-16", u"x", u"application/xml", u"utf-16"},
      {u"text", u"keep", u"text", u"keep"},
      {u"", u"utf-8", u"", u""},
  };
  auto LRecord = CreateUnique<TIdEntityHeaderInfo>(nullptr);
  for (const TCase& C : LCases) {
    SCOPED_TRACE(StringToUTF8(C.Value));
    // One record serves all rows, so the earlier charset has to be set first. The setter's result
    // depends on it when the type brings neither a charset nor a default.
    LRecord->CharSet = C.PreviousCharSet;
    LRecord->SetContentType(C.Value);
    EXPECT_EQ(LRecord->GetContentType(), C.ContentType);
    EXPECT_EQ(LRecord->CharSet, C.CharSet);
  }
}

TEST(HeaderRecords, ContentTypeHeaderGoesThroughTheSetter) {
  // ProcessHeaders has to split the value as SetContentType does, so code that compares the
  // content type never needs to strip a charset first.
  auto LRequest = RequestWith({u"Content-Type: application/x-www-form-urlencoded; charset=UTF-8"});
  EXPECT_EQ(LRequest->GetContentType(), u"application/x-www-form-urlencoded");
  EXPECT_EQ(LRequest->CharSet, u"UTF-8");
}

TEST(HeaderRecords, OwnerBeingLoadedKeepsItsCharset) {
  // Declared before the records, so it is destroyed after them; they reach it through their owner.
  TComponent LServer;
  auto LOuter = CreateUnique<TIdRequestHeaderInfo>(&LServer);
  // A record owned by a record finds the component further up.
  auto LInner = CreateUnique<TIdEntityHeaderInfo>(LOuter.get());
  // The search walks up the chain of owners until it meets a component, and gives null when the
  // chain ends without one.
  EXPECT_EQ(LOuter->OwnerComponent(), &LServer);
  EXPECT_EQ(LInner->OwnerComponent(), &LServer);
  // ... and through a collection too.
  auto LViaRanges = CreateUnique<TIdEntityHeaderInfo>(LOuter->GetRanges());
  EXPECT_EQ(LViaRanges->OwnerComponent(), &LServer);
  EXPECT_EQ(CreateUnique<TIdEntityHeaderInfo>(nullptr)->OwnerComponent(), nullptr);

  // While the component is loading, the setter still cuts the charset off the type but leaves
  // CharSet alone. "stored" therefore survives the utf-8 in the value, and the two properties can
  // be loaded in either order.
  LServer.BeginLoading();
  LInner->CharSet = u"stored";
  LInner->SetContentType(u"text/plain; charset=utf-8");
  EXPECT_EQ(LInner->GetContentType(), u"text/plain");
  EXPECT_EQ(LInner->CharSet, u"stored");
  LServer.EndLoading();
  // Once loading has ended the usual rule is back, and a text type without a charset overwrites
  // "stored" with its default.
  LInner->SetContentType(u"text/plain");
  EXPECT_EQ(LInner->CharSet, u"ISO-8859-1");
}

// ----------------------------------------------------------------- ranges

TEST(EntityRanges, RangeHeaderParsesAndReadsBack) {
  struct TItem {
    int64_t Start, End, Suffix;
    // Needed to compare whole vectors of items with one check.
    bool operator==(const TItem&) const = default;
  };
  struct TCase {
    const char16_t* Value;
    const char16_t* Units;
    std::vector<TItem> Items;
    const char16_t* Text;
  };
  // Without an equals sign, or with nothing before it, the units are bytes. Empty items between
  // commas are skipped, and a lone "5" is read as "5-". An item with nothing readable stays in the
  // collection with all three values at -1 but writes no text; when no item writes any, the units
  // are left out too and the text is empty.
  const TCase LCases[] = {
      {u"bytes=0-99,200-,-500", u"bytes", {{0, 99, -1}, {200, -1, -1}, {-1, -1, 500}}, u"bytes=0-99,200-,-500"},
      {u"5-", u"bytes", {{5, -1, -1}}, u"bytes=5-"},
      {u"  items = 1-2 ,  3-4  ", u"items", {{1, 2, -1}, {3, 4, -1}}, u"items=1-2,3-4"},
      {u"=1-2", u"bytes", {{1, 2, -1}}, u"bytes=1-2"},
      {u"bytes=", u"bytes", {}, u""},
      {u"bytes=,,,1-2,,", u"bytes", {{1, 2, -1}}, u"bytes=1-2"},
      {u"bytes=5", u"bytes", {{5, -1, -1}}, u"bytes=5-"},
      {u"bytes=1-2 junk", u"bytes", {{1, 2, -1}}, u"bytes=1-2"},
      {u"bytes=1-2-3", u"bytes", {{1, -1, -1}}, u"bytes=1-"},
      {u"bytes=-", u"bytes", {{-1, -1, -1}}, u""},
      {u"bytes=a-b,-x", u"bytes", {{-1, -1, -1}, {-1, -1, -1}}, u""},
      // Only an end position: the reading rule still writes the start.
      {u"bytes=a-5", u"bytes", {{-1, 5, -1}}, u"bytes=-1-5"},
      {u"bytes=1-99999999999999999999", u"bytes", {{1, -1, -1}}, u"bytes=1-"},
      {u"bytes=\uFF11-\uFF12", u"bytes", {{-1, -1, -1}}, u""},
      {u"", u"bytes", {}, u""},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(StringToUTF8(C.Value));
    auto LRequest = RequestWith({u"Range: " + String(C.Value)});
    const TIdEntityRanges* LRanges = LRequest->GetRanges();
    EXPECT_EQ(LRanges->Units, C.Units);
    std::vector<TItem> LItems;
    for (int32_t i = 0; i < LRanges->GetCount(); ++i) {
      const TIdEntityRange* R = LRanges->GetRange(i);
      LItems.push_back({R->StartPos, R->EndPos, R->SuffixLength});
    }
    // Compares the items as well as the text, because several different collections write the same
    // text, an empty one included.
    EXPECT_EQ(LItems, C.Items);
    EXPECT_EQ(LRequest->GetRange(), C.Text);
  }
}

// Reading back gives the normal form of what was parsed; parsing a normal
// form again may only drop items that had no start ("-1-5"), so the second
// normal form is final.
TEST(EntityRanges, TextOfAnyShapeNormalisesToAFixedPoint) {
  std::mt19937 LRandom(20240611);
  // Mostly characters that mean something to the parser, so that short random strings often come
  // close to real ranges. The accented letter and the lone half of a surrogate pair stand for text
  // that is no number at all.
  const Char LAlphabet[] = {u'0', u'1', u'9', u'-', u',', u'=', u' ', u'b', u'*', u'\t', u'\u00e9', Char(0xD83D), u'x'};
  // One collection is used for all rounds, which works only because SetText replaces the items
  // that were there.
  auto LRanges = std::make_unique<TIdEntityRanges>(nullptr);
  for (int32_t n = 0; n < 2000; ++n) {
    String LText;
    const size_t LLength = LRandom() % 40;
    for (size_t i = 0; i < LLength; ++i) LText += LAlphabet[LRandom() % std::size(LAlphabet)];
    LRanges->SetText(LText);
    // The second pass is needed for items without a start. "bytes=a-5" is written as "bytes=-1-5";
    // read again, that has an empty start and the unreadable end "1-5", so the item writes
    // nothing. From then on the text no longer changes.
    LRanges->SetText(LRanges->GetText());
    const String LNormal = LRanges->GetText();
    LRanges->SetText(LNormal);
    ASSERT_EQ(LRanges->GetText(), LNormal) << StringToUTF8(LText);
  }
}

TEST(EntityRanges, ManyRangesAreKept) {
  String LText = u"bytes=";
  // Each range is a single byte next to the one before. The collection keeps them as asked for and
  // doesn't merge neighbours; the comma after the last one adds no item.
  for (int32_t i = 0; i < 5000; ++i) LText += IntToStr(i) + u"-" + IntToStr(i) + u",";
  TIdEntityRanges LRanges(nullptr);
  LRanges.SetText(LText);
  ASSERT_EQ(LRanges.GetCount(), 5000);
  EXPECT_EQ(LRanges.GetRange(4999)->StartPos, 4999);
  // The written text has no comma at the end, so the one left by the loop has to go before the two
  // are compared.
  LText.pop_back();
  EXPECT_EQ(LRanges.GetText(), LText);
}

TEST(EntityRanges, AssigningCopiesItemsAndUnits) {
  auto LSource = RequestWith({u"Range: items=1-2,-3"});
  auto LDest = CreateUnique<TIdRequestHeaderInfo>(nullptr);
  // Gives the target a range and units of its own, to show that SetRanges replaces both and
  // doesn't append.
  LDest->SetRange(u"bytes=9-");
  LDest->SetRanges(LSource->GetRanges());
  EXPECT_EQ(LDest->GetRange(), u"items=1-2,-3");
  // Copies, not shared items.
  LSource->GetRanges()->GetRange(0)->StartPos = 7;
  EXPECT_EQ(LDest->GetRanges()->GetRange(0)->StartPos, 1);

  TStringList LNotRanges;
  // A string list is not a source the ranges can copy from, and that is reported with an exception
  // instead of being passed over.
  EXPECT_THROW(LDest->GetRanges()->Assign(&LNotRanges), EConvertError);
}

TEST(EntityRanges, RangeTextWriteResetsEveryPosition) {
  TIdEntityRanges LRanges(nullptr);
  TIdEntityRange* LRange = LRanges.Add();
  EXPECT_EQ(LRange->StartPos, -1);
  EXPECT_EQ(LRange->EndPos, -1);
  EXPECT_EQ(LRange->SuffixLength, -1);
  // Writing the text sets all three positions back to -1 before it reads the new value. Without
  // that the 20 from here would still be there after "3-4" and the range would have a start and a
  // suffix at once.
  LRange->SetText(u"-20");
  EXPECT_EQ(LRange->SuffixLength, 20);
  LRange->SetText(u"3-4");
  EXPECT_EQ(LRange->SuffixLength, -1) << "a start clears the suffix";
  EXPECT_EQ(LRange->GetText(), u"3-4");
  // Blanks only are read as an empty range, which then writes no text.
  LRange->SetText(u"   ");
  EXPECT_EQ(LRange->StartPos, -1);
  EXPECT_EQ(LRange->EndPos, -1);
  EXPECT_EQ(LRange->GetText(), u"");
}

// --------------------------------------------------------- writing headers

TEST(HeaderRecords, SetHeadersWritesPresentFieldsInOrderThenCustomLines) {
  auto LRecord = CreateUnique<TIdResponseHeaderInfo>(nullptr);
  // SetHeaders builds the raw list from nothing, so a line added by hand before the call is lost.
  // Lines that are meant to be sent belong in the custom headers.
  LRecord->GetRawHeaders()->Add(u"Stale: line");
  LRecord->Connection = u"close";
  LRecord->ContentVersion = u"1";
  LRecord->ContentDisposition = u"inline";
  LRecord->ContentEncoding = u"gzip";
  LRecord->ContentLanguage = u"de";
  LRecord->SetContentType(u"text/plain; charset=utf-8");
  // Zero is written as a header, because only a negative length counts as absent.
  LRecord->SetContentLength(0);
  LRecord->CacheControl = u"no-cache";
  // Date and Expires hold local time and are turned into GMT when written. LastModified of a
  // response is written as it stands, which is why it is set without the zone offset further down.
  LRecord->Date = Nov1994Local();
  LRecord->ETag = u"\"e\"";
  LRecord->Expires = Nov1994Local();
  LRecord->Pragma = u"p";
  LRecord->TransferEncoding = u"chunked";
  LRecord->GetCustomHeaders()->Add(u"X-One: 1");
  // Custom lines are not matched against the record's own fields, so this one is sent as a second
  // Connection line and doesn't replace the first.
  LRecord->GetCustomHeaders()->Add(u"Connection: custom");
  LRecord->ContentRangeStart = 0;
  LRecord->ContentRangeEnd = 99;
  LRecord->ContentRangeInstanceLength = 1000;
  LRecord->AcceptPatch = u"a/b";
  LRecord->AcceptRanges = u"bytes";
  LRecord->LastModified = EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 0);  // taken as UTC here
  // A response record reads Location and Server from the lines but doesn't write them here;
  // neither may turn up in the expected list.
  LRecord->Location = u"/not-written-here";
  LRecord->SetServer(u"not-written-here");
  LRecord->SetHeaders();
  // Comparing the whole list also fixes the order: the common fields come first, then the custom
  // lines, then Content-Range and the response's own fields. The charset, stored apart from the
  // type, is joined to it again.
  EXPECT_EQ(Lines(*LRecord->GetRawHeaders()),
            (std::vector<String>{
                u"Connection: close", u"Content-Version: 1", u"Content-Disposition: inline",
                u"Content-Encoding: gzip", u"Content-Language: de", u"Content-Type: text/plain; charset=utf-8",
                u"Content-Length: 0", u"Cache-control: no-cache", u"Date: Sun, 06 Nov 1994 08:49:37 GMT",
                u"ETag: \"e\"", u"Expires: Sun, 06 Nov 1994 08:49:37 GMT", u"Pragma: p",
                u"Transfer-Encoding: chunked", u"X-One: 1", u"Connection: custom",
                u"Content-Range: bytes 0-99/1000", u"Accept-Patch: a/b", u"Accept-Ranges: bytes",
                u"Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT"}));
}

TEST(HeaderRecords, SetHeadersLeavesOutAbsentFields) {
  auto LRecord = CreateUnique<TIdResponseHeaderInfo>(nullptr);
  LRecord->GetRawHeaders()->Add(u"Stale: line");
  LRecord->SetContentLength(-1);
  LRecord->SetHeaders();
  // A fresh record has nothing to write, and the stale line is gone as well, so the list is empty
  // and not merely unchanged.
  EXPECT_EQ(LRecord->GetRawHeaders()->GetCount(), 0);

  // A content type without charset writes no charset parameter.
  LRecord->SetContentType(u"application/octet-stream");
  // Makes sure no charset is left, since SetContentType keeps an earlier one for types outside
  // text.
  LRecord->CharSet.clear();
  LRecord->SetHeaders();
  EXPECT_EQ(Lines(*LRecord->GetRawHeaders()), (std::vector<String>{u"Content-Type: application/octet-stream"}));
}

TEST(HeaderRecords, ContentRangeIsWrittenFromItsParts) {
  struct TCase {
    const char16_t* Units;
    int64_t Start, End, Instance;
    const char16_t* Line;  // nullptr: no line
  };
  // A line is written once the end position or the total length is known, and the part that is
  // missing becomes a star. A start alone is not enough, so 5, -1, -1 writes nothing. Empty units
  // are written as bytes.
  const TCase LCases[] = {
      {u"", 0, 99, 1000, u"Content-Range: bytes 0-99/1000"},
      {u"", -1, -1, 1000, u"Content-Range: bytes */1000"},
      {u"", 0, 99, -1, u"Content-Range: bytes 0-99/*"},
      {u"items", 5, 6, 7, u"Content-Range: items 5-6/7"},
      {u"", 5, -1, -1, nullptr},
      {u"bytes", -1, -1, -1, nullptr},
  };
  for (const TCase& C : LCases) {
    auto LRecord = CreateUnique<TIdResponseHeaderInfo>(nullptr);
    LRecord->ContentRangeUnits = C.Units;
    LRecord->ContentRangeStart = C.Start;
    LRecord->ContentRangeEnd = C.End;
    LRecord->ContentRangeInstanceLength = C.Instance;
    LRecord->SetHeaders();
    if (C.Line == nullptr)
      EXPECT_EQ(LRecord->GetRawHeaders()->GetCount(), 0);
    else
      EXPECT_EQ(Lines(*LRecord->GetRawHeaders()), std::vector<String>{C.Line});
  }
}

TEST(HeaderRecords, RequestSetHeadersWritesTheClientDirection) {
  auto LRequest = CreateUnique<TIdRequestHeaderInfo>(nullptr);
  LRequest->SetContentLength(3);
  // Custom lines follow the entity fields and come before the request's own, so X-C stands between
  // Content-Length and Proxy-Connection.
  LRequest->GetCustomHeaders()->Add(u"X-C: c");
  LRequest->ProxyConnection = u"keep-alive";
  LRequest->Host = u"h";
  LRequest->Accept = u"*/*";
  LRequest->AcceptCharSet = u"utf-8";
  LRequest->AcceptEncoding = u"gzip";
  LRequest->AcceptLanguage = u"de";
  LRequest->From = u"f";
  LRequest->Referer = u"r";
  LRequest->UserAgent = u"u";
  LRequest->SetRange(u"bytes=1-2");
  // A request sends this date as If-Modified-Since and not as Last-Modified, and here it is
  // converted from local time to GMT, unlike in a response.
  LRequest->LastModified = Nov1994Local();
  LRequest->Username = u"user";
  LRequest->Password = u"secret";
  // Name, password and this flag are set to show that SetHeaders writes no line for them: the
  // expected list has no Authorization header.
  LRequest->BasicAuthentication = true;
  LRequest->MethodOverride = u"PUT";
  LRequest->SetHeaders();
  EXPECT_EQ(Lines(*LRequest->GetRawHeaders()),
            (std::vector<String>{u"Content-Length: 3", u"X-C: c", u"Proxy-Connection: keep-alive", u"Host: h",
                                 u"Accept: */*", u"Accept-Charset: utf-8", u"Accept-Encoding: gzip",
                                 u"Accept-Language: de", u"From: f", u"Referer: r", u"User-Agent: u",
                                 u"Range: bytes=1-2", u"If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT",
                                 u"X-HTTP-Method-Override: PUT"}));
}

// -------------------------------------------------------------- copying

TEST(HeaderRecords, AssignCopiesEntityAndRequestFields) {
  auto LSource = RequestWith({u"Connection: close", u"Content-Type: text/plain; charset=utf-8",
                              u"Content-Length: 10", u"Content-Range: bytes 1-2/3", u"Expires: -1",
                              u"ETag: t", u"Pragma: p", u"Transfer-Encoding: te", u"Accept: a/b",
                              u"Accept-Charset: cs", u"Accept-Encoding: ae", u"Accept-Language: al",
                              u"From: f", u"Referer: r", u"User-Agent: ua", u"Range: bytes=4-5",
                              u"X-HTTP-Method-Override: PATCH", u"Host: src-host"});
  LSource->GetCustomHeaders()->Add(u"X-Custom: 1");
  LSource->Username = u"u";
  LSource->Password = u"p";
  LSource->BasicAuthentication = true;
  // Set by hand after reading, so it matches no raw line. The copy can have this value only if the
  // field itself is copied and not read again from the lines.
  LSource->LastModified = 123.5;

  auto LDest = CreateUnique<TIdRequestHeaderInfo>(nullptr);
  // A value of its own for the target, so that a copied Host would show.
  LDest->Host = u"dest-host";
  LDest->Assign(LSource.get());
  EXPECT_EQ(Lines(*LDest->GetRawHeaders()), Lines(*LSource->GetRawHeaders()));
  EXPECT_EQ(Lines(*LDest->GetCustomHeaders()), (std::vector<String>{u"X-Custom: 1"}));
  EXPECT_EQ(LDest->Connection, u"close");
  EXPECT_EQ(LDest->GetContentType(), u"text/plain");
  EXPECT_EQ(LDest->CharSet, u"utf-8");
  EXPECT_EQ(LDest->GetContentLength(), 10);
  EXPECT_TRUE(LDest->HasContentLength);
  EXPECT_EQ(LDest->ContentRangeUnits, u"bytes");
  EXPECT_EQ(LDest->ContentRangeStart, 1);
  EXPECT_EQ(LDest->ContentRangeEnd, 2);
  EXPECT_EQ(LDest->ContentRangeInstanceLength, 3);
  // The source has no Date header, so its Date is the moment it was read. Being exactly equal
  // shows that the copy took the value and didn't ask the clock again.
  EXPECT_EQ(LDest->Date, LSource->Date);
  EXPECT_EQ(LDest->LastModified, 123.5);
  EXPECT_EQ(LDest->ETag, u"t");
  EXPECT_EQ(LDest->Pragma, u"p");
  EXPECT_EQ(LDest->TransferEncoding, u"te");
  EXPECT_EQ(LDest->Accept, u"a/b");
  EXPECT_EQ(LDest->AcceptCharSet, u"cs");
  EXPECT_EQ(LDest->AcceptEncoding, u"ae");
  EXPECT_EQ(LDest->AcceptLanguage, u"al");
  EXPECT_EQ(LDest->From, u"f");
  EXPECT_EQ(LDest->Referer, u"r");
  EXPECT_EQ(LDest->UserAgent, u"ua");
  EXPECT_EQ(LDest->GetRange(), u"bytes=4-5");
  EXPECT_EQ(LDest->MethodOverride, u"PATCH");
  EXPECT_EQ(LDest->Username, u"u");
  EXPECT_EQ(LDest->Password, u"p");
  EXPECT_TRUE(LDest->BasicAuthentication);
  EXPECT_EQ(LDest->Host, u"dest-host") << "Host is not part of the copy";

  // A response record takes the entity part only.
  auto LResponse = CreateUnique<TIdResponseHeaderInfo>(nullptr);
  LResponse->Assign(LSource.get());
  EXPECT_EQ(LResponse->GetContentLength(), 10);
  EXPECT_EQ(LResponse->CharSet, u"utf-8");
  auto LBack = CreateUnique<TIdRequestHeaderInfo>(nullptr);
  // Copying back from a response brings only the entity fields. The request's own fields keep what
  // the constructor gave them, which is why Accept is still the default.
  LBack->Assign(LResponse.get());
  EXPECT_EQ(LBack->GetContentLength(), 10);
  EXPECT_EQ(LBack->Accept, DefaultAccept) << "a response has no request fields to give";
}

TEST(HeaderRecords, AssignToAnUnrelatedClassFailsAndCopiesNothing) {
  auto LRecord = RequestWith({u"Accept: a/b"});
  TStringList LList;
  LList.Add(u"kept");
  try {
    // The list can't take a record, and the record can't write itself to a list, so the call has
    // to end in an exception that names both classes.
    LList.Assign(LRecord.get());
    FAIL() << "no exception";
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message, u"Cannot assign a TIdRequestHeaderInfo to a TStringList");
  }
  // The old line is still there, so the failure comes before the target is emptied.
  EXPECT_EQ(Lines(LList), std::vector<String>{u"kept"});
  // Asking the record directly has to fail in the same way and leave the list alone too.
  EXPECT_THROW(LRecord->AssignTo(&LList), EConvertError);
  EXPECT_EQ(Lines(LList), std::vector<String>{u"kept"});
}

TEST(HeaderRecords, SetCustomHeadersCopiesTheLines) {
  auto LRecord = CreateUnique<TIdEntityHeaderInfo>(nullptr);
  TIdHeaderList LCustom(QuoteHTTP);
  LCustom.Add(u"X-A: 1");
  LRecord->SetCustomHeaders(&LCustom);
  // Emptying the caller's list must not reach the record. The lines were copied, and the caller
  // still owns the list that was passed in.
  LCustom.Clear();
  EXPECT_EQ(Lines(*LRecord->GetCustomHeaders()), std::vector<String>{u"X-A: 1"});
}

// ---------------------------------------------------------------- bad input

TEST(HeaderRecords, HostileHeaderValuesNeverBreakTheRecords) {
  // The fixed seed gives the same values on every run, so the round that fails can be repeated.
  std::mt19937 LRandom(7);
  const StringView LNames[] = {u"Content-Length", u"Content-Range", u"Content-Type", u"Date", u"Expires",
                               u"Last-Modified", u"Range", u"Host", u"Accept"};
  // Digits and separators make values that are almost valid; the null character, the lone
  // surrogates and U+FFFF are for code that expects well-formed text or stops at a zero.
  const Char LAlphabet[] = {u'0', u'9', u'-', u'/', u'*', u' ', u',', u'=', u';', u'"', u':', u'+',
                            u'a', u'Z', u'\t', u'\0', u'\u00ff', u'\u4e0d', Char(0xD800), Char(0xDFFF), u'\uFFFF'};
  for (int32_t n = 0; n < 3000; ++n) {
    auto LRequest = CreateUnique<TIdRequestHeaderInfo>(nullptr);
    auto LResponse = CreateUnique<TIdResponseHeaderInfo>(nullptr);
    for (StringView LName : LNames) {
      String LValue;
      // Every hundredth round uses values of 20000 characters, so cost and depth that grow with
      // the length show up; the others have at most 47.
      const size_t LLength = (n % 100 == 0) ? 20000 : LRandom() % 48;
      for (size_t i = 0; i < LLength; ++i) LValue += LAlphabet[LRandom() % std::size(LAlphabet)];
      String LLine(LName);
      LLine += u": ";
      LLine += LValue;
      // Both records get the same line, so each name also passes through a record that has no
      // field of its own for it, such as Range in a response.
      LRequest->GetRawHeaders()->Add(LLine);
      LResponse->GetRawHeaders()->Add(LLine);
    }
    LRequest->ProcessHeaders();
    LResponse->ProcessHeaders();
    // These rules must hold whatever was read: the flag agrees with the length, an end position is
    // -1 or a real position, and the dates are finite numbers.
    ASSERT_EQ(LRequest->HasContentLength, LRequest->GetContentLength() >= 0);
    ASSERT_GE(LRequest->ContentRangeEnd, -1);
    ASSERT_TRUE(std::isfinite(LRequest->Expires));
    ASSERT_TRUE(std::isfinite(LRequest->Date));
    // Writing is tried as well, since odd values that were stored without trouble could still fail
    // when turned back into text. Nothing is compared; both calls only have to return.
    LRequest->SetHeaders();
    LResponse->SetHeaders();
  }
}
