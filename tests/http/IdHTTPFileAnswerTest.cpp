// Answering with a file: byte ranges, preconditions, entity tags and the
// types a browser is told, first as plain functions, then as whole answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/IdHTTPFileAnswer.h"
#include "platform/String.h"
#include "util/IdGlobal.h"
#include "util/IdHeaderList.h"

using namespace portico;

namespace {

using A = TIdRangeAnswer;

// Writes each range as start+length, joined by commas, so the second number is a length and not an
// end position: "bytes=10-" on 100 bytes reads "10+90". An empty list gives an empty string, which
// is what the Whole and Unsatisfiable rows expect.
std::string Describe(const std::vector<TIdByteRange>& ARanges) {
  std::string L;
  for (const TIdByteRange& R : ARanges) {
    if (!L.empty()) L += ',';
    L += std::to_string(R.Start);
    L += '+';
    L += std::to_string(R.Length);
  }
  return L;
}

TEST(ByteRanges, ResolvedAgainstTheSizeFromATable) {
  struct TCase {
    const char* Value;
    int64_t Size;
    A Answer;
    const char* Ranges;
  };
  // End positions are inclusive, so 0-9 is ten bytes, and an end past the file is cut to its last
  // byte: 90-1000 of 100 becomes 90+10. A suffix longer than the file starts at 0. A range that
  // starts past the end is dropped as long as another one fits, and only when none fits is the
  // answer Unsatisfiable.
  const TCase LCases[] = {
      {"bytes=0-9", 100, A::Partial, "0+10"},
      {"bytes=10-", 100, A::Partial, "10+90"},
      {"bytes=-10", 100, A::Partial, "90+10"},
      {"bytes=-1000", 100, A::Partial, "0+100"},
      {"bytes=90-1000", 100, A::Partial, "90+10"},
      {"bytes=99-99", 100, A::Partial, "99+1"},
      {"BYTES = 0-0 , 500-500", 1000, A::Partial, "0+1,500+1"},
      {"bytes=0-", 0, A::Unsatisfiable, ""},
      {"bytes=100-", 100, A::Unsatisfiable, ""},
      {"bytes=100-200, 300-", 100, A::Unsatisfiable, ""},
      {"bytes=-0", 100, A::Unsatisfiable, ""},
      {"bytes=200-, 5-6", 100, A::Partial, "5+2"},
      {"bytes=99999999999999999999-", 100, A::Unsatisfiable, ""},
      {"bytes=0-99999999999999999999", 100, A::Partial, "0+100"},
      // Overlapping and nearby ranges are one; out of order they are sorted.
      {"bytes=0-,0-,0-", 100, A::Partial, "0+100"},
      {"bytes=500-600,0-10,20-30", 10000, A::Partial, "0+31,500+101"},
      {"bytes=0-10,5000-5010", 10000, A::Partial, "0+11,5000+11"},
      // Not a set we serve: the whole file.
      {"bytes=5-4", 100, A::Whole, ""},
      {"bytes=a-b", 100, A::Whole, ""},
      {"bytes=5", 100, A::Whole, ""},
      {"bytes=", 100, A::Whole, ""},
      {"bytes=,", 100, A::Whole, ""},
      {"items=0-5", 100, A::Whole, ""},
      {"0-5", 100, A::Whole, ""},
      {"bytes=-", 100, A::Whole, ""},
      {"bytes=+1-2", 100, A::Whole, ""},
  };
  for (const TCase& C : LCases) {
    // A new list for each row, so a row that expects no ranges can't pass or fail on what the row
    // before left behind.
    std::vector<TIdByteRange> LRanges;
    EXPECT_EQ(ResolveByteRanges(UTF8ToString(C.Value), C.Size, LRanges), C.Answer) << C.Value;
    EXPECT_EQ(Describe(LRanges), C.Ranges) << C.Value;
  }
}

// However a Range repeats itself, what is sent stays within the file, and
// too many separate parts are not worth answering part by part.
TEST(ByteRanges, RepeatsCostNothingAndManyPartsGetTheWholeFile) {
  // 2^40 bytes is beyond 32 bits, so positions and lengths must be carried as 64-bit numbers all
  // the way.
  const int64_t LSize = int64_t(1) << 40;
  // With the 5000 added below this makes 5001 copies of the whole file, which have to merge into
  // the single range 0 to 2^40.
  String LRepeated = u"bytes=0-";
  for (int i = 0; i < 5000; ++i) LRepeated += u",0-";
  std::vector<TIdByteRange> LRanges;
  ASSERT_EQ(ResolveByteRanges(LRepeated, LSize, LRanges), A::Partial);
  EXPECT_EQ(Describe(LRanges), "0+" + std::to_string(LSize));

  String LScattered = u"bytes=";
  // The <= makes one range more than MaximumByteRanges. Each is a single byte and they start 1000
  // bytes apart, so that they count as separate parts.
  for (size_t i = 0; i <= MaximumByteRanges; ++i) LScattered += IntToStr(int64_t(i) * 1000) + u"-" + IntToStr(int64_t(i) * 1000) + u",";
  EXPECT_EQ(ResolveByteRanges(LScattered, LSize, LRanges), A::Whole);
  // The list still held the range from the call above, so this shows that a Whole answer also
  // empties the caller's list.
  EXPECT_TRUE(LRanges.empty());
}

// A result of 0 means that no precondition stops the request; otherwise the result is the status
// to answer with, 304 or 412.
TEST(FileValidators, PreconditionsInTheirOrder) {
  const String LTag = u"\"a-5-1\"";
  const int64_t LModified = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  const char* LAt = "Sun, 06 Nov 1994 08:49:37 GMT";
  const char* LBefore = "Sun, 06 Nov 1994 08:49:36 GMT";
  // One second later than the file, and in the older form with a full weekday and a two-digit
  // year, so that form has to be understood as well.
  const char* LAfter = "Sunday, 06-Nov-94 08:49:38 GMT";
  struct TCase {
    std::vector<std::string> Lines;
    // False stands for the other methods: there a matching If-None-Match gives 412 instead of 304,
    // and If-Modified-Since is ignored.
    bool GetOrHead;
    int32_t Result;
  };
  // If-None-Match compares weakly, so W/ before the tag still matches, while If-Match compares
  // strongly and a weak tag fails with 412. A file whose time equals the given date counts as
  // unmodified. In the last row If-Match is decided first, so its 412 wins over the 304 that
  // If-None-Match alone would give.
  const TCase LCases[] = {
      {{}, true, 0},
      {{"If-None-Match: \"a-5-1\""}, true, 304},
      {{"If-None-Match: W/\"a-5-1\""}, true, 304},
      {{"If-None-Match: \"x\", \"a-5-1\""}, true, 304},
      {{"If-None-Match: *"}, true, 304},
      {{"If-None-Match: \"a-5-1\""}, false, 412},
      {{"If-None-Match: \"other\""}, true, 0},
      // If-None-Match decides alone when it is there.
      {{"If-None-Match: \"other\"", std::string("If-Modified-Since: ") + LAt}, true, 0},
      {{std::string("If-Modified-Since: ") + LAt}, true, 304},
      {{std::string("If-Modified-Since: ") + LAfter}, true, 304},
      {{std::string("If-Modified-Since: ") + LBefore}, true, 0},
      {{std::string("If-Modified-Since: ") + LAt}, false, 0},
      {{"If-Modified-Since: not a date"}, true, 0},
      {{"If-Match: \"a-5-1\""}, false, 0},
      {{"If-Match: W/\"a-5-1\""}, false, 412},
      {{"If-Match: \"other\""}, true, 412},
      {{"If-Match: *"}, true, 0},
      {{std::string("If-Unmodified-Since: ") + LBefore}, true, 412},
      {{std::string("If-Unmodified-Since: ") + LAt}, true, 0},
      {{"If-Match: \"other\"", "If-None-Match: \"a-5-1\""}, true, 412},
  };
  for (const TCase& C : LCases) {
    TIdHeaderList LHeaders(QuoteHTTP);
    std::string LWhat;
    for (const std::string& LLine : C.Lines) {
      LHeaders.Add(UTF8ToString(LLine));
      LWhat += LLine + "; ";
    }
    EXPECT_EQ(EvaluatePreconditions(LHeaders, C.GetOrHead, LTag, LModified), C.Result) << LWhat << C.GetOrHead;
  }

  struct TIfRange {
    const char* Line;
    // True means the range may still be answered as a part. Without the header nothing stands
    // against it; a weak tag or an unreadable value does not hold.
    bool Holds;
  };
  // A date has to equal the file's time exactly: one second later already fails here, where
  // If-Modified-Since would accept it.
  for (const TIfRange& C : {TIfRange{"", true}, TIfRange{"If-Range: \"a-5-1\"", true},
                            TIfRange{"If-Range: W/\"a-5-1\"", false}, TIfRange{"If-Range: \"other\"", false},
                            TIfRange{"If-Range: Sun, 06 Nov 1994 08:49:37 GMT", true},
                            TIfRange{"If-Range: Sun, 06 Nov 1994 08:49:38 GMT", false},
                            TIfRange{"If-Range: garbage", false}}) {
    TIdHeaderList LHeaders(QuoteHTTP);
    if (*C.Line != 0) LHeaders.Add(UTF8ToString(C.Line));
    EXPECT_EQ(IfRangeHolds(LHeaders, LTag, LModified), C.Holds) << C.Line;
  }
}

TEST(FileValidators, TheEntityTagFollowsIdentitySizeAndTime) {
  TFileInfo LInfo;
  LInfo.Size = 5;
  LInfo.ModifiedUnix = 1000;
  LInfo.Volume = 1;
  LInfo.Index = 2;
  const String LTag = FileETag(LInfo);
  EXPECT_EQ(LTag.front(), u'"');
  EXPECT_EQ(LTag.back(), u'"');
  EXPECT_EQ(FileETag(LInfo), LTag);
  // The unary plus turns each lambda into a plain function pointer. Without it the lambdas have
  // different types and the braced list has no common element type.
  for (auto LChange : {+[](TFileInfo& I) { ++I.Size; }, +[](TFileInfo& I) { ++I.ModifiedNanoseconds; },
                       +[](TFileInfo& I) { ++I.Index; }, +[](TFileInfo& I) { ++I.Volume; }}) {
    // Changes a fresh copy, so each round differs from LInfo in one field only. The nanoseconds
    // alone are enough, which tells apart two writes within the same second.
    TFileInfo LOther = LInfo;
    LChange(LOther);
    EXPECT_NE(FileETag(LOther), LTag);
  }
}

TEST(ServedTypes, CharsetsAndWhatMayRunScript) {
  struct TCase {
    StringView MediaType;
    StringView Served;
    bool Script;
  };
  // HTML and XML types go out without a charset, even when one was given, while plain text, CSS
  // and JavaScript get utf-8. Parameters don't hide a type from the script check. An empty type
  // and application/octet-stream count as able to run script, so the answer for a type that says
  // nothing is yes.
  for (const TCase& C : {TCase{u"text/html", u"text/html", true},
                         TCase{u"text/html; charset=ISO-8859-1", u"text/html", true},
                         TCase{u"application/xhtml+xml", u"application/xhtml+xml", true},
                         TCase{u"image/svg+xml", u"image/svg+xml", true},
                         TCase{u"text/xml", u"text/xml", true},
                         TCase{u"application/xml", u"application/xml", true},
                         TCase{u"text/plain", u"text/plain; charset=utf-8", false},
                         TCase{u"text/css", u"text/css; charset=utf-8", false},
                         TCase{u"text/javascript", u"text/javascript; charset=utf-8", true},
                         TCase{u"image/png", u"image/png", false},
                         TCase{u"video/webm", u"video/webm", false},
                         TCase{u"audio/mpeg", u"audio/mpeg", false},
                         TCase{u"font/woff2", u"font/woff2", false},
                         TCase{u"application/pdf", u"application/pdf", false},
                         TCase{u"application/octet-stream", u"application/octet-stream", true},
                         TCase{u"", u"", true}}) {
    EXPECT_EQ(ServedFileContentType(C.MediaType), C.Served) << StringToUTF8(C.MediaType);
    EXPECT_EQ(MayRunScript(C.MediaType), C.Script) << StringToUTF8(C.MediaType);
  }
}

}  // namespace
