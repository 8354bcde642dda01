/*
 * Converts between calendar fields, Unix seconds and day-count doubles. Encoding goes through
 * DaysFromCivil and a shift between the 1970 and 1899 starting points; decoding first rounds to
 * whole milliseconds in SplitDateTime, then undoes the shift and calls CivilFromDays. The clock
 * functions for local time build their result from separate fields through the same encoders.
 */
#include "platform/DateTime.h"

#include <cmath>

#include "platform/Exception.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <ctime>
#endif

namespace portico {

namespace {

constexpr int64_t MSecsPerDayInt = 86400000;

// Days from 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // The year is counted from March, which puts the leap day at its end; January and February
  // belong to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted to round down: -1 becomes -400 /
  // 400 = -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // The month term gives the days before the month: March 0, April 155 / 5 = 31, January 1532 / 5
  // = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days. For 1970-01-01 the era is 4 and doe is 135080, so 584388 +
  // 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int32_t& AYear, int32_t& AMonth, int32_t& ADay) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. The last term matters on the final day of an
  // era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  ADay = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  AMonth = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  AYear = static_cast<int32_t>(yoe + era * 400 + (AMonth <= 2));
}

// 1899-12-30 counted from 1970-01-01.
constexpr int64_t DateDeltaUnix = -25569;

// The whole value rounded to milliseconds, split into a day number and a
// time of day; the rounding may carry into the next day.
void SplitDateTime(TDateTime AValue, int64_t& ADay, int64_t& AMSec) {
  // -1.25 becomes -108000000 ms, which splits into day -1 and 21600000 ms, or 06:00. Rounding
  // before the split keeps day and time consistent with each other.
  const int64_t LTotal = std::llround(AValue * MSecsPerDayInt);
  ADay = LTotal / MSecsPerDayInt;
  AMSec = (LTotal < 0 ? -LTotal : LTotal) % MSecsPerDayInt;
}

bool InRange(TDateTime AValue) {
  // 0001-01-01 .. 9999-12-31 23:59:59.999
  return std::isfinite(AValue) && AValue >= -693593.0 && AValue < 2958466.0;
}

}  // namespace

bool IsLeapYear(int32_t AYear) { return AYear % 4 == 0 && (AYear % 100 != 0 || AYear % 400 == 0); }

int32_t DaysInAMonth(int32_t AYear, int32_t AMonth) {
  static constexpr int32_t LDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Guards the table index; the 0 returned here means no such month.
  if (AMonth < 1 || AMonth > 12) return 0;
  return LDays[AMonth - 1] + (AMonth == 2 && IsLeapYear(AYear) ? 1 : 0);
}

bool TryEncodeDate(int32_t AYear, int32_t AMonth, int32_t ADay, TDateTime& AResult) {
  if (AYear < 1 || AYear > 9999 || AMonth < 1 || AMonth > 12 || ADay < 1 || ADay > DaysInAMonth(AYear, AMonth))
    return false;
  // Subtracting the negative delta moves the start back to 1899, so 1970-01-01 encodes as 25569.
  // AResult is written only on success.
  AResult = static_cast<TDateTime>(DaysFromCivil(AYear, AMonth, ADay) - DateDeltaUnix);
  return true;
}

