// Reading Internet dates and time zones, charset names (IdCharsets.h), the
// size of a local file, a reverse search and the temporary directory.
//
// The readers take text from peers: they never raise for bad text, and
// report it as 0 / false / "-0000" instead.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/DateTime.h"
#include "platform/String.h"

namespace portico {

// Reads ISO 8601 ("1994-11-06T08:49:37Z") or the free forms of mail and HTTP
// dates ("Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 ...",
// "Sun Nov  6 08:49:37 1994", month names in several languages, AM/PM).
// On success VDateTime holds the date as written and Value keeps the unread
// rest, which is the zone if there is one. On failure VDateTime is 0.
bool RawStrInternetToDateTime(String& Value, TDateTime& VDateTime);

// "+0100", "+01:00", "+01" or a zone name of the built-in table, as a signed
// fraction of a day; 0 when unreadable or unknown.
TDateTime GmtOffsetStrToDateTime(StringView S);

// The offset of the first table row with that name ("EST" is "+1100": the
// Australian meaning comes first); "-0000" when unknown.
String TimeZoneToGmtOffsetStr(StringView ATimeZone);

// A date in any form RawStrInternetToDateTime reads, converted to local time
// with the zone offset in force now; a date without a zone is UTC. 0 when
// unreadable. Raises EIdFailedToRetreiveTimeZoneInfo when the local zone
// cannot be read.
TDateTime GMTToLocalDateTime(StringView S);

// The cookie date algorithm: tokens of letters, digits and ":", each taken by
// the first of time, day of month, month and year still missing. 0 when any
// part is missing or out of range.
TDateTime CookieStrToLocalDateTime(StringView S);

// "Sun" .. "Sat" (any case) -> 1 .. 7, else 0.
int32_t StrToDay(StringView ADay);
// Month names and abbreviations in English, German, Spanish, Dutch, French
// and a few more (any case) -> 1 .. 12, else 0.
int32_t StrToMonth(StringView AMonth);

// The size of a plain file without opening it; -1 for a directory, a bare
// drive, or a name that cannot be found.
int64_t FileSizeByName(const String& AFilename);

// 1-based position of the last occurrence of ASub (any case) that starts at
// or before AStart (-1: anywhere), or 0.
int32_t RPos(StringView ASub, StringView AIn, int32_t AStart = -1);

// The system's directory for temporary files with a trailing delimiter, or
// empty when there is none.
String TempPath();

// Set once at start-up.
extern String GTempPath;
extern std::vector<String> IdTrueBoolStrs;
extern std::vector<String> IdFalseBoolStrs;

}  // namespace portico
