// Request heads from a table of raw requests, without a connection: what
// each becomes, and which are refused for how they frame their body.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http/IdCustomHTTPServer.h"
#include "http/IdHTTPRequestParser.h"
#include "platform/Classes.h"
#include "platform/String.h"
#include "util/IdHeaderList.h"

using namespace portico;

namespace {

// The head of ARaw as the connection delivers it: lines end at LF, a CR
// before it goes with it; the request line first, the header lines after.
struct TParsed {
  // Owned by the result, so a test can still read the record after Parse returns.
  std::unique_ptr<TIdHTTPRequestInfo> Request;
  // Holds the decision about the request: verdict, response number, framing and whether to close.
  // The parsed fields themselves land in Request.
  TIdHTTPRequestHead Head;
};

// Splits the text into lines, stores the header lines in the record, then hands the request line
// to ParseRequestHead. The head ends at an empty line or at the end of the text, which is why the
// tests can leave out the closing blank line.
TParsed Parse(const std::string& ARaw) {
  TParsed L{std::unique_ptr<TIdHTTPRequestInfo>(Create<TIdHTTPRequestInfo>(nullptr)), {}};
  const String LRaw = UTF8ToString(ARaw);
  String LRequestLine;
  bool LFirst = true;
  size_t LStart = 0;
  while (LStart < LRaw.size()) {
    size_t LEnd = LRaw.find(u'\n', LStart);
    // A last line without LF runs to the end of the text. LStart then becomes size + 1, which ends
    // the loop.
    if (LEnd == String::npos) LEnd = LRaw.size();
    String LLine = LRaw.substr(LStart, LEnd - LStart);
    // Drops just the one CR directly before the LF. A CR anywhere else stays in the line, and the
    // "CR in a value" and "CR in the request line" cases depend on it reaching the parser.
    if (!LLine.empty() && LLine.back() == u'\r') LLine.pop_back();
    LStart = LEnd + 1;
    // The first line is taken as the request line even when it is empty; an empty line ends the
    // head only from the second line on.
    if (LFirst) LRequestLine = LLine;
    else if (LLine.empty()) break;
    else L.Request->GetRawHeaders()->Add(LLine);
    LFirst = false;
  }
  // Has to come last: the parser gets the headers only through the record, so a header line added
  // after this call would have no effect on the verdict or the framing.
  L.Head = ParseRequestHead(LRequestLine, *L.Request);
  return L;
}

using V = TIdHTTPHeadVerdict;
using F = TIdHTTPBodyFraming;

TEST(RequestHeadParser, FramingRulesFromATableOfRequests) {
  struct TCase {
    const char* Name;
    // A std::string because the NUL case carries a zero byte inside its text. That row passes its
    // length of 10 explicitly; a plain literal would end at the "a" before the NUL.
    std::string Raw;
    V Verdict;
    // 0 unless the verdict is Refuse. Among the refusals, 501 marks a chunked body with a further
    // coding beneath it, 400 everything else.
    int32_t ResponseNo;
    F Framing;
    // -1 stands for no length. A chunked request has -1 even when it also sent a Content-Length.
    int64_t ContentLength;
    bool CloseAfter;
  };
  // G and P already carry a Host line and end without a blank line, so a row appends just the
  // header it is about.
  const std::string G = "GET / HTTP/1.1\r\nHost: h\r\n";
  const std::string P = "POST / HTTP/1.1\r\nHost: h\r\n";
  const TCase LCases[] = {
      {"plain GET", G, V::Proceed, 0, F::None, -1, false},
      {"a length", P + "Content-Length: 5\r\n", V::Proceed, 0, F::ContentLength, 5, false},
      {"length 0", P + "Content-Length: 0\r\n", V::Proceed, 0, F::ContentLength, 0, false},
      {"repeated in a list", P + "Content-Length: 5, 5\r\n", V::Proceed, 0, F::ContentLength, 5, false},
      {"repeated in two lines", P + "Content-Length: 5\r\nContent-Length: 5\r\n", V::Proceed, 0, F::ContentLength, 5,
       false},
      {"two lengths in two lines", P + "Content-Length: 5\r\nContent-Length: 6\r\n", V::Refuse, 400, F::None, -1,
       false},
      {"two lengths in a list", P + "Content-Length: 5, 6\r\n", V::Refuse, 400, F::None, -1, false},
      {"length and an empty element", P + "Content-Length: 5,\r\n", V::Proceed, 0, F::ContentLength, 5, false},
      {"empty length", P + "Content-Length:\r\n", V::Refuse, 400, F::None, -1, false},
      {"length with a sign", P + "Content-Length: +5\r\n", V::Refuse, 400, F::None, -1, false},
      {"negative length", P + "Content-Length: -1\r\n", V::Refuse, 400, F::None, -1, false},
      {"length not a number", P + "Content-Length: 5x\r\n", V::Refuse, 400, F::None, -1, false},
      {"largest length", P + "Content-Length: 9223372036854775807\r\n", V::Proceed, 0, F::ContentLength,
       INT64_MAX, false},
      {"length beyond 64 bits", P + "Content-Length: 9223372036854775808\r\n", V::Refuse, 400, F::None, -1, false},
      {"chunked", P + "Transfer-Encoding: chunked\r\n", V::Proceed, 0, F::Chunked, -1, false},
      {"chunked in any case", P + "Transfer-Encoding: Chunked\r\n", V::Proceed, 0, F::Chunked, -1, false},
      {"chunked beside a length", P + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", V::Proceed, 0,
       F::Chunked, -1, true},
      {"chunked on HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n", V::Proceed, 0, F::Chunked, -1,
       true},
      {"identity is no coding", P + "Transfer-Encoding: identity\r\nContent-Length: 3\r\n", V::Proceed, 0,
       F::ContentLength, 3, false},
      {"final coding not chunked", P + "Transfer-Encoding: gzip\r\n", V::Refuse, 400, F::None, -1, false},
      {"chunked then gzip", P + "Transfer-Encoding: chunked, gzip\r\n", V::Refuse, 400, F::None, -1, false},
      {"chunked twice", P + "Transfer-Encoding: chunked, chunked\r\n", V::Refuse, 400, F::None, -1, false},
      {"a coding we cannot undo", P + "Transfer-Encoding: gzip, chunked\r\n", V::Refuse, 501, F::None, -1, false},
      {"codings over two lines", P + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", V::Refuse, 501,
       F::None, -1, false},
      {"NUL in a value", G + std::string("X-A: a\0b\r\n", 10), V::Refuse, 400, F::None, -1, false},
      {"CR in a value", G + "X-A: a\rX-B: b\r\n", V::Refuse, 400, F::None, -1, false},
      {"space before the colon", G + "Content-Length : 5\r\n", V::Refuse, 400, F::None, -1, false},
      {"a line without a colon", G + "NoColon\r\n", V::Refuse, 400, F::None, -1, false},
      {"a name that is no token", G + "X(A): 1\r\n", V::Refuse, 400, F::None, -1, false},
      {"continuation first", "GET / HTTP/1.1\r\n folded: 1\r\nHost: h\r\n", V::Refuse, 400, F::None, -1, false},
      {"two Host lines", G + "Host: other\r\n", V::Refuse, 400, F::None, -1, false},
      {"CR in the request line", "POST /x HTTP/2.0\rX-Injected:yes\r\nHost: h\r\n", V::Refuse, 400, F::None, -1,
       false},
      {"no request line", "GARBAGE\r\n", V::NotARequest, 0, F::None, -1, false},
  };
  for (const TCase& C : LCases) {
    const TParsed L = Parse(C.Raw);
    EXPECT_EQ(L.Head.Verdict, C.Verdict) << C.Name;
    EXPECT_EQ(L.Head.ResponseNo, C.ResponseNo) << C.Name;
    // For a request that is refused or is none, the framing, length and close columns are only
    // placeholders and are not compared.
    if (C.Verdict != V::Proceed) continue;
    EXPECT_EQ(L.Head.Framing, C.Framing) << C.Name;
    EXPECT_EQ(L.Request->GetContentLength(), C.ContentLength) << C.Name;
    // Tells a length of 0 from no length at all: "length 0" expects true with 0, "plain GET" false
    // with -1.
    EXPECT_EQ(L.Request->HasContentLength, C.ContentLength >= 0) << C.Name;
    EXPECT_EQ(L.Head.CloseAfter, C.CloseAfter) << C.Name;
  }
}

TEST(RequestHeadParser, TheRecordHoldsTheRequestLineAndTheHeaders) {
  const TParsed L = Parse(
      "GET /a%20b/c.txt?x=1&y=%41 HTTP/1.1\r\nHost: example\r\nX-Long: one\r\n two\r\nRange: bytes=0-4\r\n");
  ASSERT_EQ(L.Head.Verdict, V::Proceed);
  const TIdHTTPRequestInfo& R = *L.Request;
  EXPECT_EQ(R.RawHTTPCommand, u"GET /a%20b/c.txt?x=1&y=%41 HTTP/1.1");
  EXPECT_EQ(R.Command, u"GET");
  EXPECT_EQ(R.CommandType, hcGET);
  // The path keeps its escapes here and loses the query; Document below is the same path decoded,
  // "%20" becoming a space.
  EXPECT_EQ(R.URI, u"/a%20b/c.txt");
  EXPECT_EQ(R.Document, u"/a b/c.txt");
  // The query stays undecoded: "%41" is not turned into "A".
  EXPECT_EQ(R.QueryParams, u"x=1&y=%41");
  EXPECT_EQ(R.Version, u"HTTP/1.1");
  EXPECT_EQ(R.VersionMajor, 1);
  EXPECT_EQ(R.VersionMinor, 1);
  EXPECT_EQ(R.Host, u"example");
  // The continuation line " two" is joined to the value before it with a single space.
  EXPECT_EQ(R.GetRawHeaders()->GetValue(u"X-Long"), u"one two");
  EXPECT_EQ(R.GetRange(), u"bytes=0-4");

  // No Host line here, so the host must come from the absolute target, leaving "/x" as the path.
  // The override header replaces POST, and its lower-case value comes out as DELETE.
  const TParsed LOverride = Parse("POST http://named/x HTTP/1.0\r\nX-HTTP-Method-Override: delete\r\n");
  EXPECT_EQ(LOverride.Request->Command, u"DELETE");
  EXPECT_EQ(LOverride.Request->CommandType, hcDELETE);
  EXPECT_EQ(LOverride.Request->Host, u"named");
  EXPECT_EQ(LOverride.Request->Document, u"/x");

  const TParsed LStar = Parse("OPTIONS * HTTP/1.1\r\nHost: h\r\n");
  EXPECT_EQ(LStar.Request->URI, u"*");
  EXPECT_EQ(LStar.Request->Document, u"*");
  EXPECT_EQ(LStar.Request->CommandType, hcOPTION);
}

// The version's numbers, and the target split at its first "?".
TEST(RequestHeadParser, TheVersionNumbersAndTheQueryComeFromTheirOwnParts) {
  struct TCase {
    const char* Line;
    // -1 marks a number that could not be read, each on its own: "HTTP/1" gives 1 and -1,
    // "HTTP/x.y" gives -1 twice.
    int32_t Major, Minor;
    const char16_t* URI;
    // Later question marks belong to the query, so "/a?b?c" gives "b?c". A bare "/a?" gives the
    // same empty query as "/a".
    const char16_t* Query;
  };
  const TCase LCases[] = {
      {"GET /a HTTP/1.0", 1, 0, u"/a", u""},
      {"GET /a?b?c HTTP/1.1", 1, 1, u"/a", u"b?c"},
      {"GET /a? HTTP/1.1", 1, 1, u"/a", u""},
      {"GET /a HTTP/1", 1, -1, u"/a", u""},
      {"GET /a HTTP", -1, -1, u"/a", u""},
      {"GET /a HTTP/x.y", -1, -1, u"/a", u""},
      {"GET ?q HTTP/1.1", 1, 1, u"", u"q"},
  };
  for (const TCase& C : LCases) {
    const TParsed L = Parse(std::string(C.Line) + "\r\nHost: h\r\n");
    EXPECT_EQ(L.Request->VersionMajor, C.Major) << C.Line;
    EXPECT_EQ(L.Request->VersionMinor, C.Minor) << C.Line;
    EXPECT_EQ(L.Request->URI, C.URI) << C.Line;
    EXPECT_EQ(L.Request->QueryParams, C.Query) << C.Line;
  }
}

// A size is bare hex digits, optionally followed by blanks and an extension after ";": "1a" is 1 *
// 16 + 10 = 26. A leading blank, a sign or "0x" is refused. The limit is on the value, not the
// digit count: thirteen digits pass when they amount to 1, while "80000000" is one above
// INT32_MAX.
TEST(RequestHeadParser, ChunkSizeLines) {
  struct TCase {
    const char* Line;
    bool Valid;
    int32_t Size;
  };
  const TCase LCases[] = {
      {"5", true, 5},           {"1a", true, 26},        {"1A;name=value", true, 26}, {"5 ;ext", true, 5},
      {"5\t", true, 5},         {"0", true, 0},          {"0000000000001", true, 1},  {"7fffffff", true, INT32_MAX},
      {"80000000", false, 0},   {"FFFFFFFF", false, 0},  {"-5", false, 0},            {"ZZZ", false, 0},
      {"", false, 0},           {" 5", false, 0},        {"5x", false, 0},            {"0x5", false, 0},
      {";ext", false, 0},
  };
  for (const TCase& C : LCases) {
    // No row expects -1, so a parser that reports success without storing a size fails the
    // comparison, even for "0".
    int32_t LSize = -1;
    EXPECT_EQ(ParseChunkSize(UTF8ToString(C.Line), LSize), C.Valid) << C.Line;
    // The size after a refused line is left unchecked; the 0 in those rows is a filler.
    if (C.Valid) {
      EXPECT_EQ(LSize, C.Size) << C.Line;
    }
  }
}

}  // namespace
