/*
 * Checks the basic helpers for byte arrays, streams, text, numbers, IP addresses, date texts,
 * threads and system errors. Most tests walk a table of inputs and expected results, converting
 * the narrow strings of the table to String on the way in and back to UTF-8 for comparison and
 * messages. Two index conventions run through the tables: text positions count from 1 and byte
 * offsets from 0. Tests that depend on the clock either retry when a second boundary falls between
 * two readings or enclose the value between two readings. The thread tests join their threads
 * before they look at shared results.
 */
#include "platform/Format.h"
#include "util/IdGlobal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../common/LocalZone.h"
#include "../common/TempFile.h"

using namespace portico;

namespace {

// For ASCII table texts only; rows that hold other characters go through UTF8ToString instead.
String S(const char* A) { return ASCIIToString(A); }
// Gives results as narrow UTF-8, so that they compare directly with the table literals and print
// readably on failure.
std::string U8(StringView A) { return StringToUTF8(A); }

// Lets a braced byte list stand inside an EXPECT macro: the preprocessor does not group by braces,
// so without the surrounding parentheses the commas would split the list into several macro
// arguments.
TIdBytes Bytes(std::initializer_list<uint8_t> A) { return TIdBytes(A); }

// Copies the list in order into a plain vector, so that content, order and count are compared in
// one step.
std::vector<std::string> Lines(const TStrings& L) {
  std::vector<std::string> LResult;
  for (int32_t i = 0; i < L.GetCount(); ++i) LResult.push_back(U8(L[i]));
  return LResult;
}

// ================================================================ byte arrays

TEST(IdGlobalBytes, AppendBytesTakesTheAvailableRange) {
  // Index counts from 0, and a length of -1 means the rest. Too long a request is cut to what is
  // there, so index 2 with length 100 appends 3 and 4. An index at or past the end, or a negative
  // one, appends nothing.
  struct Case {
    int32_t Index, Length;
    TIdBytes Expected;
  };
  const Case LCases[] = {
      {0, -1, {9, 1, 2, 3, 4}}, {1, 2, {9, 2, 3}},    {2, -1, {9, 3, 4}},  {2, 100, {9, 3, 4}},
      {4, -1, {9}},             {5, 3, {9}},          {0, 0, {9}},         {-1, 2, {9}},
  };
  for (const Case& c : LCases) {
    // Starts with one byte to show that the existing content is kept and the new bytes go behind
    // it.
    TIdBytes v = {9};
    AppendBytes(v, Bytes({1, 2, 3, 4}), c.Index, c.Length);
    EXPECT_EQ(v, c.Expected) << "index " << c.Index << " length " << c.Length;
  }
}

TEST(IdGlobalBytes, AppendBytesToItself) {
  TIdBytes v = {1, 2, 3};
  // Source and target are the same array. Growing it may move its storage, so the source bytes
  // must not be read through a pointer taken before the growth.
  AppendBytes(v, v);
  EXPECT_EQ(v, Bytes({1, 2, 3, 1, 2, 3}));
  // Index 4 of the six bytes now present holds a 2, which becomes the seventh byte; the 7 follows
  // it.
  AppendBytes(v, v, 4, 1);
  AppendByte(v, 7);
  EXPECT_EQ(v, Bytes({1, 2, 3, 1, 2, 3, 2, 7}));
}

TEST(IdGlobalBytes, CopyTIdBytesHandlesOverlapBothWays) {
  TIdBytes v = {0, 1, 2, 3, 4, 5};
  // The arguments are source, source index, target, target index and length. Here the target lies
  // behind the source, so a simple forward loop would read bytes that it had already overwritten
  // and end with 0, 1, 0, 1, 0, 1.
  CopyTIdBytes(v, 0, v, 2, 4);
  EXPECT_EQ(v, Bytes({0, 1, 0, 1, 2, 3}));
  v = {0, 1, 2, 3, 4, 5};
  // The opposite overlap, where copying from the back would be the wrong order.
  CopyTIdBytes(v, 2, v, 0, 4);
  EXPECT_EQ(v, Bytes({2, 3, 4, 5, 4, 5}));
  TIdBytes LDest(3, 0xEE);
  CopyTIdBytes(v, 0, LDest, 1, 2);
  // A length of 0 leaves the target as it is.
  CopyTIdBytes(v, 0, LDest, 0, 0);
  EXPECT_EQ(LDest, Bytes({0xEE, 2, 3}));
}

TEST(IdGlobalBytes, IntegersRoundTripInHostOrder) {
  TIdBytes v(20, 0);
  // The three values fill offsets 1 to 14 without a gap, at odd offsets for the wider types, so
  // the copy may not rely on alignment. The bytes at 0 and 15 stay zero and show that nothing is
  // written outside.
  CopyTIdUInt16(0x0102, v, 1);
  CopyTIdUInt32(0x03040506, v, 3);
  CopyTIdUInt64(0x0708090A0B0C0D0EULL, v, 7);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], 0x02);  // little-endian host
  EXPECT_EQ(v[2], 0x01);
  EXPECT_EQ(BytesToUInt16(v, 1), 0x0102);
  EXPECT_EQ(BytesToUInt32(v, 3), 0x03040506u);
  EXPECT_EQ(BytesToUInt64(v, 7), 0x0708090A0B0C0D0EULL);
  EXPECT_EQ(v[15], 0);

  // The casts pick the overload, and with it the width of the result: the same number gives two,
  // four or eight bytes depending on its type.
  EXPECT_EQ(ToBytes(static_cast<uint16_t>(0x0102)), Bytes({2, 1}));
  EXPECT_EQ(ToBytes(static_cast<uint8_t>(0xAB)), Bytes({0xAB}));
  EXPECT_EQ(ToBytes(static_cast<uint32_t>(0x01020304)), Bytes({4, 3, 2, 1}));
  // Negative and extreme values make the round trip to show that the sign survives and no bits are
  // lost.
  EXPECT_EQ(BytesToInt16(ToBytes(static_cast<int16_t>(-2))), -2);
  EXPECT_EQ(BytesToInt32(ToBytes(static_cast<int32_t>(-123456))), -123456);
  EXPECT_EQ(BytesToInt64(ToBytes(static_cast<int64_t>(INT64_MIN))), INT64_MIN);
  EXPECT_EQ(BytesToUInt64(ToBytes(static_cast<uint64_t>(UINT64_MAX))), UINT64_MAX);
  EXPECT_EQ(ToBytes(static_cast<int64_t>(1)).size(), 8u);
  EXPECT_EQ(ToBytes(static_cast<uint16_t>(1)).size(), 2u);
  // On a little-endian host this conversion changes nothing.
  EXPECT_EQ(HostToLittleEndian(0x1234), 0x1234);
}

TEST(IdGlobalBytes, ToBytesOfARange) {
  // Size comes before Index here, in the order of the call. A negative size gives an empty result,
  // unlike in AppendBytes, where -1 asks for the rest. A size beyond the end is cut, so ten bytes
  // from index 2 give just 3 and 4.
  struct Case {
    int32_t Size, Index;
    TIdBytes Expected;
  };
  const Case LCases[] = {{2, 1, {2, 3}}, {10, 2, {3, 4}}, {0, 0, {}}, {3, 4, {}}, {3, 9, {}}, {-1, 0, {}}, {2, -1, {}}};
  for (const Case& c : LCases)
    EXPECT_EQ(ToBytes(Bytes({1, 2, 3, 4}), c.Size, c.Index), c.Expected) << c.Size << "/" << c.Index;
}

TEST(IdGlobalBytes, AddressesFromBytes) {
  // The four address bytes start at offset 1, and the 0xFF and 255 around them must not show in
  // the text.
  TIdBytes v = {0xFF, 192, 168, 0, 10, 255};
  EXPECT_EQ(U8(BytesToIPv4Str(v, 1)), "192.168.0.10");
  EXPECT_EQ(U8(BytesToIPv4Str(Bytes({0, 0, 0, 0}))), "0.0.0.0");

  const TIdIPv6Address LAddr = {0xFE80, 0, 1, 2, 3, 4, 0xABCD, 0xFFFF};
  // Sixteen address bytes with one guard byte on either side; the guards must keep their 0x11.
  TIdBytes LBuf(18, 0x11);
  CopyTIdIPV6Address(LAddr, LBuf, 1);
  EXPECT_EQ(LBuf[0], 0x11);
  EXPECT_EQ(LBuf[1], 0x80);  // each word in host order
  EXPECT_EQ(LBuf[2], 0xFE);
  EXPECT_EQ(LBuf[17], 0x11);
  TIdIPv6Address LBack{};
  // Reads the words back in the same host order, so the pair round-trips. The buffer is not the
  // network form of the address, in which the high byte of each word comes first.
  BytesToIPv6(LBuf, LBack, 1);
  EXPECT_EQ(LBack, LAddr);
}

