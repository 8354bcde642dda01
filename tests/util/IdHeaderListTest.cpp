/*
 * Exercises a header list for mail and web messages, together with the free functions that split,
 * search, rebuild and wrap header values. The list tests load raw lines with SetLines, make one or
 * more calls and compare the whole content through Lines, so a wrong order or a leftover line
 * fails as plainly as a wrong text. The function tests mostly walk a local table of cases and
 * print the failing input. The garbage tests draw from TLcg and check invariants, because no
 * expected text exists for random input. Tests share only constants: each one builds its own lists
 * and its own generator, so they can run in any order.
 */
#include "util/IdHeaderList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "util/IdGlobal.h"

using namespace portico;

namespace {

// Copies the lines in index order into a vector, so that one EXPECT_EQ compares count, order and
// text together and prints both sides on failure.
std::vector<String> Lines(const TStrings& L) {
  std::vector<String> LResult;
  for (int32_t i = 0; i < L.GetCount(); ++i) LResult.push_back(L[i]);
  return LResult;
}

// Stores the lines through Clear and Add, not through SetValue or AddValue, so nothing is folded,
// dropped or given a separator. Tests rely on this to set up odd lines such as a name followed by
// a blank.
void SetLines(TStrings& L, std::initializer_list<StringView> ALines) {
  L.Clear();
  for (StringView S : ALines) L.Add(String(S));
}

// Entries of a split: "name=value", with " (quoted)" when the tag says so.
std::vector<String> Split(StringView ALine, TIdHeaderQuotingType AType) {
  TStringList LItems;
  SplitHeaderSubItems(ALine, &LItems, AType);
  std::vector<String> LResult;
  // The object tag is the only trace left of the quotes, since the stored value has lost them:
  // a="1" is kept as a=1 with a non-zero tag. Without the suffix a quoted and an unquoted value
  // would compare equal.
  for (int32_t i = 0; i < LItems.GetCount(); ++i)
    LResult.push_back(LItems[i] + (LItems.GetObject(i) != 0 ? u" (quoted)" : u""));
  return LResult;
}

const char* TypeName(TIdHeaderQuotingType T) {
  // Indexed by the numeric value of the enumerator with no range check, so the names have to stand
  // in the order of the enumerator values, and a new quoting type needs a new entry here.
  static const char* const LNames[] = {"QuotePlain", "QuoteRFC822", "QuoteMIME", "QuoteHTTP"};
  return LNames[T];
}

// A small deterministic generator, so that a failing garbage input can be
// reproduced from its iteration number.
class TLcg {
public:
  // Returns a number from 0 to ABound - 1, so Next(6) gives 0 to 5. ABound must not be zero,
  // because it is the divisor of the remainder. The multiplication wraps in unsigned arithmetic,
  // which is well defined, and the shift keeps the upper 31 bits because the low bits of such a
  // generator repeat after short periods.
  uint32_t Next(uint32_t ABound) {
    FState = FState * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(FState >> 33) % ABound;
  }

private:
  // Each new generator starts from this same state, so a test sees the same inputs whichever tests
  // ran before it. Changing the seed, or the number or order of draws in a test, changes all
  // inputs that follow.
  uint64_t FState = 0x2545F4914F6CDD1DULL;
};

String RandomText(TLcg& ARandom, StringView AAlphabet, uint32_t AMaxLength) {
  String LResult;
  // The + 1 makes AMaxLength itself possible and zero too, so empty strings are among the inputs.
  // The length is drawn before the characters.
  const uint32_t n = ARandom.Next(AMaxLength + 1);
  for (uint32_t i = 0; i < n; ++i)
    LResult.push_back(AAlphabet[ARandom.Next(static_cast<uint32_t>(AAlphabet.size()))]);
  return LResult;
}

// Everything a peer could put into a header line, NUL, lone CR/LF and
// non-ASCII included.
constexpr char16_t GarbageChars[] = u"ab;;==\"\"\\\\  \t:,/.?{}\0\r\n\x7F\u00E9\uFFFF";
// The length is passed explicitly because the array holds a NUL in its middle, where a view built
// from the pointer alone would end. The - 1 leaves out the terminator of the literal. Characters
// listed twice or more, such as the semicolon and the quote, are drawn more often.
constexpr StringView GarbageAlphabet{GarbageChars, std::size(GarbageChars) - 1};

// ================================================================ construction

TEST(IdHeaderList, ConstructorDefaultsDependOnQuoteType) {
  for (TIdHeaderQuotingType T : {QuotePlain, QuoteRFC822, QuoteMIME, QuoteHTTP}) {
    TIdHeaderList L(T);
    EXPECT_EQ(L.QuoteType, T);
    // With the largest int32_t as limit an HTTP list never reaches the column where a line would
    // be folded, although FoldLines is on. The other types fold at 78.
    EXPECT_EQ(L.FoldLength, T == QuoteHTTP ? std::numeric_limits<int32_t>::max() : 78) << TypeName(T);
    EXPECT_EQ(L.NameValueSeparator, u": ");
    EXPECT_TRUE(L.UnfoldLines);
    EXPECT_TRUE(L.FoldLines);
    EXPECT_EQ(L.GetCount(), 0);
  }
}

// ===================================================================== lookup

TEST(IdHeaderList, LookupIsCaseInsensitiveAndFindsTheFirstHeader) {
  TIdHeaderList L(QuoteHTTP);
  SetLines(L, {u"Host: a", u"host:b"});
  EXPECT_EQ(L.IndexOfName(u"HOST"), 0);
  EXPECT_EQ(L.GetValue(u"host"), u"a");
  EXPECT_EQ(L.IndexOfName(u"Accept"), -1);
  EXPECT_EQ(L.GetValue(u"Accept"), u"");

  TStringList LValues;
  // Extract collects both headers where GetValue stops at the first, and the value comes out the
  // same with or without a blank after the colon.
  L.Extract(u"host", &LValues);
  EXPECT_EQ(Lines(LValues), (std::vector<String>{u"a", u"b"}));
}

TEST(IdHeaderList, GetValuesReadsWhatGetValueReadsForEachName) {
  TIdHeaderList L(QuoteHTTP);
  // The first X-Empty line has no value and still decides the result: the later one must not fill
  // in for it. The line without a colon has an empty name, yet asking for the empty name reads
  // nothing.
  SetLines(L, {u"X-Empty:", u"x-empty: later", u"Host: a", u" folded", u"HOST: b", u"Name : spaced", u"no colon"});
  constexpr StringView LNames[] = {u"x-EMPTY", u"Host", u"Name", u"Name ", u"Absent", u"no colon", u""};
  String LValues[std::size(LNames)];
  // The old text shows that each slot is overwritten, those of absent names included; a slot that
  // was merely skipped would still read "stale".
  std::fill(std::begin(LValues), std::end(LValues), u"stale");
  L.GetValues(LNames, LValues);
  EXPECT_EQ(std::vector<String>(std::begin(LValues), std::end(LValues)),
            (std::vector<String>{u"", u"a folded", u"", u"spaced", u"", u"", u""}));

  // Against GetValue on lists of garbage lines, names taken from them, with
  // separators read as ":", "=" and "" (a blank one).
  TLcg LRandom;
  for (int32_t n = 0; n < 300; ++n) {
    // Reading uses the trimmed separator, so the single blank becomes an empty one here. The three
    // forms take turns by iteration number.
    L.NameValueSeparator = n % 3 == 0 ? u": " : n % 3 == 1 ? u"=" : u" ";
    L.Clear();
    for (uint32_t k = LRandom.Next(6); k > 0; --k) L.Add(RandomText(LRandom, GarbageAlphabet, 16));
    // These names stay in use when the list is empty or the draw below decides against taking a
    // name from it.
    String LTaken[4] = {u"a", u"A:", String(), u"b "};
    // The count is tested first because Next(0) would divide by zero. About half of the names then
    // come from lines that exist, so that lookups succeed often enough to compare real values.
    for (String& LName : LTaken)
      if (L.GetCount() > 0 && LRandom.Next(2) == 0) LName = L.GetName(static_cast<int32_t>(LRandom.Next(L.GetCount())));
    // The views point into LTaken, so its strings must not change between here and the comparison
    // below.
    const StringView LAsked[] = {LTaken[0], LTaken[1], LTaken[2], LTaken[3]};
    String LRead[4];
    L.GetValues(LAsked, LRead);
    for (size_t i = 0; i < std::size(LAsked); ++i) EXPECT_EQ(LRead[i], L.GetValue(LAsked[i])) << n << " " << i;
  }
}

TEST(IdHeaderList, NameIsTheUntrimmedTextBeforeTheColon) {
  TIdHeaderList L(QuoteHTTP);
  SetLines(L, {u"Name :x", u"no separator here", u":empty name", u" folded: line"});
  EXPECT_EQ(L.GetName(0), u"Name ");
  // The blank before the colon belongs to the name, so "Name" does not match "Name " and the
  // header is found only when asked for with the blank.
  EXPECT_EQ(L.IndexOfName(u"Name"), -1);
  EXPECT_EQ(L.GetValue(u"Name "), u"x");
  EXPECT_EQ(L.GetName(1), u"");
  EXPECT_EQ(L.GetName(2), u"");
  // GetName looks at the single line it is given. That this line begins with a blank, and would be
  // a continuation when values are read, makes no difference to it.
  EXPECT_EQ(L.GetName(3), u" folded");
  EXPECT_THROW(L.GetName(4), EListError);
}

TEST(IdHeaderList, ValueOfALineWithoutSeparatorIsTheWholeLine) {
  TIdHeaderList L(QuoteHTTP);
  SetLines(L, {u"  just text  "});
  // The index is passed by reference: the call reads the header that starts there and moves the
  // index to the line behind it, here from 0 to 1.
  int32_t LLine = 0;
  EXPECT_EQ(L.GetValueFromLine(LLine), u"just text");
  EXPECT_EQ(LLine, 1);
}

TEST(IdHeaderList, ContinuationLinesAreUnfoldedWhenReading) {
  TIdHeaderList L(QuoteHTTP);
  // A leading tab marks a continuation as well as a leading blank does. Each join leaves a single
  // space, so "one", " two" and "\ttwo-b" give "one two two-b".
  SetLines(L, {u"X: one", u" two", u"\ttwo-b", u"Y: three  ", u"    ", u" four"});
  EXPECT_EQ(L.GetValue(u"x"), u"one two two-b");
  // An all-blank continuation line contributes nothing but a space, which
  // the next join trims away again.
  EXPECT_EQ(L.GetValue(u"y"), u"three four");

  // With unfolding off the value ends with its own line, so the two continuation lines of X are
  // left out.
  L.UnfoldLines = false;
  EXPECT_EQ(L.GetValue(u"x"), u"one");
}

TEST(IdHeaderList, GetValueFromLineAndSkipMovePastTheWholeHeader) {
  TIdHeaderList L(QuoteHTTP);
  SetLines(L, {u"A: 1", u" 1b", u"B: 2", u"C: 3", u"\t3b", u"\t3c"});
  struct Case {
    int32_t Start;
    bool Unfold;
    const char16_t* Value;
    // The index expected after the call. Reading and skipping must agree on it, since both are run
    // on the same start.
    int32_t Next;
  };
  // Starting at 0 with unfolding takes " 1b" along and ends at 2, while starting at 3 without it
  // ends at 4, inside the same header. A start on a continuation line reads that line as a header
  // without a separator. For the starts outside the list, -1, 6 and 100, the value is empty and
  // the index stays put, so a caller that loops has to test the range itself.
  const Case LCases[] = {
      {0, true, u"1 1b", 2}, {2, true, u"2", 3},  {3, true, u"3 3b 3c", 6}, {3, false, u"3", 4},
      {1, true, u"1b", 2},   {-1, true, u"", -1}, {6, true, u"", 6},        {100, true, u"", 100},
  };
  for (const Case& c : LCases) {
    L.UnfoldLines = c.Unfold;
    int32_t LLine = c.Start;
    EXPECT_EQ(L.GetValueFromLine(LLine), c.Value) << "start " << c.Start;
    EXPECT_EQ(LLine, c.Next) << "start " << c.Start;
    // The first call has moved the index, so it is set back before the skip.
    LLine = c.Start;
    L.SkipValueAtLine(LLine);
    EXPECT_EQ(LLine, c.Next) << "skip from " << c.Start;
  }
}

TEST(IdHeaderList, ExtractReturnsEveryRepeatedHeaderUnfoldedInOrder) {
  TIdHeaderList L(QuoteHTTP);
  // "accept :not" is passed over because its name ends in a blank. The other three match in any
  // case and with or without a blank after the colon.
  SetLines(L, {u"Accept: a", u" a2", u"Other: x", u"ACCEPT: b", u"accept :not", u"Accept:c"});
  TStringList LDest;
  LDest.Add(u"kept");
  int LChanges = 0;
  // Set only after "kept" was added, so that the counter sees the extraction alone.
  LDest.OnChange = [&](TObject*) { ++LChanges; };
  L.Extract(u"Accept", &LDest);
  EXPECT_EQ(Lines(LDest), (std::vector<String>{u"kept", u"a a2", u"b", u"c"}));
  EXPECT_EQ(LChanges, 1) << "one notification for the whole extraction";
  // A null destination is accepted and the call does nothing visible.
  L.Extract(u"Accept", nullptr);
}

// ================================================================== writing

TEST(IdHeaderList, SetValueReplacesAddsAndDeletes) {
  TIdHeaderList L(QuoteHTTP);
  SetLines(L, {u"A: 1", u"B: 2", u" 2b", u"\t2c", u"C: 3"});

  // The header keeps its place but takes the spelling of the name passed in, so "B" turns into
  // "b". Both continuation lines of the old value go with it.
  L.SetValue(u"b", u"new");
  EXPECT_EQ(Lines(L), (std::vector<String>{u"A: 1", u"b: new", u"C: 3"}));

  L.SetValue(u"D", u"4");
  EXPECT_EQ(Lines(L), (std::vector<String>{u"A: 1", u"b: new", u"C: 3", u"D: 4"}));

  // An empty value means deletion, and deleting a header that is not there leaves the list as it
  // was. No header with an empty value is added.
  L.SetValue(u"absent", u"");
  EXPECT_EQ(L.GetCount(), 4);

  L.SetValue(u"A", u"");
  EXPECT_EQ(Lines(L), (std::vector<String>{u"b: new", u"C: 3", u"D: 4"}));
}

TEST(IdHeaderList, DeletingAHeaderTakesItsContinuationLinesOnlyWhenFolding) {
  TIdHeaderList L(QuoteHTTP);
  SetLines(L, {u"A: 1", u" 1b", u"B: 2"});
  L.SetValue(u"A", u"");
  EXPECT_EQ(Lines(L), (std::vector<String>{u"B: 2"}));

  SetLines(L, {u"A: 1", u" 1b", u"B: 2"});
  // With folding off a line that begins with a blank is not treated as part of the header above,
  // so only "A: 1" goes and " 1b" is left at the top.
  L.FoldLines = false;
  L.SetValue(u"A", u"");
  EXPECT_EQ(Lines(L), (std::vector<String>{u" 1b", u"B: 2"}));
}

TEST(IdHeaderList, WithoutFoldingAReplacedLineKeepsOldContinuationLines) {
  TIdHeaderList L(QuoteRFC822);
  L.FoldLines = false;
  SetLines(L, {u"A: 1", u" 1b", u"B: 2"});
  // Together with the name this is far over the default limit of 78, and the values below have
  // blanks to break at. Only FoldLines being off keeps them on one line.
  const String LLong(200, u'x');
  L.SetValue(u"A", u"one two " + LLong);
  EXPECT_EQ(Lines(L), (std::vector<String>{u"A: one two " + LLong, u" 1b", u"B: 2"}));
  L.AddValue(u"C", u"three four " + LLong);
  EXPECT_EQ(L[3], u"C: three four " + LLong);
}

TEST(IdHeaderList, AddValueAppendsRepeatsAndIgnoresEmptyParts) {
  TIdHeaderList L(QuoteHTTP);
  L.AddValue(u"Set-Cookie", u"a=1");
  L.AddValue(u"Set-Cookie", u"b=2");
  // Neither an empty name nor an empty value adds a line. Unlike SetValue, an empty value here
  // leaves existing headers alone.
  L.AddValue(u"", u"x");
  L.AddValue(u"X", u"");
  EXPECT_EQ(Lines(L), (std::vector<String>{u"Set-Cookie: a=1", u"Set-Cookie: b=2"}));
}

TEST(IdHeaderList, TheSeparatorFieldIsUsedForWritingAndItsTrimmedFormForReading) {
  TIdHeaderList L(QuoteHTTP);
  // Written as it stands, this gives "A=  1". For reading it is trimmed to "=", which is why "B=2"
  // is understood too and the extra blanks are trimmed off the value.
  L.NameValueSeparator = u"=  ";
  L.SetValue(u"A", u"1");
  L.Add(u"B=2");
  EXPECT_EQ(L[0], u"A=  1");
  EXPECT_EQ(L.GetValue(u"b"), u"2");
  EXPECT_EQ(L.GetName(0), u"A");
}

// ================================================================== folding

TEST(IdHeaderList, LongValuesAreFoldedAtBlanksAndReadBack) {
  TIdHeaderList L(QuoteRFC822);
  // "Subject: one two" has 16 characters and adding " three" would make 22, so the line breaks
  // there. The second piece, with its leading blank, has exactly 20 and just fits.
  L.FoldLength = 20;
  L.SetValue(u"Subject", u"one two three four five six seven");
  // Breaks fall on the last blank before the column limit is passed; each
  // piece after the first starts with the blank of the break string.
  EXPECT_EQ(Lines(L), (std::vector<String>{u"Subject: one two", u" three four five six", u" seven"}));
  EXPECT_EQ(L.GetValue(u"subject"), u"one two three four five six seven");

  // Replacing the folded value has to remove its two continuation lines as well; otherwise they
  // would be read as part of "short".
  L.SetValue(u"Subject", u"short");
  EXPECT_EQ(Lines(L), (std::vector<String>{u"Subject: short"}));
}

TEST(IdHeaderList, HttpListsFoldOnlyWhereTheValueAlreadyHoldsABreak) {
  TIdHeaderList L(QuoteHTTP);
  const String LLong = u"word " + String(5000, u'w') + u" word";
  L.SetValue(u"X-Long", LLong);
  EXPECT_EQ(Lines(L), (std::vector<String>{u"X-Long: " + LLong}));
  // The line is split at the break it brings along, not because of its length. The blank behind CR
  // LF then marks the second piece as a continuation, so the value reads back joined.
  L.SetValue(u"X-Two", u"first\r\n second");
  EXPECT_EQ(L.GetCount(), 3);
  EXPECT_EQ(L[1], u"X-Two: first");
  EXPECT_EQ(L[2], u" second");
  EXPECT_EQ(L.GetValue(u"X-Two"), u"first second");
}

TEST(IdHeaderList, FoldAndInsertPlacesThePiecesInOrderAtTheIndex) {
  TIdHeaderList L(QuoteMIME);
  // "B: aaaa" has 7 characters, and " bbbb" would take it to 12, past the limit of 8. The three
  // pieces replace one line, so the list grows from 3 lines to 5.
  L.FoldLength = 8;
  SetLines(L, {u"A: 1", u"replaced", u"C: 3"});
  L.FoldAndInsert(u"B: aaaa bbbb cccccc", 1);
  EXPECT_EQ(Lines(L), (std::vector<String>{u"A: 1", u"B: aaaa", u" bbbb", u" cccccc", u"C: 3"}));
  EXPECT_EQ(L.GetValue(u"B"), u"aaaa bbbb cccccc");
  // An empty line folds into no pieces; the line at the index is still
  // replaced by it.
  L.FoldAndInsert(u"", 0);
  EXPECT_EQ(L[0], u"");
  EXPECT_EQ(L.GetCount(), 5);
}

TEST(IdHeaderList, FoldLineToListAppendsRightTrimmedPiecesInOneUpdate) {
  TIdHeaderList L(QuoteMIME);
  L.FoldLength = 8;
  TStringList LDest;
  LDest.Add(u"before");
  int LChanges = 0;
  LDest.OnChange = [&](TObject*) { ++LChanges; };
  L.FoldLineToList(u"B: aaaa bbbb cccccc", &LDest);
  EXPECT_EQ(Lines(LDest), (std::vector<String>{u"before", u"B: aaaa", u" bbbb", u" cccccc"}));
  EXPECT_EQ(LChanges, 1);
  // No pieces means no addition, and so no change notification either: the counter stays at 1.
  L.FoldLineToList(u"", &LDest);
  EXPECT_EQ(LDest.GetCount(), 4);
  EXPECT_EQ(LChanges, 1);
}

TEST(IdHeaderList, AFailedFoldLeavesNoUpdateOpen) {
  TIdHeaderList L(QuoteHTTP);
  // Index 3 lies outside the empty list. The update opened for the change must be closed on the
  // way out of the error as well, or the count would stay above zero.
  EXPECT_THROW(L.FoldAndInsert(u"A: 1", 3), EListError);
  EXPECT_EQ(L.GetUpdateCount(), 0);
  EXPECT_EQ(L.GetCount(), 0);
}

TEST(IdHeaderList, DeleteFoldedLinesStopsAtTheNextHeader) {
  TIdHeaderList L(QuoteHTTP);
  SetLines(L, {u"A: 1", u" x", u"\ty", u"B: 2", u" z", u""});
  // The line at the index itself stays; only the continuation lines directly behind it go, up to
  // the next line that does not start with a blank or tab.
  L.DeleteFoldedLines(0);
  EXPECT_EQ(Lines(L), (std::vector<String>{u"A: 1", u"B: 2", u" z", u""}));
  // An empty line is no continuation, so deletion ends in front of it.
  L.DeleteFoldedLines(1);
  EXPECT_EQ(Lines(L), (std::vector<String>{u"A: 1", u"B: 2", u""}));
  // Nothing follows the last line, and index 7 is outside the list. Both calls leave the list
  // unchanged.
  L.DeleteFoldedLines(2);
  L.DeleteFoldedLines(7);
  EXPECT_EQ(L.GetCount(), 3);
}

// Values of a megabyte are folded into tens of thousands of lines; each step
// must stay linear (a quadratic fold or unfold of this takes minutes).
TEST(IdHeaderList, MegabyteValuesFoldAndUnfoldQuickly) {
  String LValue;
  for (int i = 0; i < 100000; ++i) LValue.append(u"word" + IntToStr(i % 100000) + u" ");
  // The last blank has to go, because values are trimmed when read and the comparison further down
  // would fail on it.
  LValue.pop_back();
  ASSERT_GT(LValue.size(), 900000u);

  TIdHeaderList L(QuoteRFC822);
  SetLines(L, {u"A: 1", u"Big: old", u" old continuation", u"Z: 2"});
  // The measured span covers the folding write, the unfolding read and the final write, which
  // removes more than ten thousand continuation lines.
  const auto LStart = std::chrono::steady_clock::now();
  L.SetValue(u"Big", LValue);
  // The value has 988,889 characters. At no more than 78 to a line that takes at least 12,679
  // lines.
  EXPECT_GT(L.GetCount(), 10000);
  EXPECT_EQ(L[0], u"A: 1");
  EXPECT_EQ(L[L.GetCount() - 1], u"Z: 2");
  for (int32_t i = 2; i < L.GetCount() - 1; ++i) ASSERT_EQ(L[i][0], u' ') << "line " << i;
  EXPECT_EQ(L.GetValue(u"big"), LValue);
  L.SetValue(u"Big", u"small");
  EXPECT_EQ(Lines(L), (std::vector<String>{u"A: 1", u"Big: small", u"Z: 2"}));
  const auto LElapsed = std::chrono::steady_clock::now() - LStart;
  EXPECT_LT(LElapsed, std::chrono::seconds(20));
}

// ================================================================ parameters

TEST(IdHeaderList, ParamsReadAndWriteTheItemsOfAValue) {
  TIdHeaderList L(QuoteHTTP);
  SetLines(L, {u"Content-Type: text/html; charset=\"utf-8\"; q=1"});
  EXPECT_EQ(L.GetParam(u"content-type", u"CHARSET"), u"utf-8");
  EXPECT_EQ(L.GetParam(u"content-type", u"missing"), u"");
  EXPECT_EQ(L.GetParam(u"Absent", u"charset"), u"");
  // The main item is left out and the rest is returned as written, quotes included, whereas
  // GetParam removes the quotes.
  EXPECT_EQ(L.GetAllParams(u"Content-Type"), u"charset=\"utf-8\"; q=1");

  // The new value needs no quotes, but the entry had them and keeps them.
  L.SetParam(u"Content-Type", u"charset", u"iso-8859-1");
  EXPECT_EQ(L[0], u"Content-Type: text/html; charset=\"iso-8859-1\"; q=1");
  // A parameter that is not there yet goes to the end, and this one is quoted because of its
  // blank.
  L.SetParam(u"Content-Type", u"boundary", u"a b");
  EXPECT_EQ(L[0], u"Content-Type: text/html; charset=\"iso-8859-1\"; q=1; boundary=\"a b\"");
  // An empty value removes the parameter, found in any case, together with its separator.
  L.SetParam(u"Content-Type", u"Q", u"");
  EXPECT_EQ(L[0], u"Content-Type: text/html; charset=\"iso-8859-1\"; boundary=\"a b\"");

  // Replaces all that follows the main item, which itself stays. With an empty text the semicolon
  // disappears too.
  L.SetAllParams(u"Content-Type", u"x=y");
  EXPECT_EQ(L[0], u"Content-Type: text/html; x=y");
  L.SetAllParams(u"Content-Type", u"");
  EXPECT_EQ(L[0], u"Content-Type: text/html");
  EXPECT_EQ(L.GetAllParams(u"Content-Type"), u"");
}

TEST(IdHeaderList, ParamsOfAnAbsentHeaderChangeNothing) {
  TIdHeaderList L(QuoteHTTP);
  SetLines(L, {u"A: 1"});
  // A parameter needs a header to belong to, so writing one does not create the header. The same
  // holds for SetAllParams.
  L.SetParam(u"Content-Type", u"charset", u"utf-8");
  L.SetAllParams(u"Content-Type", u"charset=utf-8");
  EXPECT_EQ(Lines(L), (std::vector<String>{u"A: 1"}));
  EXPECT_EQ(L.GetAllParams(u"Content-Type"), u"");
}

TEST(IdHeaderList, ParamQuotingFollowsTheListTypeAndTheHeaderName) {
  // '.' ends an unquoted value under RFC 822 rules only; MIME rules hold for
  // the two MIME headers of RFC 822 and MIME lists, RFC 822 rules for the
  // others.
  struct Case {
    TIdHeaderQuotingType ListType;
    const char16_t* Header;
    const char16_t* Expected;
  };
  const Case LCases[] = {
      {QuoteRFC822, u"Content-Type", u"a.b"},      {QuoteRFC822, u"content-disposition", u"a.b"},
      {QuoteRFC822, u"X-Other", u"a"},             {QuoteMIME, u"Content-Type", u"a.b"},
      {QuoteMIME, u"CONTENT-DISPOSITION", u"a.b"}, {QuoteMIME, u"X-Other", u"a"},
      {QuoteHTTP, u"X-Other", u"a.b"},             {QuotePlain, u"Content-Type", u"a.b"},
  };
  for (const Case& c : LCases) {
    TIdHeaderList L(c.ListType);
    // Added as raw text without quotes, so how far the value reaches is decided by the quoting
    // rules used for reading alone.
    L.Add(String(c.Header) + u": v; name=a.b");
    EXPECT_EQ(L.GetParam(c.Header, u"name"), c.Expected) << TypeName(c.ListType) << " " << StringToUTF8(c.Header);
  }
}

// ========================================================== list conversion

TEST(IdHeaderList, ConvertToStdValuesWritesOneEntryPerLogicalHeader) {
  TIdHeaderList L(QuoteHTTP);
  SetLines(L, {u"A: 1", u" 1b", u"B:2", u"text"});
  TStringList LDest;
  int LChanges = 0;
  LDest.OnChange = [&](TObject*) { ++LChanges; };
  L.ConvertToStdValues(&LDest);
  // Four lines make three entries, since " 1b" is joined to A. A line without a separator has no
  // name, so its entry begins with the equals sign.
  EXPECT_EQ(Lines(LDest), (std::vector<String>{u"A=1 1b", u"B=2", u"=text"}));
  EXPECT_EQ(LChanges, 1);

  // Source and destination are the same list, so the 3 entries go behind its 4 lines. The entries
  // just added must not be read as further headers, or the conversion would keep feeding itself.
  L.ConvertToStdValues(&L);
  EXPECT_EQ(L.GetCount(), 7) << "converting into itself ends";
}

TEST(IdHeaderList, StdValuesAreAddedAsHeaders) {
  TStringList LSrc;
  // Only the first equals sign separates, so B gets the value "x=y". Entries without a name,
  // without a value or without a separator are dropped, while the repeated A is added a second
  // time.
  SetLines(LSrc, {u"A=1", u"B=x=y", u"=no name", u"C=", u"no separator", u"A=2"});
  TIdHeaderList L(QuoteHTTP);
  L.AddStdValues(&LSrc);
  EXPECT_EQ(Lines(L), (std::vector<String>{u"A: 1", u"B: x=y", u"A: 2"}));
}

TEST(IdHeaderList, AddStringsCopiesHeaderListsAndConvertsOthers) {
  TIdHeaderList LHeaders(QuoteHTTP);
  // The last line looks like a name and value of a plain list. It has to arrive unchanged, because
  // the source is a header list and its lines are copied as they are.
  SetLines(LHeaders, {u"A: 1", u" 1b", u"B=not converted"});
  TIdHeaderList L(QuoteHTTP);
  L.AddStrings(&LHeaders);
  EXPECT_EQ(Lines(L), Lines(LHeaders));

  TStringList LPlain;
  SetLines(LPlain, {u"C=3"});
  L.AddStrings(&LPlain);
  EXPECT_EQ(L[3], u"C: 3");
  L.AddStrings(nullptr);
  EXPECT_EQ(L.GetCount(), 4);

  // Assigning a plain list into a header list goes through AddStrings too.
  L.Assign(&LPlain);
  // A single line is left: Assign empties the list first, where AddStrings appends.
  EXPECT_EQ(Lines(L), (std::vector<String>{u"C: 3"}));
}

// A persistent object that is no string list at all, used as a target the header list cannot
// convert itself into.
class TOtherPersistent : public TPersistent {};

TEST(IdHeaderList, AssignToConvertsIntoPlainListsOnly) {
  TIdHeaderList L(QuoteHTTP);
  SetLines(L, {u"A: 1", u" 1b"});

  TStringList LPlain;
  // Still there after the assignment: on this path the entries are appended and the list is not
  // cleared.
  LPlain.Add(u"x=0");
  LPlain.TPersistent::Assign(&L);  // the persistent path: asks L to AssignTo
  EXPECT_EQ(Lines(LPlain), (std::vector<String>{u"x=0", u"A=1 1b"}));

  TIdHeaderList LOtherHeaders(QuoteHTTP);
  // Caught by hand instead of with EXPECT_THROW, because the message is checked too: it names the
  // class of the source first and then that of the target.
  try {
    LOtherHeaders.TPersistent::Assign(&L);
    FAIL() << "no error";
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message, u"Cannot assign a TIdHeaderList to a TIdHeaderList");
  }
  TOtherPersistent LOther;
  try {
    LOther.Assign(&L);
    FAIL() << "no error";
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message, u"Cannot assign a TIdHeaderList to a TOtherPersistent");
  }
}

