/*
 * Expands a pattern of the form %[index:][-][width][.precision]type in one pass from left to
 * right. Two lambdas share the read position and the next-argument counter: ReadNumber parses
 * digits or takes a "*" value, and NextArg hands out arguments. Each argument becomes text
 * according to its type letter, then is padded and appended. A bad pattern, a missing argument or
 * a wrong kind of argument ends in EConvertError.
 */
#include "platform/Format.h"

#include <cmath>
#include <cstdio>

#include "platform/Exception.h"

namespace portico {

namespace {

[[noreturn]] void FormatError(StringView AFormat) {
  String LMsg = u"Format '";
  LMsg.append(AFormat);
  LMsg.append(u"' invalid or incompatible with argument");
  throw EConvertError(LMsg);
}

// Digits of a double in C-locale printf form; the system never sets a
// process locale, so "." is the decimal separator.
String FloatText(const char* AFmt, int APrec, double AValue) {
  char LBuf[512];
  int n = std::snprintf(LBuf, sizeof(LBuf), AFmt, APrec, AValue);
  if (n < 0) return String();
  // snprintf returns the length the full text needs, which may exceed the buffer; a longer text is
  // cut to 511 characters.
  return ASCIIToString(std::string_view(LBuf, static_cast<size_t>(n) < sizeof(LBuf) ? n : sizeof(LBuf) - 1));
}

// "1234567.89" -> "1,234,567.89"
String AddThousands(const String& S) {
  size_t LStart = (!S.empty() && S[0] == u'-') ? 1 : 0;
  size_t LEnd = S.find(u'.');
  if (LEnd == String::npos) LEnd = S.size();
  String LResult = S.substr(0, LStart);
  for (size_t i = LStart; i < LEnd; ++i) {
    // A comma goes in where a multiple of three digits remains before the point. The first test
    // keeps "123" from becoming ",123", and LStart skips a minus sign.
    if (i > LStart && (LEnd - i) % 3 == 0) LResult.push_back(u',');
    LResult.push_back(S[i]);
  }
  LResult.append(S, LEnd, String::npos);
  return LResult;
}

}  // namespace

String Format(StringView AFormat, std::initializer_list<TVarRec> AArgs) {
  String LResult;
  LResult.reserve(AFormat.size() + 16);
  const TVarRec* LArgs = AArgs.begin();
  const size_t LArgCount = AArgs.size();
  size_t LNext = 0;
  const size_t n = AFormat.size();
  size_t i = 0;

  auto NextArg = [&]() -> const TVarRec& {
    // Also catches an explicit index beyond the list, including a negative "*" index, which turns
    // into a huge unsigned value.
    if (LNext >= LArgCount) FormatError(AFormat);
    return LArgs[LNext++];
  };
  auto ReadNumber = [&](int& AValue) -> bool {
    if (i < n && AFormat[i] == u'*') {
      const TVarRec& A = NextArg();
      if (A.GetKind() != TVarRec::Kind::Int && A.GetKind() != TVarRec::Kind::UInt) FormatError(AFormat);
      AValue = static_cast<int>(A.GetKind() == TVarRec::Kind::Int ? A.AsInt() : static_cast<int64_t>(A.AsUInt()));
      ++i;
      return true;
    }
    if (i >= n || AFormat[i] < u'0' || AFormat[i] > u'9') return false;
    AValue = 0;
    while (i < n && AFormat[i] >= u'0' && AFormat[i] <= u'9') {
      // Further digits are skipped once the value reaches 100000, so it stays at or below 999999
      // and cannot overflow.
      if (AValue < 100000) AValue = AValue * 10 + (AFormat[i] - u'0');
      ++i;
    }
    return true;
  };

  while (i < n) {
    Char c = AFormat[i++];
    if (c != u'%') {
      LResult.push_back(c);
      continue;
    }
    if (i >= n) FormatError(AFormat);
    if (AFormat[i] == u'%') {
      LResult.push_back(u'%');
      ++i;
      continue;
    }
    // [index:]
    int LNum = -1;
    size_t LSave = i;
    // A "*" read while probing for an index takes an argument: give it back.
    const size_t LSaveNext = LNext;
    // The number may turn out to be a width: in "%5d" no colon follows, so the position is rewound
    // and the 5 is read again below. After an explicit index, later specifiers continue from
    // there: "%1:s %s" takes arguments 1 and 2.
    if (ReadNumber(LNum) && i < n && AFormat[i] == u':') {
      LNext = static_cast<size_t>(LNum);
      ++i;
    } else {
      i = LSave;
      LNext = LSaveNext;
    }
    bool LLeft = false;
    if (i < n && AFormat[i] == u'-') {
      LLeft = true;
      ++i;
    }
    int LWidth = -1, LPrec = -1;
    ReadNumber(LWidth);
    if (i < n && AFormat[i] == u'.') {
      ++i;
      // A point without digits means precision 0, while -1 stands for no precision given.
      if (!ReadNumber(LPrec)) LPrec = 0;
    }
    if (i >= n) FormatError(AFormat);
    Char LType = AFormat[i++];
    if (LType >= u'A' && LType <= u'Z') LType = static_cast<Char>(LType + 32);
    // Taken after the "*" values, so width and precision arguments come before the one they
    // format.
    const TVarRec& A = NextArg();
    const bool LIsInt = A.GetKind() == TVarRec::Kind::Int || A.GetKind() == TVarRec::Kind::UInt;
    String LText;
    switch (LType) {
      case u'd':
      case u'u':
      case u'x':
      case u'p': {
        if (!LIsInt) FormatError(AFormat);
        bool LNeg = false;
        uint64_t LMag;
        if (A.GetKind() == TVarRec::Kind::UInt) {
          LMag = A.AsUInt();
        } else if (LType == u'd' && A.AsInt() < 0) {
          LNeg = true;
          // Negating as unsigned also works for the smallest 64-bit value, whose magnitude does
          // not fit in int64_t.
          LMag = 0 - static_cast<uint64_t>(A.AsInt());
        } else if (LType == u'd') {
          LMag = static_cast<uint64_t>(A.AsInt());
        } else {
          // u, x and p show the bit pattern; 32-bit values stay 32 bits wide.
          int64_t v = A.AsInt();
          // -1 therefore shows as 4294967295 with u.
          LMag = (v >= INT32_MIN && v <= INT32_MAX) ? static_cast<uint32_t>(v) : static_cast<uint64_t>(v);
        }
        LText = (LType == u'x' || LType == u'p') ? IntToHex(LMag, LType == u'p' ? 16 : 0) : UIntToStr(LMag);
        // Zeros go in before the sign is added, so the precision counts digits only: -5 with
        // "%.3d" gives "-005".
        if (LPrec >= 0 && LText.size() < static_cast<size_t>(LPrec))
          LText.insert(0, static_cast<size_t>(LPrec) - LText.size(), u'0');
        if (LNeg) LText.insert(LText.begin(), u'-');
        break;
      }
      case u's':
        if (A.GetKind() != TVarRec::Kind::Str) FormatError(AFormat);
        LText = String(A.AsStr());
        // For strings the precision is a maximum length: "%.3s" cuts "abcdef" to "abc".
        if (LPrec >= 0 && LText.size() > static_cast<size_t>(LPrec)) LText.resize(static_cast<size_t>(LPrec));
        break;
      case u'f':
      case u'n':
      case u'm':
      case u'e':
      case u'g': {
        double v;
        if (A.GetKind() == TVarRec::Kind::Float) v = A.AsFloat();
        else if (A.GetKind() == TVarRec::Kind::Int) v = static_cast<double>(A.AsInt());
        else if (A.GetKind() == TVarRec::Kind::UInt) v = static_cast<double>(A.AsUInt());
        else FormatError(AFormat);
        // Here the precision of e counts all significant digits, while printf counts those after
        // the point, hence the minus one: 1.2345 with "%.3e" gives "1.23E+00".
        if (LType == u'e') LText = FloatText("%.*E", LPrec < 0 ? 14 : (LPrec > 0 ? LPrec - 1 : 0), v);
        else if (LType == u'g') LText = FloatText("%.*G", LPrec < 0 ? 15 : LPrec, v);
        else LText = FloatText("%.*f", LPrec < 0 ? 2 : LPrec, v);
        if (LType == u'n' || LType == u'm') LText = AddThousands(LText);
        if (LType == u'm') {
          // The sign stays in front of the currency mark: -1234.5 becomes "-1,234.50", then
          // "-$1,234.50".
          if (!LText.empty() && LText[0] == u'-') LText = u"-$" + LText.substr(1);
          else LText.insert(LText.begin(), u'$');
        }
        break;
      }
      default:
        FormatError(AFormat);
    }
    // The width is a minimum and never shortens the text; a zero or negative "*" width adds no
    // padding.
    if (LWidth > 0 && LText.size() < static_cast<size_t>(LWidth)) {
      size_t LPad = static_cast<size_t>(LWidth) - LText.size();
      if (LLeft) LText.append(LPad, u' ');
      else LText.insert(0, LPad, u' ');
    }
    LResult.append(LText);
  }
  return LResult;
}

}  // namespace portico
