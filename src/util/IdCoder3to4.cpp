/*
 * Converts between bytes and a 64-character alphabet, three bytes to four characters. Both
 * directions read the requested part of the source into memory, size the output in advance, work
 * through whole groups and write the result in one call. The alphabet, decode table and fill
 * character come from the descendant.
 */
#include "util/IdCoder3to4.h"

namespace portico {

void TIdEncoder3to4::Encode(TStream* ASrcStream, TStream* ADestStream, int32_t ABytes) {
  // Every index below is a 6-bit value. Without an alphabet this class is
  // as abstract as its base.
  if (FCodingTable.size() < 64) return TIdEncoder::Encode(ASrcStream, ADestStream, ABytes);
  if (ASrcStream == nullptr || ADestStream == nullptr) return;
  const int64_t LAvailable = IdLength(*ASrcStream, ABytes);
  if (LAvailable <= 0) return;
  TIdBytes LIn;
  const int32_t LRead = ReadTIdBytesFromStream(*ASrcStream, LIn, LAvailable);
  if (LRead <= 0) return;

  const size_t LCount = static_cast<size_t>(LRead);
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  TIdBytes LOut((LCount + 2) / 3 * 4);
  const uint8_t* LSrc = LIn.data();
  const uint8_t* LTable = FCodingTable.data();
  uint8_t* LDst = LOut.data();
  const size_t LWhole = LCount / 3 * 3;
  for (size_t I = 0; I < LWhole; I += 3) {
    // The bytes 4D 61 6E form 0x4D616E, which splits into the values 19, 22, 5 and 46.
    const uint32_t LGroup = (uint32_t(LSrc[I]) << 16) | (uint32_t(LSrc[I + 1]) << 8) | LSrc[I + 2];
    *LDst++ = LTable[LGroup >> 18];
    *LDst++ = LTable[(LGroup >> 12) & 63];
    *LDst++ = LTable[(LGroup >> 6) & 63];
    *LDst++ = LTable[LGroup & 63];
  }
  const size_t LRest = LCount - LWhole;
  if (LRest > 0) {
    const uint8_t LFill = static_cast<uint8_t>(FFillChar);
    const uint32_t LB0 = LSrc[LWhole];
    // A missing second byte counts as 0. The single byte 4D gives the values 19 and 16, then two
    // fill characters.
    const uint32_t LB1 = LRest == 2 ? LSrc[LWhole + 1] : 0;
    *LDst++ = LTable[LB0 >> 2];
    *LDst++ = LTable[((LB0 << 4) & 63) | (LB1 >> 4)];
    *LDst++ = LRest == 2 ? LTable[(LB1 << 2) & 63] : LFill;
    *LDst++ = LFill;
  }
  WriteTIdBytesToStream(*ADestStream, LOut);
}

void TIdDecoder4to3::Decode(TStream* ASrcStream, int32_t ABytes) {
  if (ASrcStream == nullptr) return;
  const int64_t LAvailable = IdLength(*ASrcStream, ABytes);
  if (LAvailable <= 0) return;
  TIdBytes LIn;
  const int32_t LRead = ReadTIdBytesFromStream(*ASrcStream, LIn, LAvailable);
  if (LRead < 4) return;

  const size_t LUsed = static_cast<size_t>(LRead) / 4 * 4;
  TIdBytes LOut(LUsed / 4 * 3);
  const uint8_t* LSrc = LIn.data();
  uint8_t* LDst = LOut.data();
  // Codes 0 and 128..255 lie outside the table: 255, like any other
  // character outside the alphabet.
  auto LValue = [this](uint8_t ACode) -> uint32_t {
    return ACode >= 1 && ACode <= FDecodeTable.size() ? FDecodeTable[ACode - 1] : 255;
  };
  for (size_t I = 0; I < LUsed; I += 4) {
    const uint32_t LT0 = LValue(LSrc[I]);
    const uint32_t LT1 = LValue(LSrc[I + 1]);
    const uint32_t LT2 = LValue(LSrc[I + 2]);
    const uint32_t LT3 = LValue(LSrc[I + 3]);
    *LDst++ = static_cast<uint8_t>(((LT0 & 63) << 2) | ((LT1 >> 4) & 3));
    *LDst++ = static_cast<uint8_t>(((LT1 & 15) << 4) | ((LT2 >> 2) & 15));
    *LDst++ = static_cast<uint8_t>(((LT2 & 3) << 6) | (LT3 & 63));
  }
  // Fill characters were decoded as 255 like other foreign ones, so their bytes are meaningless
  // and are removed here. One at the end drops one byte and two drop two, which leaves "TQ==" with
  // the single byte 4D.
  if (LSrc[LUsed - 1] == FFillChar) {
    LOut.pop_back();
    if (LSrc[LUsed - 2] == FFillChar) LOut.pop_back();
  }
  if (FStream != nullptr) WriteTIdBytesToStream(*FStream, LOut);
}

}  // namespace portico
