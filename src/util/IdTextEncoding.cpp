/*
 * Converts between UTF-16 text and bytes through interchangeable encoding objects. The base
 * class's array, string and range overloads check their arguments and narrow down to
 * pointer-and-count forms, which the derived classes supply; to return a new array or string, the
 * base sizes it, converts, then trims it to what was written. UTF-7 and UTF-8 are converted by
 * portable code, other code pages by platform calls. Factory functions hand out shared objects for
 * the standard encodings, and the text and stream helpers at the end choose one, falling back to a
 * default when given null, before calling it.
 */
#include "util/IdTextEncoding.h"

#include <algorithm>
#include <limits>

#include "platform/CodePage.h"
#include "platform/Format.h"

namespace portico {

namespace {

const Char* const RSInvalidCodePage = u"Invalid codepage (%d)";
const Char* const RSCharIndexOutOfBounds = u"Character index out of bounds (%d)";
const Char* const RSInvalidCharCount = u"Invalid count (%d)";
const Char* const RSInvalidDestinationIndex = u"Invalid destination index (%d)";
const Char* const RSInvalidDestinationArray = u"Invalid destination array";
const Char* const RSInvalidSourceArray = u"Invalid source array";

// U+FFFD, the Unicode replacement character, stands in for input that cannot be converted, so that
// bad data shows up in the text without raising.
constexpr Char kReplacementChar = 0xFFFD;
// Held in 64 bits so that sums and products made in int64_t can be compared with it before they
// are narrowed.
constexpr int64_t kMaxCount = std::numeric_limits<int32_t>::max();

// ------------------------------------------------------------ argument checks

[[noreturn]] void RaiseInvalidCount(int64_t ACount) { throw Exception(Format(RSInvalidCharCount, {ACount})); }

// Whether every unit is below 0x80: text any ASCII-transparent encoding
// converts unit for unit (header lines, almost always).
template <class T>
bool AllASCII(const T* AUnits, int32_t ACount) {
  // OR-ing all units keeps any bit that is set in at least one of them, so a single comparison
  // after the loop decides: 0x41 | 0xE9 = 0xE9, not below 0x80. The loop has no early exit.
  uint32_t LOr = 0;
  for (int32_t i = 0; i < ACount; ++i) LOr |= AUnits[i];
  return LOr < 0x80;
}

// Counts are 32-bit; a longer input or result is refused rather than cut.
int32_t CheckedCount(int64_t ACount) {
  if (ACount > kMaxCount) RaiseInvalidCount(ACount);
  return static_cast<int32_t>(ACount);
}

// For the GetMax... estimates: a product beyond 32 bits saturates at the limit, where
// CheckedCount, used for real conversions, raises.
int32_t ClampCount(int64_t ACount) {
  return static_cast<int32_t>(std::clamp<int64_t>(ACount, std::numeric_limits<int32_t>::min(), kMaxCount));
}

// Indexes are 0-based and must name an existing element, so an empty array is refused even with a
// count of 0. The count is compared with what is left after the index; adding index and count in
// 32 bits could overflow.
void CheckCharArrayRange(size_t ALength, int32_t ACharIndex, int32_t ACharCount) {
  const int64_t LLength = static_cast<int64_t>(ALength);
  if (ACharIndex < 0 || ACharIndex >= LLength) throw Exception(Format(RSCharIndexOutOfBounds, {ACharIndex}));
  if (ACharCount < 0 || ACharCount > LLength - ACharIndex) RaiseInvalidCount(ACharCount);
}

// 1-based. An index past the end leaves no characters, so only a count of 0
// is valid there.
void CheckStringRange(size_t ALength, int32_t ACharIndex, int32_t ACharCount) {
  if (ACharIndex < 1) throw Exception(Format(RSCharIndexOutOfBounds, {ACharIndex}));
  // Length 5 and index 4 leave 2 characters; index 9 would give -3 and is raised to 0, so only a
  // count of 0 passes there.
  const int64_t LAvailable = std::max<int64_t>(0, static_cast<int64_t>(ALength) - ACharIndex + 1);
  if (ACharCount < 0 || ACharCount > LAvailable) RaiseInvalidCount(ACharCount);
}

// Guards the range of bytes about to be decoded. Like the character array check, it refuses an
// index equal to the length. A negative count passes here and is left to the pointer overloads:
// those that return a new array or string give an empty one, the one that fills VChars raises.
void CheckByteArrayRange(size_t ALength, int32_t AByteIndex, int32_t AByteCount) {
  const int64_t LLength = static_cast<int64_t>(ALength);
  if (AByteIndex < 0 || AByteIndex >= LLength) throw Exception(Format(RSInvalidDestinationIndex, {AByteIndex}));
  if (LLength - AByteIndex < AByteCount) throw Exception(RSInvalidDestinationArray);
}

// The units a fixed-width conversion processes: what the source has and the
// destination takes; nothing without both.
int32_t FitCount(const void* ASource, int32_t ACount, const void* ADest, int32_t ARoom) {
  // Folding null, negative and zero cases into 0 lets the callers run their loops on the result
  // without further tests.
  if (ASource == nullptr || ADest == nullptr || ACount <= 0 || ARoom <= 0) return 0;
  return std::min(ACount, ARoom);
}

// A character above U+FFFF is a high unit followed by a low one, U+1F600 being D83D DE00. Either
// half without its partner is invalid text, which both UTF-7 directions replace.
bool IsHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// ------------------------------------------------------------------- UTF-7
// Written directly: the RFC 2152 sets D and O and the white space of protocol
// text; "+" is written as "+-"; everything else (including "\" and "~") goes
// into base64. A base64 run is closed with "-" when the next character could
// be read as base64 or is "-" itself, and at the end of the text.

constexpr char kBase64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Both tables are indexed by codes below 128 only; a caller has to test the range before the
// lookup.
struct TUTF7Tables {
  int8_t Base64Value[128];
  bool Direct[128];
};

// Evaluated at compile time, so the tables are ready before any static object that might convert
// text during start-up.
constexpr TUTF7Tables MakeUTF7Tables() {
  TUTF7Tables t{};
  for (int i = 0; i < 128; ++i) {
    // -1 marks a character outside the base64 alphabet; 0 cannot serve, being the value of 'A'.
    t.Base64Value[i] = -1;
    t.Direct[i] = false;
  }
  for (int i = 0; i < 64; ++i) t.Base64Value[static_cast<uint8_t>(kBase64Chars[i])] = static_cast<int8_t>(i);
  for (int c = 'A'; c <= 'Z'; ++c) t.Direct[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t.Direct[c] = true;
  for (int c = '0'; c <= '9'; ++c) t.Direct[c] = true;
  // '+', '\' and '~' are missing on purpose. '/' is in both tables, so after a base64 run it has
  // to be kept apart with a '-'.
  for (const char* p = "'(),-./:?!\"#$%&*;<=>@[]^_`{|} \t\r\n"; *p != 0; ++p) t.Direct[static_cast<uint8_t>(*p)] = true;
  return t;
}

constexpr TUTF7Tables kUTF7 = MakeUTF7Tables();

bool IsBase64Char(uint32_t c) { return c < 128 && kUTF7.Base64Value[c] >= 0; }

// With AWrite false nothing is stored and ADest may be null, yet the same steps run, so the
// counted length is exactly what the writing pass produces. For example U+00E9 is 0000000011101001
// in bits, cut into 000000, 001110 and 1001 padded to 100100, that is 0, 14 and 36, and comes out
// as "+AOk-".
template <bool AWrite>
size_t EncodeUTF7(const Char* s, size_t n, uint8_t* ADest) {
  size_t o = 0;
  auto Put = [&](uint32_t b) {
    if constexpr (AWrite) ADest[o] = static_cast<uint8_t>(b);
    ++o;
  };
  bool LInShift = false;
  uint32_t LBits = 0;
  int LBitCount = 0;
  auto PutUnit = [&](uint32_t c) {
    // At most 4 bits are left from the previous unit, so LBits never holds more than 20. After one
    // unit 4 bits remain, after two 2, after three none: three units make exactly eight base64
    // characters.
    LBits = (LBits << 16) | c;
    LBitCount += 16;
    while (LBitCount >= 6) {
      LBitCount -= 6;
      Put(static_cast<uint8_t>(kBase64Chars[(LBits >> LBitCount) & 0x3F]));
    }
    // Drops the bits already written; without this, old bits would pile up above the pending ones.
    LBits &= (1u << LBitCount) - 1;
  };
  auto EndShift = [&]() {
    // Pads the last group with zero bits on the right. The decoder accepts padding only when it is
    // shorter than 6 bits and all zero.
    if (LBitCount > 0) Put(static_cast<uint8_t>(kBase64Chars[(LBits << (6 - LBitCount)) & 0x3F]));
    LBits = 0;
    LBitCount = 0;
    LInShift = false;
  };
  // Set when a high surrogate was seen with its partner behind it, so that the next round passes
  // the low half through. Otherwise that half would look unpaired and be replaced.
  bool LLowOfPair = false;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = s[i];
    if (LLowOfPair) {
      LLowOfPair = false;
    } else if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(s[i + 1])) {
      LLowOfPair = true;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      c = kReplacementChar;
    }
    const bool LDirect = c < 128 && kUTF7.Direct[c];
    if (LInShift && LDirect) {
      EndShift();
      // The '-' is written only where it is needed: U+00E9 followed by 'a' gives "+AOk-a",
      // followed by '!' gives "+AOk!". A literal '-' needs one too, because the decoder absorbs
      // the first '-' after a run.
      if (IsBase64Char(c) || c == '-') Put('-');
      Put(c);
    } else if (LInShift) {
      // A '+' inside a run also comes here, since it is not a direct character; it is stored as a
      // 16-bit unit, not as "+-".
      PutUnit(c);
    } else if (c == '+') {
      Put('+');
      Put('-');
    } else if (LDirect) {
      Put(c);
    } else {
      Put('+');
      LInShift = true;
      PutUnit(c);
    }
  }
  // Closing the run at the end keeps text that is appended later from being read as more base64.
  if (LInShift) {
    EndShift();
    Put('-');
  }
  return o;
}

// Decoding never fails: a byte above 0x7F, a "+" that starts no base64 run
// (other than "+-"), leftover bits of a run that do not pad a whole unit
// with zeros, and unpaired surrogates each become one U+FFFD; the character
// that ends a run is kept (a "-" is absorbed).
template <bool AWrite>
size_t DecodeUTF7(const uint8_t* p, size_t n, Char* ADest) {
  size_t o = 0;
  auto Put = [&](uint32_t c) {
    if constexpr (AWrite) ADest[o] = static_cast<Char>(c);
    ++o;
  };
  uint32_t LHigh = 0;  // a high surrogate waiting for its partner
  // A high surrogate is held back until the next unit shows whether it forms a pair. If it does
  // not, it becomes U+FFFD and the new unit is then judged on its own, so it may itself become the
  // waiting one.
  auto PutUnit = [&](uint32_t c) {
    if (LHigh != 0) {
      if (IsLowSurrogate(c)) {
        Put(LHigh);
        Put(c);
        LHigh = 0;
        return;
      }
      Put(kReplacementChar);
      LHigh = 0;
    }
    if (IsHighSurrogate(c)) LHigh = c;
    else Put(IsLowSurrogate(c) ? kReplacementChar : c);
  };
  size_t i = 0;
  while (i < n) {
    const uint8_t b = p[i++];
    if (b != '+') {
      Put(b < 0x80 ? b : kReplacementChar);
      continue;
    }
    // Has to be tested before the run is read: "+-" is the escape for a literal '+', not an empty
    // run.
    if (i < n && p[i] == '-') {
      Put('+');
      ++i;
      continue;
    }
    const size_t LStart = i;
    uint32_t LBits = 0;
    int LBitCount = 0;
    // Every character adds 6 bits and a unit is taken as soon as 16 are there. "+AOk-" collects 18
    // bits, yields 0x00E9 and leaves two zero bits as padding.
    for (; i < n && IsBase64Char(p[i]); ++i) {
      LBits = (LBits << 6) | static_cast<uint32_t>(kUTF7.Base64Value[p[i]]);
      LBitCount += 6;
      if (LBitCount >= 16) {
        LBitCount -= 16;
        PutUnit((LBits >> LBitCount) & 0xFFFF);
      }
      LBits &= (1u << LBitCount) - 1;
    }
    // A pair has to be complete within one run, so a high surrogate still waiting here is replaced
    // and cannot join a unit of the next run.
    if (LHigh != 0) {
      Put(kReplacementChar);
      LHigh = 0;
    }
    // Six or more leftover bits mean a superfluous or cut-off character: "+AO-" has 12 bits, no
    // whole unit, and gives one U+FFFD. Fewer bits count as padding only if they are zero.
    if (LBitCount >= 6 || LBits != 0) Put(kReplacementChar);
    // The terminating '-' belongs to the run. Any other character stays for the next round, and if
    // no base64 came before it, the '+' turns into U+FFFD: "+!" gives U+FFFD and '!'. A '+' as the
    // very last byte gives nothing.
    if (i < n && p[i] == '-') ++i;
    else if (i == LStart && i < n) Put(kReplacementChar);
  }
  return o;
}

}  // namespace

