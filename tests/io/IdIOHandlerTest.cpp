/*
 * Runs the reading and writing logic of an I/O handler against a peer in memory. Blocks queued
 * with PeerSends pass the intercept into the input buffer, from which lines, numbers and streams
 * are taken; bytes left over stay there for the next read. Writes leave at once or wait in the
 * write buffer while buffering is on, and Sent and Sends show the bytes that went out and the
 * sizes of the sends. Tests with several parts take a fresh handler for a new part, so that no
 * bytes carry over. The first test is about who frees a connection's handler.
 */
#include "io/IdIOHandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/MemoryIOHandler.h"
#include "common/TempFile.h"
#include "io/IdIntercept.h"
#include "io/IdTCPConnection.h"
#include "platform/Streams.h"
#include "stack/IdExceptionCore.h"
#include "util/IdTextEncoding.h"

using namespace portico;

namespace {

std::unique_ptr<TMemoryIOHandler> OpenHandler() {
  std::unique_ptr<TMemoryIOHandler> L(Create<TMemoryIOHandler>(nullptr));
  L->Open();
  return L;
}

std::string Contents(TMemoryStream& AStream) {
  std::string L(static_cast<size_t>(AStream.GetSize()), '\0');
  // Writing left the position behind the last byte, so it goes back to the start before the whole
  // stream is read.
  AStream.SetPosition(0);
  if (!L.empty()) AStream.ReadBuffer(L.data(), static_cast<int64_t>(L.size()));
  return L;
}

// Counts its own destruction.
class TCountedIOHandler : public TMemoryIOHandler {
public:
  using TMemoryIOHandler::TMemoryIOHandler;
  // Writes through Freed, so the pointer must be set before the handler is destroyed.
  ~TCountedIOHandler() override { ++*Freed; }
  int* Freed = nullptr;
};

}  // namespace

TEST(TCPConnectionIOHandler, TheConnectionFreesAHandlerItOwnsAndNeverOneItBorrows) {
  int LFreed = 0;
  const auto LNew = [&] {
    std::unique_ptr<TCountedIOHandler> L = CreateUnique<TCountedIOHandler>(nullptr);
    L->Freed = &LFreed;
    return L;
  };
  // Declared after the counter and outside the block: it outlives the connection, and its own
  // destruction still finds LFreed alive.
  const std::unique_ptr<TCountedIOHandler> LBorrowed = LNew();
  {
    const std::unique_ptr<TIdTCPConnection> LConnection = CreateUnique<TIdTCPConnection>(nullptr);
    // A unique_ptr hands the handler over to the connection, while the raw pointer below merely
    // lends one.
    LConnection->SetIOHandler(LNew());
    EXPECT_TRUE(LConnection->GetManagedIOHandler());
    // Replacing an owned handler frees it, which brings the count to 1; replacing this borrowed
    // one later leaves it there.
    LConnection->SetIOHandler(LBorrowed.get());
    EXPECT_EQ(LFreed, 1);
    EXPECT_FALSE(LConnection->GetManagedIOHandler());
    LConnection->SetIOHandler(LNew());
    EXPECT_EQ(LFreed, 1);
    // An owned handler freed by someone else is forgotten, not freed again.
    delete LConnection->GetIOHandler();
    EXPECT_EQ(LConnection->GetIOHandler(), nullptr);
    EXPECT_FALSE(LConnection->GetManagedIOHandler());
    EXPECT_EQ(LFreed, 2);
    LConnection->SetIOHandler(LNew());
  }
  // The three are the handler replaced by the loan, the one deleted by hand and the last one,
  // which went with the connection. LBorrowed is still alive.
  EXPECT_EQ(LFreed, 3);
}

TEST(IOHandlerLines, TerminatorsAndLinesAcrossReceives) {
  struct {
    // Blocks arrive as separate receives, so a line, or the CR and LF that end it, can be split
    // between two of them.
    std::vector<std::string> Blocks;
    // In the first three cases a line ends at LF and a CR before it is dropped. With CR LF given,
    // a lone LF stays part of the line, as in "a\nb".
    std::u16string Terminator;
    std::vector<std::u16string> Lines;
  } const LCases[] = {
      {{"GET / HTTP/1.1\r\nHost: a\n"}, u"", {u"GET / HTTP/1.1", u"Host: a"}},
      {{"GE", "T /\r", "\nx\n"}, u"", {u"GET /", u"x"}},
      {{"\r\n\n"}, u"", {u"", u""}},
      {{"a\nb\r\nc\r\n"}, u"\r\n", {u"a\nb", u"c"}},
      {{"one;two;"}, u";", {u"one", u"two"}},
  };
  for (const auto& C : LCases) {
    auto H = OpenHandler();
    for (const std::string& B : C.Blocks) H->PeerSends(B);
    for (const std::u16string& L : C.Lines) EXPECT_EQ(H->ReadLn(C.Terminator), L);
    // The terminators are taken from the buffer along with their lines.
    EXPECT_TRUE(H->InputBufferIsEmpty());
  }
}