TEST(IdGlobalBytes, IdLengthClipsToWhatIsAvailable) {
  struct Case {
    const char* Text;
    int32_t Length, Index, Expected;
  };
  // Text positions start at 1, so in "abc" position 3 leaves one character and position 4 none.
  // The last row needs arithmetic wider than 32 bits: 3 - (-2147483647) + 1 is 2147483651, which
  // would wrap to a negative count and hide the requested length of 5.
  const Case LStringCases[] = {{"abc", -1, 5, 0}, {"abc", -1, 1, 3}, {"abc", 2, 1, 2},  {"abc", 3, 1, 3},
                               {"abc", 9, 2, 2},  {"abc", -1, 3, 1}, {"abc", 0, 1, 0},  {"abc", -1, 4, 0},
                               {"", -1, 1, 0},    {"abc", 5, INT32_MIN + 1, 5}};
  for (const Case& c : LStringCases)
    EXPECT_EQ(IdLength(S(c.Text), c.Length, c.Index), c.Expected) << c.Text << " " << c.Length << " " << c.Index;

  // Byte arrays count from 0, so index 1 of three bytes leaves two, and an index at or past the
  // end leaves none.
  const TIdBytes b = {1, 2, 3};
  EXPECT_EQ(IdLength(b, 10, 1), 2);
  EXPECT_EQ(IdLength(b), 3);
  EXPECT_EQ(IdLength(b, 1, 0), 1);
  EXPECT_EQ(IdLength(b, -1, 3), 0);
  EXPECT_EQ(IdLength(b, -1, 7), 0);

  // For a stream the count runs from the current position: at 2 of 5 bytes, three are left, and a
  // request for 7 is cut to 3.
  TMemoryStream m;
  m.Write("hello", 5);
  m.SetPosition(2);
  EXPECT_EQ(IdLength(m), 3);
  EXPECT_EQ(IdLength(m, 2), 2);
  EXPECT_EQ(IdLength(m, 7), 3);
  // A position beyond the end must give 0 and not the negative difference of 5 and 9.
  m.SetPosition(9);
  EXPECT_EQ(IdLength(m), 0);
}

// ==================================================================== streams

TEST(IdGlobalStreams, ReadBytesGrowsButNeverShrinks) {
  TMemoryStream m;
  m.Write("abcdef", 6);
  m.SetPosition(1);

  TIdBytes v = {9, 9};
  // A count of 0 reads nothing and leaves both the buffer and the stream position alone, as the
  // next read, which starts with "b", shows.
  EXPECT_EQ(TIdStreamHelperVCL::ReadBytes(m, v, 0, 0), 0);
  EXPECT_EQ(v, Bytes({9, 9}));

  // Count comes before the offset into the buffer. Two bytes from offset 1 need a length of 3, so
  // the buffer grows by one and its first byte is kept.
  EXPECT_EQ(TIdStreamHelperVCL::ReadBytes(m, v, 2, 1), 2);  // "bc" at offset 1
  EXPECT_EQ(v, Bytes({9, 'b', 'c'}));

  // A larger buffer keeps its length and its old tail, so a caller has to go by the returned count
  // and not by the size of the buffer.
  TIdBytes w(10, 7);
  EXPECT_EQ(TIdStreamHelperVCL::ReadBytes(m, w), 3);  // the rest: "def"
  EXPECT_EQ(w.size(), 10u);
  EXPECT_EQ(w[0], 'd');
  EXPECT_EQ(w[3], 7);

  // More asked than there is: grown to the request, the count says what came.
  m.SetPosition(4);
  TIdBytes x;
  // Offset 2 plus the five bytes asked for makes a length of 7, although just "e" and "f" arrive.
  EXPECT_EQ(ReadTIdBytesFromStream(m, x, 5, 2), 2);
  EXPECT_EQ(x.size(), 7u);
  EXPECT_EQ(x[2], 'e');
  EXPECT_EQ(x[3], 'f');
  // At the end, "all that is left" is nothing.
  EXPECT_EQ(TIdStreamHelperVCL::ReadBytes(m, x, -1, 0), 0);
}

TEST(IdGlobalStreams, WriteTakesTheAvailableRange) {
  const TIdBytes v = {'a', 'b', 'c', 'd'};
  TMemoryStream m;
  // Without count and index the whole array is written. With them, the count comes first and is
  // cut to the bytes behind the index: ten bytes from index 3 write a single "d".
  EXPECT_EQ(TIdStreamHelperVCL::Write(m, v), 4);
  EXPECT_EQ(TIdStreamHelperVCL::Write(m, v, 2, 1), 2);
  EXPECT_EQ(WriteTIdBytesToStream(m, v, 10, 3), 1);
  EXPECT_EQ(TIdStreamHelperVCL::Write(m, v, 0, 0), 0);
  EXPECT_EQ(TIdStreamHelperVCL::Write(m, TIdBytes()), 0);
  EXPECT_EQ(TIdStreamHelperVCL::Write(m, v, -1, 9), 0);
  EXPECT_EQ(TIdStreamHelperVCL::Write(m, v, 2, -1), 0);
  // 4 + 2 + 1 bytes. The size confirms that the calls which returned 0, for empty input, an index
  // past the end or a negative one, wrote nothing.
  ASSERT_EQ(m.GetSize(), 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 7), "abcdbcd");

  // Seek returns the new absolute position: of seven bytes, one before the end is 6, and three
  // back from there is 3.
  EXPECT_EQ(TIdStreamHelperVCL::Seek(m, 2, TSeekOrigin::soBeginning), 2);
  EXPECT_EQ(TIdStreamHelperVCL::Seek(m, -1, TSeekOrigin::soEnd), 6);
  EXPECT_EQ(TIdStreamHelperVCL::Seek(m, -3, TSeekOrigin::soCurrent), 3);
}

TEST(IdGlobalStreams, ReadFileExclusiveStreamReadsAndKeepsWritersOut) {
  TTempFile f(u"exclusive.bin", "content");
  {
    // Held open until the end of this block, so the openings below meet a file that is already in
    // use.
    TIdReadFileExclusiveStream r(f.GetName());
    TIdBytes v;
    EXPECT_EQ(ReadTIdBytesFromStream(r, v, -1), 7);
    EXPECT_EQ(std::string(v.begin(), v.end()), "content");
    // Other readers are welcome.
    TFileStream LOther(f.GetName(), fmOpenRead | fmShareDenyNone);
    EXPECT_EQ(LOther.GetSize(), 7);
#ifdef _WIN32
    // Checked on Windows alone, where the system enforces the sharing mode of an open file against
    // later openings.
    EXPECT_THROW(TFileStream(f.GetName(), fmOpenWrite | fmShareDenyNone), EFOpenError);
#endif
  }
  // Opening directly raises for a missing file, while OpenIfExists in the next test returns null
  // for it.
  EXPECT_THROW(TIdReadFileExclusiveStream(f.GetName() + u"-missing"), EFOpenError);
}

// Opened where FileExists holds, none where it does not (a missing file, a
// directory); an existing file that cannot be opened raises.
TEST(IdGlobalStreams, OpenIfExistsOpensWhatFileExistsFinds) {
  TTempFile f(u"if-exists.bin", "content");
  std::unique_ptr<TIdReadFileExclusiveStream> LFile = TIdReadFileExclusiveStream::OpenIfExists(f.GetName());
  ASSERT_NE(LFile, nullptr);
  EXPECT_EQ(LFile->GetSize(), 7);
  EXPECT_EQ(LFile->GetFileName(), f.GetName());
  // Closes the file before the Windows branch below opens it exclusively; an open reader would
  // make that opening fail.
  LFile.reset();
  EXPECT_EQ(TIdReadFileExclusiveStream::OpenIfExists(f.GetName() + u"-missing"), nullptr);
  EXPECT_EQ(TIdReadFileExclusiveStream::OpenIfExists(GetTempDirectory()), nullptr);
  // A path that treats a plain file as a directory counts as not existing and must not raise. The
  // name with a NUL in the next check is built with its length, as it would otherwise end at the
  // NUL.
  EXPECT_EQ(TIdReadFileExclusiveStream::OpenIfExists(f.GetName() + u"/below-a-file"), nullptr);
  EXPECT_EQ(TIdReadFileExclusiveStream::OpenIfExists(String(u"nul\0l", 5)), nullptr);
#ifdef _WIN32
  // Holds the file exclusively, so that it exists but cannot be opened, the one case in which
  // OpenIfExists has to raise instead of returning null.
  TFileStream LHolder(f.GetName(), fmOpenReadWrite | fmShareExclusive);
  EXPECT_THROW(TIdReadFileExclusiveStream::OpenIfExists(f.GetName()), EFOpenError);
#else
  // A socket file exists and can never be opened, for root too.
  TSocketFile LSocketFile(u"if-exists.sock");
  ASSERT_TRUE(LSocketFile.Valid());
  EXPECT_THROW(TIdReadFileExclusiveStream::OpenIfExists(LSocketFile.GetName()), EFOpenError);
#endif
}