// =============================================================== header items

TEST(HeaderItems, ExtractHeaderItemIsTheTrimmedMainItem) {
  const std::pair<const char16_t*, const char16_t*> LCases[] = {
      {u"text/html; charset=x", u"text/html"}, {u"  text/html  ", u"text/html"}, {u"; a=b", u""},
      {u"", u""},                                {u"a;b;c", u"a"},
  };
  for (const auto& [LLine, LItem] : LCases) EXPECT_EQ(ExtractHeaderItem(LLine), LItem) << StringToUTF8(LLine);
  // The length is given because the text starts with a NUL. Trimming takes NUL away like a blank,
  // so only "x" is left of the part before the semicolon.
  EXPECT_EQ(ExtractHeaderItem(StringView(u"\0x\0;", 4)), u"x");
}

TEST(HeaderItems, SplitHeaderSubItemsParsesParameters) {
  struct Case {
    // A view with a length of its own, since some of the lines hold a NUL in the middle.
    StringView Line;
    TIdHeaderQuotingType Type;
    std::vector<String> Expected;
  };
  using V = std::vector<String>;
  // In "a; x=b/c" the slash ends the value under HTTP rules, and the "c" left over is dropped for
  // want of an equals sign; in "a; x=b/c=d" the same rest has one and becomes an entry named "/c".
  // The literal with \x7F is written in two parts because a "c" directly behind it would be taken
  // as another hex digit.
  const Case LCases[] = {
      {u"text/html; charset=\"utf\\\"8\"; q=1", QuoteHTTP, V{u"charset=utf\"8 (quoted)", u"q=1"}},
      {u"text/html", QuoteHTTP, V{}},
      {u"text/html;", QuoteHTTP, V{}},
      {u"a; x=b/c", QuoteHTTP, V{u"x=b"}},
      {u"a; x=b/c", QuotePlain, V{u"x=b/c"}},
      // Only ';' is consumed: another separator starts the next name.
      {u"a; x=b/c=d", QuoteHTTP, V{u"x=b", u"/c=d"}},
      {u"a; x=b.c", QuoteRFC822, V{u"x=b"}},
      {u"a; x=b.c", QuoteMIME, V{u"x=b.c"}},
      {u"a; x=b=c", QuoteMIME, V{u"x=b"}},
      {u"a; x=b=c", QuoteRFC822, V{u"x=b=c"}},
      {u"a; x=b{c", QuoteHTTP, V{u"x=b"}},
      {u"a; x=b{c", QuoteMIME, V{u"x=b{c"}},
      // A quoted value without its closing quote is kept, empty.
      {u"t; a=\"xyz", QuoteHTTP, V{u"a= (quoted)"}},
      {u"t; a=\"x\\", QuoteHTTP, V{u"a= (quoted)"}},
      // ... and the rest goes on unescaped; text outside name=value shape is
      // absorbed into the next name.
      {u"t; a=\"x\\;y; b=1", QuoteHTTP, V{u"a= (quoted)", u"y; b=1"}},
      {u"t; a=\"x\\\\\"; b=2", QuoteHTTP, V{u"a=x\\ (quoted)", u"b=2"}},
      {u"t; a=\"x\"junk; b=2", QuoteHTTP, V{u"a=x (quoted)", u"b=2"}},
      {u"t; n=\"\"", QuoteHTTP, V{u"n= (quoted)"}},
      {u"t; n=", QuoteHTTP, V{}},
      {u"t; =v; n=", QuoteHTTP, V{}},
      {u"t; a=1;b=2;;c", QuoteHTTP, V{u"a=1", u"b=2"}},
      {u"t;  a = \"b c\" ; d = e", QuoteHTTP, V{u"a=b c (quoted)", u"d=e"}},
      // White space before an unquoted value's ";" is no part of the next name.
      {u"text/html; a=1 ;charset=utf-8", QuoteHTTP, V{u"a=1", u"charset=utf-8"}},
      {u"t; a=1\t; ;b=2", QuoteHTTP, V{u"a=1", u"b=2"}},
      {u"t; a=b c=d", QuotePlain, V{u"a=b", u"c=d"}},
      {u"t; name=Gr\u00FC\u00DFe; x=\u65E5\u672C", QuoteHTTP, V{u"name=Gr\u00FC\u00DFe", u"x=\u65E5\u672C"}},
      {u"t; a=b\x7F" u"c", QuoteHTTP, V{u"a=b"}},
      {StringView(u"t; a=b\0c; d=e", 13), QuoteHTTP, V{u"a=b", u"c; d=e"}},
      {StringView(u"t; a=\"b\0c\"", 10), QuoteHTTP, V{String(u"a=b\0c (quoted)", 14)}},
  };
  for (const Case& c : LCases)
    EXPECT_EQ(Split(c.Line, c.Type), c.Expected) << StringToUTF8(c.Line) << " / " << TypeName(c.Type);
}

