// Text as the whole system sees it: UTF-16 code units, 1-based positions in
// the helpers that take one. The conversions to UTF-8 are for the operating
// system and for exception texts only; protocol text goes through the text
// encodings of the util layer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace portico {

using Char = char16_t;
using String = std::u16string;
using StringView = std::u16string_view;

// UTF-8 <-> UTF-16, the one rule of the whole system (the UTF-8 text
// encoding uses the same core): each maximal subpart of an ill-formed UTF-8
// sequence becomes one U+FFFD (a lead byte with the continuation bytes that
// are still valid for it; any other byte on its own), and an unpaired
// surrogate becomes U+FFFD when encoding.
String UTF8ToString(std::string_view AText);
std::string StringToUTF8(StringView AText);

// The core on raw buffers. The decoder writes at most one unit per byte and
// the encoder at most three bytes per unit; the Length forms give the exact
// count that the conversion writes.
size_t UTF8ToUTF16Length(const uint8_t* ABytes, size_t ACount);
size_t UTF8ToUTF16(const uint8_t* ABytes, size_t ACount, Char* ADest);
size_t UTF16ToUTF8Length(const Char* AChars, size_t ACount);
size_t UTF16ToUTF8(const Char* AChars, size_t ACount, uint8_t* ADest);

// Widening of plain ASCII literals and numbers kept in std::string.
String ASCIIToString(std::string_view AText);

// Characters 0..32 are white space for trimming, as protocol text wants it.
String Trim(StringView S);
String TrimLeft(StringView S);
String TrimRight(StringView S);

// Case: the ASCII forms touch only 'a'..'z' / 'A'..'Z'. The Ansi forms fold
// ASCII and Latin-1 letters (U+00C0..U+00DE without U+00D7, paired with
// U+00E0..U+00FE) the same way on every platform; everything else is kept.
Char UpCaseASCII(Char C);
Char LowCaseASCII(Char C);
Char AnsiUpCase(Char C);
Char AnsiLowCase(Char C);
String UpperCase(StringView S);
String LowerCase(StringView S);
String AnsiUpperCase(StringView S);
String AnsiLowerCase(StringView S);
bool SameText(StringView A, StringView B);      // ASCII folding
bool AnsiSameText(StringView A, StringView B);  // ASCII + Latin-1 folding
// <0, 0, >0 after folding with the Ansi rule, code unit order otherwise.
int AnsiCompareText(StringView A, StringView B);

String IntToStr(int64_t AValue);
String UIntToStr(uint64_t AValue);
// Upper-case hexadecimal, at least ADigits digits.
String IntToHex(uint64_t AValue, int ADigits);
// IntToHex's digits appended to VDest.
void AppendHex(String& VDest, uint64_t AValue, int ADigits = 0);

// The standard integer conversion: leading blanks, an optional sign, then
// decimal digits or hexadecimal digits behind "$", "x", "X", "0x" or "0X".
// Anything else (trailing text included) or an out-of-range value fails.
bool TryStrToInt64(StringView S, int64_t& AValue);
bool TryStrToInt(StringView S, int32_t& AValue);
// As above, raising EConvertError for invalid text.
int64_t StrToInt64(StringView S);
int32_t StrToInt(StringView S);

String StringOfChar(Char C, size_t ACount);

}  // namespace portico