// ============================================================ search, split

TEST(IdGlobalText, FetchCutsAtTheFirstDelimiter) {
  // Result is the text before the first delimiter. With Delete set, Rest is what follows the
  // delimiter; otherwise Input stays unchanged. If the delimiter is empty or absent, the whole
  // input is the result and Delete leaves nothing behind.
  struct Case {
    String Input, Delim;
    bool Delete, CaseSensitive;
    const char* Result;
    const char* Rest;
  };
  // The NUL rows come with both case settings, since each has to search past a NUL and not stop
  // there. In the last row the expected literal is split in two because a hex escape takes in each
  // hex digit that follows, and "b" is one.
  const Case LCases[] = {
      {u"abc", u",", true, true, "abc", ""},
      {u"a,,b", u",", true, true, "a", ",b"},
      {u"a,b", u",", false, true, "a", "a,b"},
      {u"abc", u",", false, true, "abc", "abc"},
      {u"key: value", u": ", true, true, "key", "value"},
      {u",x", u",", true, true, "", "x"},
      {u"x,", u",", true, true, "x", ""},
      {u"", u",", true, true, "", ""},
      {u"abc", u"", true, true, "abc", ""},
      {String(u"ab\0cd", 5), String(u"\0", 1), true, true, "ab", "cd"},
      {String(u"ab\0cd", 5), String(u"\0", 1), true, false, "ab", "cd"},
      {u"KEY=Value", u"key=", true, false, "", "Value"},
      {u"name; Charset=UTF-8", u"CHARSET=", true, false, "name; ", "UTF-8"},
      {u"aXbxc", u"x", true, false, "a", "bxc"},
      {u"aXbxc", u"x", true, true, "aXb", "c"},
      {u"a\u00C9b\u00E9c", u"\u00E9", true, false, "a\xC3\x89" "b", "c"},  // only ASCII folds here
  };
  for (const Case& c : LCases) {
    // Fetch shortens its argument, so it works on a copy and the table row stays intact.
    String LInput = c.Input;
    EXPECT_EQ(U8(Fetch(LInput, c.Delim, c.Delete, c.CaseSensitive)), c.Result) << U8(c.Input);
    EXPECT_EQ(U8(LInput), c.Rest) << U8(c.Input);
  }
  String LInput = u"a b";
  // The delimiter defaults to a single space.
  EXPECT_EQ(U8(FetchCaseInsensitive(LInput)), "a");
  EXPECT_EQ(U8(LInput), "b");
}

TEST(IdGlobalText, PosIdxAndSBPos) {
  struct Case {
    const char *Sub, *Str;
    int32_t Start, Expected;
  };
  // The result is a position counted from 1 in the whole text, not from the start point: "b" in
  // "abcb" from 3 is 4. A start below 1 means the beginning, and one past the end finds nothing.
  // An empty search text gives 0, not a match at the start.
  const Case LCases[] = {{"b", "abcb", 3, 4}, {"", "abc", 1, 0},   {"b", "", 1, 0},    {"b", "abcb", 0, 2},
                         {"b", "abcb", 1, 2}, {"b", "abcb", 5, 0}, {"cb", "abcb", 3, 3}, {"cb", "abcb", 4, 0},
                         {"abcbx", "abcb", 1, 0}, {"b", "abcb", -7, 2}, {"b", "abcb", INT32_MAX, 0}};
  for (const Case& c : LCases) EXPECT_EQ(PosIdx(S(c.Sub), S(c.Str), c.Start), c.Expected) << c.Sub << "/" << c.Str;
  EXPECT_EQ(SBPos(u"lo", u"hello"), 4);
  EXPECT_EQ(SBPos(u"", u"hello"), 0);
  EXPECT_EQ(SBPos(u"x", u"hello"), 0);
  EXPECT_EQ(IdPos(u"ll", u"hello"), 3);
}

TEST(IdGlobalText, PosInStrArray) {
  // The result is an index from 0, with -1 for not found, unlike the text positions above, where 0
  // means not found. Ignoring case covers accented Latin letters too.
  EXPECT_EQ(PosInStrArray(u"post", {u"GET", u"POST", u"HEAD"}, false), 1);
  EXPECT_EQ(PosInStrArray(u"post", {u"GET", u"POST", u"HEAD"}, true), -1);
  EXPECT_EQ(PosInStrArray(u"HEAD", {u"GET", u"POST", u"HEAD"}), 2);
  EXPECT_EQ(PosInStrArray(u"\u00E9t\u00E9", {u"x", u"\u00C9T\u00C9"}, false), 1);
  EXPECT_EQ(PosInStrArray(u"", {}, false), -1);
}

TEST(IdGlobalText, SplitDelimitedStringWithPositions) {
  // Positions are counted from 1 in Data. Nothing is stored between two delimiters that touch, but
  // a piece of blanks trimmed to nothing is kept: "a, ,b" gives three pieces.
  struct Case {
    String Data;
    bool Trim;
    String Delim;
    std::vector<std::string> Pieces;
    std::vector<TStringTag> Positions;
  };
  // In the first row the blanks before the whole text are skipped, so "a" is at 3, while " b " is
  // recorded at 5, where its piece begins, although the letter stands at 6. Without trimming the
  // first piece begins at 1.
  const Case LCases[] = {
      {u"  a, b ,,c ", true, u",", {"a", "b", "c"}, {3, 5, 10}},
      {u"  a, b ,,c ", false, u",", {"  a", " b ", "c "}, {1, 5, 10}},
      {u"a, ,b", true, u",", {"a", "", "b"}, {1, 3, 5}},
      {u",,", true, u",", {}, {}},
      {u"   ", true, u",", {}, {}},
      {u"", false, u",", {}, {}},
      {u"one", true, u",", {"one"}, {1}},
      {u"a--b----c--", false, u"--", {"a", "b", "c"}, {1, 4, 9}},
      {u"a,b", false, u"", {"a,b"}, {1}},
      {u"x,x", true, u",", {"x", "x"}, {1, 3}},
  };
  for (const Case& c : LCases) {
    TStringList L;
    // Has to be gone afterwards, which shows that the split replaces the content of the list and
    // does not add to it.
    L.Add(u"old");
    SplitDelimitedString(c.Data, &L, c.Trim, c.Delim, true);
    EXPECT_EQ(Lines(L), c.Pieces) << U8(c.Data);
    std::vector<TStringTag> LPositions;
    for (int32_t i = 0; i < L.GetCount(); ++i) LPositions.push_back(L.GetObject(i));
    EXPECT_EQ(LPositions, c.Positions) << U8(c.Data);
  }
  TStringList L;
  int LChanges = 0;
  // Clearing and filling the list must reach listeners as one change, so that they do not see a
  // half-filled list.
  L.OnChange = [&](TObject*) { ++LChanges; };
  SplitDelimitedString(u"a,b,c", &L, false);
  EXPECT_EQ(Lines(L), (std::vector<std::string>{"a", "b", "c"}));
  // Without the positions flag the objects stay 0, which cannot be confused with a position, since
  // those start at 1.
  EXPECT_EQ(L.GetObject(2), 0);
  EXPECT_EQ(LChanges, 1);
}

TEST(IdGlobalText, ReplaceAllAndOnlyFirst) {
  struct Case {
    const char *Text, *Old, *New, *All, *First;
  };
  // Matches are taken from left to right without overlap, and replaced text is not searched again:
  // "aaa" with "aa" to "xy" gives "xya". An empty search text changes nothing, and letter case
  // counts.
  const Case LCases[] = {
      {"a.b.c", ".", "-", "a-b-c", "a-b.c"},      {"a.b.c", ".", "::", "a::b::c", "a::b.c"},
      {"aaaa", "aa", "b", "bb", "baa"},           {"aaa", "aa", "xy", "xya", "xya"},
      {"abc", "x", "y", "abc", "abc"},            {"abc", "", "y", "abc", "abc"},
      {"", "a", "b", "", ""},                     {"AbAb", "ab", "x", "AbAb", "AbAb"},
      {"abab", "ab", "", "", "ab"},               {"a%20b%20", "%20", " ", "a b ", "a b%20"},
  };
  for (const Case& c : LCases) {
    EXPECT_EQ(U8(ReplaceAll(S(c.Text), S(c.Old), S(c.New))), c.All) << c.Text;
    EXPECT_EQ(U8(ReplaceOnlyFirst(S(c.Text), S(c.Old), S(c.New))), c.First) << c.Text;
  }
}