TEST(HeaderItems, SplitAppendsToTheListAndTagsQuotedValues) {
  TStringList LItems;
  LItems.Add(u"kept");
  SplitHeaderSubItems(u"x; a=\"1\"; b=2", &LItems, QuoteHTTP);
  ASSERT_EQ(LItems.GetCount(), 3);
  // The tag is 1 for the quoted value and 0 for the plain one. Existing entries stay in front, so
  // the new ones start at index 1.
  EXPECT_EQ(LItems.GetObject(1), 1);
  EXPECT_EQ(LItems.GetObject(2), 0);
  // A null list is accepted.
  SplitHeaderSubItems(u"x; a=1", nullptr, QuoteHTTP);
}

TEST(HeaderItems, ExtractHeaderSubItemFindsTheFirstMatchInAnyCase) {
  struct Case {
    const char16_t* Line;
    const char16_t* SubItem;
    TIdHeaderQuotingType Type;
    const char16_t* Expected;
  };
  // The text before the first semicolon is the main item and not searched, so "x=1" alone holds no
  // parameter x. An unclosed quote gives an empty result, the same as a missing parameter, so a
  // caller cannot tell the two apart.
  const Case LCases[] = {
      {u"text/html; charset=\"utf\\\"8\"; q=1", u"CHARSET", QuoteHTTP, u"utf\"8"},
      {u"text/html; charset=\"utf\\\"8\"; q=1", u"q", QuoteHTTP, u"1"},
      {u"a; x=b/c", u"x", QuoteHTTP, u"b"},
      {u"a; x=b/c", u"x", QuotePlain, u"b/c"},
      {u"a; x=1; X=2", u"x", QuoteHTTP, u"1"},
      {u"a; x=1", u"y", QuoteHTTP, u""},
      {u"a; x=1", u"", QuoteHTTP, u""},
      {u"a; x=\"unclosed", u"x", QuoteHTTP, u""},
      {u"x=1", u"x", QuoteHTTP, u""},
  };
  for (const Case& c : LCases)
    EXPECT_EQ(ExtractHeaderSubItem(c.Line, c.SubItem, c.Type), c.Expected)
        << StringToUTF8(c.Line) << " / " << StringToUTF8(c.SubItem);
}

