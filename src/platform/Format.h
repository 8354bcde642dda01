// printf-style formatting of Strings, independent of the user's locale:
// "." decimal separator, "," thousands separator, "$" currency with two
// decimals.
//
// Directives: %[index:][-][width][.precision]type with the types
//   d (signed), u (unsigned), x (hexadecimal, upper case), s (string or char),
//   f (fixed, default 2 decimals), n (fixed with thousands separators),
//   e (scientific), g (shortest, 15 significant digits), m (currency),
//   p (pointer-sized hexadecimal);
// width and precision may be "*" (taken from the next argument); "%%" is a
// percent sign. For d, u and x the precision is the minimum number of digits
// (zero-padded); for s it is the maximum number of characters.
// A directive that does not fit its argument, or a missing argument, raises
// EConvertError "Format '%s' invalid or incompatible with argument".
#pragma once

#include <cstdint>
#include <initializer_list>

#include "platform/String.h"

namespace portico {

class TVarRec {
public:
  enum class Kind { Int, UInt, Float, Str };
  TVarRec(int AValue) : FKind(Kind::Int), FInt(AValue) {}
  TVarRec(long AValue) : FKind(Kind::Int), FInt(AValue) {}
  TVarRec(long long AValue) : FKind(Kind::Int), FInt(AValue) {}
  TVarRec(unsigned AValue) : FKind(Kind::UInt), FUInt(AValue) {}
  TVarRec(unsigned long AValue) : FKind(Kind::UInt), FUInt(AValue) {}
  TVarRec(unsigned long long AValue) : FKind(Kind::UInt), FUInt(AValue) {}
  TVarRec(double AValue) : FKind(Kind::Float), FFloat(AValue) {}
  TVarRec(StringView AValue) : FKind(Kind::Str), FStr(AValue) {}
  TVarRec(const String& AValue) : FKind(Kind::Str), FStr(AValue) {}
  TVarRec(const Char* AValue) : FKind(Kind::Str), FStr(AValue) {}
  TVarRec(Char AValue) : FKind(Kind::Str), FStr(&FCh, 1), FCh(AValue) {}
  TVarRec(const TVarRec& AOther) : FKind(AOther.FKind), FInt(AOther.FInt), FUInt(AOther.FUInt),
      FFloat(AOther.FFloat), FStr(AOther.FStr), FCh(AOther.FCh) {
    if (AOther.FStr.data() == &AOther.FCh) FStr = StringView(&FCh, 1);
  }
  TVarRec& operator=(const TVarRec&) = delete;

  Kind GetKind() const { return FKind; }
  int64_t AsInt() const { return FInt; }
  uint64_t AsUInt() const { return FUInt; }
  double AsFloat() const { return FFloat; }
  StringView AsStr() const { return FStr; }

private:
  Kind FKind;
  int64_t FInt = 0;
  uint64_t FUInt = 0;
  double FFloat = 0;
  StringView FStr;
  Char FCh = 0;
};

String Format(StringView AFormat, std::initializer_list<TVarRec> AArgs);

}  // namespace portico
