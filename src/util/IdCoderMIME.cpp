#include "util/IdCoderMIME.h"

namespace portico {

// Constant-initialised, so it exists before any code (static constructors of
// other units included) can create a decoder, and threads only ever read it.
constinit const TIdDecodeTable GBase64DecodeTable = [] {
  TIdDecodeTable LTable{};
  TIdDecoder4to3::ConstructDecodeTable(GBase64CodeTable, LTable);
  return LTable;
}();

void TIdEncoderMIME::InitComponent() {
  TIdEncoder3to4::InitComponent();
  FCodingTable = ToBytes(GBase64CodeTable, IdTextEncoding_8Bit());
  FFillChar = u'=';
}

void TIdDecoderMIME::InitComponent() {
  TIdDecoder4to3::InitComponent();
  FDecodeTable = GBase64DecodeTable;
  FCodingTable = ToBytes(GBase64CodeTable, IdTextEncoding_8Bit());
  FFillChar = u'=';
}

}  // namespace portico