TEST(HeaderItems, ReplaceHeaderSubItemRebuildsTheValue) {
  struct Case {
    const char16_t* Line;
    const char16_t* SubItem;
    StringView Value;
    TIdHeaderQuotingType Type;
    StringView Expected;
    // The value the parameter had before the call, without quotes, or empty when there was none.
    const char16_t* Old;
  };
  // A new value is trimmed first and then quoted only if it holds a character the rules in use do
  // not allow bare: "  v  " is written as v, while b/c gets quotes under HTTP rules and none under
  // plain ones. Inside quotes a backslash or quote gets a backslash in front, so x\\y stands for
  // one backslash going in and two coming out.
  const Case LCases[] = {
      {u"text/html; charset=utf-8", u"charset", u"iso-8859-1", QuoteHTTP, u"text/html; charset=iso-8859-1", u"utf-8"},
      {u"text/html", u"charset", u"utf-8", QuoteHTTP, u"text/html; charset=utf-8", u""},
      // The entry keeps its name and its quoting.
      {u"text/html; CHARSET=\"utf-8\"; q=1", u"charset", u"x", QuoteHTTP, u"text/html; CHARSET=\"x\"; q=1", u"utf-8"},
      {u"text/html; charset=utf-8; q=1", u"Charset", u"", QuoteHTTP, u"text/html; q=1", u"utf-8"},
      {u"text/html; charset=utf-8", u"charset", u"  \t", QuoteHTTP, u"text/html", u"utf-8"},
      // Nothing to remove: the line comes back as it was, not rebuilt.
      {u"text/html;  junk", u"charset", u"", QuoteHTTP, u"text/html;  junk", u""},
      // Without a main item everything is dropped.
      {u"; a=1", u"a", u"2", QuoteHTTP, u"", u"1"},
      {u"", u"a", u"2", QuoteHTTP, u"", u""},
      {u"t", u"a", u"  v  ", QuoteHTTP, u"t; a=v", u""},
      {u"t", u"a", u"a b", QuoteHTTP, u"t; a=\"a b\"", u""},
      {u"t", u"a", u"x\\y", QuoteHTTP, u"t; a=\"x\\\\y\"", u""},
      {u"t", u"a", u"say \"hi\"", QuoteHTTP, u"t; a=\"say \\\"hi\\\"\"", u""},
      {u"t", u"a", u"b/c", QuoteHTTP, u"t; a=\"b/c\"", u""},
      {u"t", u"a", u"b/c", QuotePlain, u"t; a=b/c", u""},
      {u"t", u"a", u"b.c", QuoteRFC822, u"t; a=\"b.c\"", u""},
      {u"t", u"a", u"b.c", QuoteMIME, u"t; a=b.c", u""},
      {u"t", u"a", u"b\x7F", QuoteHTTP, u"t; a=\"b\x7F\"", u""},
      // CR is escaped under RFC 822 and MIME rules, only quoted otherwise.
      {u"t", u"a", u"x\ry", QuoteRFC822, u"t; a=\"x\\\ry\"", u""},
      {u"t", u"a", u"x\ry", QuoteHTTP, u"t; a=\"x\ry\"", u""},
      {u"t", u"a", StringView(u"x\0y", 3), QuoteHTTP, StringView(u"t; a=\"x\0y\"", 10), u""},
      // A quoted entry that lost its value stays empty, without quotes.
      {u"t; a=\"xyz", u"b", u"1", QuoteHTTP, u"t; a=; b=1", u""},
  };
  for (const Case& c : LCases) {
    // Filled beforehand to show that the old value is set even when the parameter is absent.
    String LOld = u"stale";
    EXPECT_EQ(ReplaceHeaderSubItem(c.Line, c.SubItem, c.Value, LOld, c.Type), c.Expected)
        << StringToUTF8(c.Line) << " / " << StringToUTF8(c.Value) << " / " << TypeName(c.Type);
    EXPECT_EQ(LOld, c.Old) << StringToUTF8(c.Line);
    // The overload without the old value has to build the same text.
    EXPECT_EQ(ReplaceHeaderSubItem(c.Line, c.SubItem, c.Value, c.Type), c.Expected);
  }
}