// ======================================================== TIdTextEncodingBase

int32_t TIdTextEncodingBase::GetByteCount(const TIdWideChars& AChars) const {
  if (AChars.empty()) return 0;
  return GetByteCount(AChars.data(), CheckedCount(static_cast<int64_t>(AChars.size())));
}

// Unlike the whole-array form, which returns 0 for an empty array, this one raises for it, because
// no index is valid there.
int32_t TIdTextEncodingBase::GetByteCount(const TIdWideChars& AChars, int32_t ACharIndex, int32_t ACharCount) const {
  CheckCharArrayRange(AChars.size(), ACharIndex, ACharCount);
  return GetByteCount(AChars.data() + ACharIndex, ACharCount);
}

int32_t TIdTextEncodingBase::GetByteCount(StringView AStr) const {
  if (AStr.empty()) return 0;
  return GetByteCount(AStr.data(), CheckedCount(static_cast<int64_t>(AStr.size())));
}

int32_t TIdTextEncodingBase::GetByteCount(StringView AStr, int32_t ACharIndex, int32_t ACharCount) const {
  CheckStringRange(AStr.size(), ACharIndex, ACharCount);
  // Returns before the pointer is formed, since an index that goes with a count of 0 may lie far
  // beyond the end of the string.
  if (ACharCount == 0) return 0;
  return GetByteCount(AStr.data() + (ACharIndex - 1), ACharCount);
}