TEST(IdGlobalText, IdDeleteAndTrailingPathDelimiter) {
  struct Case {
    int32_t Offset, Count;
    const char* Expected;
  };
  // Offsets count from 1. A count that reaches past the end removes the rest, as 9 from offset 5
  // does. An offset below 1 or past the end leaves the text unchanged, and so does a count of 0 or
  // less.
  const Case LCases[] = {{2, 2, "adef"}, {1, 1, "bcdef"}, {5, 9, "abcd"}, {6, 1, "abcde"},
                         {7, 1, "abcdef"}, {0, 2, "abcdef"}, {-3, 2, "abcdef"}, {3, 0, "abcdef"}, {3, -2, "abcdef"}};
  for (const Case& c : LCases) {
    String s = u"abcdef";
    IdDelete(s, c.Offset, c.Count);
    EXPECT_EQ(U8(s), c.Expected) << c.Offset << "/" << c.Count;
  }
  const String LDelim(1, PathDelim);
  EXPECT_EQ(IdIncludeTrailingPathDelimiter(u"dir"), u"dir" + LDelim);
  // A delimiter that is already there is not doubled. Empty text becomes the delimiter alone and
  // does not stay empty.
  EXPECT_EQ(IdIncludeTrailingPathDelimiter(u"dir" + LDelim), u"dir" + LDelim);
  EXPECT_EQ(IdIncludeTrailingPathDelimiter(u""), LDelim);
}

TEST(IdGlobalText, NameValueLookups) {
  for (bool LListCaseSensitive : {false, true}) {
    TStringList L;
    // The outcome must be the same for both settings: the argument of IdIndexOfName decides about
    // case, not the property of the list.
    L.SetCaseSensitive(LListCaseSensitive);
    L.Add(u"noseparator");
    L.Add(u"Host=example");
    L.Add(u"host=second");
    L.Add(u"Empty=");
    L.Add(u"x=a=b");
    // An exact search passes over "Host" at index 1 and finds "host" at 2, while the search that
    // ignores case takes the first of the two.
    EXPECT_EQ(IdIndexOfName(&L, u"host", true), 2) << LListCaseSensitive;
    EXPECT_EQ(IdIndexOfName(&L, u"HOST", false), 1) << LListCaseSensitive;
    EXPECT_EQ(IdIndexOfName(&L, u"HOST", true), -1) << LListCaseSensitive;
    // A line without a separator has no name and cannot be found, and its value is empty.
    EXPECT_EQ(IdIndexOfName(&L, u"noseparator", false), -1) << LListCaseSensitive;
    EXPECT_EQ(IdIndexOfName(&L, u"EMPTY"), 3) << LListCaseSensitive;
    EXPECT_EQ(U8(IdValueFromIndex(&L, 1)), "example");
    EXPECT_EQ(U8(IdValueFromIndex(&L, 3)), "");
    // The name ends at the first separator, so later ones belong to the value.
    EXPECT_EQ(U8(IdValueFromIndex(&L, 4)), "a=b");
    EXPECT_EQ(U8(IdValueFromIndex(&L, 0)), "");
    // An index of -1 gives empty text, so the result of a failed IdIndexOfName can be passed
    // straight on. An index past the last line raises instead.
    EXPECT_EQ(U8(IdValueFromIndex(&L, -1)), "");
    EXPECT_THROW(IdValueFromIndex(&L, 5), EListError);
  }
}

// ========================================================= comparison, case

TEST(IdGlobalText, CaseInsensitiveComparisons) {
  // Case folding covers ASCII and the accented letters of Latin-1. The multiplication and division
  // signs are 0x20 apart just like a letter pair, so folding by that distance alone would wrongly
  // join them. Characters from 0x100 on compare exactly.
  EXPECT_TRUE(TextIsSame(u"Content-Type", u"content-TYPE"));
  EXPECT_TRUE(TextIsSame(u"\u00C0\u00DE", u"\u00E0\u00FE"));
  EXPECT_FALSE(TextIsSame(u"\u00D7", u"\u00F7"));  // multiplication and division signs are no letters
  EXPECT_FALSE(TextIsSame(u"abc", u"abcd"));
  EXPECT_FALSE(TextIsSame(u"\u0100", u"\u0101"));  // outside Latin-1: exact

  // The text comes first and the part to look for second. An empty part matches at the start, and
  // a part longer than the text does not match.
  EXPECT_TRUE(TextStartsWith(u"Abc", u"aB"));
  EXPECT_FALSE(TextStartsWith(u"a", u"ab"));
  EXPECT_TRUE(TextStartsWith(u"a", u""));
  EXPECT_FALSE(TextStartsWith(u"xab", u"ab"));
  EXPECT_TRUE(TextEndsWith(u"file.HTML", u".html"));
  EXPECT_FALSE(TextEndsWith(u"ml", u".html"));
  EXPECT_FALSE(TextEndsWith(u"file.htm", u".html"));

  // Lower-casing keeps to the same range: the accented letters change, the multiplication sign and
  // the letter at 0x100 do not.
  EXPECT_EQ(IdLowerCase(u"MiXeD \u00C9T\u00C9 \u00D7 \u0100"), u"mixed \u00E9t\u00E9 \u00D7 \u0100");
}

TEST(IdGlobalText, CharIsInSetAndCharEquals) {
  // Positions count from 1. One past the end is simply no match, and an empty set matches nothing.
  EXPECT_TRUE(CharIsInSet(u"a:b", 2, u";:"));
  EXPECT_FALSE(CharIsInSet(u"a:b", 1, u";:"));
  EXPECT_FALSE(CharIsInSet(u"a:b", 4, u";:"));
  EXPECT_FALSE(CharIsInSet(u"a:b", 2, u""));
  EXPECT_TRUE(CharEquals(u"a:b", 3, u'b'));
  EXPECT_FALSE(CharEquals(u"a:b", 3, u'B'));
  EXPECT_FALSE(CharEquals(u"", 1, u'b'));
  // Positions below 1 raise and do not count as no match. INT32_MIN is among them because
  // subtracting 1 from it before the check would overflow.
  for (int32_t LPos : {0, -1, INT32_MIN}) {
    try {
      CharIsInSet(u"abc", LPos, u"a");
      // Reached only if the call returns, so a missing exception is reported instead of passing
      // unnoticed.
      ADD_FAILURE() << "no exception for " << LPos;
    } catch (const EIdException& E) {
      EXPECT_EQ(U8(E.Message), "Invalid ACharPos");
    }
    EXPECT_THROW(CharEquals(u"abc", LPos, u'a'), EIdException);
  }
}

// ====================================================== numbers from text

TEST(IdGlobalNumbers, IdStrToIntForms) {
  struct Case {
    const char* Text;
    std::optional<int64_t> Value;  // none: invalid
  };
  // Blanks and control characters are trimmed from both ends. A leading $, 0x or x marks
  // hexadecimal, and a sign may stand before it, so -$10 is -16. Other text, inner blanks
  // included, is invalid, and so are decimal values outside the 32-bit range.
  const Case LCases[] = {
      {"42", 42},           {"  42  ", 42},       {"\t\r\n42\x01", 42},   {"-17", -17},
      {"+17", 17},          {"$1F", 31},          {"0x1f", 31},           {"0X1F", 31},
      {"x10", 16},          {"X10", 16},          {"-$10", -16},          {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},                 {"2147483648", std::nullopt},
      {"", std::nullopt},   {"   ", std::nullopt}, {"12a", std::nullopt}, {"1 2", std::nullopt},
      {"--1", std::nullopt}, {"$", std::nullopt},  {"0x", std::nullopt},  {"1.5", std::nullopt},
      {"\xEF\xBC\x91", std::nullopt},  // a full-width digit one
  };
  for (const Case& c : LCases) {
    const String LText = UTF8ToString(c.Text);
    // -99 is not the value of any row, so a default that comes back cannot be taken for a parsed
    // number.
    EXPECT_EQ(IdStrToInt(LText, -99), c.Value ? static_cast<int32_t>(*c.Value) : -99) << c.Text;
    if (c.Value) {
      EXPECT_EQ(IdStrToInt(LText), *c.Value) << c.Text;
    } else {
      // The form without a default raises for the same texts for which the other one returns it.
      EXPECT_THROW(IdStrToInt(LText), EConvertError) << c.Text;
    }
  }
  EXPECT_EQ(IdStrToInt64(u" 9223372036854775807 "), INT64_MAX);
  EXPECT_EQ(IdStrToInt64(u"-9223372036854775808"), INT64_MIN);
  // One more than the largest 64-bit value gives the default and does not wrap around.
  EXPECT_EQ(IdStrToInt64(u"9223372036854775808", 5), 5);
  EXPECT_EQ(IdStrToInt64(u"2147483648", 5), 2147483648LL);
  EXPECT_THROW(IdStrToInt64(u"nope"), EConvertError);
  // Eight hex digits fill all 32 bits and are taken as the bit pattern, which gives -1, although
  // the decimal number 4294967295 would not fit.
  EXPECT_EQ(IdStrToInt(u"$FFFFFFFF", 0), -1);
}

