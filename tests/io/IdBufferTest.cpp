/*
 * Exercises a byte buffer that is written at its end and read from its head. Positions, sizes and
 * searches refer to the unread bytes, wherever the head stands in the storage. Many checks look at
 * the capacity as well as the content, because the rules for growing, compacting and releasing
 * storage are part of what is tested. Bytes go in and out as arrays, text, streams and other
 * buffers, or are received directly into spare room through PrepareWrite and CommitWrite.
 */
#include "io/IdBuffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Streams.h"
#include "stack/IdStack.h"
#include "util/IdTextEncoding.h"

using namespace portico;

namespace {

TIdBytes Bytes(const std::string& S) { return TIdBytes(S.begin(), S.end()); }

// Copies the unread bytes and leaves them in the buffer, so it can be used between two steps of a
// test.
std::string Unread(const TIdBuffer& ABuffer) {
  return std::string(reinterpret_cast<const char*>(ABuffer.Peek()), static_cast<size_t>(ABuffer.GetSize()));
}

// Neighbouring bytes differ and the pattern repeats after 256, so a block moved by the wrong
// distance shows up: byte 0 is 0, byte 1000 is 88 and byte 3000 is 8.
TIdBytes Filled(size_t ACount) {
  TIdBytes L(ACount);
  for (size_t i = 0; i < ACount; ++i) L[i] = static_cast<uint8_t>(i * 7);
  return L;
}

}  // namespace

TEST(IdBuffer, GrowsByTheGrowthFactorAndCompactsPastIt) {
  TIdBuffer B;
  B.Write(Bytes("0123456789"));
  EXPECT_EQ(B.GetCapacity(), 10);  // the first append is copied exactly
  B.Write(Bytes("abcde"));
  EXPECT_EQ(B.GetCapacity(), 10 + 5 + 2048);
  EXPECT_EQ(Unread(B), "0123456789abcde");

  TIdBuffer C;
  const TIdBytes L5000 = Filled(5000);
  C.Write(L5000);
  EXPECT_EQ(C.GetCapacity(), 5000);
  C.Remove(3000);
  // The head passed 2048: the 2000 bytes left move to the front, and the
  // 3000 spare bytes shrink to 2048.
  EXPECT_EQ(C.GetSize(), 2000);
  // 2000 unread bytes plus 2048 spare ones.
  EXPECT_EQ(C.GetCapacity(), 4048);
  EXPECT_EQ(C.PeekByte(0), L5000[3000]);
  EXPECT_EQ(C.PeekByte(1999), L5000[4999]);

  // Below the growth factor the head only moves.
  TIdBuffer D;
  D.Write(L5000);
  D.Remove(1000);
  EXPECT_EQ(D.GetCapacity(), 5000);
  EXPECT_EQ(D.PeekByte(0), L5000[1000]);
}

TEST(IdBuffer, RemovingEverythingReleasesTheStorageAndReportsTheCount) {
  std::vector<int32_t> LReported;
  TIdBuffer B([&](TIdBuffer* ASender, int32_t ACount) {
    EXPECT_NE(ASender, nullptr);
    LReported.push_back(ACount);
  });
  B.Write(Bytes("hello"));
  B.Remove(2);
  EXPECT_EQ(Unread(B), "llo");
  // Three bytes are left, so 99 simply empties the buffer. The handler is told the count asked
  // for, 99, not the 3 bytes that were there.
  B.Remove(99);
  EXPECT_EQ(B.GetSize(), 0);
  EXPECT_EQ(B.GetCapacity(), 0);
  EXPECT_EQ(LReported, (std::vector<int32_t>{2, 99}));

  // Clear reports nothing.
  B.Write(Bytes("x"));
  B.Clear();
  EXPECT_EQ(B.GetCapacity(), 0);
  EXPECT_EQ(LReported.size(), 2u);
}

