#include "util/IdGlobalProtocols.h"

#include <cmath>

#include "platform/OS.h"
#include "util/IdGlobal.h"
#include "util/IdHeaderList.h"

namespace portico {

namespace {

// Column j is month j + 1; an empty cell never matches.
constexpr StringView cMonths[8][12] = {
    {u"JAN", u"FEB", u"MAR", u"APR", u"MAY", u"JUN", u"JUL", u"AUG", u"SEP", u"OCT", u"NOV", u"DEC"},
    {u"", u"", u"", u"", u"", u"JUNE", u"JULY", u"", u"SEPT", u"", u"", u""},
    {u"", u"", u"MRZ", u"", u"MAI", u"", u"", u"", u"", u"OKT", u"", u"DEZ"},
    {u"ENO", u"FBRO", u"MZO", u"AB", u"", u"", u"", u"AGTO", u"SBRE", u"OBRE", u"NBRE", u"DBRE"},
    {u"", u"", u"MRT", u"", u"MEI", u"", u"", u"", u"", u"OKT", u"", u""},
    {u"JANV", u"F\u00C9V", u"MARS", u"AVR", u"MAI", u"JUIN", u"JUIL", u"AO\u00DB", u"SEPT", u"", u"", u"D\u00C9C"},
    {u"", u"F\u00C9VR", u"", u"", u"", u"", u"JUI", u"AO\u00DBT", u"", u"", u"", u""},
    {u"", u"", u"", u"", u"MAJ", u"", u"", u"", u"AVG", u"", u"", u""},
};

struct TIdTimeZone {
  StringView Name;
  StringView Offset;
};

// Searched in this order and the first name wins, so names used in several
// regions (CST, EST, WST, ...) keep the meaning of their first row.
constexpr TIdTimeZone cTimeZones[] = {
    {u"A", u"+0100"},     {u"ACDT", u"+1030"}, {u"ACST", u"+0930"}, {u"ADT", u"-0300"},  {u"AEDT", u"+1100"},
    {u"AEST", u"+1000"},  {u"AKDT", u"-0800"}, {u"AKST", u"-0900"}, {u"AST", u"-0400"},  {u"AWDT", u"+0900"},
    {u"AWST", u"+0800"},  {u"B", u"+0200"},    {u"BST", u"+0100"},  {u"C", u"+0300"},    {u"CDT", u"+1030"},
    {u"CDT", u"-0500"},   {u"CEDT", u"+0200"}, {u"CEST", u"+0200"}, {u"CET", u"+0100"},  {u"CST", u"+1030"},
    {u"CST", u"+0930"},   {u"CST", u"-0600"},  {u"CXT", u"+0700"},  {u"D", u"+0400"},    {u"E", u"+0500"},
    {u"EDT", u"+1100"},   {u"EDT", u"-0400"},  {u"EEDT", u"+0300"}, {u"EEST", u"+0300"}, {u"EET", u"+0200"},
    {u"EST", u"+1100"},   {u"EST", u"+1000"},  {u"EST", u"-0500"},  {u"F", u"+0600"},    {u"G", u"+0700"},
    {u"GMT", u"+0000"},   {u"H", u"+0800"},    {u"HAA", u"-0300"},  {u"HAC", u"-0500"},  {u"HADT", u"-0900"},
    {u"HAE", u"-0400"},   {u"HAP", u"-0700"},  {u"HAR", u"-0600"},  {u"HAST", u"-1000"}, {u"HAT", u"-0230"},
    {u"HAY", u"-0800"},   {u"HNA", u"-0400"},  {u"HNC", u"-0600"},  {u"HNE", u"-0500"},  {u"HNP", u"-0800"},
    {u"HNR", u"-0700"},   {u"HNT", u"-0330"},  {u"HNY", u"-0900"},  {u"I", u"+0900"},    {u"IST", u"+0100"},
    {u"K", u"+1000"},     {u"L", u"+1100"},    {u"M", u"+1200"},    {u"MDT", u"-0600"},  {u"MEHSZ", u"+0300"},
    {u"MESZ", u"+0200"},  {u"MEZ", u"+0100"},  {u"MSD", u"+0400"},  {u"MSK", u"+0300"},  {u"MST", u"-0700"},
    {u"N", u"-0100"},     {u"NDT", u"-0230"},  {u"NFT", u"+1130"},  {u"NST", u"-0330"},  {u"O", u"-0200"},
    {u"P", u"-0300"},     {u"PDT", u"-0700"},  {u"PST", u"-0800"},  {u"Q", u"-0400"},    {u"R", u"-0500"},
    {u"S", u"-0600"},     {u"T", u"-0700"},    {u"U", u"-0800"},    {u"UT", u"+0000"},   {u"UTC", u"+0000"},
    {u"V", u"-0900"},     {u"W", u"-1000"},    {u"WDT", u"+0900"},  {u"WEDT", u"+0100"}, {u"WEST", u"+0100"},
    {u"WET", u"+0000"},   {u"WST", u"+0900"},  {u"WST", u"+0800"},  {u"X", u"-1100"},    {u"Y", u"-1200"},
    {u"Z", u"+0000"},
};
static_assert(std::size(cTimeZones) == 91);

constexpr StringView cDigits = u"0123456789";

bool IsDigit(Char C) { return C >= u'0' && C <= u'9'; }

// Before 30 December 1899 a date-time counts its days backwards but its time
// of day forwards (-1.25 is 29 December 06:00), so adding an offset directly
// would move such a time the wrong way. Offsets are applied on a continuous
// count of days instead.
double ToContinuousDays(TDateTime AValue) {
  if (AValue >= 0) return AValue;
  const double LDays = std::trunc(AValue);
  return LDays + std::fabs(AValue - LDays);
}

TDateTime FromContinuousDays(double AValue) {
  if (AValue >= 0) return AValue;
  const double LDays = std::floor(AValue);
  return ComposeDateTime(LDays, AValue - LDays);
}

TDateTime AddDays(TDateTime AValue, double ADays) {
  return FromContinuousDays(ToContinuousDays(AValue) + ADays);
}

// The value of the digits of S[AIndex .. AIndex + ALength - 1] (1-based) that
// exist; the caller has checked them with IsNumeric.
int32_t DigitsAt(StringView S, int32_t AIndex, int32_t ALength) {
  int32_t LResult = 0;
  for (size_t i = AIndex - 1; i < S.size() && i < static_cast<size_t>(AIndex - 1 + ALength); ++i)
    LResult = LResult * 10 + (S[i] - u'0');
  return LResult;
}

enum class TIsoResult { NotIso, Invalid, Read };

// ISO 8601: YYYY[-MM[-DD[Thh:mm[:ss[.fff]]]]] followed by the zone. A run of
// digits that the end of the text cuts short is accepted as far as it goes.
TIsoResult ReadIso8601(String& Value, TDateTime& VDateTime) {
  const StringView S = Value;
  const int32_t L = static_cast<int32_t>(S.size());
  if (L < 4 || !IsNumeric(S, 4, 1)) return TIsoResult::NotIso;
  const int32_t LYear = DigitsAt(S, 1, 4);
  int32_t LMonth = 1, LDay = 1, LHour = 0, LMinute = 0, LSecond = 0, LMSec = 0;
  int32_t LOffset = 5;
  if (LOffset <= L) {
    if (!CharEquals(S, 5, u'-') || !IsNumeric(S, 2, 6)) return TIsoResult::NotIso;
    LMonth = DigitsAt(S, 6, 2);
    LOffset = 8;
  }
  if (LOffset <= L) {
    if (!CharEquals(S, 8, u'-') || !IsNumeric(S, 2, 9)) return TIsoResult::NotIso;
    LDay = DigitsAt(S, 9, 2);
    LOffset = 11;
  }
  if (LOffset <= L) {
    if (!CharEquals(S, 11, u'T') || !IsNumeric(S, 2, 12) || !CharEquals(S, 14, u':') || !IsNumeric(S, 2, 15))
      return TIsoResult::NotIso;
    LHour = DigitsAt(S, 12, 2);
    LMinute = DigitsAt(S, 15, 2);
    LOffset = 17;
    if (L < 17) return TIsoResult::NotIso;
    if (CharEquals(S, 17, u':')) {
      if (!IsNumeric(S, 2, 18)) return TIsoResult::NotIso;
      LSecond = DigitsAt(S, 18, 2);
      LOffset = 20;
      if (L < 20) return TIsoResult::NotIso;
      if (CharEquals(S, 20, u'.')) {
        const int32_t LEnd = FindFirstNotOf(cDigits, S, -1, 21);
        if (LEnd <= 21) return TIsoResult::NotIso;  // no digits, or no zone after them
        // A decimal fraction of a second: ".5" is 500 ms; digits past the
        // milliseconds are dropped.
        for (int32_t i = 21; i < 24; ++i) LMSec = LMSec * 10 + (i < LEnd ? S[i - 1] - u'0' : 0);
        LOffset = LEnd;
      }
    }
  }
  TDateTime LDate, LTime;
  if (!TryEncodeDate(LYear, LMonth, LDay, LDate) || !TryEncodeTime(LHour, LMinute, LSecond, LMSec, LTime))
    return TIsoResult::Invalid;
  VDateTime = ComposeDateTime(LDate, LTime);
  Value.erase(0, LOffset - 1);
  return TIsoResult::Read;
}

// Position of C in S, or past the end when absent, so that "before the first
// space" holds for everything when there is no space.
size_t FindOrEnd(StringView S, Char C) {
  const size_t LPos = S.find(C);
  return LPos == StringView::npos ? S.size() : LPos;
}

// The tolerant reader for the forms seen in mail and HTTP headers.
bool ReadFreeForm(String& Value, TDateTime& VDateTime) {
  if (StrToDay(StringView(Value).substr(0, 3)) != 0) {
    // "Sun,06 Nov 1994": the comma alone must not glue the weekday to the day.
    if (Value.size() > 4 && Value[3] == u',' && Value[4] != u' ') Value.insert(4, 1, u' ');
    Fetch(Value);
    Value = TrimLeft(Value);
  }

  const size_t LDash = FindOrEnd(Value, u'-');
  const StringView LDateDelim = (LDash > 0 && LDash < Value.size() && LDash < FindOrEnd(Value, u' ')) ? u"-" : u" ";
  int32_t LDay, LMonth;
  auto ReadDay = [&] {
    LDay = IdStrToInt(Fetch(Value, LDateDelim), 1);
    Value = TrimLeft(Value);
  };
  auto ReadMonth = [&] {
    LMonth = StrToMonth(Fetch(Value, LDateDelim));
    Value = TrimLeft(Value);
  };
  if (StrToMonth(StringView(Value).substr(0, Value.find(LDateDelim))) != 0) {
    ReadMonth();
    ReadDay();
  } else {
    ReadDay();
    ReadMonth();
  }

  // Runs of spaces between the words are skipped, as everywhere else.
  String LYearText = Fetch(Value);
  Value = TrimLeft(Value);
  int32_t LYear = IdStrToInt(LYearText, 65535);
  if (LYear == 65535) {
    // A time before the year, as in "Sun Nov  6 08:49:37 1994".
    String LTime = std::move(LYearText);
    LYearText = Fetch(Value);
    Value = TrimRight(LTime + u" " + TrimLeft(Value));
    LYear = IdStrToInt(LYearText);
  }
  if (LYearText.size() == 2) {
    if (LYear >= 0 && LYear <= 49) LYear += 2000;
    else if (LYear >= 50 && LYear <= 99) LYear += 1900;
  } else if (LYearText.size() == 3) {
    LYear += 1900;
  }
  if (!TryEncodeDate(LYear, LMonth, LDay, VDateTime)) return false;

  bool LAM = false, LPM = false;
  if (const size_t LPos = Value.find(u"AM"); LPos != String::npos) {
    Value.resize(LPos);
    LAM = true;
  } else if (const size_t LPos = Value.find(u"PM"); LPos != String::npos) {
    Value.resize(LPos);
    LPM = true;
  }

  const size_t LDot = FindOrEnd(Value, u'.');
  const Char LTimeDelim = (LDot < Value.size() && LDot < FindOrEnd(Value, u' ')) ? u'.' : u':';
  if (Value.find(LTimeDelim) != String::npos) {
    const StringView LDelim(&LTimeDelim, 1);
    String LTime = Fetch(Value);
    int32_t LHour = IdStrToInt(Fetch(LTime, LDelim), 0);
    const int32_t LMinute = IdStrToInt(Fetch(LTime, LDelim), 0);
    const int32_t LSecond = IdStrToInt(LTime, 0);
    Value = TrimLeft(Value);
    if (LAM && LHour == 12) LHour = 0;
    if (LPM && LHour < 12) LHour += 12;
    TDateTime LTimeOfDay;
    if (!TryEncodeTime(LHour, LMinute, LSecond, 0, LTimeOfDay)) return false;
    VDateTime = ComposeDateTime(VDateTime, LTimeOfDay);
  }
  Value = TrimLeft(Value);
  return true;
}

// Cookie dates --------------------------------------------------------------

// Every printable ASCII character except letters, digits and ":" separates
// tokens; so does TAB.
bool IsCookieDelimiter(Char C) {
  return C == 9 || (C >= 32 && C <= 47) || (C >= 59 && C <= 64) || (C >= 91 && C <= 96) || (C >= 123 && C <= 126);
}

// Takes up to AMax leading digits from APos on; the count taken.
size_t TakeDigits(StringView T, size_t APos, size_t AMax, int32_t& AValue) {
  AValue = 0;
  size_t n = 0;
  while (n < AMax && APos + n < T.size() && IsDigit(T[APos + n])) AValue = AValue * 10 + (T[APos + n++] - u'0');
  return n;
}

bool DigitAt(StringView T, size_t APos) { return APos < T.size() && IsDigit(T[APos]); }

// Each reader: Skip when the token is not of its kind (the next reader may
// take it), Fail when it is of its kind but out of range (the whole date
// fails), Take when it read the token.
enum class TCookiePart { Skip, Fail, Take };

TCookiePart ReadCookieTime(StringView T, int32_t& AHour, int32_t& AMinute, int32_t& ASecond) {
  size_t p = TakeDigits(T, 0, 2, AHour);
  if (p == 0 || p >= T.size() || T[p] != u':') return TCookiePart::Skip;
  size_t n = TakeDigits(T, ++p, 2, AMinute);
  p += n;
  if (n == 0 || p >= T.size() || T[p] != u':') return TCookiePart::Skip;
  n = TakeDigits(T, ++p, 2, ASecond);
  if (n == 0) return TCookiePart::Skip;
  if (DigitAt(T, p + n) || AHour > 23 || AMinute > 59 || ASecond > 59) return TCookiePart::Fail;
  return TCookiePart::Take;
}

TCookiePart ReadCookieDay(StringView T, int32_t& ADay) {
  const size_t n = TakeDigits(T, 0, 2, ADay);
  if (n == 0) return TCookiePart::Skip;
  return (DigitAt(T, n) || ADay < 1 || ADay > 31) ? TCookiePart::Fail : TCookiePart::Take;
}

TCookiePart ReadCookieMonth(StringView T, int32_t& AMonth) {
  if (T.size() >= 3) {
    const int32_t LIndex = PosInStrArray(T.substr(0, 3), {u"jan", u"feb", u"mar", u"apr", u"may", u"jun", u"jul",
                                                           u"aug", u"sep", u"oct", u"nov", u"dec"}, false);
    if (LIndex >= 0) {
      AMonth = LIndex + 1;
      return TCookiePart::Take;
    }
  }
  const size_t n = TakeDigits(T, 0, 2, AMonth);
  if (n == 0) return TCookiePart::Skip;
  return (DigitAt(T, n) || AMonth < 1 || AMonth > 12) ? TCookiePart::Fail : TCookiePart::Take;
}

TCookiePart ReadCookieYear(StringView T, int32_t& AYear) {
  const size_t n = TakeDigits(T, 0, 4, AYear);
  if (n < 2 || DigitAt(T, n)) return TCookiePart::Skip;
  if (AYear >= 70 && AYear <= 99) AYear += 1900;
  else if (AYear <= 69) AYear += 2000;
  return AYear < 1601 ? TCookiePart::Fail : TCookiePart::Take;
}

// The date and time in UTC; false when the text is no cookie date.
bool ReadCookieDate(StringView S, TDateTime& VDateTime) {
  int32_t LHour = 0, LMinute = 0, LSecond = 0, LDay = 0, LMonth = 0, LYear = 0;
  bool LHasTime = false, LHasDay = false, LHasMonth = false, LHasYear = false;
  size_t LPos = 0;
  while (LPos < S.size()) {
    while (LPos < S.size() && IsCookieDelimiter(S[LPos])) ++LPos;
    const size_t LStart = LPos;
    while (LPos < S.size() && !IsCookieDelimiter(S[LPos])) ++LPos;
    if (LPos == LStart) break;
    const StringView LToken = S.substr(LStart, LPos - LStart);
    // The token goes to the first reader that is still missing its part and
    // recognises it; the readers after that one never see it.
    TCookiePart LPart = TCookiePart::Skip;
    auto Offer = [&LPart](bool& AHas, auto AReader) {
      if (LPart != TCookiePart::Skip || AHas) return;
      LPart = AReader();
      AHas = LPart == TCookiePart::Take;
    };
    Offer(LHasTime, [&] { return ReadCookieTime(LToken, LHour, LMinute, LSecond); });
    Offer(LHasDay, [&] { return ReadCookieDay(LToken, LDay); });
    Offer(LHasMonth, [&] { return ReadCookieMonth(LToken, LMonth); });
    Offer(LHasYear, [&] { return ReadCookieYear(LToken, LYear); });
    if (LPart == TCookiePart::Fail) return false;
  }
  TDateTime LDate, LTime;
  if (!(LHasTime && LHasDay && LHasMonth && LHasYear) || !TryEncodeDate(LYear, LMonth, LDay, LDate) ||
      !TryEncodeTime(LHour, LMinute, LSecond, 0, LTime))
    return false;
  VDateTime = ComposeDateTime(LDate, LTime);
  return true;
}

}  // namespace

bool RawStrInternetToDateTime(String& Value, TDateTime& VDateTime) {
  VDateTime = 0;
  Value = Trim(Value);
  if (Value.empty()) return false;
  try {
    switch (ReadIso8601(Value, VDateTime)) {
      case TIsoResult::Read:
        return true;
      case TIsoResult::Invalid:
        break;
      case TIsoResult::NotIso:
        if (ReadFreeForm(Value, VDateTime)) return true;
        break;
    }
  } catch (const Exception&) {
    // A number that does not convert: the text is no date.
  }
  VDateTime = 0;
  return false;
}

TDateTime GmtOffsetStrToDateTime(StringView S) {
  String LRest = Trim(S);
  String LWord = Fetch(LRest);
  if (LWord.empty()) return 0;
  if (LWord[0] == u'-' || LWord[0] == u'+') {
    if (LWord.size() == 6 && LWord[3] == u':') LWord.erase(3, 1);
    else if (LWord.size() == 3) LWord += u"00";
    if (LWord.size() != 5 || !IsNumeric(LWord, 2, 2) || !IsNumeric(LWord, 2, 4)) return 0;
  } else {
    LWord = TimeZoneToGmtOffsetStr(LWord);
  }
  TDateTime LResult;
  if (!TryEncodeTime(DigitsAt(LWord, 2, 2), DigitsAt(LWord, 4, 2), 0, 0, LResult)) return 0;
  return LWord[0] == u'-' ? -LResult : LResult;
}

String TimeZoneToGmtOffsetStr(StringView ATimeZone) {
  for (const TIdTimeZone& LZone : cTimeZones)
    if (TextIsSame(LZone.Name, ATimeZone)) return String(LZone.Offset);
  return u"-0000";
}

TDateTime GMTToLocalDateTime(StringView S) {
  String LValue(S);
  TDateTime LDateTime;
  if (!RawStrInternetToDateTime(LValue, LDateTime)) return 0;
  return AddDays(LDateTime, OffsetFromUTC() - GmtOffsetStrToDateTime(LValue));
}

TDateTime CookieStrToLocalDateTime(StringView S) {
  try {
    TDateTime LDateTime;
    if (!ReadCookieDate(S, LDateTime)) return 0;
    return AddDays(LDateTime, OffsetFromUTC());
  } catch (const Exception&) {
    return 0;
  }
}

int32_t StrToDay(StringView ADay) {
  return PosInStrArray(ADay, {u"SUN", u"MON", u"TUE", u"WED", u"THU", u"FRI", u"SAT"}, false) + 1;
}

int32_t StrToMonth(StringView AMonth) {
  if (AMonth.empty()) return 0;
  for (const auto& LRow : cMonths)
    for (int32_t i = 0; i < 12; ++i)
      if (!LRow[i].empty() && TextIsSame(LRow[i], AMonth)) return i + 1;
  return 0;
}

int64_t FileSizeByName(const String& AFilename) {
  // A NUL would end the name early in the system call and name another file.
  if (AFilename.find(u'\0') != String::npos) return -1;
  // Drive letters exist only where the path delimiter is the backslash.
  if (PathDelim == u'\\' && (TextEndsWith(AFilename, u":") || TextEndsWith(AFilename, u":\\"))) return -1;
  if (DirectoryExists(AFilename)) return -1;
  return GetFileSize(AFilename);
}

int32_t RPos(StringView ASub, StringView AIn, int32_t AStart) {
  const int64_t LLast = static_cast<int64_t>(AIn.size()) - static_cast<int64_t>(ASub.size()) + 1;
  int64_t LPos = AStart < 0 ? static_cast<int64_t>(AIn.size()) : AStart;
  if (LPos > LLast) LPos = LLast;
  for (; LPos >= 1; --LPos)
    if (TextIsSame(AIn.substr(LPos - 1, ASub.size()), ASub)) return static_cast<int32_t>(LPos);
  return 0;
}

String TempPath() {
  String LPath = GetTempDirectory();
  return LPath.empty() ? LPath : IdIncludeTrailingPathDelimiter(LPath);
}

String GTempPath = TempPath();
std::vector<String> IdTrueBoolStrs{u"TRUE"};
std::vector<String> IdFalseBoolStrs{u"FALSE"};

}  // namespace portico