TIdBytes TIdTextEncodingBase::GetBytes(const TIdWideChars& AChars) const {
  if (AChars.empty()) return {};
  return GetBytes(AChars.data(), CheckedCount(static_cast<int64_t>(AChars.size())));
}

TIdBytes TIdTextEncodingBase::GetBytes(const TIdWideChars& AChars, int32_t ACharIndex, int32_t ACharCount) const {
  CheckCharArrayRange(AChars.size(), ACharIndex, ACharCount);
  return GetBytes(AChars.data() + ACharIndex, ACharCount);
}

int32_t TIdTextEncodingBase::GetBytes(const TIdWideChars& AChars, int32_t ACharIndex, int32_t ACharCount,
                                      TIdBytes& VBytes, int32_t AByteIndex) const {
  CheckCharArrayRange(AChars.size(), ACharIndex, ACharCount);
  return GetBytes(AChars.data() + ACharIndex, ACharCount, VBytes, AByteIndex);
}

// A count of 0 or less gives an empty result even for a null pointer; null is an error only when
// there are characters to read. The array is first made as long as GetByteCount says and finally
// cut to what was really written.
TIdBytes TIdTextEncodingBase::GetBytes(const Char* AChars, int32_t ACharCount) const {
  if (ACharCount <= 0) return {};
  if (AChars == nullptr) throw Exception(RSInvalidSourceArray);
  // Encodings that set FASCIIAsIs store codes below 0x80 as equal bytes, so the units are simply
  // narrowed, without a counting pass.
  if (FASCIIAsIs && AllASCII(AChars, ACharCount)) return TIdBytes(AChars, AChars + ACharCount);
  const int32_t LCount = GetByteCount(AChars, ACharCount);
  if (LCount <= 0) return {};
  TIdBytes LResult(static_cast<size_t>(LCount));
  // A negative return value would turn into an enormous size_t, hence the floor of 0.
  LResult.resize(static_cast<size_t>(std::max(0, GetBytes(AChars, ACharCount, LResult.data(), LCount))));
  return LResult;
}

// Writes into existing room and never enlarges VBytes. AByteIndex has to name an existing byte
// even when there is nothing to convert, so an empty VBytes always raises.
int32_t TIdTextEncodingBase::GetBytes(const Char* AChars, int32_t ACharCount, TIdBytes& VBytes,
                                      int32_t AByteIndex) const {
  if (AChars == nullptr && ACharCount != 0) throw Exception(RSInvalidSourceArray);
  if (VBytes.empty() && ACharCount != 0) throw Exception(RSInvalidDestinationArray);
  if (ACharCount < 0) RaiseInvalidCount(ACharCount);
  if (AByteIndex < 0 || AByteIndex >= static_cast<int64_t>(VBytes.size()))
    throw Exception(Format(RSInvalidDestinationIndex, {AByteIndex}));
  if (ACharCount == 0) return 0;
  const int32_t LCount = GetByteCount(AChars, ACharCount);
  // The full size is compared with the room behind AByteIndex before anything is written, so
  // VBytes is unchanged when this raises.
  if (LCount > static_cast<int64_t>(VBytes.size()) - AByteIndex) throw Exception(RSInvalidDestinationArray);
  if (LCount <= 0) return 0;
  return GetBytes(AChars, ACharCount, VBytes.data() + AByteIndex, LCount);
}

