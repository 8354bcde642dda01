// Coders that map 3 bytes onto 4 characters of a 64-character alphabet.
#pragma once

#include <array>
#include <cstdint>

#include "util/IdCoder.h"

namespace portico {

// The value of each character code 1..127 (entry code - 1) in an alphabet,
// 255 for characters outside it.
using TIdDecodeTable = std::array<uint8_t, 127>;

class TIdEncoder3to4 : public TIdEncoder {
public:
  using TIdEncoder::TIdEncoder;
  using TIdEncoder::Encode;

  // Raises EAbstractError while no 64-character alphabet is set (this class
  // itself); descendants set FCodingTable in InitComponent.
  void Encode(TStream* ASrcStream, TStream* ADestStream, int32_t ABytes = -1) override;

protected:
  TIdBytes FCodingTable;
  Char FFillChar = 0;
};

// Decodes what it is given: nothing is checked and nothing raises. A byte
// outside the alphabet (white space, line breaks, a fill character in the
// middle, codes 0 and 128..255) counts as 255 in the arithmetic; 1 to 3 bytes
// after the last whole group of 4 are ignored.
class TIdDecoder4to3 : public TIdDecoder {
public:
  using TIdDecoder::TIdDecoder;
  using TIdDecoder::Decode;

  void Decode(TStream* ASrcStream, int32_t ABytes = -1) override;

  // Characters of ACodingTable outside 1..127 cannot be looked up and are
  // left out.
  static constexpr void ConstructDecodeTable(StringView ACodingTable, TIdDecodeTable& ADecodeArray) {
    ADecodeArray.fill(255);
    for (size_t I = 0; I < ACodingTable.size(); ++I) {
      const Char LCode = ACodingTable[I];
      if (LCode >= 1 && LCode <= ADecodeArray.size()) ADecodeArray[LCode - 1] = static_cast<uint8_t>(I);
    }
  }

protected:
  TIdBytes FCodingTable;
  TIdDecodeTable FDecodeTable{};
  Char FFillChar = 0;
};

}  // namespace portico