TEST(IOHandlerLines, OverLongLinesRaiseOrSplit) {
  // The longest line ReadLn takes with the default settings. In the third case the letters and the
  // CR make 16385 bytes before the LF, one too many.
  const std::string L16384(16384, 'x');
  struct {
    std::string Input;
    bool Raises;
  } const LCases[] = {
      {std::string(16385, 'x'), true},  // no LF yet, already too long
      {L16384 + "\n", false},
      {L16384 + "\r\n", true},  // the CR counts
  };
  for (const auto& C : LCases) {
    auto H = OpenHandler();
    H->PeerSends(C.Input);
    if (C.Raises) {
      try {
        H->ReadLn();
        ADD_FAILURE() << "a line of " << C.Input.size() << " bytes was taken";
      } catch (const EIdReadLnMaxLineLengthExceeded& E) {
        EXPECT_EQ(E.Message, u"Max line length exceeded.");
      }
    } else {
      EXPECT_EQ(H->ReadLn().size(), 16384u);
    }
  }

  auto H = OpenHandler();
  H->PeerSends("abcdefghijklmno\n");
  bool LSplit = false;
  // Cuts at the given limit of 10 instead of raising: ten letters come back and "klmno\n" stays in
  // the buffer.
  EXPECT_EQ(H->ReadLnSplit(LSplit, u"\n", IdTimeoutDefault, 10), u"abcdefghij");
  EXPECT_TRUE(LSplit);
  // Splitting applies to that one call; the handler's own setting is still to raise.
  EXPECT_EQ(H->MaxLineAction, maException);
  EXPECT_EQ(H->ReadLn(), u"klmno");
  EXPECT_FALSE(H->GetReadLnSplit());
}

TEST(IOHandlerLines, ATimeOutGivesAnEmptyLineAndKeepsWhatArrived) {
  auto H = OpenHandler();
  H->PeerSends("partial");
  EXPECT_EQ(H->ReadLn(u"\n", 50), u"");
  // An empty result alone could also be a blank line, so the flag is what tells a time-out apart.
  EXPECT_TRUE(H->GetReadLnTimedout());
  // The seven letters of "partial" stay buffered, and the next read completes them.
  EXPECT_EQ(H->GetInputBuffer()->GetSize(), 7);
  H->PeerSends(" line\n");
  EXPECT_EQ(H->ReadLn(), u"partial line");
  EXPECT_FALSE(H->GetReadLnTimedout());

  // The raising form: a line as ReadLn gives it, an empty one included, and
  // a time-out as an exception that takes nothing.
  H->PeerSends("next\r\n\npart");
  EXPECT_EQ(H->ReadLnOrRaise(), u"next");
  EXPECT_EQ(H->ReadLnOrRaise(), u"");
  EXPECT_THROW(H->ReadLnOrRaise(), EIdReadTimeout);
  EXPECT_EQ(H->GetInputBuffer()->GetSize(), 4);
  H->PeerSends("\n");
  EXPECT_EQ(H->ReadLnOrRaise(), u"part");

  // ReadLnWait skips blank lines, and a time-out there raises.
  H->PeerSends("\n  \nword\n");
  // The second line holds two spaces, so a line of blanks is skipped like an empty one.
  EXPECT_EQ(H->ReadLnWait(), u"word");
  EXPECT_THROW(H->ReadLnWait(), EIdReadTimeout);
  H->PeerSends("\n\n\n");
  // Three blank lines use up the three attempts, so this raises before a time-out can.
  EXPECT_THROW(H->ReadLnWait(3), EIdReadLnWaitMaxAttemptsExceeded);
}

