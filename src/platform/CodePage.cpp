#include "platform/CodePage.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#endif

namespace portico {

#ifdef _WIN32

namespace {
bool IsOffered(uint32_t ACodePage) {
  return ACodePage != 1200 && ACodePage != 1201 && ACodePage != 12000 && ACodePage != 12001;
}
}  // namespace

bool GetCodePageMaxCharSize(uint32_t ACodePage, int32_t& AMaxCharSize) {
  CPINFO LInfo;
  if (!IsOffered(ACodePage) || !::GetCPInfo(ACodePage, &LInfo)) return false;
  AMaxCharSize = static_cast<int32_t>(LInfo.MaxCharSize);
  return true;
}

uint32_t GetOSCodePage() { return ::GetACP(); }

int32_t CodePageToUTF16(uint32_t ACodePage, uint32_t AFlags, const uint8_t* ABytes, int32_t AByteCount, Char* ADest,
                        int32_t ADestCount) {
  // A zero-sized destination would turn the call into a count.
  if (AByteCount <= 0 || (ADest != nullptr && ADestCount <= 0)) return 0;
  return ::MultiByteToWideChar(ACodePage, AFlags, reinterpret_cast<LPCCH>(ABytes), AByteCount,
                               reinterpret_cast<LPWSTR>(ADest), ADest != nullptr ? ADestCount : 0);
}

int32_t UTF16ToCodePage(uint32_t ACodePage, uint32_t AFlags, const Char* AChars, int32_t ACharCount, uint8_t* ADest,
                        int32_t ADestCount) {
  if (ACharCount <= 0 || (ADest != nullptr && ADestCount <= 0)) return 0;
  return ::WideCharToMultiByte(ACodePage, AFlags, reinterpret_cast<LPCWCH>(AChars), ACharCount,
                               reinterpret_cast<LPSTR>(ADest), ADest != nullptr ? ADestCount : 0, nullptr, nullptr);
}

#else  // iconv

namespace {

struct TCodePageName {
  uint32_t CodePage;
  const char* Name;  // iconv's
  int32_t MaxCharSize;
};

// The code pages of the charset names the system knows, where the C
// library has a converter for them. Stateful encodings (ISO-2022, which
// switch with escape sequences) count 5 bytes per character, enough for a
// switch and a character.
constexpr TCodePageName kCodePages[] = {
    {37, "IBM037", 1},        {437, "IBM437", 1},       {500, "IBM500", 1},         {708, "ISO-8859-6", 1},
    {737, "CP737", 1},        {775, "IBM775", 1},       {850, "IBM850", 1},         {852, "IBM852", 1},
    {855, "IBM855", 1},       {857, "IBM857", 1},       {858, "IBM858", 1},         {860, "IBM860", 1},
    {861, "IBM861", 1},       {862, "IBM862", 1},       {863, "IBM863", 1},         {864, "IBM864", 1},
    {865, "IBM865", 1},       {866, "IBM866", 1},       {869, "IBM869", 1},         {870, "IBM870", 1},
    {874, "CP874", 1},        {875, "IBM875", 1},       {932, "CP932", 2},          {936, "CP936", 2},
    {949, "CP949", 2},        {950, "BIG5", 2},         {1026, "IBM1026", 1},       {1047, "IBM1047", 1},
    {1140, "IBM1140", 1},     {1141, "IBM1141", 1},     {1142, "IBM1142", 1},       {1143, "IBM1143", 1},
    {1144, "IBM1144", 1},     {1145, "IBM1145", 1},     {1146, "IBM1146", 1},       {1147, "IBM1147", 1},
    {1148, "IBM1148", 1},     {1149, "IBM1149", 1},     {1250, "CP1250", 1},        {1251, "CP1251", 1},
    {1252, "CP1252", 1},      {1253, "CP1253", 1},      {1254, "CP1254", 1},        {1255, "CP1255", 1},
    {1256, "CP1256", 1},      {1257, "CP1257", 1},      {1258, "CP1258", 1},        {1361, "JOHAB", 2},
    {10000, "MACINTOSH", 1},  {10007, "MAC-CYRILLIC", 1}, {10017, "MACUKRAINIAN", 1}, {10029, "MAC-CENTRALEUROPE", 1},
    {10079, "MAC-IS", 1},     {20106, "ISO646-DE", 1},  {20107, "ISO646-SE", 1},    {20108, "ISO646-NO", 1},
    {20127, "ANSI_X3.4-1968", 1}, {20273, "IBM273", 1}, {20277, "IBM277", 1},       {20278, "IBM278", 1},
    {20280, "IBM280", 1},     {20284, "IBM284", 1},     {20285, "IBM285", 1},       {20290, "IBM290", 1},
    {20297, "IBM297", 1},     {20420, "IBM420", 1},     {20423, "IBM423", 1},       {20424, "IBM424", 1},
    {20866, "KOI8-R", 1},     {20871, "IBM871", 1},     {20880, "IBM880", 1},       {20905, "IBM905", 1},
    {20932, "EUC-JP", 3},     {20936, "EUC-CN", 2},     {20949, "EUC-KR", 2},       {21025, "IBM1025", 1},
    {21866, "KOI8-U", 1},     {28591, "ISO-8859-1", 1}, {28592, "ISO-8859-2", 1},   {28593, "ISO-8859-3", 1},
    {28594, "ISO-8859-4", 1}, {28595, "ISO-8859-5", 1}, {28596, "ISO-8859-6", 1},   {28597, "ISO-8859-7", 1},
    {28598, "ISO-8859-8", 1}, {28599, "ISO-8859-9", 1}, {28603, "ISO-8859-13", 1},  {28605, "ISO-8859-15", 1},
    {38598, "ISO-8859-8", 1}, {50220, "ISO-2022-JP", 5}, {50221, "ISO-2022-JP", 5}, {50225, "ISO-2022-KR", 5},
    {50227, "ISO-2022-CN", 5}, {51936, "EUC-CN", 2},    {51949, "EUC-KR", 2},       {54936, "GB18030", 4},
};

// Locale character sets under another name than the table's.
constexpr TCodePageName kLocaleCharsets[] = {
    {936, "GB2312", 2}, {936, "GBK", 2}, {51949, "EUC-KR", 2}, {874, "TIS-620", 1}, {932, "SHIFT_JIS", 2},
    {950, "BIG5-HKSCS", 2},
};

const TCodePageName* FindCodePage(uint32_t ACodePage) {
  for (const auto& LEntry : kCodePages)
    if (LEntry.CodePage == ACodePage) return &LEntry;
  return nullptr;
}

// Character set names compared as the C library does: case and punctuation
// do not count ("utf8" is "UTF-8").
bool SameCharsetName(const char* A, const char* B) {
  auto LNext = [](const char*& p) -> int {
    while (*p != 0 && !((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))) ++p;
    if (*p == 0) return 0;
    char c = *p++;
    return (c >= 'a' && c <= 'z') ? c - 32 : c;
  };
  for (;;) {
    int a = LNext(A), b = LNext(B);
    if (a != b) return false;
    if (a == 0) return true;
  }
}

// The host's UTF-16 as iconv names it.
constexpr const char* kUTF16 =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    "UTF-16BE";
#else
    "UTF-16LE";
#endif

// A conversion descriptor is state: one per call, so that shared encodings
// can convert on many threads at once.
class TIconv {
public:
  TIconv(const char* ATo, const char* AFrom) : FHandle(::iconv_open(ATo, AFrom)) {}
  ~TIconv() {
    if (IsOpen()) ::iconv_close(FHandle);
  }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;
  bool IsOpen() const { return FHandle != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return FHandle; }

private:
  iconv_t FHandle;
};

// Collects the output of a conversion into the caller's buffer, or counts it
// through a scratch buffer when there is none.
class TSink {
public:
  TSink(char* ADest, size_t ARoom)
      : FCounting(ADest == nullptr), FOut(FCounting ? FScratch : ADest), FLeft(FCounting ? sizeof(FScratch) : ARoom),
        FRoom(FLeft) {}
  TSink(const TSink&) = delete;
  TSink& operator=(const TSink&) = delete;
  char** Out() { return &FOut; }
  size_t* Left() { return &FLeft; }
  // The destination is full: a count goes on with an empty scratch buffer,
  // a conversion has failed.
  bool MakeRoom() {
    if (!FCounting) return false;
    FCounted += FRoom - FLeft;
    FOut = FScratch;
    FLeft = FRoom;
    return true;
  }
  bool Put(const void* AData, size_t ALength) {
    while (FLeft < ALength)
      if (!MakeRoom()) return false;
    std::memcpy(FOut, AData, ALength);
    FOut += ALength;
    FLeft -= ALength;
    return true;
  }
  size_t Written() const { return FCounted + (FRoom - FLeft); }

private:
  bool FCounting;
  char* FOut;
  size_t FLeft;
  size_t FRoom;
  size_t FCounted = 0;
  char FScratch[1024];
};

// Runs one conversion to its end, flushing any shift state. AOnInvalid
// handles input the converter rejects (ATruncated: an incomplete sequence at
// the end): it puts a replacement and returns how many input bytes to skip,
// 0 when the replacement did not fit. False when the destination is too
// small.
template <class TOnInvalid>
bool Convert(iconv_t AHandle, const char* AIn, size_t AInLeft, TSink& ASink, TOnInvalid AOnInvalid) {
  char* LIn = const_cast<char*>(AIn);
  for (;;) {
    const bool LFlush = AInLeft == 0;
    size_t r = LFlush ? ::iconv(AHandle, nullptr, nullptr, ASink.Out(), ASink.Left())
                      : ::iconv(AHandle, &LIn, &AInLeft, ASink.Out(), ASink.Left());
    if (r != static_cast<size_t>(-1)) {
      if (LFlush) return true;
      continue;
    }
    const int LError = errno;
    if (LError == E2BIG) {
      if (!ASink.MakeRoom()) return false;
    } else if (LError == EILSEQ || LError == EINVAL) {
      size_t LSkip = AOnInvalid(LIn, AInLeft, LError == EINVAL);
      if (LSkip == 0) return false;
      LIn += LSkip;
      AInLeft -= LSkip;
    } else {
      return false;
    }
  }
}

int32_t Result(bool AOk, const TSink& ASink, size_t AUnit) {
  return AOk ? static_cast<int32_t>(ASink.Written() / AUnit) : 0;
}

}  // namespace

bool GetCodePageMaxCharSize(uint32_t ACodePage, int32_t& AMaxCharSize) {
  const TCodePageName* LEntry = FindCodePage(ACodePage);
  if (LEntry == nullptr) return false;
  TIconv LDecoder(kUTF16, LEntry->Name), LEncoder(LEntry->Name, kUTF16);
  if (!LDecoder.IsOpen() || !LEncoder.IsOpen()) return false;
  AMaxCharSize = LEntry->MaxCharSize;
  return true;
}

uint32_t GetOSCodePage() {
  constexpr uint32_t LFallback = 28591;
  locale_t LLocale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (LLocale == static_cast<locale_t>(nullptr)) return LFallback;
  const char* LCharset = ::nl_langinfo_l(CODESET, LLocale);
  uint32_t LResult = LFallback;
  if (SameCharsetName(LCharset, "UTF-8")) {
    LResult = 65001;
  } else {
    for (const auto& LEntry : kCodePages)
      if (SameCharsetName(LCharset, LEntry.Name)) {
        LResult = LEntry.CodePage;
        break;
      }
    for (const auto& LEntry : kLocaleCharsets)
      if (SameCharsetName(LCharset, LEntry.Name)) LResult = LEntry.CodePage;
  }
  ::freelocale(LLocale);
  // The C and POSIX locales name plain ASCII; they get the fallback too, as
  // bytes above 0x7F should still mean something.
  int32_t LSize;
  if (LResult == 20127 || (LResult != 65001 && !GetCodePageMaxCharSize(LResult, LSize))) return LFallback;
  return LResult;
}

int32_t CodePageToUTF16(uint32_t ACodePage, uint32_t /*AFlags*/, const uint8_t* ABytes, int32_t AByteCount, Char* ADest,
                        int32_t ADestCount) {
  const TCodePageName* LEntry = FindCodePage(ACodePage);
  if (AByteCount <= 0 || LEntry == nullptr || (ADest != nullptr && ADestCount <= 0)) return 0;
  TIconv LConv(kUTF16, LEntry->Name);
  if (!LConv.IsOpen()) return 0;
  TSink LSink(reinterpret_cast<char*>(ADest), ADest != nullptr ? static_cast<size_t>(ADestCount) * sizeof(Char) : 0);
  static const Char LReplacement = 0xFFFD;
  bool LOk = Convert(LConv.Get(), reinterpret_cast<const char*>(ABytes), static_cast<size_t>(AByteCount), LSink,
                     [&](const char*, size_t ALeft, bool ATruncated) -> size_t {
                       // One U+FFFD per rejected byte; an incomplete sequence
                       // at the end is one U+FFFD for all of it.
                       if (!LSink.Put(&LReplacement, sizeof(Char))) return 0;
                       return ATruncated ? ALeft : 1;
                     });
  return Result(LOk, LSink, sizeof(Char));
}

int32_t UTF16ToCodePage(uint32_t ACodePage, uint32_t /*AFlags*/, const Char* AChars, int32_t ACharCount, uint8_t* ADest,
                        int32_t ADestCount) {
  const TCodePageName* LEntry = FindCodePage(ACodePage);
  if (ACharCount <= 0 || LEntry == nullptr || (ADest != nullptr && ADestCount <= 0)) return 0;
  TIconv LConv(LEntry->Name, kUTF16);
  if (!LConv.IsOpen()) return 0;
  TSink LSink(reinterpret_cast<char*>(ADest), ADest != nullptr ? static_cast<size_t>(ADestCount) : 0);
  static const Char LQuestionMark = u'?';
  bool LOk = Convert(LConv.Get(), reinterpret_cast<const char*>(AChars), static_cast<size_t>(ACharCount) * sizeof(Char),
                     LSink, [&](const char* AIn, size_t ALeft, bool) -> size_t {
                       // One "?" per character: a surrogate pair the code page
                       // lacks is one character.
                       size_t LSkip = sizeof(Char);
                       if (ALeft >= 2 * sizeof(Char)) {
                         Char LUnits[2];
                         std::memcpy(LUnits, AIn, sizeof(LUnits));
                         if (LUnits[0] >= 0xD800 && LUnits[0] <= 0xDBFF && LUnits[1] >= 0xDC00 && LUnits[1] <= 0xDFFF)
                           LSkip = 2 * sizeof(Char);
                       }
                       if (ALeft < LSkip) LSkip = ALeft;
                       // Through the same descriptor, so that a stateful code
                       // page shifts as needed.
                       for (;;) {
                         char* LIn = reinterpret_cast<char*>(const_cast<Char*>(&LQuestionMark));
                         size_t LLeft = sizeof(Char);
                         if (::iconv(LConv.Get(), &LIn, &LLeft, LSink.Out(), LSink.Left()) != static_cast<size_t>(-1))
                           return LSkip;
                         if (errno != E2BIG) return LSkip;  // no "?" in this code page: nothing to put
                         if (!LSink.MakeRoom()) return 0;
                       }
                     });
  return Result(LOk, LSink, 1);
}

#endif

}  // namespace portico