TEST(HeaderItems, RemoveHeaderEntryReturnsTheOldValue) {
  String LOld;
  EXPECT_EQ(RemoveHeaderEntry(u"text/html; CHARSET=utf-8; x=1", u"charset", LOld, QuoteHTTP), u"text/html; x=1");
  EXPECT_EQ(LOld, u"utf-8");
  // The first call left "utf-8" in the variable. Finding nothing must clear it, or the caller
  // would take the earlier value for this one.
  EXPECT_EQ(RemoveHeaderEntry(u"text/html", u"charset", LOld, QuoteHTTP), u"text/html");
  EXPECT_EQ(LOld, u"");
}

TEST(HeaderItems, OldValueMayShareTheStringOfTheArguments) {
  String LLine = u"text/html; charset=utf-8";
  // LLine is read as the input and receives the old value. It may be assigned only once nothing
  // more is read from the input, or the text would change while it is being rebuilt.
  EXPECT_EQ(ReplaceHeaderSubItem(LLine, u"charset", u"ascii", LLine, QuoteHTTP), u"text/html; charset=ascii");
  EXPECT_EQ(LLine, u"utf-8");
  LLine = u"text/plain";
  EXPECT_EQ(RemoveHeaderEntry(LLine, u"charset", LLine, QuoteHTTP), u"text/plain");
  EXPECT_EQ(LLine, u"");
}