TIdBytes TIdTextEncodingBase::GetBytes(StringView AStr) const {
  if (AStr.empty()) return {};
  return GetBytes(AStr.data(), CheckedCount(static_cast<int64_t>(AStr.size())));
}

TIdBytes TIdTextEncodingBase::GetBytes(StringView AStr, int32_t ACharIndex, int32_t ACharCount) const {
  CheckStringRange(AStr.size(), ACharIndex, ACharCount);
  if (ACharCount == 0) return {};
  return GetBytes(AStr.data() + (ACharIndex - 1), ACharCount);
}

int32_t TIdTextEncodingBase::GetBytes(StringView AStr, int32_t ACharIndex, int32_t ACharCount, TIdBytes& VBytes,
                                      int32_t AByteIndex) const {
  CheckStringRange(AStr.size(), ACharIndex, ACharCount);
  // An empty range may sit just past the end; it still gets the destination
  // checks.
  return GetBytes(ACharCount == 0 ? nullptr : AStr.data() + (ACharIndex - 1), ACharCount, VBytes, AByteIndex);
}

int32_t TIdTextEncodingBase::GetCharCount(const TIdBytes& ABytes) const {
  if (ABytes.empty()) return 0;
  return GetCharCount(ABytes.data(), CheckedCount(static_cast<int64_t>(ABytes.size())));
}

int32_t TIdTextEncodingBase::GetCharCount(const TIdBytes& ABytes, int32_t AByteIndex, int32_t AByteCount) const {
  CheckByteArrayRange(ABytes.size(), AByteIndex, AByteCount);
  return GetCharCount(ABytes.data() + AByteIndex, AByteCount);
}

TIdWideChars TIdTextEncodingBase::GetChars(const TIdBytes& ABytes) const {
  if (ABytes.empty()) return {};
  return GetChars(ABytes.data(), CheckedCount(static_cast<int64_t>(ABytes.size())));
}

TIdWideChars TIdTextEncodingBase::GetChars(const TIdBytes& ABytes, int32_t AByteIndex, int32_t AByteCount) const {
  CheckByteArrayRange(ABytes.size(), AByteIndex, AByteCount);
  return GetChars(ABytes.data() + AByteIndex, AByteCount);
}

int32_t TIdTextEncodingBase::GetChars(const TIdBytes& ABytes, int32_t AByteIndex, int32_t AByteCount,
                                      TIdWideChars& VChars, int32_t ACharIndex) const {
  CheckByteArrayRange(ABytes.size(), AByteIndex, AByteCount);
  return GetChars(ABytes.data() + AByteIndex, AByteCount, VChars, ACharIndex);
}

TIdWideChars TIdTextEncodingBase::GetChars(const uint8_t* ABytes, int32_t AByteCount) const {
  return Decode<TIdWideChars>(ABytes, AByteCount);
}

// VChars is filled in place and never enlarged. ACharIndex may equal its size, unlike the byte
// index in GetBytes: a position at the end is accepted as long as nothing is decoded there.
int32_t TIdTextEncodingBase::GetChars(const uint8_t* ABytes, int32_t AByteCount, TIdWideChars& VChars,
                                      int32_t ACharIndex) const {
  if (ABytes == nullptr && AByteCount != 0) throw Exception(RSInvalidSourceArray);
  if (AByteCount < 0) RaiseInvalidCount(AByteCount);
  if (ACharIndex < 0 || ACharIndex > static_cast<int64_t>(VChars.size()))
    throw Exception(Format(RSInvalidDestinationIndex, {ACharIndex}));
  const int32_t LCount = AByteCount == 0 ? 0 : GetCharCount(ABytes, AByteCount);
  if (LCount > static_cast<int64_t>(VChars.size()) - ACharIndex) throw Exception(RSInvalidDestinationArray);
  if (LCount < 1) return 0;
  return GetChars(ABytes, AByteCount, VChars.data() + ACharIndex, LCount);
}

String TIdTextEncodingBase::GetString(const TIdBytes& ABytes) const {
  if (ABytes.empty()) return {};
  return GetString(ABytes.data(), CheckedCount(static_cast<int64_t>(ABytes.size())));
}

String TIdTextEncodingBase::GetString(const TIdBytes& ABytes, int32_t AByteIndex, int32_t AByteCount) const {
  CheckByteArrayRange(ABytes.size(), AByteIndex, AByteCount);
  return GetString(ABytes.data() + AByteIndex, AByteCount);
}

String TIdTextEncodingBase::GetString(const uint8_t* ABytes, int32_t AByteCount) const {
  return Decode<String>(ABytes, AByteCount);
}

// Shared by GetChars and GetString, which differ only in the container they return.
// GetCharCountToAllocate may give more than is needed, so the second resize sets the true length:
// the UTF-8 bytes C3 A9 reserve 2 units, GetChars writes one, and the result is cut to 1.
template <class TResult>
TResult TIdTextEncodingBase::Decode(const uint8_t* ABytes, int32_t AByteCount) const {
  TResult LResult;
  if (AByteCount <= 0) return LResult;
  if (ABytes == nullptr) throw Exception(RSInvalidSourceArray);
  if (FASCIIAsIs && AllASCII(ABytes, AByteCount)) {
    LResult.resize(static_cast<size_t>(AByteCount));
    // Each byte is widened to one Char, which is correct only because AllASCII has just ruled out
    // bytes from 0x80 up.
    std::copy(ABytes, ABytes + AByteCount, LResult.data());
    return LResult;
  }
  const int32_t LCount = GetCharCountToAllocate(ABytes, AByteCount);
  if (LCount <= 0) return LResult;
  LResult.resize(static_cast<size_t>(LCount));
  LResult.resize(static_cast<size_t>(std::max(0, GetChars(ABytes, AByteCount, LResult.data(), LCount))));
  return LResult;
}

