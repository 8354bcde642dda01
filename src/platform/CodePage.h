// The operating system's code-page conversions, named by Windows code-page
// numbers on every platform. Windows converts with its own code-page
// functions; Linux with the C library's iconv, through a table from the
// Windows numbers to iconv's names. UTF-16 and UTF-32 (1200, 1201, 12000,
// 12001) are not offered, as Windows' conversion functions do not offer them.
#pragma once

#include <cstdint>

#include "platform/String.h"

namespace portico {

// The longest character of the code page in bytes; false when the system
// cannot convert the code page.
bool GetCodePageMaxCharSize(uint32_t ACodePage, int32_t& AMaxCharSize);

// The system's 8-bit code page. Windows: the ANSI code page. Linux: the
// character set of the user's locale (LC_ALL, LC_CTYPE, LANG): 65001 for
// UTF-8, the matching code page for another character set this table knows,
// otherwise ISO-8859-1 (28591), which the C and POSIX locales get too.
uint32_t GetOSCodePage();

// Conversions between a code page and UTF-16. With ADest null they count
// what they would write. Input that cannot be converted is replaced, never
// an error: an undecodable byte by U+FFFD (on Windows by the code page's
// default character), an unrepresentable character or unpaired surrogate by
// the code page's "?". When ADest is too small for the whole result the
// result is 0; nothing is written past ADestCount.
int32_t CodePageToUTF16(uint32_t ACodePage, uint32_t AFlags, const uint8_t* ABytes, int32_t AByteCount, Char* ADest,
                        int32_t ADestCount);
int32_t UTF16ToCodePage(uint32_t ACodePage, uint32_t AFlags, const Char* AChars, int32_t ACharCount, uint8_t* ADest,
                        int32_t ADestCount);

}  // namespace portico
