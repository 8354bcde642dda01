// Base64 with the standard alphabet and "=" as fill character, written as one
// unbroken line.
#pragma once

#include "util/IdCoder3to4.h"

namespace portico {

inline constexpr StringView GBase64CodeTable = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Built from GBase64CodeTable before the program runs; never written after.
extern const TIdDecodeTable GBase64DecodeTable;

class TIdEncoderMIME : public TIdEncoder3to4, public TIdEncoderClass<TIdEncoderMIME> {
public:
  using TIdEncoder3to4::TIdEncoder3to4;

protected:
  void InitComponent() override;
};

class TIdDecoderMIME : public TIdDecoder4to3, public TIdDecoderClass<TIdDecoderMIME> {
public:
  using TIdDecoder4to3::TIdDecoder4to3;

protected:
  void InitComponent() override;
};

}  // namespace portico