// ============================================================ TIdMBCSEncoding

TIdMBCSEncoding::TIdMBCSEncoding() : TIdMBCSEncoding(GetOSCodePage()) {}

TIdMBCSEncoding::TIdMBCSEncoding(uint32_t CodePage) : TIdMBCSEncoding(CodePage, 0, 0) {}

TIdMBCSEncoding::TIdMBCSEncoding(uint32_t CodePage, uint32_t MBToWCharFlags, uint32_t WCharToMBFlags)
    : FCodePage(CodePage), FMBToWCharFlags(MBToWCharFlags), FWCharToMBFlags(WCharToMBFlags) {
  // UTF-8 and UTF-7 are converted here, the same on every platform, with the
  // longest characters Windows reports for them.
  if (CodePage == 65001) {
    FConverter = TConverter::cvUTF8;
    FMaxCharSize = 4;
  } else if (CodePage == 65000) {
    FConverter = TConverter::cvUTF7;
    FMaxCharSize = 5;
  } else {
    bool LKnown = GetCodePageMaxCharSize(FCodePage, FMaxCharSize);
    // Where the platform does not know 20127 (US-ASCII), two code pages that contain ASCII are
    // tried in turn. FCodePage itself takes the substitute, so later conversions use it, and so
    // does the error text if neither is known.
    if (!LKnown && FCodePage == 20127) {
      for (uint32_t LFallback : {1252u, 437u}) {
        FCodePage = LFallback;
        if ((LKnown = GetCodePageMaxCharSize(FCodePage, FMaxCharSize))) break;
      }
    }
    if (!LKnown) throw EIdException(Format(RSInvalidCodePage, {FCodePage}));
  }
  FIsSingleByte = FMaxCharSize == 1;
}

int32_t TIdMBCSEncoding::GetByteCount(const Char* AChars, int32_t ACharCount) const {
  if (AChars == nullptr || ACharCount <= 0) return 0;
  const size_t n = static_cast<size_t>(ACharCount);
  switch (FConverter) {
    case TConverter::cvUTF8: return CheckedCount(static_cast<int64_t>(UTF16ToUTF8Length(AChars, n)));
    case TConverter::cvUTF7: return CheckedCount(static_cast<int64_t>(EncodeUTF7<false>(AChars, n, nullptr)));
    case TConverter::cvOS: break;
  }
  // With no destination and a room of 0, the call only reports the size needed.
  return UTF16ToCodePage(FCodePage, FWCharToMBFlags, AChars, ACharCount, nullptr, 0);
}

int32_t TIdMBCSEncoding::GetBytes(const Char* AChars, int32_t ACharCount, uint8_t* ABytes, int32_t AByteCount) const {
  // Used only as a test for nothing to do. The smaller count it returns is of no use here, because
  // characters and bytes are not one to one in these encodings.
  if (FitCount(AChars, ACharCount, ABytes, AByteCount) == 0) return 0;
  const size_t n = static_cast<size_t>(ACharCount);
  // Nothing but a whole result: count first unless the room is beyond the
  // longest possible one.
  const bool LSurelyFits = AByteCount >= 3 * static_cast<int64_t>(ACharCount) + 2;
  // The UTF-8 and UTF-7 writers are not told how much room there is, so the length test in front
  // of each is what keeps them inside ABytes. If the result does not fit, 0 is returned and
  // nothing is written.
  switch (FConverter) {
    case TConverter::cvUTF8:
      if (!LSurelyFits && UTF16ToUTF8Length(AChars, n) > static_cast<size_t>(AByteCount)) return 0;
      return static_cast<int32_t>(UTF16ToUTF8(AChars, n, ABytes));
    case TConverter::cvUTF7:
      if (!LSurelyFits && EncodeUTF7<false>(AChars, n, nullptr) > static_cast<size_t>(AByteCount)) return 0;
      return static_cast<int32_t>(EncodeUTF7<true>(AChars, n, ABytes));
    case TConverter::cvOS: break;
  }
  return UTF16ToCodePage(FCodePage, FWCharToMBFlags, AChars, ACharCount, ABytes, AByteCount);
}

int32_t TIdMBCSEncoding::GetCharCount(const uint8_t* ABytes, int32_t AByteCount) const {
  if (ABytes == nullptr || AByteCount <= 0) return 0;
  const size_t n = static_cast<size_t>(AByteCount);
  switch (FConverter) {
    // The casts need no CheckedCount: neither decoder yields more units than there are bytes, and
    // AByteCount is already a 32-bit number.
    case TConverter::cvUTF8: return static_cast<int32_t>(UTF8ToUTF16Length(ABytes, n));
    case TConverter::cvUTF7: return static_cast<int32_t>(DecodeUTF7<false>(ABytes, n, nullptr));
    case TConverter::cvOS: break;
  }
  return CodePageToUTF16(FCodePage, FMBToWCharFlags, ABytes, AByteCount, nullptr, 0);
}