TEST(HeaderItems, MediaTypes) {
  struct Case {
    const char16_t* Value;
    const char16_t* MediaType;
    bool Matches;
  };
  // The wanted type is compared either with the whole value or with the part before the slash. So
  // "text" does not match "textile/x", and a value without a slash does not match even its own
  // name. Case is ignored beyond ASCII too.
  const Case LCases[] = {
      {u"text/html", u"TEXT", true},       {u"text/html", u"text/plain", false}, {u"TEXT/HTML", u"text/html", true},
      {u"text", u"text", false},           {u"textile/x", u"text", false},       {u"text/", u"text", true},
      {u"/x", u"", true},                  {u"", u"", false},                    {u"text/html", u"text/html ", false},
      {u"\u00C9/x", u"\u00E9", true},
  };
  for (const Case& c : LCases)
    EXPECT_EQ(MediaTypeMatches(c.Value, c.MediaType), c.Matches)
        << StringToUTF8(c.Value) << " / " << StringToUTF8(c.MediaType);

  EXPECT_TRUE(IsHeaderMediaType(u" multipart/form-data ; boundary=x", u"multipart"));
  EXPECT_TRUE(IsHeaderMediaType(u"multipart/form-data; boundary=x", u"Multipart/Form-Data"));
  // Only the main item counts; a media type inside a parameter is not looked at.
  EXPECT_FALSE(IsHeaderMediaType(u"text/plain; x=multipart/form-data", u"multipart"));

  // The subtype is what follows the first slash, so "a/b/c" gives "b/c". Parameters are cut off
  // before the slash is searched, which is why "x; a=b/c" has none.
  const std::pair<const char16_t*, const char16_t*> LSubTypes[] = {
      {u"text/html; charset=x", u"html"}, {u"text", u""},        {u"a/b/c ;", u"b/c"},
      {u"text/", u""},                    {u"x; a=b/c", u""},    {u"", u""},
  };
  for (const auto& [LLine, LSub] : LSubTypes) EXPECT_EQ(ExtractHeaderMediaSubType(LLine), LSub) << StringToUTF8(LLine);
}

