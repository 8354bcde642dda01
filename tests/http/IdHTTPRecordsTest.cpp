/*
 * Exercises the HTTP request and response records directly, with no server or connection behind
 * them. Most tests build a fresh pair through TRecords, call a setter or assign fields, then read
 * back what the call left in related fields. Body stream tests track ownership with
 * TWatchedStream, whose destructor raises a flag in the test, so a release, a replacement or the
 * end of a record shows as freed or not freed. Parameter tests feed raw query text through
 * DecodeAndSetParams and compare the resulting list as a vector.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "http/IdCustomHTTPServer.h"
#include "platform/Classes.h"
#include "platform/Component.h"
#include "platform/Streams.h"
#include "util/IdGlobal.h"

using namespace portico;

namespace {

// Copies by index so a list can be compared with a vector literal in one assertion, order and
// empty items included. An empty list gives an empty vector.
std::vector<String> Lines(const TStrings& AList) {
  std::vector<String> LResult;
  for (int32_t i = 0; i < AList.GetCount(); ++i) LResult.push_back(AList[i]);
  return LResult;
}

// A stream that reports its own destruction.
class TWatchedStream : public TMemoryStream {
public:
  // The flag is held by reference and written from the destructor, so it must outlive the stream.
  // The destructor can set it but nothing here clears it: a test that reuses a flag resets it
  // first.
  explicit TWatchedStream(bool& AFreed) : FFreed(AFreed) {}
  ~TWatchedStream() override { FFreed = true; }

private:
  bool& FFreed;
};

// Member order matters: the response's initializer takes Request.get(), so Request has to be built
// first. Destruction runs in reverse, so the response goes while the request it points to still
// exists.
struct TRecords {
  std::unique_ptr<TIdHTTPRequestInfo> Request = CreateUnique<TIdHTTPRequestInfo>(nullptr);
  std::unique_ptr<TIdHTTPResponseInfo> Response =
      CreateUnique<TIdHTTPResponseInfo>(nullptr, nullptr, Request.get());
};

}  // namespace

// ---------------------------------------------------------- initial values

TEST(HTTPRecords, FreshRequestRecord) {
  // Declared before the request, so the request held by the unique_ptr is destroyed while its
  // owner still exists.
  TComponent LServer;
  auto LRequest = CreateUnique<TIdHTTPRequestInfo>(&LServer);
  EXPECT_EQ(LRequest->GetOwner(), &LServer);
  EXPECT_EQ(LRequest->CommandType, hcUnknown);
  EXPECT_EQ(LRequest->GetParams()->GetCount(), 0);
  EXPECT_EQ(LRequest->GetCookies()->GetCount(), 0);
  // -1 means no length is known, which keeps that state apart from an announced length of 0.
  // HasContentLength has to agree.
  EXPECT_EQ(LRequest->GetContentLength(), -1);
  EXPECT_FALSE(LRequest->HasContentLength);
  EXPECT_EQ(LRequest->Accept, u"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
  EXPECT_EQ(LRequest->UserAgent, GIdDefaultUserAgent);
  EXPECT_EQ(LRequest->PostStream, nullptr);
  EXPECT_EQ(LRequest->Session, nullptr);
  EXPECT_FALSE(LRequest->AuthExists);
  EXPECT_EQ(LRequest->Document, u"");
  EXPECT_FALSE(LRequest->IsVersionAtLeast(1, 0)) << "no version read yet";
}

TEST(HTTPRecords, FreshResponseRecord) {
  auto LRequest = CreateUnique<TIdHTTPRequestInfo>(nullptr);
  auto LResponse = CreateUnique<TIdHTTPResponseInfo>(nullptr, nullptr, LRequest.get());
  EXPECT_EQ(LResponse->GetResponseNo(), 200);
  EXPECT_EQ(LResponse->ResponseText, u"OK");
  EXPECT_EQ(LResponse->GetContentStream(), nullptr);
  EXPECT_EQ(LResponse->ContentText, u"");
  EXPECT_EQ(LResponse->GetContentType(), u"");
  EXPECT_EQ(LResponse->CharSet, u"");
  EXPECT_EQ(LResponse->GetContentLength(), -1);
  // An empty Connection means nothing has been decided yet. GetCloseConnection reads false here as
  // it does after an explicit keep-alive, so the field text is what tells the two states apart.
  EXPECT_EQ(LResponse->Connection, u"");
  EXPECT_FALSE(LResponse->GetCloseConnection());
  EXPECT_FALSE(LResponse->HeaderHasBeenWritten);
  EXPECT_FALSE(LResponse->GetRawHeaders()->FoldLines);
  EXPECT_NE(LResponse->GetCookies(), nullptr);
  EXPECT_EQ(LResponse->GetCookies()->GetCount(), 0);
  EXPECT_EQ(LResponse->GetRequestInfo(), LRequest.get());
  EXPECT_EQ(LResponse->GetHTTPServer(), nullptr);
  EXPECT_EQ(LResponse->GetConnection(), nullptr);
  EXPECT_EQ(LResponse->Session, nullptr);
  EXPECT_EQ(LResponse->AuthRealm, u"");
}

TEST(HTTPRecords, CommandNamesFollowTheCommandTypes) {
  const std::pair<THTTPCommandType, StringView> LCases[] = {
      {hcUnknown, u"UNKNOWN"}, {hcHEAD, u"HEAD"}, {hcGET, u"GET"},     {hcPOST, u"POST"},
      {hcDELETE, u"DELETE"},   {hcPUT, u"PUT"},   {hcTRACE, u"TRACE"}, {hcOPTION, u"OPTIONS"},
  };
  // Makes the loop cover the whole name table: a command added there without a row here fails the
  // size check. Lookup is by enum value, so the order of the rows is free.
  ASSERT_EQ(std::size(LCases), HTTPRequestStrings.size());
  for (const auto& [LType, LName] : LCases) EXPECT_EQ(HTTPRequestStrings[LType], LName);
}

// ------------------------------------------------------------- status codes

TEST(HTTPRecords, SetResponseNoTakesItsTextFromTheTable) {
  // The exact wording is pinned because it goes out in the status line. 416 has no row, so
  // SetResponseNo(416) is expected to give the unknown text; an answer that says something else
  // for 416 has to set its text separately.
  const std::pair<int32_t, StringView> LTable[] = {
      {100, u"Continue"},
      {200, u"OK"},
      {201, u"Created"},
      {202, u"Accepted"},
      {203, u"Non-authoritative Information"},
      {204, u"No Content"},
      {205, u"Reset Content"},
      {206, u"Partial Content"},
      {301, u"Moved Permanently"},
      {302, u"Moved Temporarily"},
      {303, u"See Other"},
      {304, u"Not Modified"},
      {305, u"Use Proxy"},
      {400, u"Bad Request"},
      {401, u"Unauthorized"},
      {403, u"Forbidden"},
      {404, u"Not Found"},
      {405, u"Method not allowed"},
      {406, u"Not Acceptable"},
      {407, u"Proxy Authentication Required"},
      {408, u"Request Timeout"},
      {409, u"Conflict"},
      {410, u"Gone"},
      {411, u"Length Required"},
      {412, u"Precondition Failed"},
      {413, u"Request Entity Too Long"},
      {414, u"Request-URI Too Long. 256 Chars max"},
      {415, u"Unsupported Media Type"},
      {417, u"Expectation Failed"},
      {428, u"Precondition Required"},
      {429, u"Too Many Requests"},
      {431, u"Request Header Fields Too Large"},
      {500, u"Internal Server Error"},
      {501, u"Not Implemented"},
      {502, u"Bad Gateway"},
      {503, u"Service Unavailable"},
      {504, u"Gateway timeout"},
      {505, u"HTTP version not supported"},
      {511, u"Network Authentication Required"},
  };
  TRecords R;
  // Every code from -1 to 1000 (and the extremes): the table's text or the
  // unknown one.
  std::vector<int32_t> LCodes = {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
  for (int32_t i = -1; i <= 1000; ++i) LCodes.push_back(i);
  for (int32_t LCode : LCodes) {
    // Stays in force for a code without a row: 418 keeps the unknown text, while 404 finds its row
    // and expects "Not Found".
    StringView LExpected = u"Unknown Response Code";
    for (const auto& [LKnown, LText] : LTable)
      if (LKnown == LCode) LExpected = LText;
    R.Response->SetResponseNo(LCode);
    EXPECT_EQ(R.Response->GetResponseNo(), LCode);
    // An assertion that stops the test, since one broken rule could otherwise print about a
    // thousand failures.
    ASSERT_EQ(R.Response->ResponseText, LExpected) << LCode;
  }
}

TEST(HTTPRecords, OnlyNotFoundClosesTheConnection) {
  TRecords R;
  // Writes "keep-alive" up front. A fresh record has an empty Connection, so without this call the
  // loop could not show that the other codes leave the field alone.
  R.Response->SetCloseConnection(false);
  for (int32_t LCode : {200, 400, 403, 500, 503, 405, 418}) {
    R.Response->SetResponseNo(LCode);
    EXPECT_FALSE(R.Response->GetCloseConnection()) << LCode;
    EXPECT_EQ(R.Response->Connection, u"keep-alive") << LCode;
  }
  // The earlier explicit keep-alive does not protect the connection: setting 404 overwrites both
  // the flag and the field.
  R.Response->SetResponseNo(404);
  EXPECT_TRUE(R.Response->GetCloseConnection());
  EXPECT_EQ(R.Response->Connection, u"close");
  EXPECT_EQ(R.Response->ResponseText, u"Not Found");
}

TEST(HTTPRecords, SetCloseConnectionWritesTheConnectionField) {
  TRecords R;
  R.Response->SetCloseConnection(true);
  EXPECT_TRUE(R.Response->GetCloseConnection());
  EXPECT_EQ(R.Response->Connection, u"close");
  // Run on the same record, so this also shows that a later call replaces the text of an earlier
  // one.
  R.Response->SetCloseConnection(false);
  EXPECT_FALSE(R.Response->GetCloseConnection());
  EXPECT_EQ(R.Response->Connection, u"keep-alive");
}

TEST(HTTPRecords, RedirectIsAMovedTemporarilyToTheURL) {
  TRecords R;
  // One call has to set three things that belong together: the number, the table's text for it and
  // the Location field.
  R.Response->Redirect(u"http://localhost/elsewhere?x=1");
  EXPECT_EQ(R.Response->GetResponseNo(), 302);
  EXPECT_EQ(R.Response->ResponseText, u"Moved Temporarily");
  EXPECT_EQ(R.Response->Location, u"http://localhost/elsewhere?x=1");
}

// ------------------------------------------------------------ body streams

TEST(HTTPRecords, ReleaseContentStreamFreesOnlyWhatTheRecordOwns) {
  TRecords R;
  bool LFreed = false;
  R.Response->SetContentStream(std::make_unique<TWatchedStream>(LFreed));
  R.Response->ReleaseContentStream();
  EXPECT_TRUE(LFreed);
  EXPECT_EQ(R.Response->GetContentStream(), nullptr);

  // Cleared by hand because the first stream's destructor left it true.
  LFreed = false;
  // Destroyed before R, being declared after it. That is fine only because the release below drops
  // the record's pointer first.
  TWatchedStream LKept(LFreed);
  R.Response->LendContentStream(LKept);
  R.Response->ReleaseContentStream();
  EXPECT_FALSE(LFreed);
  EXPECT_EQ(R.Response->GetContentStream(), nullptr);
}

TEST(HTTPRecords, ReplacingAnOwnedContentStreamFreesIt) {
  // Both flags are declared before the record, so a stream it still holds when it is destroyed can
  // write to them.
  bool LFirstFreed = false;
  bool LSecondFreed = false;
  TRecords R;
  auto LFirst = std::make_unique<TWatchedStream>(LFirstFreed);
  // Taken before the move, which leaves the unique_ptr empty.
  TWatchedStream* const LFirstHeld = LFirst.get();
  R.Response->SetContentStream(std::move(LFirst));
  EXPECT_EQ(R.Response->GetContentStream(), LFirstHeld);

  auto LSecond = std::make_unique<TWatchedStream>(LSecondFreed);
  TWatchedStream* const LSecondHeld = LSecond.get();
  R.Response->SetContentStream(std::move(LSecond));
  EXPECT_TRUE(LFirstFreed);
  EXPECT_FALSE(LSecondFreed);
  EXPECT_EQ(R.Response->GetContentStream(), LSecondHeld);

  // Null is a valid replacement: the held stream is freed and the record ends up with none.
  R.Response->SetContentStream(nullptr);
  EXPECT_TRUE(LSecondFreed);
  EXPECT_EQ(R.Response->GetContentStream(), nullptr);
}

// Whether the record owns its stream shows in whether releasing it frees it.
TEST(HTTPRecords, TheStreamItHoldsAlreadyIsNoReplacement) {
  enum THold { Owned, Lent };
  struct TCase {
    THold Before;
    THold Again;
    bool FreedOnRelease;
  };
  // A lent stream handed over is the record's from then on; an owned one
  // stays owned, also when it is lent or handed over a second time.
  for (const TCase& C : {TCase{Owned, Owned, true}, TCase{Owned, Lent, true}, TCase{Lent, Lent, false},
                         TCase{Lent, Owned, true}}) {
    SCOPED_TRACE(testing::Message() << C.Before << C.Again);
    bool LFreed = false;
    // Declared before R, so in the Lent then Lent case, where this pointer keeps ownership, the
    // stream outlives the record that borrows it.
    auto LStream = std::make_unique<TWatchedStream>(LFreed);
    TWatchedStream* const LHeld = LStream.get();
    TRecords R;
    if (C.Before == Owned) R.Response->SetContentStream(std::move(LStream));
    else R.Response->LendContentStream(*LHeld);
    if (C.Again == Owned) {
      // Gives up the test's ownership before the same pointer is wrapped again; otherwise a lent
      // stream would have two owners and be deleted twice. After an owned start the pointer is
      // already empty and this does nothing.
      static_cast<void>(LStream.release());
      R.Response->SetContentStream(std::unique_ptr<TStream>(LHeld));
    } else {
      R.Response->LendContentStream(*LHeld);
    }
    // Handing over the stream already held must not go through the usual free-then-store, which
    // would leave the record pointing at a deleted object.
    EXPECT_FALSE(LFreed);
    EXPECT_EQ(R.Response->GetContentStream(), LHeld);
    R.Response->ReleaseContentStream();
    EXPECT_EQ(LFreed, C.FreedOnRelease);
  }
}

TEST(HTTPRecords, ALentContentStreamIsNeverFreedByTheRecord) {
  // Streams on the stack, outliving the records: a record that freed one
  // would delete an object that is not on the heap.
  bool LFirstFreed = false;
  bool LSecondFreed = false;
  TWatchedStream LFirst(LFirstFreed);
  TWatchedStream LSecond(LSecondFreed);
  {
    TRecords R;
    R.Response->LendContentStream(LFirst);
    // Lending a second stream replaces the first without freeing it. The block then ends the
    // record while both streams live, so the checks after it see what the destructor did.
    R.Response->LendContentStream(LSecond);
    EXPECT_FALSE(LFirstFreed);
    EXPECT_EQ(R.Response->GetContentStream(), &LSecond);
  }
  EXPECT_FALSE(LFirstFreed);
  EXPECT_FALSE(LSecondFreed);
}

TEST(HTTPRecords, DestroyingTheRecordsFreesTheirStreams) {
  bool LContentFreed = false;
  bool LPostFreed = false;
  {
    TRecords R;
    R.Response->SetContentStream(std::make_unique<TWatchedStream>(LContentFreed));
    R.Request->PostStream = std::make_unique<TWatchedStream>(LPostFreed);
  }
  EXPECT_TRUE(LContentFreed);
  EXPECT_TRUE(LPostFreed);
}

TEST(HTTPRecords, SetCookiesCopiesTheAcceptedCookies) {
  TRecords R;
  TIdCookies LCookies(nullptr);
  LCookies.AddClientCookies(u"a=1; b=2");
  R.Response->SetCookies(&LCookies);
  // Emptying the source before looking shows that the response holds its own copies and not
  // references into LCookies.
  LCookies.Clear();
  ASSERT_EQ(R.Response->GetCookies()->GetCount(), 2);
  EXPECT_EQ(R.Response->GetCookies()->GetCookie(1)->CookieName, u"b");
  EXPECT_EQ(R.Response->GetCookies()->GetCookie(1)->Value, u"2");
}

// --------------------------------------------------------------- versions

TEST(HTTPRecords, IsVersionAtLeastComparesMajorThenMinor) {
  struct TCase {
    int32_t Major, Minor;
    bool AtLeast11, AtLeast10;
  };
  // The minor number counts only when the majors are equal: 2.0 passes against 1.1 although 0 is
  // below 1, and 3.-1 passes too. 1.0 fails against 1.1 but meets 1.0.
  const TCase LCases[] = {
      {1, 1, true, true},   {1, 0, false, true},  {2, 0, true, true},  {0, 9, false, false},
      {-1, -1, false, false}, {1, 2, true, true}, {3, -1, true, true}, {1, -1, false, false},
  };
  TRecords R;
  for (const TCase& C : LCases) {
    R.Request->VersionMajor = C.Major;
    R.Request->VersionMinor = C.Minor;
    EXPECT_EQ(R.Request->IsVersionAtLeast(1, 1), C.AtLeast11) << C.Major << "." << C.Minor;
    EXPECT_EQ(R.Request->IsVersionAtLeast(1, 0), C.AtLeast10) << C.Major << "." << C.Minor;
  }
}

// ------------------------------------------------------------- parameters

TEST(HTTPRecords, DecodeAndSetParamsCutsAtAmpersandsAndDecodesEachPiece) {
  struct TCase {
    const char16_t* Value;
    const char16_t* CharSet;
    std::vector<String> Params;
  };
  // Cutting comes before decoding, so "a%3Db%26c=d" stays one item although it decodes to text
  // with an ampersand. An ampersand ends a piece: "a=1&" gives one item, "&" one empty item and
  // "&a" two. A plus becomes a space while %2B becomes a plus, and a semicolon does not cut.
  // Without a charset each byte becomes one character.
  const TCase LCases[] = {
      {u"a=1&b=x+y%21", u"", {u"a=1", u"b=x y!"}},
      {u"a=1&&b=2", u"", {u"a=1", u"", u"b=2"}},
      {u"a=1&", u"", {u"a=1"}},
      {u"", u"", {}},
      {u"&", u"", {u""}},
      {u"&&", u"", {u"", u""}},
      {u"&a", u"", {u"", u"a"}},
      {u"a%3Db%26c=d", u"", {u"a=b&c=d"}},
      {u"a=%2B+b", u"", {u"a=+ b"}},
      {u"k;v=1;w", u"", {u"k;v=1;w"}},
      // The bytes of a name are read in the request's charset.
      {u"q=%E6%89%BE", u"utf-8", {u"q=\u627E"}},
      {u"q=%E6%89%BE", u"", {u"q=\u00E6\u0089\u00BE"}},
      {u"q=%E9t%E9", u"ISO-8859-1", {u"q=\u00E9t\u00E9"}},
      {u"q=\u627E", u"utf-8", {u"q=\u627E"}},
  };
  TRecords R;
  for (const TCase& C : LCases) {
    SCOPED_TRACE(StringToUTF8(C.Value));
    R.Request->CharSet = C.CharSet;
    // A leftover item must be gone afterwards: the call replaces the list instead of adding to it.
    R.Request->GetParams()->Add(u"stale");
    R.Request->DecodeAndSetParams(C.Value);
    EXPECT_EQ(Lines(*R.Request->GetParams()), C.Params);
  }
}

TEST(HTTPRecords, DecodeAndSetParamsChangesTheListOnce) {
  TRecords R;
  int32_t LChanges = 0;
  // Counts notifications: four items must arrive as one change, so a listener is not called with a
  // half-filled list.
  R.Request->GetParams()->OnChange = [&](TObject*) { ++LChanges; };
  R.Request->DecodeAndSetParams(u"a=1&b=2&c=3&d=4");
  EXPECT_EQ(LChanges, 1);
  EXPECT_EQ(R.Request->GetParams()->GetCount(), 4);
}

TEST(HTTPRecords, DecodeAndSetParamsSurvivesMalformedText) {
  TRecords R;
  // Built from single code units, with "=" between the halves so that they cannot form a valid
  // pair.
  const String LLoneSurrogates = {Char(0xD800), u'=', Char(0xDFFF)};
  const String LCases[] = {u"%", u"%%", u"%z", u"a=%E6%89", u"%u", u"%uD800", u"%uZZZZ&%4", u"a=1%",
                           LLoneSurrogates, u"+++&===&%00"};
  for (const String& LValue : LCases) {
    for (const char16_t* LCharSet : {u"", u"utf-8", u"no-such-charset"}) {
      R.Request->CharSet = LCharSet;
      R.Request->DecodeAndSetParams(LValue);
      // One item per piece, whatever the piece holds.
      int32_t LExpected = 1;
      for (Char C : LValue)
        if (C == u'&') ++LExpected;
      EXPECT_EQ(R.Request->GetParams()->GetCount(), LExpected) << StringToUTF8(LValue);
    }
  }

  // Many and long pieces.
  String LLong;
  // Each of the 20000 pieces ends in an ampersand and the long run of x follows as the last, which
  // makes 20001 items. The count is asserted before indexing, because item 20000 exists only if it
  // holds.
  for (int32_t i = 0; i < 20000; ++i) LLong += u"k%41=v+" + IntToStr(i) + u"&";
  LLong += String(100000, u'x');
  R.Request->CharSet.clear();
  R.Request->DecodeAndSetParams(LLong);
  ASSERT_EQ(R.Request->GetParams()->GetCount(), 20001);
  EXPECT_EQ((*R.Request->GetParams())[19999], u"kA=v 19999");
  EXPECT_EQ((*R.Request->GetParams())[20000].size(), 100000u);
}
