// Charset names as they appear in Content-Type and similar headers, mapped
// to the operating system's code pages and from there to text encodings.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/String.h"

namespace portico {

class IIdTextEncoding;

// Entry 0 is the empty name with code page 0. Only names that have a code
// page are kept: a registered name without one behaves exactly like an
// unknown name, so listing it would change nothing.
constexpr int32_t IdCharsetCount = 405;
extern const std::array<StringView, IdCharsetCount> IdCharsetNames;
extern const std::array<uint16_t, IdCharsetCount> IdCharsetCodePages;

// Index into the arrays above (names compared without regard to case), or 0.
int32_t FindCharset(StringView ACharSet);
// 0 for an unknown name.
uint16_t CharsetToCodePage(StringView ACharSet);

// Lets a program supply encodings for charsets of its own; returning nothing
// falls back to the built-in mapping. Set it before servers start: it is read
// without a lock.
using TIdEncodingNeededEvent = std::function<std::shared_ptr<IIdTextEncoding>(const String& ACharset)>;
extern TIdEncodingNeededEvent GIdEncodingNeeded;

// Never empty: an empty, unknown or unusable charset gives the 8-bit
// encoding, so that bytes pass through unchanged.
std::shared_ptr<IIdTextEncoding> CharsetToEncoding(StringView ACharset);

}  // namespace portico