TEST(IdGlobalNumbers, IsNumericForms) {
  EXPECT_TRUE(IsNumeric(u'0'));
  EXPECT_TRUE(IsNumeric(u'9'));
  EXPECT_FALSE(IsNumeric(u'a'));
  // A full-width digit is a digit in Unicode but does not count here.
  EXPECT_FALSE(IsNumeric(u'\uFF11'));

  // The length comes first, then a position from 1: three characters from position 2 are "123",
  // while a fourth would take in the "b". A length of -1 means up to the end, and an empty range
  // is not numeric.
  EXPECT_TRUE(IsNumeric(u"a123b", 3, 2));
  EXPECT_FALSE(IsNumeric(u"a123b", 4, 2));
  EXPECT_TRUE(IsNumeric(u"a123b", 1, 4));
  EXPECT_TRUE(IsNumeric(u"123", -1, 1));
  EXPECT_FALSE(IsNumeric(u"123", -1, 4));
  EXPECT_FALSE(IsNumeric(u"123", 0, 1));
  EXPECT_FALSE(IsNumeric(u"123", 2, 0));
  EXPECT_FALSE(IsNumeric(u"", -1, 1));

  // The form without a range accepts a sign, a hex prefix and leading blanks but no trailing ones,
  // so "7 " fails here although IdStrToInt trims blanks at both ends. A number too large for an
  // integer is not numeric either.
  EXPECT_TRUE(IsNumeric(u"123"));
  EXPECT_TRUE(IsNumeric(u"-123"));
  EXPECT_TRUE(IsNumeric(u"$FF"));
  EXPECT_TRUE(IsNumeric(u"  7"));
  EXPECT_FALSE(IsNumeric(u"7 "));
  EXPECT_FALSE(IsNumeric(u""));
  EXPECT_FALSE(IsNumeric(u"99999999999999999999"));
}

TEST(IdGlobalNumbers, SmallHelpers) {
  EXPECT_EQ(OctalToInt64(u"0777"), 0777);
  EXPECT_EQ(OctalToInt64(u"17"), 15);
  EXPECT_EQ(OctalToInt64(u""), 0);
  // The sum is 1 * 8 + 9.
  EXPECT_EQ(OctalToInt64(u"19"), 17);   // no validation: '9' counts as 9
  EXPECT_EQ(OctalToInt64(u"1x"), 8);    // and a non-digit as 0
  OctalToInt64(String(100, u'7'));      // wraps quietly
  EXPECT_EQ(IdMax(-1, 3), 3);
  EXPECT_EQ(IdMin(-1, 3), -1);
  // Needs the 64-bit form: cut to 32 bits the first value would be 0 and would wrongly be the
  // smaller one.
  EXPECT_EQ(IdMin(static_cast<int64_t>(1) << 40, static_cast<int64_t>(5)), 5);
  EXPECT_EQ(iif(true, 1, 2), 1);
  EXPECT_EQ(iif(false, 1, 2), 2);
  EXPECT_EQ(iif(false, u"yes", u"no"), u"no");
  // A precision on %d pads with zeros, %x gives upper-case digits, and a width pads on the left:
  // 2.375 becomes 2.4 with two blanks before it.
  EXPECT_EQ(IdFormat(u"%s=%.2d;%x;%5.1f", {u"n", 7, 255, 2.375}), u"n=07;FF;  2.4");
  // An argument of the wrong type raises and is not converted.
  EXPECT_THROW(IdFormat(u"%d", {u"text"}), EConvertError);
}

// ============================================================= address text

TEST(IdGlobalAddresses, IPv4ToUInt32) {
  struct Case {
    const char* Text;
    std::optional<uint32_t> Value;  // none: VErr
  };
  // A part may be decimal, hexadecimal after 0x, or octal after a leading 0. With fewer than four
  // parts the last one fills the remaining bytes, so 10.1 is 0x0A000001 and a single number is the
  // whole address. Only the bits that fit are kept from the last part, so a final 256 leaves a 0
  // byte. Empty parts and stray characters set the error flag.
  const Case LCases[] = {
      {"1.2.3.4", 0x01020304u},       {"192.168.1.1", 0xC0A80101u},   {"3232235777", 0xC0A80101u},
      {"0xC0.0xA8.1.1", 0xC0A80101u}, {"0300.0250.1.1", 0xC0A80101u}, {"192.168.257", 0xC0A80101u},
      {"10.1", 0x0A000001u},          {"0x7F.1", 0x7F000001u},        {"127.0.0.1", 0x7F000001u},
      {"0", 0u},                      {"255.255.255.255", 0xFFFFFFFFu}, {"4294967295", 0xFFFFFFFFu},
      {"1.2.3.256", 0x01020300u},     {"08.1.1.1", 0x08010101u},      {"0x0.0X1.0.0xff", 0x000100FFu},
      {"1.2.3.4.5", 0x02030405u},     // extra parts keep shifting
      {"1.2.3.x", std::nullopt},      {"1.2.3.0x", std::nullopt},     {"0xG.1", std::nullopt},
      {"a.b.c.d", std::nullopt},      {"1.2.3.4 x", std::nullopt},
      {"", std::nullopt},             {"1..2", std::nullopt},         {".1.2.3", std::nullopt},
      {"1.2.3.4.", std::nullopt},     {".", std::nullopt},            {"0x10000000000000000.1", std::nullopt},
      {"1.\xC2\xB2.3.4", std::nullopt},
  };
  for (const Case& c : LCases) {
    bool LErr = false;
    const uint32_t v = IPv4ToUInt32(UTF8ToString(c.Text), LErr);
    EXPECT_EQ(LErr, !c.Value.has_value()) << c.Text;
    // The number is compared only when the text was accepted; after an error no particular value
    // is expected.
    if (c.Value) {
      EXPECT_EQ(v, *c.Value) << c.Text;
    }
  }
}

TEST(IdGlobalAddresses, MakeCanonicalIPv6Address) {
  struct Case {
    const char *Text, *Expected;
  };
  const Case LCases[] = {
      {"::1", "0:0:0:0:0:0:0:1"},
      {"fe80::1:2", "FE80:0:0:0:0:0:1:2"},
      {"::ffff:1.2.3.4", "0:0:0:0:0:FFFF:0102:0304"},
      {"::", "0:0:0:0:0:0:0:0"},
      {"1:2::", "1:2:0:0:0:0:0:0"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"0001:00ab:0:0:0:0:0:ffff", "1:AB:0:0:0:0:0:FFFF"},
      {"1:2:3::5:6:7:8", "1:2:3:0:5:6:7:8"},
      {"::1.2.3.4", "0:0:0:0:0:0:0102:0304"},
      {"1:2:3:4:5:6:10.20.255.0", "1:2:3:4:5:6:0A14:FF00"},
      {"1::2:3:4:5:6.7.8.9", "1:0:2:3:4:5:0607:0809"},
      {"000000000001::", "1:0:0:0:0:0:0:0"},
      {"1.2.3.4", ""},
      {"1::2::3", ""},
      {":::", ""},
      {"1:2:3:4:5:6:7:8:9", ""},
      {"::1.2.3.256", ""},
      {"::1.2.3", ""},
      {"fe80::1%4", ""},
      {"", ""},
      {":", ""},
      {"1:2", ""},
      {"1:2:3", ""},  // too few groups and no "::" to stand for the rest
      {"1:2:3:4:5:6:1.2.3.4:5", ""},
      {"::1.2.3.2555", ""},
      {"::1.2..4", ""},
      {"::.1.2.3", ""},
      {"::1.2.3.", ""},
      {"::a.2.3.4", ""},
      {"10000::", ""},
      {"::g", ""},
      {"1:2:3:4:5:6:7::", ""},  // eight colons after the implied zero group
      {"::ffff:1.2.3.4.5", ""},
      {"::\xC3\xA9", ""},
  };
  for (const Case& c : LCases)
    EXPECT_EQ(U8(MakeCanonicalIPv6Address(UTF8ToString(c.Text))), c.Expected) << c.Text;
}

