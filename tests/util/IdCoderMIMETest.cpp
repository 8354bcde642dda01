#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../common/TestTable.h"
#include "platform/Exception.h"
#include "util/IdCoderMIME.h"

using namespace portico;

namespace {

TIdBytes FromHex(const std::string& AHex) {
  TIdBytes LResult;
  for (size_t I = 0; I + 1 < AHex.size(); I += 2) {
    LResult.push_back(static_cast<uint8_t>(std::stoi(AHex.substr(I, 2), nullptr, 16)));
  }
  return LResult;
}

// One character per byte: the text the 8-bit encoding maps onto these bytes.
String Latin1(const TIdBytes& ABytes) { return String(ABytes.begin(), ABytes.end()); }

TIdBytes Bytes(std::string_view AText) { return TIdBytes(AText.begin(), AText.end()); }

struct TOracleCase {
  std::string Kind;
  TIdBytes Data;
  String Encoded;
};

std::vector<TOracleCase> LoadOracle() {
  std::vector<TOracleCase> LCases;
  for (const TTestRow& LRow : ReadTestTable("base64_oracle.tsv"))
    if (LRow.Fields.size() == 3) LCases.push_back({LRow.Fields[0], FromHex(LRow.Fields[1]), ASCIIToString(LRow.Fields[2])});
  return LCases;
}

TEST(IdCoderMIMETest, AgreesWithTheReferenceEncoderBothWays) {
  const std::vector<TOracleCase> LCases = LoadOracle();
  ASSERT_GT(LCases.size(), 100u);
  for (const TOracleCase& LCase : LCases) {
    SCOPED_TRACE(StringToUTF8(LCase.Encoded));
    if (LCase.Kind == "utf8") {
      const String LText = UTF8ToString(std::string(LCase.Data.begin(), LCase.Data.end()));
      EXPECT_EQ(TIdEncoderMIME::EncodeString(LText, IdTextEncoding_UTF8()), LCase.Encoded);
      EXPECT_EQ(TIdDecoderMIME::DecodeString(LCase.Encoded, IdTextEncoding_UTF8()), LText);
    } else {
      EXPECT_EQ(TIdEncoderMIME::EncodeBytes(LCase.Data), LCase.Encoded);
      // Strings go through the 8-bit encoding when none is given.
      EXPECT_EQ(TIdEncoderMIME::EncodeString(Latin1(LCase.Data)), LCase.Encoded);
      EXPECT_EQ(TIdDecoderMIME::DecodeString(LCase.Encoded), Latin1(LCase.Data));
    }
    EXPECT_EQ(TIdDecoderMIME::DecodeBytes(LCase.Encoded), LCase.Data);
  }
}

TEST(IdCoderMIMETest, EncodesGroupsOfThreeWithFillCharacters) {
  const struct {
    const char* In;
    const Char* Out;
  } LCases[] = {{"Man", u"TWFu"}, {"Ma", u"TWE="}, {"M", u"TQ=="}, {"", u""}, {"Many", u"TWFueQ=="}};
  for (const auto& LCase : LCases) {
    EXPECT_EQ(TIdEncoderMIME::EncodeBytes(Bytes(LCase.In)), LCase.Out) << LCase.In;
    EXPECT_EQ(TIdEncoderMIME::EncodeString(ASCIIToString(LCase.In)), LCase.Out) << LCase.In;
  }
  // Characters beyond the 8-bit range become "?" before encoding.
  EXPECT_EQ(TIdEncoderMIME::EncodeString(u"\u20ac"), u"Pw==");
}

// The decoder does not check its input: every byte of a whole group of four
// takes part in the arithmetic, a character outside the alphabet with the
// value 255; trailing fill characters of the last group shorten the result.
TEST(IdCoderMIMETest, DecodesWhatItIsGivenWithoutChecking) {
  const struct {
    String In;
    TIdBytes Out;
  } LCases[] = {
      {u"TWFu", Bytes("Man")},
      {u"TWE=", Bytes("Ma")},
      {u"TQ==", Bytes("M")},
      // 1 to 3 characters after the last whole group are ignored.
      {u"TWFuTQ", Bytes("Man")},
      {u"TWFuT", Bytes("Man")},
      {u"TWFuTWE", Bytes("Man")},
      {u"TQ=", {}},
      {u"T", {}},
      // A line break between groups is decoded as data.
      {u"TWFu\r\nTWFu", {0x4D, 0x61, 0x6E, 0xFF, 0xF4, 0xD6}},
      // Fill characters in the middle count as 255; only the last group's
      // end is looked at.
      {u"TQ==TWFu", {0x4D, 0x0F, 0xFF, 0x4D, 0x61, 0x6E}},
      {u"====", {0xFF}},
      {u"A===", {0x03}},
      {u"AA=A", {0x00, 0x0F, 0xC0}},
      // Codes 0 and 128..255, and characters that the 8-bit encoding turns
      // into "?", are outside the alphabet like any other.
      {String(u"TWF\0", 4), {0x4D, 0x61, 0x7F}},
      {u"TWF\u00e9", {0x4D, 0x61, 0x7F}},
      {u"TWF\u00ff", {0x4D, 0x61, 0x7F}},
      {u"TWF\u20ac", {0x4D, 0x61, 0x7F}},
      {u"TWF\U0001F600", {0x4D, 0x61, 0x7F}},  // a surrogate pair is two characters
      {u"TW Fu", {0x4D, 0x6F, 0xC5}},
  };
  for (const auto& LCase : LCases) {
    EXPECT_EQ(TIdDecoderMIME::DecodeBytes(LCase.In), LCase.Out) << StringToUTF8(LCase.In);
  }
}

TEST(IdCoderMIMETest, AnyShortTextDecodesToTheLengthItsWholeGroupsGive) {
  // Every character up to U+017F and a few beyond, alone and in groups of
  // up to four, with and without a fill character after it.
  std::vector<Char> LChars;
  for (Char C = 0; C < 0x180; ++C) LChars.push_back(C);
  for (Char C : {u'\u20ac', u'\ufeff', u'\uffff', u'\xd800', u'\xdfff'}) LChars.push_back(C);
  for (Char C : LChars) {
    for (size_t LRepeat = 1; LRepeat <= 5; ++LRepeat) {
      const String LIn(LRepeat, C);
      const TIdBytes LOut = TIdDecoderMIME::DecodeBytes(LIn);
      size_t LExpected = LRepeat / 4 * 3;
      if (LRepeat >= 4 && C == u'=') LExpected -= 2;
      ASSERT_EQ(LOut.size(), LExpected) << int(C) << " x" << LRepeat;
    }
  }
}

TEST(IdCoderMIMETest, MegabyteInputsRoundTripAndGarbageDecodesSafely) {
  std::mt19937 LRandom(6582);
  TIdBytes LData(3 * 1024 * 1024 + 1);
  for (uint8_t& LByte : LData) LByte = static_cast<uint8_t>(LRandom());
  const String LEncoded = TIdEncoderMIME::EncodeBytes(LData);
  ASSERT_EQ(LEncoded.size(), (LData.size() + 2) / 3 * 4);
  EXPECT_EQ(LEncoded.find_first_not_of(String(GBase64CodeTable) + u"="), String::npos);
  EXPECT_EQ(TIdDecoderMIME::DecodeBytes(LEncoded), LData);

  // Arbitrary UTF-16 code units, with a non-fill last character.
  String LGarbage(1024 * 1024 + 3, u'\0');
  for (Char& LChar : LGarbage) LChar = static_cast<Char>(LRandom());
  LGarbage[LGarbage.size() / 4 * 4 - 1] = u'A';
  EXPECT_EQ(TIdDecoderMIME::DecodeBytes(LGarbage).size(), LGarbage.size() / 4 * 3);
}

TEST(IdCoderMIMETest, StreamFormsHonourPositionAndByteCount) {
  TMemoryStream LSource;
  WriteTIdBytesToStream(LSource, Bytes("xxManMa"));
  const struct {
    int64_t Position;
    int32_t Count;
    const Char* Expected;
    int64_t PositionAfter;
  } LCases[] = {
      {2, -1, u"TWFuTWE=", 7},  // to the end
      {2, 3, u"TWFu", 5},
      {2, 100, u"TWFuTWE=", 7},  // clipped to what is there
      {2, 0, u"", 2},            // nothing to do
      {7, -1, u"", 7},
  };
  for (const auto& LCase : LCases) {
    LSource.SetPosition(LCase.Position);
    EXPECT_EQ(TIdEncoderMIME::EncodeStream(&LSource, LCase.Count), LCase.Expected);
    EXPECT_EQ(LSource.GetPosition(), LCase.PositionAfter);
  }

  // Decoding appends to the stream given to DecodeBegin and reads only the
  // requested bytes; after DecodeEnd the input is still consumed but goes
  // nowhere.
  std::unique_ptr<TIdDecoderMIME> LDecoder(Create<TIdDecoderMIME>());
  TMemoryStream LEncoded;
  WriteStringToStream(LEncoded, u"TWFuTWE=TQ==", IdTextEncoding_8Bit());
  LEncoded.SetPosition(0);
  TMemoryStream LDest;
  WriteTIdBytesToStream(LDest, Bytes(">"));
  LDecoder->DecodeBegin(&LDest);
  LDecoder->Decode(&LEncoded, 4);
  LDecoder->Decode(&LEncoded, 4);
  LDecoder->DecodeEnd();
  LDecoder->Decode(&LEncoded);
  EXPECT_EQ(LEncoded.GetPosition(), 12);
  LDest.SetPosition(0);
  EXPECT_EQ(ReadStringFromStream(LDest, -1, IdTextEncoding_8Bit()), u">ManMa");
}

TEST(IdCoderMIMETest, ListAndStreamDestinations) {
  TStringList LList;
  LList.Add(u"old");
  TIdEncoderMIME::EncodeString(u"Man", &LList);
  ASSERT_EQ(LList.GetCount(), 1);
  EXPECT_EQ(LList[0], u"TWFu");

  TMemoryStream LSource;
  WriteTIdBytesToStream(LSource, Bytes("Ma"));
  LSource.SetPosition(0);
  LList.Add(u"old");
  TIdEncoderMIME::EncodeStream(&LSource, &LList);
  ASSERT_EQ(LList.GetCount(), 1);
  EXPECT_EQ(LList[0], u"TWE=");

  // Nothing to encode from: the list and the stream stay as they were.
  TIdEncoderMIME::EncodeBytes(TIdBytes(), &LList);
  TIdEncoderMIME::EncodeStream(nullptr, &LList);
  EXPECT_EQ(LList.GetCount(), 1);
  TMemoryStream LDest;
  TIdEncoderMIME::EncodeBytes(TIdBytes(), &LDest);
  TIdEncoderMIME::EncodeStream(nullptr, &LDest);
  EXPECT_EQ(LDest.GetSize(), 0);
  EXPECT_EQ(TIdEncoderMIME::EncodeStream(nullptr), u"");
  EXPECT_EQ(TIdEncoderMIME::EncodeBytes(TIdBytes()), u"");

  TIdEncoderMIME::EncodeBytes(Bytes("M"), &LDest);
  TIdEncoderMIME::EncodeString(u"Man", &LDest);
  LDest.SetPosition(0);
  EXPECT_EQ(ReadStringFromStream(LDest, -1, IdTextEncoding_8Bit()), u"TQ==TWFu");

  TMemoryStream LDecoded;
  TIdDecoderMIME::DecodeStream(u"TWFu", &LDecoded);
  TIdDecoderMIME::DecodeStream(u"TQ==", &LDecoded);
  LDecoded.SetPosition(0);
  EXPECT_EQ(ReadStringFromStream(LDecoded, -1, IdTextEncoding_8Bit()), u"ManM");
  EXPECT_EQ(TIdDecoderMIME::DecodeString(u""), u"");
  EXPECT_TRUE(TIdDecoderMIME::DecodeBytes(u"").empty());
}

TEST(IdCoderMIMETest, BasesWithoutAnAlphabetRaiseTheAbstractError) {
  std::unique_ptr<TIdEncoder> LEncoder(Create<TIdEncoder>());
  std::unique_ptr<TIdEncoder3to4> LEncoder3to4(Create<TIdEncoder3to4>());
  std::unique_ptr<TIdDecoder> LDecoder(Create<TIdDecoder>());
  TMemoryStream LStream;
  EXPECT_THROW(LEncoder->Encode(u"Man"), EAbstractError);
  EXPECT_THROW(LEncoder->Encode(&LStream, &LStream), EAbstractError);
  EXPECT_THROW(LEncoder3to4->Encode(u"Man"), EAbstractError);
  EXPECT_THROW(LDecoder->Decode(u"TWFu"), EAbstractError);
}

TEST(IdCoderMIMETest, DecodeTableMapsTheAlphabetAndNothingElse) {
  for (int LCode = 1; LCode <= 127; ++LCode) {
    const size_t LPos = GBase64CodeTable.find(static_cast<Char>(LCode));
    const int LExpected = LPos == StringView::npos ? 255 : static_cast<int>(LPos);
    EXPECT_EQ(GBase64DecodeTable[LCode - 1], LExpected) << LCode;
  }
  // Characters that have no entry are left out instead of written past the
  // table.
  TIdDecodeTable LTable{};
  TIdDecoder4to3::ConstructDecodeTable(StringView(u"\u00e9A\0B\u20ac", 5), LTable);
  for (int LCode = 1; LCode <= 127; ++LCode) {
    EXPECT_EQ(LTable[LCode - 1], LCode == 'A' ? 1 : (LCode == 'B' ? 3 : 255)) << LCode;
  }
}

TEST(IdCoderMIMETest, ThreadsCodeAtTheSameTime) {
  std::vector<std::thread> LThreads;
  std::vector<int> LFailures(4, 0);
  for (size_t T = 0; T < LFailures.size(); ++T) {
    LThreads.emplace_back([&LFailures, T] {
      for (int I = 0; I < 300; ++I) {
        const String LCredentials = u"user" + IntToStr(int64_t(T)) + u":pass:" + IntToStr(I);
        const String LEncoded = TIdEncoderMIME::EncodeString(LCredentials);
        if (TIdDecoderMIME::DecodeString(LEncoded) != LCredentials) ++LFailures[T];
      }
    });
  }
  for (std::thread& LThread : LThreads) LThread.join();
  EXPECT_EQ(LFailures, std::vector<int>(4, 0));
}

}  // namespace
