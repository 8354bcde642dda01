// Coders: components that turn bytes into text of a small alphabet and back.
// Streams are the coders' working medium; the string and byte forms go
// through memory streams. Source and destination objects may be absent
// (nullptr): nothing is read or written then.
#pragma once

#include <memory>

#include "platform/Classes.h"
#include "util/IdBaseComponent.h"
#include "util/IdTextEncoding.h"

namespace portico {

class TIdEncoder : public TIdBaseComponent {
public:
  using TIdBaseComponent::TIdBaseComponent;

  // The characters of AIn in AByteEncoding (8-bit when absent), encoded.
  String Encode(StringView AIn, const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
  void Encode(StringView AIn, TStrings* ADestStrings, const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
  void Encode(StringView AIn, TStream* ADestStream, const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
  // ABytes bytes from the stream's position; -1: all of them.
  String Encode(TStream* ASrcStream, int32_t ABytes = -1);
  // The list is cleared, then holds the encoded text.
  void Encode(TStream* ASrcStream, TStrings* ADestStrings, int32_t ABytes = -1);
  // What every other form ends in. Raises EAbstractError here.
  virtual void Encode(TStream* ASrcStream, TStream* ADestStream, int32_t ABytes = -1);
};

class TIdDecoder : public TIdBaseComponent {
public:
  using TIdBaseComponent::TIdBaseComponent;

  // Decoded bytes go to ADestStream until DecodeEnd.
  virtual void DecodeBegin(TStream* ADestStream);
  virtual void DecodeEnd();
  // Decodes ABytes bytes from the stream's position (-1: all of them) into
  // the stream given to DecodeBegin. Raises EAbstractError here.
  virtual void Decode(TStream* ASrcStream, int32_t ABytes = -1);
  // The characters of AIn as 8-bit bytes, decoded as above.
  void Decode(StringView AIn);

protected:
  TStream* FStream = nullptr;
};

// The class operations of an encoder: each makes a private instance of
// TCoder (so threads may call them at the same time), runs one instance
// operation and frees it. A concrete coder derives from this with itself as
// TCoder. An empty byte array or an absent source stream gives an empty
// string and leaves a destination untouched.
template <class TCoder>
class TIdEncoderClass {
public:
  static String EncodeString(StringView AIn, const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr) {
    return Make()->Encode(AIn, AByteEncoding);
  }
  static void EncodeString(StringView AIn, TStrings* ADestStrings,
                           const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr) {
    Make()->Encode(AIn, ADestStrings, AByteEncoding);
  }
  static void EncodeString(StringView AIn, TStream* ADestStream,
                           const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr) {
    Make()->Encode(AIn, ADestStream, AByteEncoding);
  }

  static String EncodeBytes(const TIdBytes& ABytes) {
    if (ABytes.empty()) return String();
    TMemoryStream LStream;
    LoadBytes(LStream, ABytes);
    return Make()->Encode(&LStream);
  }
  static void EncodeBytes(const TIdBytes& ABytes, TStrings* ADestStrings) {
    if (ABytes.empty()) return;
    TMemoryStream LStream;
    LoadBytes(LStream, ABytes);
    Make()->Encode(&LStream, ADestStrings);
  }
  static void EncodeBytes(const TIdBytes& ABytes, TStream* ADestStream) {
    if (ABytes.empty()) return;
    TMemoryStream LStream;
    LoadBytes(LStream, ABytes);
    Make()->Encode(&LStream, ADestStream);
  }

  static String EncodeStream(TStream* ASrcStream, int32_t ABytes = -1) {
    if (ASrcStream == nullptr) return String();
    return Make()->Encode(ASrcStream, ABytes);
  }
  static void EncodeStream(TStream* ASrcStream, TStrings* ADestStrings, int32_t ABytes = -1) {
    if (ASrcStream == nullptr) return;
    Make()->Encode(ASrcStream, ADestStrings, ABytes);
  }
  static void EncodeStream(TStream* ASrcStream, TStream* ADestStream, int32_t ABytes = -1) {
    if (ASrcStream == nullptr) return;
    Make()->Encode(ASrcStream, ADestStream, ABytes);
  }

private:
  static std::unique_ptr<TCoder> Make() { return std::unique_ptr<TCoder>(Create<TCoder>()); }
  static void LoadBytes(TMemoryStream& AStream, const TIdBytes& ABytes) {
    WriteTIdBytesToStream(AStream, ABytes);
    AStream.SetPosition(0);
  }
};

// The class operations of a decoder, as above.
template <class TCoder>
class TIdDecoderClass {
public:
  // DecodeBegin(ADestStream), Decode(AIn), DecodeEnd (also on failure).
  static void DecodeStream(StringView AIn, TStream* ADestStream) {
    std::unique_ptr<TCoder> LCoder(Create<TCoder>());
    LCoder->DecodeBegin(ADestStream);
    TFinally LEnd([&] { LCoder->DecodeEnd(); });
    LCoder->Decode(AIn);
  }

  static TIdBytes DecodeBytes(StringView AIn) {
    TIdBytes LResult;
    if (AIn.empty()) return LResult;
    TMemoryStream LStream;
    DecodeStream(AIn, &LStream);
    LStream.SetPosition(0);
    ReadTIdBytesFromStream(LStream, LResult, -1);
    return LResult;
  }

  // The decoded bytes as text in AByteEncoding (8-bit when absent).
  static String DecodeString(StringView AIn, const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr) {
    if (AIn.empty()) return String();
    TMemoryStream LStream;
    DecodeStream(AIn, &LStream);
    LStream.SetPosition(0);
    return ReadStringFromStream(LStream, -1, iif(AByteEncoding, nullptr, enc8Bit));
  }
};

}  // namespace portico