TEST(IdGlobalAddresses, IPv6WordsAndText) {
  TIdIPv6Address a{};
  // Starts as true, so the reader has to clear it on success.
  bool LErr = true;
  IPv6ToIdIPv6Address(u"fe80::1", a, LErr);
  EXPECT_FALSE(LErr);
  EXPECT_EQ(a, (TIdIPv6Address{0xFE80, 0, 0, 0, 0, 0, 0, 1}));
  // This form writes four digits per group, unlike the canonical text above, which drops leading
  // zeros.
  EXPECT_EQ(U8(IPv6AddressToStr(a)), "FE80:0000:0000:0000:0000:0000:0000:0001");

  IPv6ToIdIPv6Address(u"::ffff:192.168.0.1", a, LErr);
  EXPECT_FALSE(LErr);
  // The dotted tail fills the last two words: 192 and 168 make 0xC0A8, 0 and 1 make 0x0001.
  EXPECT_EQ(a, (TIdIPv6Address{0, 0, 0, 0, 0, 0xFFFF, 0xC0A8, 0x0001}));

  // A failed read must leave the words from the previous call untouched, so they are kept here for
  // comparison.
  const TIdIPv6Address LBefore = a;
  IPv6ToIdIPv6Address(u"1::2::3", a, LErr);
  EXPECT_TRUE(LErr);
  EXPECT_EQ(a, LBefore);

  try {
    // Without the flag argument the same failure is raised as an exception whose message quotes
    // the text.
    IPv6ToIdIPv6Address(u"nope", a);
    ADD_FAILURE() << "no exception";
  } catch (const EIdInvalidIPv6Address& E) {
    EXPECT_EQ(U8(E.Message), "nope is not a valid IPv6 address");
    EXPECT_EQ(E.ClassName(), u"EIdInvalidIPv6Address");
  }
  IPv6ToIdIPv6Address(u"1:2:3:4:5:6:7:ffff", a);
  EXPECT_EQ(U8(IPv6AddressToStr(a)), "0001:0002:0003:0004:0005:0006:0007:FFFF");
}

// Parsers of outside text give their default, empty or flag result for any
// input, and never read outside it (the sanitizer build checks that).
TEST(IdGlobalAddresses, ParsersSurviveHostileInput) {
  // Long runs of a single character push counters, accumulators and shifts to their limits. Some
  // stay valid despite their length: leading zeros in a group do not change its value.
  std::vector<String> LInputs = {
      String(2 * 1024 * 1024, u'1'),
      String(1024 * 1024, u':'),
      String(1024 * 1024, u'.'),
      u"::" + String(1024 * 1024, u'0') + u"1",
      u"0x" + String(1024 * 1024, u'f'),
      u"::ffff:1.2.3." + String(1024 * 1024, u'0'),
      String(1024 * 1024, u'0') + u".1",
      String(u"\0\0\0", 3),
      String{0xD800, u':', 0xDC00, u':', u':', u'1'},
      u"\uFFFF.\uFFFF",
  };
  // A hundred thousand parts and a final dot, far more than an address can have.
  String LRepeated;
  for (int i = 0; i < 100000; ++i) LRepeated += u"1.";
  LInputs.push_back(LRepeated);

  // Random short texts over the characters that matter to these parsers.
  std::mt19937 LRandom(12345);
  // Restricted to characters that mean something to these parsers, plus an accented letter and a
  // lone surrogate, so that more of the random texts get past the first character.
  const String LAlphabet = u"0123456789abcdefABCDEFxX$:.-+ %\u00E9" + String(1, Char(0xD800));
  for (int n = 0; n < 20000; ++n) {
    // Lengths run from 0 to 23, so empty text occurs too.
    String s(LRandom() % 24, u' ');
    for (Char& c : s) c = LAlphabet[LRandom() % LAlphabet.size()];
    LInputs.push_back(s);
  }

  // Counts accepted addresses. The check after the loop makes sure that the round-trip comparisons
  // have run at least once.
  size_t LAccepted = 0;
  for (const String& s : LInputs) {
    bool LErr;
    IPv4ToUInt32(s, LErr);
    const String LCanonical = MakeCanonicalIPv6Address(s);
    TIdIPv6Address a{};
    bool LErr6;
    IPv6ToIdIPv6Address(s, a, LErr6);
    // Both readers must agree on what is valid. LErr6 has no start value, so it has to be written
    // on success as well as on failure.
    EXPECT_EQ(LErr6, LCanonical.empty());
    if (!LCanonical.empty()) {
      ++LAccepted;
      // Whatever is accepted comes out in the full form and reads back the same.
      EXPECT_EQ(std::count(LCanonical.begin(), LCanonical.end(), u':'), 7) << U8(s);
      // Both sides are made canonical, because LCanonical may still have leading zeros from a
      // dotted tail: 0102 turns into 102 only on a second pass, and the text built from the words
      // loses its zeros in the same way.
      EXPECT_EQ(MakeCanonicalIPv6Address(IPv6AddressToStr(a)), MakeCanonicalIPv6Address(LCanonical)) << U8(s);
    }
    // The results of these calls are ignored. They only have to return, whatever the text and even
    // when the range starts far past its end.
    IdStrToInt(s, 0);
    IdStrToInt64(s, 0);
    IsNumeric(s);
    IsNumeric(s, -1, 1);
    IsNumeric(s, 5, 1000);
  }
  EXPECT_GT(LAccepted, 0u);
  // Two million digits overflow and give the default.
  EXPECT_EQ(IdStrToInt64(String(2 * 1024 * 1024, u'1'), -1), -1);
  // A million leading zeros are no overflow, since they add nothing to the value; 0x1F is 31.
  EXPECT_EQ(IdStrToInt(u"0x" + String(1024 * 1024, u'0') + u"1F", -1), 31);
  EXPECT_EQ(U8(MakeCanonicalIPv6Address(u"::" + String(1024 * 1024, u'0') + u"1")), "0:0:0:0:0:0:0:1");
}

// ======================================================================= time

TEST(IdGlobalTime, TicksAdvanceAndElapsedIsWrapSafe) {
  // Read before the sleep, so the measured span covers at least the pause itself, as far as the
  // counter keeps up.
  const uint64_t t0 = Ticks64();
  IdSleep(100);
  const uint64_t LElapsed = GetElapsedTicks(t0);
  // Only roughly: some systems (Wine among them) move the counter in steps
  // and update it late.
  EXPECT_GE(LElapsed, 50u);
  EXPECT_LT(LElapsed, 10000u);
  EXPECT_GE(Ticks64(), t0);

  // An old count just below the wrap: the difference is the short way round.
  const uint64_t LOld = UINT64_MAX - 5;
  // The counter moves on between the calls, so the result is held between a reading before and one
  // after it.
  const uint64_t LBefore = Ticks64();
  const uint64_t LAcross = GetElapsedTicks(LOld);
  const uint64_t LAfter = Ticks64();
  EXPECT_GE(LAcross, LBefore + 6);
  EXPECT_LE(LAcross, LAfter + 6);
}

