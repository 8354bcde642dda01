// Date-time values: days since 30 December 1899 00:00, the fraction being the
// time of day. Before that day the whole part is negative while the fraction
// still counts forward from midnight (-1.25 is 29 December 1899 06:00).
#pragma once

#include <cstdint>

namespace portico {

using TDateTime = double;

constexpr double HoursPerDay = 24;
constexpr double MinsPerDay = 24 * 60;
constexpr double SecsPerDay = 24 * 60 * 60;
constexpr double MSecsPerDay = 24 * 60 * 60 * 1000.0;

bool IsLeapYear(int32_t AYear);
int32_t DaysInAMonth(int32_t AYear, int32_t AMonth);

// Years 1..9999; false for anything out of range.
bool TryEncodeDate(int32_t AYear, int32_t AMonth, int32_t ADay, TDateTime& AResult);
bool TryEncodeTime(int32_t AHour, int32_t AMin, int32_t ASec, int32_t AMSec, TDateTime& AResult);
// As above, raising EConvertError "Invalid argument to date encode" /
// "Invalid argument to time encode".
TDateTime EncodeDate(int32_t AYear, int32_t AMonth, int32_t ADay);
TDateTime EncodeTime(int32_t AHour, int32_t AMin, int32_t ASec, int32_t AMSec);
// A date and a time of day combined the way the sign rule above wants.
TDateTime ComposeDateTime(TDateTime ADate, TDateTime ATime);

// Values outside years 1..9999 decode to zeros.
void DecodeDate(TDateTime AValue, int32_t& AYear, int32_t& AMonth, int32_t& ADay);
void DecodeTime(TDateTime AValue, int32_t& AHour, int32_t& AMin, int32_t& ASec, int32_t& AMSec);
// 1 = Sunday .. 7 = Saturday.
int32_t DayOfWeek(TDateTime AValue);

// The current local date-time and the current UTC date-time, to the
// millisecond.
TDateTime Now();
TDateTime NowUTC();

// Seconds since 1970-01-01 UTC <-> a UTC date-time.
TDateTime UnixToDateTime(int64_t AUnixTime);
int64_t DateTimeToUnix(TDateTime AValue);

}  // namespace portico