TEST(IOHandlerReads, APeerThatClosesMidLineLeavesItsBytesReadable) {
  auto H = OpenHandler();
  H->PeerSends("abc");
  // The close is queued behind "abc": ReadLn first receives the three bytes and then meets the end
  // of the connection.
  H->PeerCloses();
  try {
    H->ReadLn();
    FAIL() << "a line without its end was returned";
  } catch (const EIdSilentException& E) {
    // The catch names a base class, so the class name is checked to show which exception it was.
    EXPECT_EQ(E.ClassName(), u"EIdConnClosedGracefully");
    EXPECT_EQ(E.Message, u"Connection Closed Gracefully.");
  }
  EXPECT_TRUE(H->Connected());  // bytes are still there to read
  TIdBytes LBytes;
  H->ReadBytes(LBytes, 3);
  EXPECT_EQ(LBytes, (TIdBytes{'a', 'b', 'c'}));
  EXPECT_FALSE(H->Connected());
  EXPECT_THROW(H->ReadBytes(LBytes, 1), EIdConnClosedGracefully);
}

TEST(IOHandlerReads, IntegersAndStringsInNetworkOrder) {
  auto H = OpenHandler();
  // The length is given because the literal holds zero bytes, where a string built from the
  // pointer alone would end.
  H->PeerSends(std::string("\x01\x02\x03\x04\xFF\xFE\x7F\x00\x00\x00\x00\x00\x00\x01\x05\x01\x02", 17));
  H->PeerSends("text");
  EXPECT_EQ(H->ReadInt32(), 0x01020304);
  // The bytes FF FE are 0xFFFE, which is -2 as a signed 16-bit number.
  EXPECT_EQ(H->ReadInt16(), -2);
  EXPECT_EQ(H->ReadUInt64(), 0x7F00000000000001ull);
  EXPECT_EQ(H->ReadByte(), 5);
  EXPECT_EQ(H->ReadUInt16(false), 0x0201);  // host order on little-endian machines
  EXPECT_EQ(H->ReadString(4), u"text");
  EXPECT_EQ(H->ReadString(0), u"");

  // The casts choose the overload and with it the number of bytes: 4 + 2 + 8 + 1 = 15.
  H->Write(int32_t(0x01020304));
  H->Write(uint16_t(0xABCD));
  H->Write(int64_t(-1));
  H->Write(uint8_t(9));
  EXPECT_EQ(H->Sent, std::string("\x01\x02\x03\x04\xAB\xCD\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x09", 15));
}

TEST(IOHandlerCapture, HeaderBlocksLineLimitsAndDotTransparency) {
  auto H = OpenHandler();
  H->PeerSends("Host: a\r\nAccept: */*\r\n\r\nbody");
  TStringList LHeaders;
  // The blank line ends the capture and is taken from the input but not stored, so the four bytes
  // of "body" remain.
  H->Capture(&LHeaders, u"", false);
  EXPECT_EQ(LHeaders.GetText(), u"Host: a\r\nAccept: */*\r\n");
  EXPECT_EQ(H->GetInputBuffer()->GetSize(), 4);

  H = OpenHandler();
  H->MaxCapturedLines = 2;
  H->PeerSends("1\n2\n3\n4\n.\n");
  TStringList LLines;
  EXPECT_THROW(H->Capture(&LLines), EIdMaxCaptureLineExceeded);
  // The line that breaks the limit is added before the exception is raised, hence three lines with
  // a limit of 2.
  EXPECT_EQ(LLines.GetCount(), 3);

  H = OpenHandler();
  H->PeerSends("..dot\nplain\n.\n");
  TMemoryStream LOut;
  int32_t LCount = -1;
  // The doubled dot at the start loses one dot, and the line with a single dot ends the capture
  // uncounted. Lines are stored with CR LF although they came with LF.
  H->Capture(&LOut, LCount);
  EXPECT_EQ(LCount, 2);
  EXPECT_EQ(Contents(LOut), ".dot\r\nplain\r\n");

  // Neither a string list nor a stream, so Capture has nowhere to put the lines.
  TObject LOther;
  EXPECT_THROW(H->Capture(&LOther), EIdObjectTypeNotSupported);
}