int32_t TIdMBCSEncoding::GetChars(const uint8_t* ABytes, int32_t AByteCount, Char* AChars, int32_t ACharCount) const {
  if (FitCount(ABytes, AByteCount, AChars, ACharCount) == 0) return 0;
  const size_t n = static_cast<size_t>(AByteCount);
  // Both decoders write at most one unit per byte.
  const bool LSurelyFits = ACharCount >= AByteCount;
  // As in GetBytes, these two decoders do not know the room in AChars; if the counted result
  // exceeds it, 0 is returned and AChars stays untouched.
  switch (FConverter) {
    case TConverter::cvUTF8:
      if (!LSurelyFits && UTF8ToUTF16Length(ABytes, n) > static_cast<size_t>(ACharCount)) return 0;
      return static_cast<int32_t>(UTF8ToUTF16(ABytes, n, AChars));
    case TConverter::cvUTF7:
      if (!LSurelyFits && DecodeUTF7<false>(ABytes, n, nullptr) > static_cast<size_t>(ACharCount)) return 0;
      return static_cast<int32_t>(DecodeUTF7<true>(ABytes, n, AChars));
    case TConverter::cvOS: break;
  }
  return CodePageToUTF16(FCodePage, FMBToWCharFlags, ABytes, AByteCount, AChars, ACharCount);
}

int32_t TIdMBCSEncoding::GetCharCountToAllocate(const uint8_t* ABytes, int32_t AByteCount) const {
  // One unit per byte at most: decoding once into that much beats a
  // separate counting pass.
  if (FConverter != TConverter::cvOS) return AByteCount;
  return TIdTextEncodingBase::GetCharCountToAllocate(ABytes, AByteCount);
}

int32_t TIdMBCSEncoding::GetMaxByteCount(int32_t ACharCount) const {
  // Allows for one character more than given: 10 characters at 4 bytes each give 44. The product
  // is formed in 64 bits, then saturated.
  return ClampCount((static_cast<int64_t>(ACharCount) + 1) * FMaxCharSize);
}

int32_t TIdMBCSEncoding::GetMaxCharCount(int32_t AByteCount) const { return AByteCount; }

// The byte order mark of the code page, empty for those without one, UTF-7 included. GetBytes does
// not put it in front of its output; a caller that wants it has to write it.
TIdBytes TIdMBCSEncoding::GetPreamble() const {
  switch (FCodePage) {
    case 1200: return {0xFF, 0xFE};
    case 1201: return {0xFE, 0xFF};
    case 65001: return {0xEF, 0xBB, 0xBF};
    default: return {};
  }
}

TIdUTF7Encoding::TIdUTF7Encoding() : TIdMBCSEncoding(65000) {}

int32_t TIdUTF7Encoding::GetMaxByteCount(int32_t ACharCount) const {
  // The bound is reached by short runs: U+00E9 alone takes 5 bytes ("+AOk-"), two such units take
  // 8, which is 3 * 2 + 2.
  return ClampCount(3 * static_cast<int64_t>(ACharCount) + 2);
}

int32_t TIdUTF7Encoding::GetMaxCharCount(int32_t AByteCount) const { return AByteCount; }

// Lets TIdUTF8Encoding derive from this class with its own code page; the number passed on, not
// the class, decides which converter is used.
TIdUTF7Encoding::TIdUTF7Encoding(uint32_t ACodePage) : TIdMBCSEncoding(ACodePage) {}

// UTF-8 stores codes below 0x80 as the same single bytes, so the ASCII shortcut is valid here. It
// would be wrong for UTF-7, where '+' becomes "+-".
TIdUTF8Encoding::TIdUTF8Encoding() : TIdUTF7Encoding(65001) { FASCIIAsIs = true; }

int32_t TIdUTF8Encoding::GetMaxByteCount(int32_t ACharCount) const {
  // Three bytes per UTF-16 unit are enough, as a four-byte character uses up two units. One more
  // unit is allowed for.
  return ClampCount(3 * static_cast<int64_t>(ACharCount) + 3);
}

int32_t TIdUTF8Encoding::GetMaxCharCount(int32_t AByteCount) const {
  return ClampCount(static_cast<int64_t>(AByteCount) + 1);
}

// ============================================================= UTF-16

TIdUTF16LittleEndianEncoding::TIdUTF16LittleEndianEncoding() {
  FIsSingleByte = false;
  // A surrogate pair takes two units of 2 bytes each.
  FMaxCharSize = 4;
}

int32_t TIdUTF16LittleEndianEncoding::GetByteCount(const Char* AChars, int32_t ACharCount) const {
  if (AChars == nullptr || ACharCount <= 0) return 0;
  // Raises from 1073741824 units on, where doubling leaves the 32-bit range.
  return CheckedCount(2 * static_cast<int64_t>(ACharCount));
}

int32_t TIdUTF16LittleEndianEncoding::GetBytes(const Char* AChars, int32_t ACharCount, uint8_t* ABytes,
                                               int32_t AByteCount) const {
  // Only whole units are written: with room for 5 bytes, 2 units go out and 4 is returned. Too
  // little room shortens the output here, where TIdMBCSEncoding returns 0 for UTF-8 and UTF-7.
  const int32_t n = FitCount(AChars, ACharCount, ABytes, AByteCount / 2);
  for (int32_t i = 0; i < n; ++i) {
    // Writing byte by byte gives the low byte first whatever the byte order of the machine: U+20AC
    // becomes AC 20. Surrogates are copied without checking that they are paired.
    ABytes[2 * i] = static_cast<uint8_t>(AChars[i]);
    ABytes[2 * i + 1] = static_cast<uint8_t>(AChars[i] >> 8);
  }
  return 2 * n;
}

int32_t TIdUTF16LittleEndianEncoding::GetCharCount(const uint8_t* ABytes, int32_t AByteCount) const {
  // An odd byte at the end is ignored, as it is in GetChars, so the two agree: 5 bytes count as 2
  // characters.
  return (ABytes == nullptr || AByteCount <= 0) ? 0 : AByteCount / 2;
}

int32_t TIdUTF16LittleEndianEncoding::GetChars(const uint8_t* ABytes, int32_t AByteCount, Char* AChars,
                                               int32_t ACharCount) const {
  const int32_t n = FitCount(ABytes, AByteCount / 2, AChars, ACharCount);
  for (int32_t i = 0; i < n; ++i) AChars[i] = static_cast<Char>(ABytes[2 * i] | (ABytes[2 * i + 1] << 8));
  return n;
}

