/*
 * Converts between UTF-8 and UTF-16, trims, folds and compares text, and turns integers into text
 * and back. Each UTF direction has one template core, run without writing to count and with
 * writing to fill a buffer the caller has sized. The case functions hand a one-character fold to a
 * shared mapper or comparer. Number parsing rests on TryStrToInt64, which reports bad text by
 * returning false; StrToInt64 and StrToInt turn that into EConvertError.
 */
#include "platform/String.h"

#include <cstring>
#include <iterator>
#include <limits>

#include "platform/Exception.h"
#include "platform/Format.h"

namespace portico {

namespace {

constexpr Char kReplacementChar = 0xFFFD;

// One pass for both counting (AWrite false) and converting, so the count can
// never disagree with what the conversion writes.
template <bool AWrite>
size_t DecodeUTF8(const uint8_t* p, size_t n, Char* ADest) {
  // i counts bytes read and o units produced. ADest is touched only when AWrite is true, so the
  // counting form may be given null.
  size_t i = 0, o = 0;
  while (i < n) {
    // Runs of ASCII, sixteen bytes at a time: the common case for protocol
    // text (the fixed-length copy vectorises). Only tried on an ASCII byte,
    // so that runs of other characters do not pay for it.
    while (i + 16 <= n && p[i] < 0x80) {
      uint64_t w[2];
      std::memcpy(w, p + i, 16);
      // The mask picks the top bit of all sixteen bytes at once. One byte outside ASCII sends the
      // block to the single-character path below, which handles one character before the block is
      // tried again.
      if ((w[0] | w[1]) & 0x8080808080808080ULL) break;
      if constexpr (AWrite)
        for (int k = 0; k < 16; ++k) ADest[o + k] = p[i + k];
      i += 16;
      o += 16;
    }
    if (i >= n) break;
    const uint8_t b = p[i];
    if (b < 0x80) {
      if constexpr (AWrite) ADest[o] = b;
      ++o;
      ++i;
      continue;
    }
    // The range of the second byte depends on the lead byte; this is what
    // excludes overlong forms, surrogates and values above U+10FFFF.
    size_t LLen;
    uint32_t LCode;
    uint8_t LLo = 0x80, LHi = 0xBF;
    // C0 and C1 are left out because they could only encode values below 0x80, which have a
    // one-byte form.
    if (b >= 0xC2 && b <= 0xDF) {
      LLen = 2;
      LCode = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      LLen = 3;
      LCode = b & 0x0F;
      // Without the narrower range E0 9F BF would decode to 0x7FF, which fits two bytes, and ED A0
      // 80 to the surrogate D800.
      if (b == 0xE0) LLo = 0xA0;
      else if (b == 0xED) LHi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      LLen = 4;
      LCode = b & 0x07;
      if (b == 0xF0) LLo = 0x90;
      else if (b == 0xF4) LHi = 0x8F;
    } else {
      // A stray continuation byte or an impossible lead byte uses up exactly one byte, so the loop
      // always advances.
      if constexpr (AWrite) ADest[o] = kReplacementChar;
      ++o;
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k < LLen && i + k < n; ++k) {
      const uint8_t c = p[i + k];
      if (c < LLo || c > LHi) break;
      // Only the second byte has a special range; the later ones take any continuation byte.
      LLo = 0x80;
      LHi = 0xBF;
      // Each continuation adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
      LCode = (LCode << 6) | (c & 0x3F);
    }
    if (k < LLen) {
      // The maximal subpart: the lead byte and the valid continuations.
      if constexpr (AWrite) ADest[o] = kReplacementChar;
      ++o;
      // The byte that broke the sequence is not skipped but examined again as a possible start: E2
      // 82 41 gives U+FFFD and then "A".
      i += k;
      continue;
    }
    if (LCode >= 0x10000) {
      if constexpr (AWrite) {
        // 0xD7C0 is 0xD800 less 0x40, which takes off the 0x10000 offset in the same addition.
        // U+1F600 becomes D83D DE00.
        ADest[o] = static_cast<Char>(0xD7C0 + (LCode >> 10));
        ADest[o + 1] = static_cast<Char>(0xDC00 + (LCode & 0x3FF));
      }
      o += 2;
    } else {
      if constexpr (AWrite) ADest[o] = static_cast<Char>(LCode);
      ++o;
    }
    i += LLen;
  }
  return o;
}

template <bool AWrite>
size_t EncodeUTF8(const Char* s, size_t n, uint8_t* ADest) {
  size_t i = 0, o = 0;
  while (i < n) {
    while (i + 8 <= n && s[i] < 0x80) {
      uint64_t w[2];
      std::memcpy(w, s + i, 16);
      // Tests bits 7 to 15 of eight units at once, so only a block of pure ASCII is narrowed here.
      if ((w[0] | w[1]) & 0xFF80FF80FF80FF80ULL) break;
      if constexpr (AWrite)
        for (int k = 0; k < 8; ++k) ADest[o + k] = static_cast<uint8_t>(s[i + k]);
      i += 8;
      o += 8;
    }
    if (i >= n) break;
    uint32_t c = s[i++];
    if (c < 0x80) {
      if constexpr (AWrite) ADest[o] = static_cast<uint8_t>(c);
      ++o;
    } else if (c < 0x800) {
      if constexpr (AWrite) {
        ADest[o] = static_cast<uint8_t>(0xC0 | (c >> 6));
        ADest[o + 1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      }
      o += 2;
    } else if (c >= 0xD800 && c <= 0xDBFF && i < n && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
      // Takes the second half of the pair as well, hence the i++: D83D DE00 gives 0x1F600, written
      // as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
      if constexpr (AWrite) {
        ADest[o] = static_cast<uint8_t>(0xF0 | (c >> 18));
        ADest[o + 1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
        ADest[o + 2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        ADest[o + 3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      }
      o += 4;
    } else {
      // Reached by a low surrogate on its own and by a high one without its partner, also at the
      // end of the text. The replacement takes three bytes, EF BF BD.
      if (c >= 0xD800 && c <= 0xDFFF) c = kReplacementChar;
      if constexpr (AWrite) {
        ADest[o] = static_cast<uint8_t>(0xE0 | (c >> 12));
        ADest[o + 1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        ADest[o + 2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      }
      o += 3;
    }
  }
  return o;
}

}  // namespace

size_t UTF8ToUTF16Length(const uint8_t* ABytes, size_t ACount) { return DecodeUTF8<false>(ABytes, ACount, nullptr); }
// ADest must have room for the count that UTF8ToUTF16Length gives; no terminator is written.
size_t UTF8ToUTF16(const uint8_t* ABytes, size_t ACount, Char* ADest) { return DecodeUTF8<true>(ABytes, ACount, ADest); }
size_t UTF16ToUTF8Length(const Char* AChars, size_t ACount) { return EncodeUTF8<false>(AChars, ACount, nullptr); }
size_t UTF16ToUTF8(const Char* AChars, size_t ACount, uint8_t* ADest) { return EncodeUTF8<true>(AChars, ACount, ADest); }

String UTF8ToString(std::string_view AText) {
  // At most one unit per byte: convert once into that much and trim.
  String LResult(AText.size(), u'\0');
  // The conversion finishes before resize acts on its result, and that can only shorten the
  // string, so the pointer passed in stays valid while it is used.
  LResult.resize(UTF8ToUTF16(reinterpret_cast<const uint8_t*>(AText.data()), AText.size(), LResult.data()));
  return LResult;
}

std::string StringToUTF8(StringView AText) {
  // One unit may need three bytes, so the exact length is counted first instead of reserving the
  // worst case.
  std::string LResult(UTF16ToUTF8Length(AText.data(), AText.size()), '\0');
  UTF16ToUTF8(AText.data(), AText.size(), reinterpret_cast<uint8_t*>(LResult.data()));
  return LResult;
}

String ASCIIToString(std::string_view AText) {
  String LResult(AText.size(), u'\0');
  // The cast prevents sign extension where char is signed: byte 0xE9 becomes U+00E9 and not
  // U+FFE9.
  for (size_t i = 0; i < AText.size(); ++i) LResult[i] = static_cast<uint8_t>(AText[i]);
  return LResult;
}

String Trim(StringView S) {
  size_t b = 0, e = S.size();
  while (b < e && S[b] <= u' ') ++b;
  while (e > b && S[e - 1] <= u' ') --e;
  // Text of blanks alone ends with b equal to e and gives an empty string.
  return String(S.substr(b, e - b));
}

String TrimLeft(StringView S) {
  size_t b = 0;
  while (b < S.size() && S[b] <= u' ') ++b;
  return String(S.substr(b));
}

String TrimRight(StringView S) {
  size_t e = S.size();
  while (e > 0 && S[e - 1] <= u' ') --e;
  return String(S.substr(0, e));
}

Char UpCaseASCII(Char C) { return (C >= u'a' && C <= u'z') ? static_cast<Char>(C - 32) : C; }
Char LowCaseASCII(Char C) { return (C >= u'A' && C <= u'Z') ? static_cast<Char>(C + 32) : C; }

Char AnsiUpCase(Char C) {
  if (C < 0x80) return UpCaseASCII(C);
  // 0xF7 is the division sign, not a letter. 0xFF is outside the range because its capital is not
  // in Latin-1.
  if (C >= 0xE0 && C <= 0xFE && C != 0xF7) return static_cast<Char>(C - 32);
  return C;
}

Char AnsiLowCase(Char C) {
  if (C < 0x80) return LowCaseASCII(C);
  // 0xD7 is the multiplication sign and has no lower-case partner.
  if (C >= 0xC0 && C <= 0xDE && C != 0xD7) return static_cast<Char>(C + 32);
  return C;
}

namespace {
template <Char (*F)(Char)>
String MapChars(StringView S) {
  String LResult(S);
  for (Char& c : LResult) c = F(c);
  return LResult;
}

template <Char (*F)(Char)>
bool SameFolded(StringView A, StringView B) {
  // The folds map one unit to one unit, so texts of different length cannot match.
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (A[i] != B[i] && F(A[i]) != F(B[i])) return false;
  return true;
}
}  // namespace

String UpperCase(StringView S) { return MapChars<UpCaseASCII>(S); }
String LowerCase(StringView S) { return MapChars<LowCaseASCII>(S); }
String AnsiUpperCase(StringView S) { return MapChars<AnsiUpCase>(S); }
String AnsiLowerCase(StringView S) { return MapChars<AnsiLowCase>(S); }
bool SameText(StringView A, StringView B) { return SameFolded<LowCaseASCII>(A, B); }
bool AnsiSameText(StringView A, StringView B) { return SameFolded<AnsiLowCase>(A, B); }

// The first folded difference decides; if the shorter text is a prefix of the longer, it sorts
// first, so "abc" against "ABCD" gives -1.
int AnsiCompareText(StringView A, StringView B) {
  const size_t n = A.size() < B.size() ? A.size() : B.size();
  for (size_t i = 0; i < n; ++i) {
    Char a = AnsiLowCase(A[i]), b = AnsiLowCase(B[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

String UIntToStr(uint64_t AValue) {
  // The largest 64-bit value, 18446744073709551615, has exactly 20 digits.
  Char LBuf[20];
  size_t i = sizeof(LBuf) / sizeof(Char);
  // The digits come out last first, so the buffer fills from its end. Testing after the first
  // round lets 0 produce one digit.
  do {
    LBuf[--i] = static_cast<Char>(u'0' + AValue % 10);
    AValue /= 10;
  } while (AValue != 0);
  return String(LBuf + i, LBuf + sizeof(LBuf) / sizeof(Char));
}

String IntToStr(int64_t AValue) {
  if (AValue >= 0) return UIntToStr(static_cast<uint64_t>(AValue));
  // Negated as unsigned, because the magnitude of the lowest int64_t, 2^63, does not fit the
  // signed type.
  return u'-' + UIntToStr(0 - static_cast<uint64_t>(AValue));
}

void AppendHex(String& VDest, uint64_t AValue, int ADigits) {
  static constexpr char16_t LHex[] = u"0123456789ABCDEF";
  // Written from the last digit back into a buffer that holds them all.
  char16_t LDigits[16];
  size_t LFirst = std::size(LDigits);
  do {
    LDigits[--LFirst] = LHex[AValue & 0xF];
    AValue >>= 4;
  } while (AValue != 0);
  const size_t LLength = std::size(LDigits) - LFirst;
  // ADigits is a minimum and never cuts: 0x1F with 4 gives "001F", with 1 it gives "1F".
  if (ADigits > 0 && LLength < static_cast<size_t>(ADigits)) VDest.append(static_cast<size_t>(ADigits) - LLength, u'0');
  VDest.append(LDigits + LFirst, LLength);
}

String IntToHex(uint64_t AValue, int ADigits) {
  String LResult;
  AppendHex(LResult, AValue, ADigits);
  return LResult;
}

bool TryStrToInt64(StringView S, int64_t& AValue) {
  size_t i = 0;
  const size_t n = S.size();
  while (i < n && S[i] == u' ') ++i;
  bool LNeg = false;
  if (i < n && (S[i] == u'+' || S[i] == u'-')) {
    LNeg = S[i] == u'-';
    ++i;
  }
  bool LHex = false;
  if (i < n && (S[i] == u'$' || S[i] == u'x' || S[i] == u'X')) {
    LHex = true;
    ++i;
  } else if (i + 1 < n && S[i] == u'0' && (S[i + 1] == u'x' || S[i + 1] == u'X')) {
    LHex = true;
    i += 2;
  }
  // Empty text, a sign alone and a prefix without digits all fail here. AValue is left unchanged
  // on every failure.
  if (i >= n) return false;
  uint64_t LValue = 0;
  // The magnitude may reach 2^63 for a negative decimal value; hexadecimal
  // text may use all 64 bits (as a bit pattern).
  const uint64_t LLimit = LHex ? std::numeric_limits<uint64_t>::max()
                               : static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (LNeg ? 1 : 0);
  for (; i < n; ++i) {
    Char c = S[i];
    uint32_t d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (LHex && c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (LHex && c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else return false;
    const uint32_t LBase = LHex ? 16 : 10;
    // Checked before multiplying, so LValue cannot wrap. For 9223372036854775808 the last step
    // compares 922337203685477580 with 922337203685477579 and fails; behind a minus sign the limit
    // is one higher and the value passes.
    if (LValue > (LLimit - d) / LBase) return false;
    LValue = LValue * LBase + d;
  }
  // The unsigned negation also covers 2^63. Hexadecimal text with the top bit set comes out
  // negative.
  AValue = LNeg ? static_cast<int64_t>(0 - LValue) : static_cast<int64_t>(LValue);
  return true;
}

bool TryStrToInt(StringView S, int32_t& AValue) {
  int64_t L;
  if (!TryStrToInt64(S, L)) return false;
  // Hexadecimal text may give the 32-bit pattern ($FFFFFFFF is -1).
  bool LHexPattern = L > std::numeric_limits<int32_t>::max() && L <= 0xFFFFFFFFLL &&
                     S.find_first_of(u"$xX") != StringView::npos;
  // "$80000000" passes as a pattern and gives -2147483648, whereas decimal "2147483648" has no
  // prefix character and fails.
  if (!LHexPattern && (L < std::numeric_limits<int32_t>::min() || L > std::numeric_limits<int32_t>::max()))
    return false;
  AValue = static_cast<int32_t>(static_cast<uint32_t>(L));
  return true;
}

int64_t StrToInt64(StringView S) {
  int64_t L;
  if (!TryStrToInt64(S, L)) throw EConvertError(Format(u"'%s' is not a valid integer value", {S}));
  return L;
}

int32_t StrToInt(StringView S) {
  int32_t L;
  if (!TryStrToInt(S, L)) throw EConvertError(Format(u"'%s' is not a valid integer value", {S}));
  return L;
}

String StringOfChar(Char C, size_t ACount) { return String(ACount, C); }

}  // namespace portico