bool TryEncodeTime(int32_t AHour, int32_t AMin, int32_t ASec, int32_t AMSec, TDateTime& AResult) {
  if (AHour < 0 || AHour > 23 || AMin < 0 || AMin > 59 || ASec < 0 || ASec > 59 || AMSec < 0 || AMSec > 999)
    return false;
  AResult = (((AHour * 60.0 + AMin) * 60.0 + ASec) * 1000.0 + AMSec) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(int32_t AYear, int32_t AMonth, int32_t ADay) {
  TDateTime LResult;
  if (!TryEncodeDate(AYear, AMonth, ADay, LResult)) throw EConvertError(u"Invalid argument to date encode");
  return LResult;
}

TDateTime EncodeTime(int32_t AHour, int32_t AMin, int32_t ASec, int32_t AMSec) {
  TDateTime LResult;
  if (!TryEncodeTime(AHour, AMin, ASec, AMSec, LResult)) throw EConvertError(u"Invalid argument to time encode");
  return LResult;
}

TDateTime ComposeDateTime(TDateTime ADate, TDateTime ATime) {
  const double LTime = std::fabs(ATime - std::trunc(ATime));
  // The time is added away from zero on negative days: -1 with 0.25 gives -1.25. Day 0 takes the
  // positive branch.
  return ADate < 0 ? std::trunc(ADate) - LTime : std::trunc(ADate) + LTime;
}

void DecodeDate(TDateTime AValue, int32_t& AYear, int32_t& AMonth, int32_t& ADay) {
  if (!InRange(AValue)) {
    AYear = AMonth = ADay = 0;
    return;
  }
  int64_t LDay, LMSec;
  SplitDateTime(AValue, LDay, LMSec);
  CivilFromDays(LDay + DateDeltaUnix, AYear, AMonth, ADay);
}

void DecodeTime(TDateTime AValue, int32_t& AHour, int32_t& AMin, int32_t& ASec, int32_t& AMSec) {
  if (!InRange(AValue)) {
    AHour = AMin = ASec = AMSec = 0;
    return;
  }
  int64_t LDay, LMSec;
  SplitDateTime(AValue, LDay, LMSec);
  AMSec = static_cast<int32_t>(LMSec % 1000);
  LMSec /= 1000;
  ASec = static_cast<int32_t>(LMSec % 60);
  LMSec /= 60;
  AMin = static_cast<int32_t>(LMSec % 60);
  AHour = static_cast<int32_t>(LMSec / 60);
}

int32_t DayOfWeek(TDateTime AValue) {
  int64_t LDay, LMSec;
  // An out-of-range value counts as day 0 and so yields 7.
  SplitDateTime(InRange(AValue) ? AValue : 0, LDay, LMSec);
  // Day 0 (1899-12-30) was a Saturday.
  int64_t LIndex = (LDay + 6) % 7;
  // The remainder of a negative number is negative: day -7 gives -1, raised to 6, again a
  // Saturday.
  if (LIndex < 0) LIndex += 7;
  return static_cast<int32_t>(LIndex) + 1;
}

namespace {
TDateTime FromParts(int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi, int32_t s, int32_t ms) {
  TDateTime LDate = 0, LTime = 0;
  TryEncodeDate(y, mo, d, LDate);
  TryEncodeTime(h, mi, s, ms, LTime);
  return ComposeDateTime(LDate, LTime);
}
}  // namespace

#ifdef _WIN32
TDateTime Now() {
  SYSTEMTIME st;
  ::GetLocalTime(&st);
  return FromParts(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
}

TDateTime NowUTC() {
  SYSTEMTIME st;
  ::GetSystemTime(&st);
  return FromParts(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
}
#else
TDateTime Now() {
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // The zone's offset is looked up once a second on each thread: a server
  // asks for the time several times a request, and a changed zone still
  // shows within the second.
  thread_local time_t LSecond = -1;
  thread_local tm LLocal{};
  if (ts.tv_sec != LSecond) {
    ::localtime_r(&ts.tv_sec, &LLocal);
    LSecond = ts.tv_sec;
  }
  // tm counts years from 1900 and months from 0. The milliseconds come from the fresh reading,
  // since the cached fields hold whole seconds only.
  return FromParts(LLocal.tm_year + 1900, LLocal.tm_mon + 1, LLocal.tm_mday, LLocal.tm_hour, LLocal.tm_min,
                   LLocal.tm_sec, static_cast<int32_t>(ts.tv_nsec / 1000000));
}

TDateTime NowUTC() {
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // The integer division drops the part below a millisecond before the value becomes a fraction of
  // a day.
  return UnixToDateTime(ts.tv_sec) + (ts.tv_nsec / 1000000) / MSecsPerDay;
}
#endif

TDateTime UnixToDateTime(int64_t AUnixTime) {
  return static_cast<double>(AUnixTime) / SecsPerDay - static_cast<double>(DateDeltaUnix);
}

int64_t DateTimeToUnix(TDateTime AValue) {
  // Rounding absorbs the error of the fraction: 25569.5 gives 0.5 * 86400 = 43200.
  return std::llround((AValue + static_cast<double>(DateDeltaUnix)) * SecsPerDay);
}

}  // namespace portico