int32_t TIdUTF16LittleEndianEncoding::GetMaxByteCount(int32_t ACharCount) const {
  return ClampCount(2 * static_cast<int64_t>(ACharCount) + 2);
}

int32_t TIdUTF16LittleEndianEncoding::GetMaxCharCount(int32_t AByteCount) const {
  // Rounds an odd byte up and adds one: 5 bytes give 2 + 1 + 1 = 4.
  return ClampCount(static_cast<int64_t>(AByteCount) / 2 + AByteCount % 2 + 1);
}

TIdBytes TIdUTF16LittleEndianEncoding::GetPreamble() const { return {0xFF, 0xFE}; }

int32_t TIdUTF16BigEndianEncoding::GetBytes(const Char* AChars, int32_t ACharCount, uint8_t* ABytes,
                                            int32_t AByteCount) const {
  const int32_t n = FitCount(AChars, ACharCount, ABytes, AByteCount / 2);
  for (int32_t i = 0; i < n; ++i) {
    // High byte first, so U+20AC becomes 20 AC.
    ABytes[2 * i] = static_cast<uint8_t>(AChars[i] >> 8);
    ABytes[2 * i + 1] = static_cast<uint8_t>(AChars[i]);
  }
  return 2 * n;
}

int32_t TIdUTF16BigEndianEncoding::GetChars(const uint8_t* ABytes, int32_t AByteCount, Char* AChars,
                                            int32_t ACharCount) const {
  const int32_t n = FitCount(ABytes, AByteCount / 2, AChars, ACharCount);
  for (int32_t i = 0; i < n; ++i) AChars[i] = static_cast<Char>((ABytes[2 * i] << 8) | ABytes[2 * i + 1]);
  return n;
}

TIdBytes TIdUTF16BigEndianEncoding::GetPreamble() const { return {0xFE, 0xFF}; }

// ============================================================ single byte

TIdSingleByteEncoding::TIdSingleByteEncoding(Char AHighest) : FHighest(AHighest) {
  FIsSingleByte = true;
  // The ASCII shortcut copies without consulting FHighest, so this holds only as long as FHighest
  // is at least 0x7F.
  FASCIIAsIs = true;
  FMaxCharSize = 1;
}

int32_t TIdSingleByteEncoding::GetByteCount(const Char* AChars, int32_t ACharCount) const {
  return (AChars == nullptr || ACharCount <= 0) ? 0 : ACharCount;
}

int32_t TIdSingleByteEncoding::GetBytes(const Char* AChars, int32_t ACharCount, uint8_t* ABytes,
                                        int32_t AByteCount) const {
  const int32_t n = FitCount(AChars, ACharCount, ABytes, AByteCount);
  // One unit always gives one byte, as GetByteCount promises. FHighest must not exceed 0xFF, or
  // the cast would cut off the high bits of accepted characters. A surrogate pair turns into two
  // '?'.
  for (int32_t i = 0; i < n; ++i) ABytes[i] = AChars[i] <= FHighest ? static_cast<uint8_t>(AChars[i]) : uint8_t('?');
  return n;
}

int32_t TIdSingleByteEncoding::GetCharCount(const uint8_t* ABytes, int32_t AByteCount) const {
  return (ABytes == nullptr || AByteCount <= 0) ? 0 : AByteCount;
}

int32_t TIdSingleByteEncoding::GetMaxByteCount(int32_t ACharCount) const { return ACharCount; }
int32_t TIdSingleByteEncoding::GetMaxCharCount(int32_t AByteCount) const { return AByteCount; }

int32_t TIdASCIIEncoding::GetChars(const uint8_t* ABytes, int32_t AByteCount, Char* AChars, int32_t ACharCount) const {
  const int32_t n = FitCount(ABytes, AByteCount, AChars, ACharCount);
  // Bytes above 0x7F are lost for good: they decode to U+FFFD, which is written back as '?'.
  for (int32_t i = 0; i < n; ++i) AChars[i] = ABytes[i] <= 0x7F ? Char(ABytes[i]) : kReplacementChar;
  return n;
}

int32_t TId8BitEncoding::GetChars(const uint8_t* ABytes, int32_t AByteCount, Char* AChars, int32_t ACharCount) const {
  const int32_t n = FitCount(ABytes, AByteCount, AChars, ACharCount);
  // The byte value is taken as the character code, 0xE9 giving U+00E9, so no byte is lost in
  // decoding.
  for (int32_t i = 0; i < n; ++i) AChars[i] = ABytes[i];
  return n;
}

// ================================================================ instances

std::atomic<IdTextEncodingType> GIdDefaultTextEncoding{encASCII};

namespace {

// One instance per class for the whole process, made on first use; the
// language makes that first use safe when threads race for it.
template <class T>
std::shared_ptr<IIdTextEncoding> SharedInstance() {
  // Callers on any thread share this object, so a class created here must not keep the state of a
  // conversion in its fields. The static reference keeps it alive after callers have dropped
  // theirs.
  static const std::shared_ptr<IIdTextEncoding> GInstance = std::make_shared<T>();
  return GInstance;
}

}  // namespace

// The system code page is read when the instance is first made and stays fixed from then on.
std::shared_ptr<IIdTextEncoding> IdTextEncoding_OSDefault() { return SharedInstance<TIdMBCSEncoding>(); }
std::shared_ptr<IIdTextEncoding> IdTextEncoding_8Bit() { return SharedInstance<TId8BitEncoding>(); }
std::shared_ptr<IIdTextEncoding> IdTextEncoding_ASCII() { return SharedInstance<TIdASCIIEncoding>(); }
std::shared_ptr<IIdTextEncoding> IdTextEncoding_UTF16BE() { return SharedInstance<TIdUTF16BigEndianEncoding>(); }
std::shared_ptr<IIdTextEncoding> IdTextEncoding_UTF16LE() { return SharedInstance<TIdUTF16LittleEndianEncoding>(); }
std::shared_ptr<IIdTextEncoding> IdTextEncoding_UTF7() { return SharedInstance<TIdUTF7Encoding>(); }
std::shared_ptr<IIdTextEncoding> IdTextEncoding_UTF8() { return SharedInstance<TIdUTF8Encoding>(); }