TEST(IOHandlerStreams, CountedPrefixedAndUntilDisconnect) {
  auto H = OpenHandler();
  H->PeerSends(std::string("\x00\x00\x00\x05", 4) + "hello-rest");
  TMemoryStream LOut;
  // Without a count from the caller the first four bytes are the count: 00 00 00 05 gives 5, and
  // the rest stays in the input buffer.
  H->ReadStream(&LOut);
  EXPECT_EQ(Contents(LOut), "hello");
  EXPECT_EQ(H->InputBufferAsString(), u"-rest");

  // Until disconnect: a reset after 100 bytes ends the read normally.
  H = OpenHandler();
  H->PeerSends(std::string(60, 'a'));
  H->PeerSends(std::string(40, 'b'));
  H->PeerFails(10054);
  TMemoryStream LAll;
  H->ReadStream(&LAll, -1, true);
  EXPECT_EQ(Contents(LAll), std::string(60, 'a') + std::string(40, 'b'));

  // A counted read into no stream drops the bytes.
  H = OpenHandler();
  H->PeerSends("0123456789");
  H->ReadStream(nullptr, 4);
  EXPECT_EQ(H->InputBufferAsString(), u"456789");
}

TEST(IOHandlerStreams, APeersHugeCountDecidesNoAllocation) {
  // 9e18 announced, ten bytes sent: the stream holds what came, and the
  // read ends with the peer's close.
  auto H = OpenHandler();
  // Makes the announced count 64 bits wide, so the first eight bytes are the count.
  H->LargeStream = true;
  H->PeerSends(std::string("\x7C\xE6\x6C\x50\xE2\x84\x00\x00", 8) + "0123456789");
  H->PeerCloses();
  TMemoryStream LOut;
  EXPECT_THROW(H->ReadStream(&LOut), EIdConnClosedGracefully);
  EXPECT_EQ(Contents(LOut), "0123456789");

  // A count the stream cannot hold past its position is refused up front.
  TMemoryStream LFull;
  // Moves the position to 1, and 1 + INT64_MAX no longer fits a signed 64-bit size. The peer has
  // sent nothing, so the refusal cannot depend on data.
  LFull.WriteBuffer("x", 1);
  H = OpenHandler();
  try {
    H->ReadStream(&LFull, INT64_MAX);
    FAIL() << "took a count beyond the stream's reach";
  } catch (const EIdIOHandlerStreamDataTooLarge& E) {
    EXPECT_EQ(E.Message, u"Data is too large for stream");
  }
}

TEST(IOHandlerWrites, StreamsStringsAndPartialSends) {
  auto H = OpenHandler();
  // Limits a send to three bytes, so a write has to go on with the remainder until ten bytes are
  // out.
  H->MaxSend = 3;
  TMemoryStream LStream;
  LStream.WriteBuffer("0123456789", 10);
  H->Write(LStream);  // size 0 at the end: the whole stream
  LStream.SetPosition(7);
  // From position 7 of 10 there are 3 bytes left, so the count sent is 3, followed by "789".
  H->Write(LStream, -1, true);  // the rest, after a 32-bit count
  EXPECT_EQ(H->Sent, std::string("0123456789") + std::string("\x00\x00\x00\x03", 4) + "789");

  H = OpenHandler();
  H->WriteLn(u"line");
  // A dot at the start is doubled, which is the reverse of what Capture undoes when it reads.
  H->WriteLnRFC(u".dot");
  H->Write(u"");
  H->Write(u"\u00E9", IdTextEncoding_UTF8());
  EXPECT_EQ(H->Sent, "line\r\n..dot\r\n\xC3\xA9");

  // A list goes out in one send, after its line count.
  H = OpenHandler();
  TStringList LLines;
  LLines.Add(u"a");
  LLines.Add(u"b");
  H->Write(&LLines, true);
  EXPECT_EQ(H->Sent, std::string("\x00\x00\x00\x02", 4) + "a\r\nb\r\n");
  EXPECT_EQ(H->Sends.size(), 1u);
  // Gathering the list into one send must not leave buffering on, or later writes would wait
  // unsent.
  EXPECT_FALSE(H->WriteBufferingActive());
}

