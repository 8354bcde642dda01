/*
 * Reduces the many forms of encoding and decoding to one virtual stream operation that a concrete
 * coder overrides. Text is first written to a memory stream as bytes, the virtual Encode or Decode
 * works on that, and a text result is read back as 8-bit characters. A decoder writes to the
 * stream set by DecodeBegin until DecodeEnd clears it.
 */
#include "util/IdCoder.h"

#include "platform/Exception.h"

namespace portico {

namespace {

[[noreturn]] void RaiseAbstractError() { throw EAbstractError(u"Abstract Error"); }

}  // namespace

String TIdEncoder::Encode(StringView AIn, const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  if (AIn.empty()) return String();
  TMemoryStream LStream;
  WriteStringToStream(LStream, AIn, iif(AByteEncoding, nullptr, enc8Bit));
  // Writing leaves the position at the end; without this the encoder would find no bytes left to
  // read.
  LStream.SetPosition(0);
  return Encode(&LStream);
}

void TIdEncoder::Encode(StringView AIn, TStrings* ADestStrings, const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  if (ADestStrings == nullptr) return;
  TMemoryStream LStream;
  WriteStringToStream(LStream, AIn, iif(AByteEncoding, nullptr, enc8Bit));
  LStream.SetPosition(0);
  Encode(&LStream, ADestStrings);
}

void TIdEncoder::Encode(StringView AIn, TStream* ADestStream, const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  if (ADestStream == nullptr) return;
  TMemoryStream LStream;
  WriteStringToStream(LStream, AIn, iif(AByteEncoding, nullptr, enc8Bit));
  LStream.SetPosition(0);
  Encode(&LStream, ADestStream);
}

String TIdEncoder::Encode(TStream* ASrcStream, int32_t ABytes) {
  TMemoryStream LDest;
  Encode(ASrcStream, &LDest, ABytes);
  LDest.SetPosition(0);
  // Reading as 8-bit turns each encoded byte into one character.
  return ReadStringFromStream(LDest, -1, IdTextEncoding_8Bit());
}

void TIdEncoder::Encode(TStream* ASrcStream, TStrings* ADestStrings, int32_t ABytes) {
  if (ADestStrings == nullptr) return;
  // The encoded form has no line breaks: one line, or none for no input.
  ADestStrings->SetText(Encode(ASrcStream, ABytes));
}

void TIdEncoder::Encode(TStream*, TStream*, int32_t) { RaiseAbstractError(); }

// The stream is borrowed: it must outlive the decoding, and DecodeEnd forgets it without freeing
// it.
void TIdDecoder::DecodeBegin(TStream* ADestStream) { FStream = ADestStream; }

void TIdDecoder::DecodeEnd() { FStream = nullptr; }

void TIdDecoder::Decode(TStream*, int32_t) { RaiseAbstractError(); }

void TIdDecoder::Decode(StringView AIn) {
  TMemoryStream LStream;
  WriteStringToStream(LStream, AIn, IdTextEncoding_8Bit());
  LStream.SetPosition(0);
  Decode(&LStream);
}

}  // namespace portico