TEST(IdBuffer, IndexOfFindsWholeMatchesWithinTheUnreadBytes) {
  // An empty buffer answers -1 before it looks at the arguments, so an empty pattern or a start of
  // 42 or -3 passes here. With bytes in the buffer, arguments like these raise, as shown further
  // down.
  TIdBuffer LEmpty;
  EXPECT_EQ(LEmpty.IndexOf(TIdBytes()), -1);
  EXPECT_EQ(LEmpty.IndexOf(Bytes("\n"), 42), -1);
  EXPECT_EQ(LEmpty.IndexOf(uint8_t('\n'), -3), -1);

  TIdBuffer B;
  B.Write(Bytes("xxGET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  // Moves the head off the start of the storage; the positions below count from "GET". The request
  // line takes 14 bytes, so its line end is at 14, "Host" at 16 and the next line end at 16 + 7 =
  // 23.
  B.Remove(2);
  struct {
    std::string Pattern;
    int32_t Start;
    int32_t Expected;
  } const LCases[] = {
      {"\r\n", 0, 14},  {"\r\n", 15, 23}, {"\r\n\r\n", 0, 23}, {"GET", 0, 0},
      {"GET", 1, -1},   {"\n\r\n", 0, 24}, {"zz", 0, -1},     {"\r\n\r\n\r", 0, -1},  // runs past the end
  };
  for (const auto& C : LCases)
    EXPECT_EQ(B.IndexOf(Bytes(C.Pattern), C.Start), C.Expected) << C.Pattern << " from " << C.Start;
  EXPECT_EQ(B.IndexOf(u"Host", 0), 16);
  EXPECT_EQ(B.IndexOf(uint8_t('\n'), 16), 24);
  EXPECT_EQ(B.IndexOf(uint8_t('#'), 0), -1);

  try {
    B.IndexOf(TIdBytes());
    FAIL() << "an empty terminator was accepted";
  } catch (const EIdException& E) {
    EXPECT_EQ(E.Message, u"Buffer terminator must be specified.");
  }
  // Valid starts run from 0 to one less than the size, so the size itself is already refused.
  for (int32_t LStart : {-1, B.GetSize()}) {
    try {
      B.IndexOf(Bytes("a"), LStart);
      FAIL() << "start " << LStart << " was accepted";
    } catch (const EIdException& E) {
      EXPECT_EQ(E.Message, u"Buffer start position is invalid.");
    }
    EXPECT_THROW(B.IndexOf(uint8_t('a'), LStart), EIdException);
  }
}

TEST(IdBuffer, ExtractingTakesFromTheHeadAndFailedChecksTakeNothing) {
  TIdBuffer B;
  B.Write(u"line one\r\nrest");
  EXPECT_EQ(B.ExtractToString(0), u"");
  EXPECT_EQ(B.GetSize(), 14);
  EXPECT_EQ(B.ExtractToString(8), u"line one");

  try {
    TIdBytes LOut;
    // Six bytes are left after "line one". The message gives the count asked for and then the
    // count available, and the buffer stays as it was.
    B.ExtractToBytes(LOut, 10);
    FAIL() << "took more than there is";
  } catch (const EIdNotEnoughDataInBuffer& E) {
    EXPECT_EQ(E.Message, u"Not enough data in buffer. (10/6)");
  }
  EXPECT_EQ(Unread(B), "\r\nrest");

  // Appending grows the array; otherwise the bytes go to its front and a
  // longer array keeps its tail.
  TIdBytes LOut = Bytes(">");
  B.ExtractToBytes(LOut, 2);
  EXPECT_EQ(LOut, Bytes(">\r\n"));
  TIdBytes LOver = Bytes("123456");
  B.ExtractToBytes(LOver, 2, false);
  EXPECT_EQ(LOver, Bytes("re3456"));
  TIdBytes LShort;
  // A negative count takes whatever is left, here the last two bytes.
  B.ExtractToBytes(LShort, -1, false);
  EXPECT_EQ(LShort, Bytes("st"));
  EXPECT_EQ(B.GetSize(), 0);

  // Text in another encoding, both ways.
  B.Write(u"\u00E9t\u00E9", IdTextEncoding_UTF8());
  // Each accented letter takes two bytes in UTF-8, so the size is 2 + 1 + 2 = 5. The search below
  // likewise returns a byte position: the t is at 2, not 1.
  EXPECT_EQ(B.GetSize(), 5);
  EXPECT_EQ(B.IndexOf(u"t", 0, IdTextEncoding_UTF8()), 2);
  EXPECT_EQ(B.Extract(-1, IdTextEncoding_UTF8()), u"\u00E9t\u00E9");
}

TEST(IdBuffer, StreamsInAndOut) {
  TMemoryStream LSource;
  LSource.WriteBuffer("abcdefgh", 8);
  TIdBuffer B;
  LSource.SetPosition(6);
  B.Write(LSource, 0);  // 0: rewound, the whole stream
  EXPECT_EQ(Unread(B), "abcdefgh");
  EXPECT_EQ(B.GetCapacity(), 8);
  LSource.SetPosition(5);
  B.Write(LSource, -1);  // < 0: from the position on
  LSource.SetPosition(6);
  // From position 6 only "gh" is left, so the 100 is cut to 2. The three writes add 8 + 3 + 2 = 13
  // bytes.
  B.Write(LSource, 100);  // > 0: no more than there is
  EXPECT_EQ(Unread(B), "abcdefghfghgh");
  EXPECT_EQ(B.GetCapacity(), 13);  // stream appends leave no spare room

  TMemoryStream LSaved;
  // Saving copies the content out and consumes nothing, unlike the extracting calls below.
  B.SaveToStream(LSaved);
  EXPECT_EQ(LSaved.GetSize(), 13);
  EXPECT_EQ(B.GetSize(), 13);

  TMemoryStream LOut;
  B.ExtractToStream(LOut, 3);
  B.ExtractToStream(LOut, 2);
  EXPECT_EQ(LOut.GetSize(), 5);
  EXPECT_EQ(Unread(B), "fghfghgh");
  std::string LText(5, '\0');
  LOut.SetPosition(0);
  LOut.ReadBuffer(LText.data(), 5);
  EXPECT_EQ(LText, "abcde");
  EXPECT_THROW(B.ExtractToStream(LOut, 9), EIdNotEnoughDataInBuffer);
  EXPECT_EQ(B.GetSize(), 8);
}

TEST(IdBuffer, BytesMoveBetweenBuffersAndWithinOne) {
  TIdBuffer A;
  TIdBuffer B;
  A.Write(Bytes("head-tail"));
  A.ExtractToIdBuffer(B, 5);
  EXPECT_EQ(Unread(A), "tail");
  EXPECT_EQ(Unread(B), "head-");
  // Source and target are the same buffer: "ta" leaves the head and is appended behind "il".
  A.ExtractToIdBuffer(A, 2);
  EXPECT_EQ(Unread(A), "ilta");
  A.ExtractToIdBuffer(B);
  EXPECT_EQ(Unread(B), "head-ilta");
  EXPECT_EQ(A.GetSize(), 0);
}

TEST(IdBuffer, PeekCapacityAndOverflowChecks) {
  TIdBuffer B;
  try {
    B.PeekByte(0);
    FAIL();
  } catch (const EIdException& E) {
    EXPECT_EQ(E.Message, u"No bytes in buffer.");
  }
  B.Write(Bytes("abc"));
  EXPECT_EQ(B.PeekByte(2), 'c');
  try {
    B.PeekByte(3);
    FAIL();
  } catch (const EIdException& E) {
    EXPECT_EQ(E.Message, u"Index out of bounds.");
  }
  try {
    B.SetCapacity(2);
    FAIL();
  } catch (const EIdException& E) {
    EXPECT_EQ(E.Message, u"Capacity cannot be smaller than Size");
  }
  B.SetCapacity(100);
  EXPECT_EQ(B.GetCapacity(), 100);
  EXPECT_EQ(Unread(B), "abc");

  // Room for INT32_MAX more is refused before anything is allocated.
  try {
    // The 3 bytes held plus INT32_MAX do not fit into an int32_t, so the sum must not be allowed
    // to wrap before it is checked.
    B.PrepareWrite(INT32_MAX);
    FAIL();
  } catch (const EIdTooMuchDataInBuffer& E) {
    EXPECT_EQ(E.Message, u"Too much data in buffer.");
  }
  EXPECT_EQ(Unread(B), "abc");
}

TEST(IdBuffer, ReceivingIntoTheSpareRoom) {
  TIdBuffer B;
  // An empty buffer makes exactly the room asked for.
  uint8_t* LRoom = B.PrepareWrite(16);
  EXPECT_EQ(B.GetCapacity(), 16);
  std::memcpy(LRoom, "GET /", 5);
  B.CommitWrite(5);
  EXPECT_EQ(Unread(B), "GET /");
  // Five of the 16 reserved bytes are committed, which leaves room for 11; committing 12 would
  // count bytes beyond the storage.
  EXPECT_THROW(B.CommitWrite(12), EIdException);

  // A non-empty one keeps its bytes at the front and grows like an append.
  B.Remove(4);
  // The pointer has to be fetched again, since growing can move the bytes to another block.
  LRoom = B.PrepareWrite(32);
  EXPECT_EQ(B.GetCapacity(), 1 + 32 + 2048);
  std::memcpy(LRoom, "x HTTP", 6);
  B.CommitWrite(6);
  EXPECT_EQ(Unread(B), "/x HTTP");

  // Drained, the buffer has no storage to show, but the next receive lands
  // in the same block instead of a new allocation.
  const uint8_t* const LBlock = B.Peek();
  B.Remove(-1);
  EXPECT_EQ(B.GetCapacity(), 0);
  // The block has 1 + 32 + 2048 = 2081 bytes, so 1024 fit without a new allocation.
  EXPECT_EQ(B.PrepareWrite(1024), LBlock);
}

TEST(IdBuffer, HoldsAUseOfTheSocketStack) {
  {
    TIdBuffer B;
    EXPECT_NE(GStack, nullptr);
  }
  // The stack goes with its last user. This holds only if nothing else in the test program is
  // still using it at this point.
  EXPECT_EQ(GStack, nullptr);
}