TEST(IdGlobalTime, GMTDateTexts) {
  // Http and Blank share the form with blanks, Netscape puts dashes between the parts of the date.
  // DateTimeGMTToCookieStr uses dashes unless its second argument is false.
  struct Case {
    int32_t y, mo, d, h, mi, s;
    const char *Http, *Netscape, *Blank;
  };
  const Case LCases[] = {
      {1994, 11, 6, 8, 49, 37, "Sun, 06 Nov 1994 08:49:37 GMT", "Sun, 06-Nov-1994 08:49:37 GMT",
       "Sun, 06 Nov 1994 08:49:37 GMT"},
      {2001, 1, 1, 0, 0, 0, "Mon, 01 Jan 2001 00:00:00 GMT", "Mon, 01-Jan-2001 00:00:00 GMT",
       "Mon, 01 Jan 2001 00:00:00 GMT"},
      {2024, 2, 29, 23, 59, 59, "Thu, 29 Feb 2024 23:59:59 GMT", "Thu, 29-Feb-2024 23:59:59 GMT",
       "Thu, 29 Feb 2024 23:59:59 GMT"},
      {999, 12, 31, 12, 0, 5, "Tue, 31 Dec 0999 12:00:05 GMT", "Tue, 31-Dec-0999 12:00:05 GMT",
       "Tue, 31 Dec 0999 12:00:05 GMT"},
      {1899, 12, 29, 6, 0, 0, "Fri, 29 Dec 1899 06:00:00 GMT", "Fri, 29-Dec-1899 06:00:00 GMT",
       "Fri, 29 Dec 1899 06:00:00 GMT"},
      {2038, 1, 19, 3, 14, 8, "Tue, 19 Jan 2038 03:14:08 GMT", "Tue, 19-Jan-2038 03:14:08 GMT",
       "Tue, 19 Jan 2038 03:14:08 GMT"},
  };
  for (const Case& c : LCases) {
    // ComposeDateTime matters for the 1899 row: 29 December at 06:00 is -1.25, while adding 0.25
    // to -1 gives -0.75, which reads as 18:00 on 30 December.
    const TDateTime v = ComposeDateTime(EncodeDate(c.y, c.mo, c.d), EncodeTime(c.h, c.mi, c.s, 0));
    EXPECT_EQ(U8(DateTimeGMTToHttpStr(v)), c.Http);
    EXPECT_EQ(U8(DateTimeGMTToCookieStr(v)), c.Netscape);
    EXPECT_EQ(U8(DateTimeGMTToCookieStr(v, false)), c.Blank);
  }
  // 999 ms must not round up into the next second's text only half-way.
  const TDateTime LAlmost = EncodeDate(2020, 12, 31) + EncodeTime(23, 59, 59, 999);
  EXPECT_EQ(U8(DateTimeGMTToHttpStr(LAlmost)), "Thu, 31 Dec 2020 23:59:59 GMT");
  // Values outside years 1..9999 are held to the nearer end of that range (a
  // far expiry must not turn into a past one); NaN gives day 0.
  const double LInf = std::numeric_limits<double>::infinity();
  // 9999-12-31 is day 2958465, so 3e6 lies only a little past the end of the range, and the other
  // two lie far outside it.
  for (TDateTime LLate : {1e300, 3e6, LInf})
    EXPECT_EQ(U8(DateTimeGMTToHttpStr(LLate)), "Fri, 31 Dec 9999 23:59:59 GMT") << LLate;
  for (TDateTime LEarly : {-1e300, -LInf})
    EXPECT_EQ(U8(DateTimeGMTToHttpStr(LEarly)), "Mon, 01 Jan 0001 00:00:00 GMT") << LEarly;
  EXPECT_EQ(U8(DateTimeGMTToHttpStr(std::numeric_limits<double>::quiet_NaN())), "Sat, 30 Dec 1899 00:00:00 GMT");
  // The cookie that never expires, written from a zone west of Greenwich.
  EXPECT_EQ(U8(DateTimeGMTToCookieStr(EncodeDate(9999, 12, 31) + EncodeTime(23, 59, 59, 999) + 5.0 / 24)),
            "Fri, 31-Dec-9999 23:59:59 GMT");
}

TEST(IdGlobalTime, OffsetFromZoneDescriptions) {
  struct Case {
    uint32_t ZoneID;
    int32_t Bias, StandardBias, DaylightBias;
    uint16_t StandardMonth, DaylightMonth;
    int32_t ExpectedMinutes;  // local minus UTC
  };
  // Windows biases are minutes from local time to UTC, so the expected offset has the opposite
  // sign. In standard time Bias and StandardBias add up: 300 + 15 gives -315. In daylight time
  // DaylightBias is added: 300 - 60 gives -240. The extra bias counts only if the change month for
  // that period is not 0.
  const Case LCases[] = {
      {TIME_ZONE_ID_UNKNOWN, 0, 0, 0, 0, 0, 0},
      {TIME_ZONE_ID_UNKNOWN, -60, 0, -60, 10, 3, 60},      // daylight data ignored when unknown
      {TIME_ZONE_ID_UNKNOWN, 300, 0, 0, 0, 0, -300},
      {TIME_ZONE_ID_UNKNOWN, -330, 0, 0, 0, 0, 330},       // +05:30
      {TIME_ZONE_ID_UNKNOWN, -345, 0, 0, 0, 0, 345},       // +05:45
      {TIME_ZONE_ID_UNKNOWN, 570, 0, 0, 0, 0, -570},       // -09:30
      {TIME_ZONE_ID_STANDARD, 300, 0, -60, 11, 3, -300},
      {TIME_ZONE_ID_STANDARD, 300, 15, -60, 11, 3, -315},
      {TIME_ZONE_ID_STANDARD, 300, 15, -60, 0, 3, -300},   // no standard change date: no standard bias
      {TIME_ZONE_ID_DAYLIGHT, 300, 0, -60, 11, 3, -240},
      {TIME_ZONE_ID_DAYLIGHT, -60, 0, -60, 10, 3, 120},
      {TIME_ZONE_ID_DAYLIGHT, -60, 0, -60, 10, 0, 60},     // no daylight change date
      {TIME_ZONE_ID_DAYLIGHT, -780, 0, -60, 4, 9, 840},    // +14:00 in summer
  };
  for (const Case& c : LCases) {
    // Filled from the table and passed in, so the calculation is checked without touching the time
    // zone of the machine.
    TTimeZoneInformation LInfo;
    LInfo.Bias = c.Bias;
    LInfo.StandardBias = c.StandardBias;
    LInfo.DaylightBias = c.DaylightBias;
    LInfo.StandardMonth = c.StandardMonth;
    LInfo.DaylightMonth = c.DaylightMonth;
    const TDateTime LOffset = OffsetFromUTC(c.ZoneID, LInfo);
    // Compared in minutes with a small tolerance, because the offset is a fraction of a day and
    // not exact.
    EXPECT_NEAR(LOffset * MinsPerDay, c.ExpectedMinutes, 1e-6) << c.ZoneID << " bias " << c.Bias;
  }
  // Identifiers outside the three known ones must raise and not count as UTC.
  for (uint32_t LBadID : {3u, static_cast<uint32_t>(TIME_ZONE_ID_INVALID)}) {
    try {
      OffsetFromUTC(LBadID, TTimeZoneInformation{});
      ADD_FAILURE() << "no exception for " << LBadID;
    } catch (const EIdFailedToRetreiveTimeZoneInfo& E) {
      EXPECT_EQ(U8(E.Message), "Failed attempting to retrieve time zone information.");
    }
  }
}

// Local time and UTC tell the same moment in whatever zone this runs.
TEST(IdGlobalTime, LocalDateTextsAgreeWithUTC) {
  // The two clocks are read one after the other, so a second may pass in between. Such boundaries
  // are a second apart and the tries some 20 ms, so three misses in a row point to a real
  // disagreement.
  for (int LTry = 0; LTry < 3; ++LTry) {
    const TDateTime LUtc = NowUTC();
    const TDateTime LLocal = Now();
    const String LFromLocal = LocalDateTimeToHttpStr(LLocal);
    if (LFromLocal == DateTimeGMTToHttpStr(LUtc)) {
      // Reached only when the HTTP texts agree, which means that both readings fall into the same
      // second and the cookie texts must agree as well.
      EXPECT_EQ(LocalDateTimeToCookieStr(LLocal, false), DateTimeGMTToCookieStr(LUtc, false));
      return;
    }
    IdSleep(20);  // the two clocks were read across a second boundary
  }
  ADD_FAILURE() << "local and UTC date texts disagree";
}

// The Date of an answer: the clock's second in GMT, whatever the local zone.
TEST(IdGlobalTime, HttpDateNowIsTheClocksSecondInGMT) {
  // HttpDateNow is enclosed by two readings of the UTC clock. If both show the same second, the
  // text between them has to show it too; otherwise the round is repeated.
  auto LAgrees = [] {
    for (int LTry = 0; LTry < 3; ++LTry) {
      const String LBefore = DateTimeGMTToHttpStr(NowUTC());
      const String LNow = HttpDateNow();
      if (LNow == LBefore && DateTimeGMTToHttpStr(NowUTC()) == LBefore) return true;
      IdSleep(20);  // read across a second boundary
    }
    return false;
  };
  EXPECT_TRUE(LAgrees());
  {
    // Fourteen hours ahead of UTC, a text made from local time by mistake could not match the GMT
    // one.
    TLocalZone LZone("<+14>-14", 840);
    EXPECT_TRUE(LAgrees()) << "east of Greenwich";
  }
  // Many threads at once read the same text.
  std::vector<std::thread> LThreads;
  // Sized before the threads start and not grown afterwards. Each thread writes only its own
  // element, so no lock is needed.
  std::vector<String> LTexts(8);
  for (size_t i = 0; i < LTexts.size(); ++i)
    LThreads.emplace_back([&LTexts, i] {
      for (int n = 0; n < 1000; ++n) LTexts[i] = HttpDateNow();
    });
  // The texts may be read only after the join, when no thread writes to them any longer.
  for (std::thread& LThread : LThreads) LThread.join();
  // 29 characters is the length of "Sun, 06 Nov 1994 08:49:37 GMT", so a half-written text would
  // show up by its length.
  for (const String& LText : LTexts) EXPECT_EQ(LText.size(), 29u) << U8(LText);
}

