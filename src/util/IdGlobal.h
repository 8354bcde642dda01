// Byte arrays, integer conversions, stream helpers, token fetching and
// splitting, case-insensitive comparisons, tolerant integer parsing, IPv4 and
// IPv6 address text, tick counts, HTTP and cookie date texts, thread and
// atomic helpers.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/DateTime.h"
#include "platform/OS.h"
#include "platform/Streams.h"
#include "platform/String.h"
#include "platform/SyncObjs.h"
#include "util/IdException.h"

namespace portico {

class TStrings;
class TThread;
class TVarRec;

using TIdBytes = std::vector<uint8_t>;
using TIdIPv6Address = std::array<uint16_t, 8>;

enum TIdIPVersion { Id_IPv4 = 0, Id_IPv6 = 1 };

// The lock of every lock-guarded object; re-entrant for its holder.
class TIdCriticalSection : public TCriticalSection {};

PORTICO_DECLARE_EXCEPTION(EIdInvalidIPv6Address, EIdException)
PORTICO_DECLARE_EXCEPTION(EIdFailedToRetreiveTimeZoneInfo, EIdException)

// ---------------------------------------------------------------- byte arrays
// Multi-byte integers are copied in host byte order; nothing here swaps bytes.
// A negative length means "all that is available".

void AppendBytes(TIdBytes& VBytes, const TIdBytes& AToAdd, int32_t AIndex = 0, int32_t ALength = -1);
void AppendByte(TIdBytes& VBytes, uint8_t AByte);

// No bounds checks and no resizing: the caller guarantees that both ranges
// exist. Overlapping ranges are copied correctly.
void CopyTIdBytes(const TIdBytes& ASource, int32_t ASourceIndex, TIdBytes& VDest, int32_t ADestIndex, int32_t ALength);
void CopyTIdUInt16(uint16_t ASource, TIdBytes& VDest, int32_t ADestIndex);
void CopyTIdUInt32(uint32_t ASource, TIdBytes& VDest, int32_t ADestIndex);
void CopyTIdUInt64(uint64_t ASource, TIdBytes& VDest, int32_t ADestIndex);
void CopyTIdIPV6Address(const TIdIPv6Address& ASource, TIdBytes& VDest, int32_t ADestIndex);

TIdBytes ToBytes(int64_t AValue);
TIdBytes ToBytes(uint64_t AValue);
TIdBytes ToBytes(int32_t AValue);
TIdBytes ToBytes(uint32_t AValue);
TIdBytes ToBytes(int16_t AValue);
TIdBytes ToBytes(uint16_t AValue);
TIdBytes ToBytes(uint8_t AValue);
TIdBytes ToBytes(const TIdBytes& AValue, int32_t ASize, int32_t AIndex = 0);

// No bounds checks: the caller guarantees that the bytes exist.
int16_t BytesToInt16(const TIdBytes& AValue, int32_t AIndex = 0);
uint16_t BytesToUInt16(const TIdBytes& AValue, int32_t AIndex = 0);
int32_t BytesToInt32(const TIdBytes& AValue, int32_t AIndex = 0);
uint32_t BytesToUInt32(const TIdBytes& AValue, int32_t AIndex = 0);
int64_t BytesToInt64(const TIdBytes& AValue, int32_t AIndex = 0);
uint64_t BytesToUInt64(const TIdBytes& AValue, int32_t AIndex = 0);
String BytesToIPv4Str(const TIdBytes& AValue, int32_t AIndex = 0);
void BytesToIPv6(const TIdBytes& AValue, TIdIPv6Address& VAddress, int32_t AIndex = 0);

// Available count from a 1-based string index, a 0-based byte index, or a
// stream's position; ALength when 0 <= ALength < available, else available.
int32_t IdLength(StringView ABuffer, int32_t ALength = -1, int32_t AIndex = 1);
int32_t IdLength(const TIdBytes& ABuffer, int32_t ALength = -1, int32_t AIndex = 0);
int64_t IdLength(TStream& ABuffer, int64_t ALength = -1);

// -------------------------------------------------------------------- streams

class TIdStreamHelperVCL {
public:
  static int32_t ReadBytes(TStream& AStream, TIdBytes& VBytes, int32_t ACount = -1, int32_t AOffset = 0);
  static int32_t Write(TStream& AStream, const TIdBytes& ABytes, int32_t ACount = -1, int32_t AOffset = 0);
  static int64_t Seek(TStream& AStream, int64_t AOffset, TSeekOrigin AOrigin);
};

int32_t ReadTIdBytesFromStream(TStream& AStream, TIdBytes& ABytes, int64_t ASize, int32_t AIndex = 0);
int32_t WriteTIdBytesToStream(TStream& AStream, const TIdBytes& ABytes, int32_t ASize = -1, int32_t AIndex = 0);

// A file stream opened read-only that keeps other writers out (see
// TFileStream for what holds on Linux).
class TIdReadFileExclusiveStream : public TFileStream {
public:
  explicit TIdReadFileExclusiveStream(const String& AFile);
  // AFile opened where FileExists(AFile) holds, otherwise none; an existing
  // file that cannot be opened raises EFOpenError, as the constructor does.
  // On Linux the open itself is the test (FileExists is asked only when it
  // fails), on Windows FileExists comes first.
  static std::unique_ptr<TIdReadFileExclusiveStream> OpenIfExists(const String& AFile);
};

// ------------------------------------------------------ search, split, edit
// Positions into strings are 1-based.

// The bound substring search: 1-based position of ASubStr in AStr, or 0.
using TPosProc = int32_t (*)(StringView ASubStr, StringView AStr);
extern TPosProc IdPos;
int32_t SBPos(StringView ASubStr, StringView AStr);

String Fetch(String& AInput, StringView ADelim = u" ", bool ADelete = true, bool ACaseSensitive = true);
String FetchCaseInsensitive(String& AInput, StringView ADelim = u" ", bool ADelete = true);
int32_t PosIdx(StringView ASubStr, StringView AStr, int32_t AStartPos = 0);
int32_t PosInStrArray(StringView SearchStr, std::initializer_list<StringView> Contents, bool CaseSensitive = true);
void SplitDelimitedString(StringView AData, TStrings* AStrings, bool ATrim, StringView ADelim = u",",
                          bool AIncludePositions = false);
String ReplaceAll(StringView S, StringView OldPattern, StringView NewPattern);
String ReplaceOnlyFirst(StringView S, StringView OldPattern, StringView NewPattern);
void IdDelete(String& s, int32_t AOffset, int32_t ACount);
String IdIncludeTrailingPathDelimiter(StringView S);
int32_t IdIndexOfName(const TStrings* AStrings, StringView AStr, bool ACaseSensitive = false);
String IdValueFromIndex(const TStrings* AStrings, int32_t AIndex);

// --------------------------------------------------------- comparison, case

bool TextIsSame(StringView A1, StringView A2);
// Whether any unit of AText satisfies APred. The text is read to its end
// without stopping at a hit, so that many units are tested at once: on
// header text, where a hit is rare, that is several times faster.
template <class F>
bool AnyUnit(StringView AText, F APred) {
  uint32_t LAny = 0;
  for (Char C : AText) LAny |= static_cast<uint32_t>(APred(C));
  return LAny != 0;
}
// Whether AText holds a CR or an LF.
inline bool HasLineBreak(StringView AText) {
  return AnyUnit(AText, [](Char C) { return (C == u'\r') | (C == u'\n'); });
}
bool TextStartsWith(StringView S, StringView SubS);
bool TextEndsWith(StringView S, StringView SubS);
String IdLowerCase(StringView A1);
// ACharPos < 1 raises EIdException "Invalid ACharPos"; past the end: false.
bool CharIsInSet(StringView AString, int32_t ACharPos, StringView ASet);
bool CharEquals(StringView AString, int32_t ACharPos, Char AValue);

// ---------------------------------------------------------- numbers from text

int32_t IdStrToInt(StringView S);
int32_t IdStrToInt(StringView S, int32_t ADefault);
int64_t IdStrToInt64(StringView S);
int64_t IdStrToInt64(StringView S, int64_t ADefault);
bool IsNumeric(Char AChar);
bool IsNumeric(StringView AString, int32_t ALength, int32_t AIndex = 1);
bool IsNumeric(StringView AString);
int64_t OctalToInt64(StringView AValue);
int32_t IdMax(int32_t AValueOne, int32_t AValueTwo);
int32_t IdMin(int32_t AValueOne, int32_t AValueTwo);
int64_t IdMin(int64_t AValueOne, int64_t AValueTwo);
int32_t iif(bool ATest, int32_t ATrue, int32_t AFalse);
String iif(bool ATest, StringView ATrue, StringView AFalse);
String IdFormat(StringView AFormat, std::initializer_list<TVarRec> Args);

// ------------------------------------------------------------- address text

// Dotted IPv4 text, also shortened ('10.1', '192.168.257', '3232235777') and
// with octal ('0300') or hexadecimal ('0xC0') parts; the first part lands in
// the most significant byte. VErr on failure, which includes an empty text
// and an empty part ('1..2', '1.2.3.4.').
uint32_t IPv4ToUInt32(StringView AIPAddress, bool& VErr);
// IPv6 text in full eight-group form without "::" ('FE80:0:0:0:0:0:0:1'; an
// embedded IPv4 tail becomes two four-digit groups), or "" when the text is
// no address: more or fewer than eight groups, a group above FFFF, a second
// "::", a dotted part that is not four whole bytes, a zone suffix.
String MakeCanonicalIPv6Address(StringView AAddr);
void IPv6ToIdIPv6Address(StringView AIPAddress, TIdIPv6Address& VAddress, bool& VErr);
void IPv6ToIdIPv6Address(StringView AIPAddress, TIdIPv6Address& VAddress);
String IPv6AddressToStr(const TIdIPv6Address& AValue);

// ----------------------------------------------------------------------- time

uint64_t Ticks64();
uint64_t GetElapsedTicks(uint64_t AOldTickCount);
void IdSleep(uint32_t ATime);
String DateTimeGMTToHttpStr(TDateTime GMTValue);
// The HTTP date of the system clock's current second, in GMT straight from
// the clock (no time zone involved). Made once a second and shared by every
// thread.
String HttpDateNow();
String DateTimeGMTToCookieStr(TDateTime GMTValue, bool AUseNetscapeFmt = true);
String LocalDateTimeToHttpStr(TDateTime Value);
String LocalDateTimeToCookieStr(TDateTime Value, bool AUseNetscapeFmt = true);
// Local time minus UTC as a fraction of a day (negative west of Greenwich).
TDateTime OffsetFromUTC();
// The same rule over a zone description and the state GetTimeZoneInformation
// reported; an unknown state raises EIdFailedToRetreiveTimeZoneInfo.
TDateTime OffsetFromUTC(uint32_t ATimeZoneID, const TTimeZoneInformation& AInfo);
TDateTime IdFileAge(const String& AFileName);

// ----------------------------------------------------------- threads, atomics

bool InMainThread();
bool IsCurrentThread(const TThread* AThread);
// APolicy is not used.
void IdSetThreadPriority(TThread* AThread, TThreadPriority APriority, int32_t APolicy = 0);
intptr_t InterlockedExchangeTHandle(std::atomic<intptr_t>& VTarget, intptr_t AValue);
// Atomic compare-and-swap of a shared interface slot: AValue is stored only
// when the slot holds Compare; the result is the slot's previous value either
// way. With Compare empty this publishes a lazily created object: the first
// publisher wins and the others get the winner back (and drop their own).
// The slot is a std::atomic so that every reader of it loads atomically too.
template <class T>
std::shared_ptr<T> InterlockedCompareExchangeIntf(std::atomic<std::shared_ptr<T>>& VTarget,
                                                  const std::shared_ptr<T>& AValue,
                                                  const std::shared_ptr<T>& Compare) {
  std::shared_ptr<T> LExpected = Compare;
  // On failure LExpected receives the value that is in the slot.
  VTarget.compare_exchange_strong(LExpected, AValue);
  return LExpected;
}
[[noreturn]] void IdRaiseLastError();
// Raises AOuterException with the exception being handled as its inner one.
[[noreturn]] void IdRaiseOuterException(const Exception& AOuterException);
bool IdCheckWindowsVersion(uint32_t AMajor, uint32_t AMinor = 0);
uint16_t HostToLittleEndian(uint16_t AValue);

}  // namespace portico