TEST(HeaderItems, UnquotedStr) {
  // The text is taken up to the second quote and the rest is dropped, or up to the end if there is
  // no second one. If the first character is not a quote, even if it is a blank before one, the
  // text comes back unchanged.
  const std::pair<const char16_t*, const char16_t*> LCases[] = {
      {u"\"abc\"def", u"abc"}, {u"\"abc", u"abc"}, {u"abc\"", u"abc\""}, {u"\"\"", u""},
      {u"\"", u""},            {u"", u""},         {u" \"a\"", u" \"a\""},
  };
  for (const auto& [LIn, LOut] : LCases) EXPECT_EQ(UnquotedStr(LIn), LOut) << StringToUTF8(LIn);
}

// ==================================================================== wrapping

TEST(IdWrapText, BreaksAtTheLastBreakCharacterBeforeTheColumnLimit) {
  struct Case {
    const char16_t* Line;
    const char16_t* BreakChars;
    // With 5, the sixth character of "aaa bbb ccc" passes the limit and the last blank before it
    // is the fourth, so the break goes behind that blank. The blank stays on the old line and the
    // break string brings its own, which gives "aaa ", the break and " bbb ".
    int32_t MaxCol;
    const char16_t* Expected;
  };
  // Break string CR LF space throughout. A break is decided one character
  // past the limit; the break string goes in only when, after skipping break
  // characters, at least two characters are left to scan.
  const Case LCases[] = {
      {u"aaa bbb ccc", u" ", 5, u"aaa \r\n bbb \r\n ccc"},
      {u"aaa bbb cde", u" ", 5, u"aaa \r\n bbb \r\n cde"},
      // Only "d" is left after the scan position: no break string.
      {u"aaa bbb cd", u" ", 5, u"aaa \r\n bbb cd"},
      {u"aaa bbb c", u" ", 5, u"aaa \r\n bbb c"},
      // Runs of break characters stay with the next segment.
      {u"aaaa,  bbbb", u" ,", 5, u"aaaa,\r\n   bbbb"},
      // Nothing breaks between double quotes, an unclosed quote included.
      {u"say \"a b c\" x", u" ", 4, u"say \r\n \"a b c\" x"},
      {u"a \"b c d e f", u" ", 2, u"a \r\n \"b c d e f"},
      // Existing breaks are kept and not doubled.
      {u"ab\r\n cd", u" ", 1000, u"ab\r\n cd"},
      {u"abc\r\n ", u" ", 2, u"abc\r\n "},
      {u"ab\r", u" ", 1, u"ab\r"},
      // No break opportunity, or no need.
      {u"abcdefghij", u" ", 3, u"abcdefghij"},
      {u"aaa bbb ccc", u" ", 1000, u"aaa bbb ccc"},
      {u"", u" ", 5, u""},
  };
  for (const Case& c : LCases)
    EXPECT_EQ(IdWrapText(c.Line, u"\r\n ", c.BreakChars, c.MaxCol), c.Expected)
        << StringToUTF8(c.Line) << " / " << c.MaxCol;
}

TEST(IdWrapText, InsertsNothingButBreakStrings) {
  // Without CR in the input, every CR LF space of the result was inserted.
  TLcg LRandom;
  for (int i = 0; i < 2000; ++i) {
    const String LLine = RandomText(LRandom, u"ab  ,\t\"\n\u00E9", 60);
    // Gives -1 to 10, so a zero and a negative limit are tried as well.
    const int32_t LMaxCol = static_cast<int32_t>(LRandom.Next(12)) - 1;
    const String LWrapped = IdWrapText(LLine, u"\r\n ", u"\t ,", LMaxCol);
    // Taking the break strings out again must restore the input exactly, which shows that no
    // character was lost, doubled or moved.
    EXPECT_EQ(ReplaceAll(LWrapped, u"\r\n ", u""), LLine) << "iteration " << i;
  }
}

// ============================================================ character search

TEST(CharacterSearch, CharRange) {
  EXPECT_EQ(CharRange(u'a', u'e'), u"abcde");
  EXPECT_EQ(CharRange(u'x', u'x'), u"x");
  EXPECT_EQ(CharRange(u'e', u'a'), u"");
  // The range ends at the largest char16_t value. A counter of that type would wrap to zero behind
  // it and never pass the end.
  EXPECT_EQ(CharRange(u'\uFFFE', u'\uFFFF'), u"\uFFFE\uFFFF");
  // The range starts at NUL and includes both ends: 0 to 32 makes 33 characters.
  EXPECT_EQ(CharRange(0, u' ').size(), 33u);
}