TEST(IdGlobalTime, OffsetFromUTCInAFixedZone) {
  struct Case {
    const char* Zone;
    int32_t Minutes;
  };
  // Zones without daylight saving, so the answer holds on any date.
  const Case LCases[] = {{"UTC0", 0}, {"EST5", -300}, {"<+0530>-5:30", 330}, {"<-0930>9:30", -570},
                         {"<+14>-14", 840}};
  for (const Case& c : LCases) {
    // The zone string counts west as positive and the minutes count east as positive, so EST5 goes
    // with -300.
    TLocalZone LZone(c.Zone, c.Minutes);
    // Rows whose zone did not take effect are passed over, as the offset would then be that of the
    // machine.
    if (LZone.Active()) {
      EXPECT_NEAR(OffsetFromUTC() * MinsPerDay, c.Minutes, 1e-6) << c.Zone;
    }
  }
  REQUIRE_LOCAL_ZONE("<+0530>-5:30", 330);
  // 14:19:37 less five and a half hours is 08:49:37 GMT.
  const TDateTime LLocal = EncodeDate(1994, 11, 6) + EncodeTime(14, 19, 37, 0);
  EXPECT_EQ(U8(LocalDateTimeToHttpStr(LLocal)), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(U8(LocalDateTimeToCookieStr(LLocal)), "Sun, 06-Nov-1994 08:49:37 GMT");
}

TEST(IdGlobalTime, IdFileAge) {
  TTempFile f(u"age.txt", "x");
  const TDateTime LAge = IdFileAge(f.GetName());
  // Despite its name the function returns the moment of the last change in local time, not a
  // duration, so it is compared with Now. The tolerance is 60 seconds, written as a fraction of a
  // day.
  EXPECT_NEAR(LAge, Now(), 60.0 / SecsPerDay);
  EXPECT_EQ(IdFileAge(f.GetName() + u"-missing"), 0);
  EXPECT_EQ(IdFileAge(u""), 0);
}

// ========================================================= threads, atomics

TEST(IdGlobalThreads, InMainThread) {
  EXPECT_TRUE(InMainThread());
  // Starts as true, so only the thread itself can make the check below pass. The join comes before
  // the read, which makes the shared variable free of a race.
  bool LInOther = true;
  std::thread([&] { LInOther = InMainThread(); }).join();
  EXPECT_FALSE(LInOther);
}

TEST(IdGlobalThreads, InterlockedExchangeTHandle) {
  std::atomic<intptr_t> h{5};
  // The exchange returns the handle that was stored before, so the caller can take over or close
  // the old one.
  EXPECT_EQ(InterlockedExchangeTHandle(h, -1), 5);
  EXPECT_EQ(h.load(), -1);
}

// Counts its living instances, so that the tests can see whether losing objects are released. It
// must not be copied: a copy would be subtracted by the destructor without having been added by
// the constructor.
struct Published {
  static std::atomic<int> Live;
  explicit Published(int AOwner) : Owner(AOwner) { ++Live; }
  ~Published() { --Live; }
  int Owner;
};
std::atomic<int> Published::Live{0};

TEST(IdGlobalThreads, CompareExchangeIntfPublishesOnce) {
  std::atomic<std::shared_ptr<Published>> LSlot;
  auto a = std::make_shared<Published>(1);
  auto b = std::make_shared<Published>(2);
  // The arguments are the slot, the new value and the value expected in the slot, and the result
  // is what the slot held before. An empty pointer as the expected value means to publish only if
  // nothing is there yet.
  EXPECT_EQ(InterlockedCompareExchangeIntf(LSlot, a, {}), nullptr);
  EXPECT_EQ(LSlot.load(), a);
  // The slot does not hold the compare value: nothing changes.
  EXPECT_EQ(InterlockedCompareExchangeIntf(LSlot, b, {}), a);
  EXPECT_EQ(LSlot.load(), a);
  // It does: swapped, the previous value handed back.
  EXPECT_EQ(InterlockedCompareExchangeIntf(LSlot, b, a), a);
  EXPECT_EQ(LSlot.load(), b);
  // The slot has let go of the first object, so only the local pointer holds it, while the second
  // is held by the local pointer and the slot.
  EXPECT_EQ(a.use_count(), 1);
  EXPECT_EQ(b.use_count(), 2);
}

TEST(IdGlobalThreads, CompareExchangeIntfRacingPublishers) {
  constexpr int LThreads = 8;
  // Repeated, since a single round may happen to run without any overlap between the threads.
  for (int LRound = 0; LRound < 20; ++LRound) {
    std::atomic<std::shared_ptr<Published>> LSlot;
    // A starting gate: each thread reports in and waits until all eight are there, so that they
    // reach the exchange at nearly the same time.
    std::atomic<int> LReady{0};
    std::vector<std::shared_ptr<Published>> LSeen(LThreads);
    std::vector<std::thread> LWorkers;
    for (int t = 0; t < LThreads; ++t) {
      LWorkers.emplace_back([&, t] {
        ++LReady;
        while (LReady.load() < LThreads) std::this_thread::yield();
        // The lazy-publication pattern: create, publish, keep the winner.
        auto LMine = std::make_shared<Published>(t);
        auto LPrevious = InterlockedCompareExchangeIntf(LSlot, LMine, {});
        // An empty previous value means that this thread has won and keeps its own object;
        // otherwise it takes the one that was published first. Each thread writes only its own
        // element of LSeen.
        LSeen[t] = LPrevious ? LPrevious : LMine;
      });
    }
    // After the join the local pointers of the threads are gone, and what is still alive is held
    // by the slot, LSeen or LWinner.
    for (std::thread& w : LWorkers) w.join();
    const std::shared_ptr<Published> LWinner = LSlot.load();
    ASSERT_NE(LWinner, nullptr);
    for (const auto& p : LSeen) EXPECT_EQ(p, LWinner);
    // Every losing instance has been released.
    EXPECT_EQ(Published::Live.load(), 1);
  }
  // With the slot and the vector of the last round destroyed, the winner is released as well.
  EXPECT_EQ(Published::Live.load(), 0);
}

TEST(IdGlobalPlatform, RaiseLastErrorCarriesTheOSCode) {
  // A failed query leaves "file not found" (2 on both systems) as last error.
  ASSERT_EQ(GetFileSize(GetTempDirectory() + u"portico-no-such-file"), -1);
  try {
    // Reads the last error of the system itself, so no call that could change it may come between
    // the failed query and this line.
    IdRaiseLastError();
  } catch (const EOSError& E) {
    EXPECT_EQ(E.ErrorCode, 2u);
    EXPECT_NE(U8(E.Message).find("System Error.  Code: 2."), std::string::npos) << U8(E.Message);
  }
}

TEST(IdGlobalPlatform, RaiseOuterExceptionKeepsTheInnerOne) {
  try {
    try {
      throw EConvertError(u"inner");
    } catch (const Exception&) {
      // Has to be called inside the handler: the exception being handled at that moment becomes
      // the inner one of the exception that is raised.
      IdRaiseOuterException(EIdInvalidIPv6Address(u"outer"));
    }
  } catch (const EIdInvalidIPv6Address& E) {
    EXPECT_EQ(E.Message, u"outer");
    ASSERT_NE(E.InnerException, nullptr);
    EXPECT_EQ(E.InnerException->ClassName(), u"EConvertError");
    EXPECT_EQ(E.InnerException->Message, u"inner");
  }
  try {
    // No exception is being handled here, so the raised one has no inner exception.
    IdRaiseOuterException(EIdException(u"alone"));
  } catch (const EIdException& E) {
    EXPECT_EQ(E.Message, u"alone");
    EXPECT_EQ(E.InnerException, nullptr);
  }
}

TEST(IdGlobalPlatform, CheckWindowsVersion) {
  uint32_t LMajor, LMinor;
  GetOSVersion(LMajor, LMinor);
  // Also keeps LMajor - 1 below from wrapping around, as the number is unsigned.
  EXPECT_GT(LMajor, 0u);
  EXPECT_TRUE(IdCheckWindowsVersion(0));
  EXPECT_TRUE(IdCheckWindowsVersion(LMajor, LMinor));
  // The major number decides first, so an older major version is met however high the minor number
  // asked for. The minor number counts only when the major ones are equal, and it defaults to 0.
  EXPECT_TRUE(IdCheckWindowsVersion(LMajor - 1, LMinor + 100));
  EXPECT_FALSE(IdCheckWindowsVersion(LMajor, LMinor + 1));
  EXPECT_FALSE(IdCheckWindowsVersion(LMajor + 1));
}

}  // namespace