TEST(IOHandlerWrites, WriteBuffering) {
  auto H = OpenHandler();
  H->WriteBufferOpen();
  H->Write(u"HTTP/1.1 200 OK\r\n");
  H->Write(u"Content-Length: 0\r\n\r\n");
  EXPECT_EQ(H->Sent, "");
  // Opened without a threshold, the buffer gathers both writes and lets them go here as one send.
  H->WriteBufferClose();
  EXPECT_EQ(H->Sent, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(H->Sends.size(), 1u);

  H = OpenHandler();
  H->WriteBufferOpen(4);
  H->Write(u"abcdefghij");
  EXPECT_EQ(H->Sent, "abcdefgh");  // flushed in steps of the threshold
  EXPECT_EQ(H->Sends, (std::deque<int32_t>{4, 4}));
  // Two sends of 4 have left and "ij" still waits; cancelling drops it and ends buffering.
  H->WriteBufferCancel();
  EXPECT_EQ(H->Sent, "abcdefgh");
  EXPECT_FALSE(H->WriteBufferingActive());

  // Bytes already waiting go first; every send is still a threshold's worth.
  H = OpenHandler();
  H->WriteBufferOpen(4);
  H->Write(u"ab");
  // With "ab" waiting this makes 11 bytes: two sends of 4 leave and "ijk" waits until "l" fills
  // the third.
  H->Write(u"cdefghijk");
  H->Write(u"l");
  EXPECT_EQ(H->Sent, "abcdefghijkl");
  EXPECT_EQ(H->Sends, (std::deque<int32_t>{4, 4, 4}));
  // A threshold lowered below what waits: the waiting bytes still lead.
  H->Write(u"mno");
  // Three bytes wait at this point. With the five that follow they make 8, which leave as four
  // sends of 2.
  H->WriteBufferThreshold = 2;
  H->Write(u"pqrst");
  H->WriteBufferClose();
  EXPECT_EQ(H->Sent, "abcdefghijklmnopqrst");
  EXPECT_EQ(H->Sends, (std::deque<int32_t>{4, 4, 4, 2, 2, 2, 2}));

  H = OpenHandler();
  H->WriteBufferOpen();
  H->Write(u"dropped");
  // Drops the waiting bytes but leaves buffering on, so "kept" needs the flush to go out.
  H->WriteBufferClear();
  H->Write(u"kept");
  H->WriteBufferFlush();
  EXPECT_EQ(H->Sent, "kept");

  // Buffering for a scope: one send when it ends, none when it fails, and
  // buffering that was on already stays on, with its own threshold.
  H = OpenHandler();
  {
    TIdWriteBufferGuard LScope(*H);
    H->Write(u"a");
    H->Write(u"b");
    EXPECT_EQ(H->Sent, "");
  }
  EXPECT_EQ(H->Sends, (std::deque<int32_t>{2}));
  try {
    TIdWriteBufferGuard LScope(*H);
    H->Write(u"lost");
    // The guard's scope is left by an exception, so "lost" is dropped instead of sent and
    // buffering is switched off.
    throw EIdException(u"failed in the scope");
  } catch (const EIdException&) {
  }
  EXPECT_EQ(H->Sent, "ab");
  EXPECT_FALSE(H->WriteBufferingActive());
  H->WriteBufferOpen();
  {
    // Buffering is already on without a threshold, so the 2 has no effect: "cdef" outlasts the
    // scope and leaves as one send of 4 at WriteBufferClose.
    TIdWriteBufferGuard LScope(*H, 2);
    H->Write(u"cdef");
  }
  EXPECT_TRUE(H->WriteBufferingActive());
  EXPECT_EQ(H->Sent, "ab");
  H->WriteBufferClose();
  EXPECT_EQ(H->Sends, (std::deque<int32_t>{2, 4}));
}

TEST(IOHandlerWrites, AFailedSendClosesAndRaises) {
  auto H = OpenHandler();
  H->SendError = 10054;
  try {
    H->Write(u"x");
    FAIL();
  } catch (const EIdSocketError& E) {
    EXPECT_EQ(E.LastError, 10054);
  }
  // A failed send leaves the handler closed before the exception reaches the caller.
  EXPECT_TRUE(H->GetClosedGracefully());
  EXPECT_FALSE(H->GetOpened());
}

TEST(IOHandlerWrites, WholeFiles) {
  auto H = OpenHandler();
  // Given without content, the name has no file behind it, so WriteFile raises.
  const TTempFile LMissing(u"missing.bin");
  try {
    H->WriteFile(LMissing.GetName());
    FAIL();
  } catch (const EIdFileNotFound& E) {
    EXPECT_EQ(E.Message, u"File \"" + LMissing.GetName() + u"\" not found");
  }
  std::string LContent(100000, '\0');
  for (size_t i = 0; i < LContent.size(); ++i) LContent[i] = static_cast<char>(i * 31);
  const TTempFile LFile(u"file.bin", LContent);
  EXPECT_EQ(H->WriteFile(LFile.GetName()), 100000);
  EXPECT_EQ(H->Sent, LContent);
  const TTempFile LEmpty(u"empty.bin", "");
  EXPECT_EQ(H->WriteFile(LEmpty.GetName()), 0);
}

// Without a system send the range is read and written in blocks of at most
// the send size, past a write buffer that has no threshold (which would
// otherwise gather the whole range), after what that buffer held.
TEST(IOHandlerWrites, FileRangesLeaveInBlocksAfterTheBufferedBytes) {
  auto H = OpenHandler();
  std::string LContent(200000, '\0');
  // The first term repeats after 256 bytes; the shifted one breaks that, so a block taken from an
  // offset wrong by 256 would still show.
  for (size_t i = 0; i < LContent.size(); ++i) LContent[i] = static_cast<char>(i * 7 + (i >> 8));
  const TTempFile LFile(u"range.bin", LContent);
  TFileStream LStream(LFile.GetName(), fmOpenRead);
  H->WriteBufferOpen();
  H->Write(u"head");
  H->WriteFileRange(LStream, 10, 100000);
  EXPECT_EQ(H->Sent, "head" + LContent.substr(10, 100000));
  ASSERT_FALSE(H->Sends.empty());
  // The first send is "head" alone: the waiting bytes are flushed before the range starts.
  EXPECT_EQ(H->Sends.front(), 4);
  for (const int32_t LSend : H->Sends) EXPECT_LE(LSend, H->SendBufferSize);
  // The buffer is still open: what follows waits in it again.
  H->Write(u"tail");
  // Still "head" and the range, since "tail" is waiting.
  EXPECT_EQ(H->Sent.size(), 4u + 100000u);
  H->WriteBufferClose();
  EXPECT_EQ(H->Sent.substr(H->Sent.size() - 4), "tail");
}

TEST(IOHandlerIntercept, BlocksPassTheInterceptBothWays) {
  auto H = OpenHandler();
  std::unique_ptr<TIdConnectionIntercept> LIntercept(Create<TIdConnectionIntercept>(nullptr));
  LIntercept->OnReceive = [](TIdConnectionIntercept*, TIdBytes& ABytes) {
    // Turns 'm' into 'l' and '\v' into '\n'. ReadLn can find the line end only if it searches the
    // bytes as the intercept left them.
    for (uint8_t& B : ABytes) B = static_cast<uint8_t>(B - 1);
  };
  LIntercept->OnSend = [](TIdConnectionIntercept*, TIdBytes& ABytes) { ABytes.insert(ABytes.begin(), '<'); };
  H->SetIntercept(LIntercept.get());
  H->PeerSends("mjof\v");  // "line\n", shifted
  EXPECT_EQ(H->ReadLn(), u"line");
  H->Write(u"out");
  EXPECT_EQ(H->Sent, "<out");
  LIntercept.reset();
  EXPECT_EQ(H->GetIntercept(), nullptr);
}

TEST(IOHandlerReads, DiscardAndDataOnSource) {
  auto H = OpenHandler();
  EXPECT_FALSE(H->CheckForDataOnSource(0));
  H->PeerSends("0123");
  H->PeerSends("456789");
  EXPECT_TRUE(H->CheckForDataOnSource(0));
  // Seven bytes reach across both blocks, four from the first and three from the second.
  H->Discard(7);
  EXPECT_EQ(H->InputBufferAsString(), u"789");
}

TEST(IOHandlerReads, TimeOutsAndARaisingInterceptKeepWhatArrived) {
  auto H = OpenHandler();
  H->ReadTimeout = 20;
  H->PeerSends("ab");
  TIdBytes LBytes;
  // Two of the four bytes came; the time-out raises without taking them from the buffer.
  EXPECT_THROW(H->ReadBytes(LBytes, 4), EIdReadTimeout);
  EXPECT_EQ(H->GetInputBuffer()->GetSize(), 2);

  std::unique_ptr<TIdConnectionIntercept> LIntercept(Create<TIdConnectionIntercept>(nullptr));
  LIntercept->OnReceive = [](TIdConnectionIntercept*, TIdBytes&) { throw EIdException(u"refused by the intercept"); };
  H->SetIntercept(LIntercept.get());
  H->PeerSends("cd\n");
  try {
    H->ReadLn();
    FAIL() << "the intercept's failure was lost";
  } catch (const EIdException& E) {
    EXPECT_EQ(E.Message, u"refused by the intercept");
  }
  // The intercept raised before its block was stored, so the buffer holds just the earlier "ab".
  EXPECT_EQ(H->GetInputBuffer()->GetSize(), 2);
  H->SetIntercept(nullptr);
  // The refused block is gone and has to be sent again; it then completes "ab" to "abcd".
  H->PeerSends("cd\n");
  EXPECT_EQ(H->ReadLn(), u"abcd");
}