std::shared_ptr<IIdTextEncoding> IdTextEncoding_Default() {
  // The variable is read just once: a second read could see encIdDefault after the test. That
  // value is mapped to ASCII because IdTextEncoding would otherwise call back into this function
  // without end.
  const IdTextEncodingType LType = GIdDefaultTextEncoding.load();
  return IdTextEncoding(LType == encIdDefault ? encASCII : LType);
}

std::shared_ptr<IIdTextEncoding> IdTextEncoding(IdTextEncodingType AType) {
  switch (AType) {
    case encIdDefault: return IdTextEncoding_Default();
    case enc8Bit: return IdTextEncoding_8Bit();
    case encASCII: return IdTextEncoding_ASCII();
    case encUTF16BE: return IdTextEncoding_UTF16BE();
    case encUTF16LE: return IdTextEncoding_UTF16LE();
    case encUTF7: return IdTextEncoding_UTF7();
    case encUTF8: return IdTextEncoding_UTF8();
    // Any value not listed above falls back to the system code page and raises no error.
    default: return IdTextEncoding_OSDefault();
  }
}

std::shared_ptr<IIdTextEncoding> IdTextEncoding(uint16_t ACodepage) {
  switch (ACodepage) {
    case 1200: return IdTextEncoding_UTF16LE();
    case 1201: return IdTextEncoding_UTF16BE();
    case 20127: return IdTextEncoding_ASCII();
    case 65000: return IdTextEncoding_UTF7();
    case 65001: return IdTextEncoding_UTF8();
    // Other code pages get a new object on every call, and the constructor raises when the
    // platform does not know the number. A caller that converts often should keep the result.
    default: return std::make_shared<TIdMBCSEncoding>(ACodepage);
  }
}

// An encoding that is already set is left alone, so repeated calls do no harm.
void EnsureEncoding(std::shared_ptr<IIdTextEncoding>& VEncoding, IdTextEncodingType ADefEncoding) {
  if (!VEncoding) VEncoding = IdTextEncoding(ADefEncoding);
}

std::shared_ptr<IIdTextEncoding> iif(const std::shared_ptr<IIdTextEncoding>& AEncoding,
                                     const std::shared_ptr<IIdTextEncoding>& ADefEncoding,
                                     IdTextEncodingType ADefEncodingType) {
  // The first encoding that is not null wins; the type is turned into an object only when both are
  // null.
  if (AEncoding) return AEncoding;
  if (ADefEncoding) return ADefEncoding;
  return IdTextEncoding(ADefEncodingType);
}

// ============================================================ text <-> bytes

TIdBytes ToBytes(StringView AValue, int32_t ALength, int32_t AIndex,
                 const std::shared_ptr<IIdTextEncoding>& ADestEncoding) {
  // AIndex is 1-based for text here and 0-based for bytes in BytesToString. With nothing to
  // convert, the function returns before an encoding is chosen.
  const int32_t n = IdLength(AValue, ALength, AIndex);
  if (n < 1) return {};
  // The ranged form checks AIndex, so a position before the start is an
  // error rather than a read out of bounds.
  return iif(ADestEncoding)->GetBytes(AValue, AIndex, n);
}

TIdBytes ToBytes(StringView AValue, const std::shared_ptr<IIdTextEncoding>& ADestEncoding) {
  if (AValue.empty()) return {};
  return iif(ADestEncoding)->GetBytes(AValue);
}

TIdBytes ToBytes(Char AValue, const std::shared_ptr<IIdTextEncoding>& ADestEncoding) {
  // Converts one UTF-16 unit, which may take several bytes. Half of a surrogate pair cannot be
  // joined with the other half from a second call; characters above U+FFFF need the string forms.
  return iif(ADestEncoding)->GetBytes(&AValue, 1);
}

String BytesToString(const TIdBytes& AValue, int32_t AStartIndex, int32_t ALength,
                     const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  const int32_t n = IdLength(AValue, ALength, AStartIndex);
  if (n < 1) return {};
  return iif(AByteEncoding)->GetString(AValue, AStartIndex, n);
}

String BytesToString(const TIdBytes& AValue, const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  if (AValue.empty()) return {};
  return iif(AByteEncoding)->GetString(AValue);
}

String ReadStringFromStream(TStream& AStream, int32_t ASize, const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  TIdBytes LBytes;
  const int32_t LRead = ReadTIdBytesFromStream(AStream, LBytes, ASize);
  // Uses the number of bytes really read, not ASize. Each call decodes on its own, so a character
  // whose bytes are split between two reads is not put back together.
  return BytesToString(LBytes, 0, LRead, AByteEncoding);
}

void WriteStringToStream(TStream& AStream, StringView AStr, int32_t ALength, int32_t AIndex,
                         const std::shared_ptr<IIdTextEncoding>& ADestEncoding) {
  const int32_t n = IdLength(AStr, ALength, AIndex);
  if (n < 1) return;
  // The range is converted completely in memory and then written in one call, without a byte order
  // mark; an empty range does not touch the stream.
  WriteTIdBytesToStream(AStream, ToBytes(AStr, n, AIndex, ADestEncoding));
}

void WriteStringToStream(TStream& AStream, StringView AStr, const std::shared_ptr<IIdTextEncoding>& ADestEncoding) {
  // -1 and 1 select the whole string, from its first character to the end.
  WriteStringToStream(AStream, AStr, -1, 1, ADestEncoding);
}

}  // namespace portico