TEST(CharacterSearch, FindFirstOfAndNotOf) {
  struct Case {
    const char16_t* Find;
    const char16_t* Text;
    // Start counts from 1, and Length counts from Start, not from the beginning of the text; -1
    // means up to the end. In "ab, cd" the c is at 5: from 3 a length of 2 covers only 3 and 4 and
    // finds nothing, while 3 reaches it.
    int32_t Length, Start;
    // Positions in the whole text, counted from 1, with 0 for not found. With an empty set
    // FindFirstOf finds nothing and FindFirstNotOf stops at Start, provided that lies inside the
    // text.
    int32_t FirstOf, FirstNotOf;
  };
  const Case LCases[] = {
      {u" ,", u"ab, cd", -1, 1, 3, 1},   {u"ab", u"ab, cd", -1, 1, 1, 3},  {u"ab", u"ab, cd", -1, 3, 0, 3},
      {u"cd", u"ab, cd", -1, 3, 5, 3},   {u"cd", u"ab, cd", 2, 3, 0, 3},   {u"cd", u"ab, cd", 3, 3, 5, 3},
      {u", ", u"ab, cd", 0, 3, 0, 0},    {u", ", u", ,", -1, 1, 1, 0},     {u"", u"abc", -1, 1, 0, 1},
      {u"", u"abc", -1, 2, 0, 2},        {u"a", u"", -1, 1, 0, 0},         {u"", u"", -1, 1, 0, 0},
      {u"c", u"abc", -1, 3, 3, 0},       {u"c", u"abc", -1, 4, 0, 0},      {u"c", u"abc", 5, 100, 0, 0},
      {u"a", u"abc", -1, 0, 0, 0},       {u"a", u"abc", 100, 1, 1, 2},
  };
  for (const Case& c : LCases) {
    EXPECT_EQ(FindFirstOf(c.Find, c.Text, c.Length, c.Start), c.FirstOf)
        << StringToUTF8(c.Find) << " in " << StringToUTF8(c.Text) << " " << c.Length << "@" << c.Start;
    EXPECT_EQ(FindFirstNotOf(c.Find, c.Text, c.Length, c.Start), c.FirstNotOf)
        << StringToUTF8(c.Find) << " in " << StringToUTF8(c.Text) << " " << c.Length << "@" << c.Start;
  }
  // Without length and start the whole text is searched.
  EXPECT_EQ(FindFirstOf(u"d", u"abcd"), 4);
  EXPECT_EQ(FindFirstNotOf(u"ab", u"abcd"), 3);
}

// ================================================================== bad input

// Header blocks and parameters of any shape: nothing raises, nothing reads
// outside its string (the sanitizer build checks that), and the results keep
// their invariants.
TEST(HeaderItems, GarbageParametersAreParsedSafely) {
  TLcg LRandom;
  for (int i = 0; i < 3000; ++i) {
    const String LLine = RandomText(LRandom, GarbageAlphabet, 48);
    for (TIdHeaderQuotingType T : {QuotePlain, QuoteRFC822, QuoteMIME, QuoteHTTP}) {
      TStringList LItems;
      SplitHeaderSubItems(LLine, &LItems, T);
      for (int32_t k = 0; k < LItems.GetCount(); ++k) {
        const String& LEntry = LItems[k];
        const size_t LEq = LEntry.find(u'=');
        // Has to come before the next check, because npos is greater than zero and would pass it.
        ASSERT_NE(LEq, String::npos);
        ASSERT_GT(LEq, 0u) << "iteration " << i;
        ASSERT_EQ(Trim(LEntry.substr(0, LEq)), LEntry.substr(0, LEq)) << "iteration " << i;
      }
      (void)ExtractHeaderSubItem(LLine, u"a", T);
      (void)IsHeaderMediaType(LLine, u"a");
      (void)ExtractHeaderMediaSubType(LLine);
      (void)UnquotedStr(LLine);
    }
    // A parameter written under HTTP rules reads back whatever surrounds it.
    if (!ExtractHeaderItem(LLine).empty()) {
      // The value holds a blank, quotes and a final backslash, so it survives only if writing and
      // reading agree on quoting and escaping. The alphabet has no z, so no parameter of that name
      // is there already. Lines without a main item are left out above because rebuilding them
      // drops all parameters.
      const String LNew = ReplaceHeaderSubItem(LLine, u"zz", u"v \"1\"\\", QuoteHTTP);
      EXPECT_EQ(ExtractHeaderSubItem(LNew, u"ZZ", QuoteHTTP), u"v \"1\"\\")
          << "iteration " << i << ": " << StringToUTF8(LNew);
    }
  }
}

TEST(IdHeaderList, GarbageHeaderBlocksAreReadSafely) {
  TLcg LRandom;
  for (int i = 0; i < 300; ++i) {
    TIdHeaderList L(i % 2 == 0 ? QuoteHTTP : QuoteRFC822);
    // From 0 to 29, so a limit of zero and limits shorter than many lines are both covered.
    L.FoldLength = static_cast<int32_t>(LRandom.Next(30));
    const uint32_t n = LRandom.Next(8);
    for (uint32_t k = 0; k < n; ++k) L.Add(RandomText(LRandom, GarbageAlphabet, 40));
    const int32_t LCount = L.GetCount();
    for (StringView LName : {u"a", u"", u" a", u"ab;"}) {
      (void)L.GetValue(LName);
      (void)L.GetParam(LName, u"a");
      (void)L.GetAllParams(LName);
      TStringList LDest;
      L.Extract(LName, &LDest);
    }
    int32_t LLine = 0;
    while (LLine < L.GetCount()) {
      const int32_t LBefore = LLine;
      const String LValue = L.GetValueFromLine(LLine);
      // The loop ends only if each read moves the index on. This check stops the test where it
      // would otherwise hang.
      ASSERT_GT(LLine, LBefore);
      ASSERT_EQ(Trim(LValue), LValue);
    }
    TStringList LStd;
    L.ConvertToStdValues(&LStd);
    // Reading and converting must leave the source alone, so the count taken before is still
    // right. The writes start below this line.
    EXPECT_EQ(L.GetCount(), LCount);
    L.SetParam(u"a", u"b", RandomText(LRandom, GarbageAlphabet, 10));
    L.SetValue(u"a", RandomText(LRandom, GarbageAlphabet, 60));
    L.SetAllParams(u"a", RandomText(LRandom, GarbageAlphabet, 20));
    // An empty value deletes the header again, whatever the garbage above made of it, and no
    // update may be left open afterwards.
    L.SetValue(u"a", u"");
    EXPECT_EQ(L.GetUpdateCount(), 0);
  }
}

TEST(HeaderItems, MegabyteParametersAreParsedInOnePass) {
  // Every other character escaped: the quoted value unescapes to half.
  String LEscaped;
  // Gives 1,000,000 characters that shrink to 500,000 quotes. None of them may be taken for the
  // closing quote, since each has a backslash in front.
  for (int i = 0; i < 500000; ++i) LEscaped.append(u"\\\"");
  const String LLine = u"t; a=\"" + LEscaped + u"\"; b=2";
  EXPECT_EQ(ExtractHeaderSubItem(LLine, u"a", QuoteHTTP), String(500000, u'"'));
  EXPECT_EQ(ExtractHeaderSubItem(LLine, u"b", QuoteHTTP), u"2");
  // Unterminated: the value is lost, the parameters behind it are not.
  const String LOpen = u"t; a=\"" + LEscaped + u"; b=3";
  EXPECT_EQ(ExtractHeaderSubItem(LOpen, u"b", QuoteHTTP), u"3");
  TStringList LMany;
  String LParams = u"t";
  // All parameters have the same name. Splitting keeps each of them in order and merges none, so
  // the last entry is number 99999.
  for (int i = 0; i < 100000; ++i) LParams.append(u"; p=" + IntToStr(i));
  SplitHeaderSubItems(LParams, &LMany, QuoteHTTP);
  EXPECT_EQ(LMany.GetCount(), 100000);
  EXPECT_EQ(LMany[99999], u"p=99999");
}

}  // namespace
