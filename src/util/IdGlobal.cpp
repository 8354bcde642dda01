/*
 * General helpers used across the engine: byte arrays, streams, text searching and splitting,
 * numbers, IP addresses, dates, threads and system queries. Most functions stand alone, but
 * families share a private core: IdLength clips ranges, FetchAt cuts text, GMTDateText writes
 * dates, and MakeCanonicalIPv6Address checks an address before it is turned into words. Byte
 * arrays are indexed from 0, whereas text positions count from 1, with 0 meaning that nothing was
 * found. Lasting state is small: the IdPos search pointer, the tick function bound on first use
 * and the HTTP date cached for one second.
 */
#include "util/IdGlobal.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>

#include "platform/Format.h"
#include "platform/OS.h"
#include "platform/Thread.h"
#include "util/IdResourceStringsProtocols.h"

namespace portico {

namespace {

const Char* const RSInvalidCharPos = u"Invalid ACharPos";
const Char* const RSFailedTimeZoneInfo = u"Failed attempting to retrieve time zone information.";

// Indexed 1 (Sunday) .. 7 and 1 (January) .. 12; slot 0 is never used.
constexpr StringView wdays[8] = {u"", u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
constexpr StringView monthnames[13] = {u"",    u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                       u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

// Available count clipped by a requested length: ALength when
// 0 <= ALength < available, else available (never below 0).
int64_t ClipLength(int64_t AAvailable, int64_t ALength) {
  // An index beyond the end makes the difference negative, which counts as nothing available. With
  // 10 available, a length of 4 gives 4, while -1 or 20 gives 10.
  if (AAvailable < 0) AAvailable = 0;
  return (ALength >= 0 && ALength < AAvailable) ? ALength : AAvailable;
}

bool IsHexDigit(Char C) {
  return (C >= u'0' && C <= u'9') || (C >= u'a' && C <= u'f') || (C >= u'A' && C <= u'F');
}

bool IsDigit(Char C) { return C >= u'0' && C <= u'9'; }

}  // namespace

// ---------------------------------------------------------------- byte arrays

void AppendBytes(TIdBytes& VBytes, const TIdBytes& AToAdd, int32_t AIndex, int32_t ALength) {
  if (AIndex < 0) return;
  // Counted before VBytes grows. When AToAdd is the same array, counting afterwards would include
  // the new bytes.
  const size_t n = static_cast<size_t>(IdLength(AToAdd, ALength, AIndex));
  if (n == 0) return;
  // Resize first and copy from AToAdd afterwards: AToAdd may be VBytes itself,
  // whose storage the resize moves.
  const size_t LOld = VBytes.size();
  VBytes.resize(LOld + n);
  std::memcpy(VBytes.data() + LOld, AToAdd.data() + AIndex, n);
}

void AppendByte(TIdBytes& VBytes, uint8_t AByte) { VBytes.push_back(AByte); }

void CopyTIdBytes(const TIdBytes& ASource, int32_t ASourceIndex, TIdBytes& VDest, int32_t ADestIndex,
                  int32_t ALength) {
  // memmove allows the two ranges to overlap, as they do when bytes are shifted within one array.
  // Nothing is resized or clipped: the caller must make sure that both ranges lie inside their
  // arrays.
  if (ALength > 0) std::memmove(VDest.data() + ADestIndex, ASource.data() + ASourceIndex, static_cast<size_t>(ALength));
}

void CopyTIdUInt16(uint16_t ASource, TIdBytes& VDest, int32_t ADestIndex) {
  // memcpy works at an index of any alignment. The bytes are stored in the machine's own order,
  // and VDest must already have room for them.
  std::memcpy(VDest.data() + ADestIndex, &ASource, sizeof(ASource));
}

void CopyTIdUInt32(uint32_t ASource, TIdBytes& VDest, int32_t ADestIndex) {
  std::memcpy(VDest.data() + ADestIndex, &ASource, sizeof(ASource));
}

void CopyTIdUInt64(uint64_t ASource, TIdBytes& VDest, int32_t ADestIndex) {
  std::memcpy(VDest.data() + ADestIndex, &ASource, sizeof(ASource));
}

void CopyTIdIPV6Address(const TIdIPv6Address& ASource, TIdBytes& VDest, int32_t ADestIndex) {
  // Copies the eight 16-bit words, 16 bytes, as they lie in memory; no byte order is changed.
  std::memcpy(VDest.data() + ADestIndex, ASource.data(), sizeof(ASource));
}

namespace {
template <class T>
TIdBytes ValueBytes(T AValue) {
  TIdBytes LResult(sizeof(T));
  // The result holds the value's memory image, so 1 as a 32-bit number is 01 00 00 00 on a
  // little-endian machine.
  std::memcpy(LResult.data(), &AValue, sizeof(T));
  return LResult;
}

template <class T>
T BytesValue(const TIdBytes& AValue, int32_t AIndex) {
  T LResult;
  // The counterpart of ValueBytes, reading the machine's own byte order. sizeof(T) bytes must
  // exist from AIndex on; copying them avoids an unaligned access.
  std::memcpy(&LResult, AValue.data() + AIndex, sizeof(T));
  return LResult;
}
}  // namespace

TIdBytes ToBytes(int64_t AValue) { return ValueBytes(AValue); }
TIdBytes ToBytes(uint64_t AValue) { return ValueBytes(AValue); }
TIdBytes ToBytes(int32_t AValue) { return ValueBytes(AValue); }
TIdBytes ToBytes(uint32_t AValue) { return ValueBytes(AValue); }
TIdBytes ToBytes(int16_t AValue) { return ValueBytes(AValue); }
TIdBytes ToBytes(uint16_t AValue) { return ValueBytes(AValue); }
TIdBytes ToBytes(uint8_t AValue) { return TIdBytes(1, AValue); }

TIdBytes ToBytes(const TIdBytes& AValue, int32_t ASize, int32_t AIndex) {
  if (AIndex < 0) return TIdBytes();
  const int64_t LAvailable = static_cast<int64_t>(AValue.size()) - AIndex;
  // Unlike in IdLength, a negative ASize does not mean the rest: it gives an empty array. From 10
  // bytes, a size of 4 at index 8 gives the last 2.
  const int64_t n = ASize < LAvailable ? ASize : LAvailable;
  if (n <= 0) return TIdBytes();
  return TIdBytes(AValue.begin() + AIndex, AValue.begin() + AIndex + n);
}

int16_t BytesToInt16(const TIdBytes& AValue, int32_t AIndex) { return BytesValue<int16_t>(AValue, AIndex); }
uint16_t BytesToUInt16(const TIdBytes& AValue, int32_t AIndex) { return BytesValue<uint16_t>(AValue, AIndex); }
int32_t BytesToInt32(const TIdBytes& AValue, int32_t AIndex) { return BytesValue<int32_t>(AValue, AIndex); }
uint32_t BytesToUInt32(const TIdBytes& AValue, int32_t AIndex) { return BytesValue<uint32_t>(AValue, AIndex); }
int64_t BytesToInt64(const TIdBytes& AValue, int32_t AIndex) { return BytesValue<int64_t>(AValue, AIndex); }
uint64_t BytesToUInt64(const TIdBytes& AValue, int32_t AIndex) { return BytesValue<uint64_t>(AValue, AIndex); }

String BytesToIPv4Str(const TIdBytes& AValue, int32_t AIndex) {
  const uint8_t* p = AValue.data() + AIndex;
  String LResult = UIntToStr(p[0]);
  for (int i = 1; i < 4; ++i) {
    LResult.push_back(u'.');
    LResult.append(UIntToStr(p[i]));
  }
  return LResult;
}

void BytesToIPv6(const TIdBytes& AValue, TIdIPv6Address& VAddress, int32_t AIndex) {
  std::memcpy(VAddress.data(), AValue.data() + AIndex, sizeof(VAddress));
}

int32_t IdLength(StringView ABuffer, int32_t ALength, int32_t AIndex) {
  // AIndex counts from 1 here, hence the added 1: a text of 5 characters has 4 left from position
  // 2. The byte array form below counts from 0 and needs no correction.
  return static_cast<int32_t>(ClipLength(static_cast<int64_t>(ABuffer.size()) - AIndex + 1, ALength));
}

int32_t IdLength(const TIdBytes& ABuffer, int32_t ALength, int32_t AIndex) {
  return static_cast<int32_t>(ClipLength(static_cast<int64_t>(ABuffer.size()) - AIndex, ALength));
}

int64_t IdLength(TStream& ABuffer, int64_t ALength) {
  // Counts from the stream's current position, so what was already read is not included.
  return ClipLength(ABuffer.GetSize() - ABuffer.GetPosition(), ALength);
}

// -------------------------------------------------------------------- streams

int32_t TIdStreamHelperVCL::ReadBytes(TStream& AStream, TIdBytes& VBytes, int32_t ACount, int32_t AOffset) {
  int64_t LCount = ACount;
  // A negative count asks for the rest of the stream.
  if (LCount < 0) LCount = AStream.GetSize() - AStream.GetPosition();
  // A byte array holds at most a 32-bit count.
  LCount = LCount < std::numeric_limits<int32_t>::max() ? LCount : std::numeric_limits<int32_t>::max();
  if (LCount <= 0 || AOffset < 0) return 0;
  const size_t LNeeded = static_cast<size_t>(AOffset) + static_cast<size_t>(LCount);
  // The array only ever grows here. It may stay longer than what was read, so the caller must go
  // by the returned count and not by the array's size.
  if (VBytes.size() < LNeeded) VBytes.resize(LNeeded);
  return static_cast<int32_t>(AStream.Read(VBytes.data() + AOffset, LCount));
}

int32_t TIdStreamHelperVCL::Write(TStream& AStream, const TIdBytes& ABytes, int32_t ACount, int32_t AOffset) {
  if (AOffset < 0) return 0;
  // A negative ACount writes the bytes from AOffset to the end, and one that is too large is
  // clipped to them.
  const int32_t n = IdLength(ABytes, ACount, AOffset);
  if (n <= 0) return 0;
  return static_cast<int32_t>(AStream.Write(ABytes.data() + AOffset, n));
}

int64_t TIdStreamHelperVCL::Seek(TStream& AStream, int64_t AOffset, TSeekOrigin AOrigin) {
  return AStream.Seek(AOffset, AOrigin);
}

int32_t ReadTIdBytesFromStream(TStream& AStream, TIdBytes& ABytes, int64_t ASize, int32_t AIndex) {
  const int64_t LMax = std::numeric_limits<int32_t>::max();
  // Limited before the cast, since a larger 64-bit size could turn negative and be taken as a
  // request for the rest. A size of -1 passes through with exactly that meaning.
  return TIdStreamHelperVCL::ReadBytes(AStream, ABytes, static_cast<int32_t>(ASize < LMax ? ASize : LMax), AIndex);
}

int32_t WriteTIdBytesToStream(TStream& AStream, const TIdBytes& ABytes, int32_t ASize, int32_t AIndex) {
  return TIdStreamHelperVCL::Write(AStream, ABytes, ASize, AIndex);
}

TIdReadFileExclusiveStream::TIdReadFileExclusiveStream(const String& AFile)
    : TFileStream(AFile, fmOpenRead | fmShareDenyWrite) {}

std::unique_ptr<TIdReadFileExclusiveStream> TIdReadFileExclusiveStream::OpenIfExists(const String& AFile) {
#ifdef _WIN32
  // Returns no stream for a missing file; a file that exists but cannot be opened still raises
  // from the constructor.
  if (!FileExists(AFile)) return nullptr;
  return std::make_unique<TIdReadFileExclusiveStream>(AFile);
#else
  try {
    return std::make_unique<TIdReadFileExclusiveStream>(AFile);
  } catch (const EFOpenError&) {
    // Only a missing file becomes nullptr. If the file is there, the open failed for another
    // reason and the error goes on to the caller.
    if (FileExists(AFile)) throw;
    return nullptr;
  }
#endif
}

// ------------------------------------------------------ search, split, edit

// The 8-bit code pages this system runs under have no lead bytes, so the
// plain ordinal search is the one bound at start-up.
TPosProc IdPos = SBPos;

int32_t SBPos(StringView ASubStr, StringView AStr) {
  if (ASubStr.empty()) return 0;
  // find counts from 0, so 1 is added; this leaves 0 free to mean that the text was not found.
  const size_t p = AStr.find(ASubStr);
  return p == StringView::npos ? 0 : static_cast<int32_t>(p) + 1;
}

namespace {
// 1-based position of ADelim in AInput with ASCII letters matched in either
// case, or 0.
int32_t PosCaseInsensitive(StringView ADelim, StringView AInput) {
  const size_t m = ADelim.size();
  if (m == 0 || m > AInput.size()) return 0;
  // The first character is folded once and used as a quick filter, so the inner comparison starts
  // at the second. Looking for "ABC" in "xxabc" passes the filter at i = 2 and gives position 3.
  const Char LFirst = UpCaseASCII(ADelim[0]);
  for (size_t i = 0; i + m <= AInput.size(); ++i) {
    if (UpCaseASCII(AInput[i]) != LFirst) continue;
    size_t k = 1;
    while (k < m && UpCaseASCII(AInput[i + k]) == UpCaseASCII(ADelim[k])) ++k;
    if (k == m) return static_cast<int32_t>(i) + 1;
  }
  return 0;
}

String FetchAt(String& AInput, int32_t APos, size_t ADelimLength, bool ADelete) {
  // Without a delimiter the whole input is the piece. With ADelete it is swapped out, which
  // empties AInput without copying the text.
  if (APos == 0) {
    String LResult;
    if (ADelete) LResult.swap(AInput);
    else LResult = AInput;
    return LResult;
  }
  // For "a=b" with the delimiter at 2, the result is "a"; deleting removes 2 - 1 + 1 = 2
  // characters and leaves "b".
  String LResult = AInput.substr(0, static_cast<size_t>(APos) - 1);
  if (ADelete) AInput.erase(0, static_cast<size_t>(APos) - 1 + ADelimLength);
  return LResult;
}

bool IsNulDelim(StringView ADelim) { return ADelim.size() == 1 && ADelim[0] == u'\0'; }
}  // namespace

String Fetch(String& AInput, StringView ADelim, bool ADelete, bool ACaseSensitive) {
  if (!ACaseSensitive) return FetchCaseInsensitive(AInput, ADelim, ADelete);
  // A single NUL character is searched with SBPos directly, so the result does not depend on the
  // function IdPos is currently bound to.
  const int32_t LPos = IsNulDelim(ADelim) ? SBPos(ADelim, AInput) : IdPos(ADelim, AInput);
  return FetchAt(AInput, LPos, ADelim.size(), ADelete);
}

String FetchCaseInsensitive(String& AInput, StringView ADelim, bool ADelete) {
  const int32_t LPos = IsNulDelim(ADelim) ? SBPos(ADelim, AInput) : PosCaseInsensitive(ADelim, AInput);
  return FetchAt(AInput, LPos, ADelim.size(), ADelete);
}

int32_t PosIdx(StringView ASubStr, StringView AStr, int32_t AStartPos) {
  if (AStartPos < 1) AStartPos = 1;
  if (ASubStr.empty() || AStr.empty()) return 0;
  // Stops when fewer characters remain from the start position than the searched text has, which
  // also covers a start beyond the end.
  if (static_cast<int64_t>(AStr.size()) - (AStartPos - 1) < static_cast<int64_t>(ASubStr.size())) return 0;
  // The search begins at AStartPos, but the result counts from the start of AStr: "," in "a,b,c"
  // from position 3 gives 4.
  const size_t p = AStr.find(ASubStr, static_cast<size_t>(AStartPos) - 1);
  return p == StringView::npos ? 0 : static_cast<int32_t>(p) + 1;
}

// Returns an index from 0 and -1 for no match, unlike the position functions, where 0 means not
// found.
int32_t PosInStrArray(StringView SearchStr, std::initializer_list<StringView> Contents, bool CaseSensitive) {
  int32_t i = 0;
  for (StringView LItem : Contents) {
    if (CaseSensitive ? LItem == SearchStr : TextIsSame(LItem, SearchStr)) return i;
    ++i;
  }
  return -1;
}

namespace {
// Characters <= U+0020 cut from both ends, as a view.
StringView TrimView(StringView S, size_t* ALeading = nullptr) {
  // The result is a view into S and must not outlive its text. ALeading reports how many
  // characters were cut in front, which lets SplitInto compute positions in the untrimmed text.
  size_t b = 0, e = S.size();
  while (b < e && S[b] <= u' ') ++b;
  while (e > b && S[e - 1] <= u' ') --e;
  if (ALeading != nullptr) *ALeading = b;
  return S.substr(b, e - b);
}
}  // namespace

namespace {
void SplitInto(StringView AData, TStrings* AStrings, bool ATrim, StringView ADelim, bool AIncludePositions) {
  // The list is cleared before AData is read, so AData must not refer to a string held by this
  // list. Empty input leaves the list empty.
  AStrings->Clear();
  size_t LLeadingSpaceCnt = 0;
  const StringView LData = ATrim ? TrimView(AData, &LLeadingSpaceCnt) : AData;
  if (LData.empty()) return;

  // The tag of each piece: its 1-based position in AData before trimming.
  auto AddPiece = [&](int32_t AFrom, size_t ALength) {
    // Each piece is trimmed on its own after cutting. A piece of blanks between two delimiters
    // therefore becomes an empty entry, while directly adjacent delimiters give none.
    const StringView LPiece = LData.substr(static_cast<size_t>(AFrom) - 1, ALength);
    const String LText(ATrim ? TrimView(LPiece) : LPiece);
    if (AIncludePositions)
      AStrings->AddObject(LText, static_cast<TStringTag>(LLeadingSpaceCnt) + AFrom);
    else
      AStrings->Add(LText);
  };

  // For "  a,,b" with trimming, two blanks are cut and "a,,b" is searched. "a" starts at 1 and
  // gets the tag 3, the second comma gives no piece, and "b" starts at 4 and gets the tag 6. An
  // empty delimiter is never found, so the whole text becomes one piece.
  int32_t LLastPos = 1;
  for (int32_t i = PosIdx(ADelim, LData, LLastPos); i > 0; i = PosIdx(ADelim, LData, LLastPos)) {
    // Adjacent delimiters give no entry.
    if (i > LLastPos) AddPiece(LLastPos, static_cast<size_t>(i - LLastPos));
    LLastPos = i + static_cast<int32_t>(ADelim.size());
  }
  // Adds what follows the last delimiter. A text that ends with the delimiter leaves LLastPos just
  // past the end, and no empty entry is added.
  if (static_cast<size_t>(LLastPos) <= LData.size()) AddPiece(LLastPos, StringView::npos);
}
}  // namespace

void SplitDelimitedString(StringView AData, TStrings* AStrings, bool ATrim, StringView ADelim,
                          bool AIncludePositions) {
  // One change notification for the whole split.
  TUpdateGuard LUpdate(*AStrings);
  SplitInto(AData, AStrings, ATrim, ADelim, AIncludePositions);
}

String ReplaceAll(StringView S, StringView OldPattern, StringView NewPattern) {
  if (OldPattern.empty()) return String(S);
  size_t p = S.find(OldPattern);
  if (p == StringView::npos) return String(S);
  // With equal lengths, positions in the copy and in S stay the same, so each match is overwritten
  // in place. The search runs over S, so inserted text is never matched again.
  if (OldPattern.size() == NewPattern.size()) {
    String LResult(S);
    for (; p != StringView::npos; p = S.find(OldPattern, p + OldPattern.size()))
      LResult.replace(p, NewPattern.size(), NewPattern);
    return LResult;
  }
  String LResult;
  size_t LFrom = 0;
  for (; p != StringView::npos; p = S.find(OldPattern, LFrom)) {
    LResult.append(S, LFrom, p - LFrom);
    LResult.append(NewPattern);
    // Continues behind the match, so matches do not overlap: replacing "aa" by "b" in "aaa" gives
    // "ba".
    LFrom = p + OldPattern.size();
  }
  LResult.append(S, LFrom);
  return LResult;
}

String ReplaceOnlyFirst(StringView S, StringView OldPattern, StringView NewPattern) {
  String LResult(S);
  // An empty pattern would be found at position 0 and insert the new text there; it is treated as
  // not found instead.
  const size_t p = OldPattern.empty() ? StringView::npos : S.find(OldPattern);
  if (p != StringView::npos) LResult.replace(p, OldPattern.size(), NewPattern);
  return LResult;
}

void IdDelete(String& s, int32_t AOffset, int32_t ACount) {
  if (AOffset < 1 || ACount <= 0 || static_cast<size_t>(AOffset) > s.size()) return;
  // A count that reaches past the end removes everything up to the end.
  s.erase(static_cast<size_t>(AOffset) - 1, static_cast<size_t>(ACount));
}

String IdIncludeTrailingPathDelimiter(StringView S) {
  String LResult(S);
  if (LResult.empty() || LResult.back() != PathDelim) LResult.push_back(PathDelim);
  return LResult;
}

int32_t IdIndexOfName(const TStrings* AStrings, StringView AStr, bool ACaseSensitive) {
  // The list's own search is used when its case setting is the wanted one; the loop below serves
  // the opposite setting without changing the list.
  if (ACaseSensitive == AStrings->GetCaseSensitive()) return AStrings->IndexOfName(AStr);
  for (int32_t i = 0; i < AStrings->GetCount(); ++i) {
    const String& LLine = AStrings->Get(i);
    const size_t p = LLine.find(u'=');
    if (p == String::npos) continue;
    const StringView LName = StringView(LLine).substr(0, p);
    if (ACaseSensitive ? LName == AStr : TextIsSame(LName, AStr)) return i;
  }
  return -1;
}

String IdValueFromIndex(const TStrings* AStrings, int32_t AIndex) {
  // Takes the -1 of IdIndexOfName as it comes, so a missing name yields an empty value.
  if (AIndex < 0) return String();
  const String& LLine = AStrings->Get(AIndex);
  const size_t p = LLine.find(u'=');
  // Splits at the first '=' only: "a=b=c" has the value "b=c". A line without '=' has an empty
  // value.
  return p == String::npos ? String() : LLine.substr(p + 1);
}

// --------------------------------------------------------- comparison, case

bool TextIsSame(StringView A1, StringView A2) { return AnsiSameText(A1, A2); }

bool TextStartsWith(StringView S, StringView SubS) {
  return S.size() >= SubS.size() && AnsiSameText(S.substr(0, SubS.size()), SubS);
}

bool TextEndsWith(StringView S, StringView SubS) {
  // The length test has to come first, because the unsigned subtraction would wrap for a text
  // shorter than SubS.
  return S.size() >= SubS.size() && AnsiSameText(S.substr(S.size() - SubS.size()), SubS);
}

String IdLowerCase(StringView A1) { return AnsiLowerCase(A1); }

bool CharIsInSet(StringView AString, int32_t ACharPos, StringView ASet) {
  // A position below 1 is a caller's mistake and raises, while one past the end is an ordinary
  // "no". Parsers can thus test the next character without checking the length first.
  if (ACharPos < 1) throw EIdException(RSInvalidCharPos);
  if (static_cast<size_t>(ACharPos) > AString.size()) return false;
  return ASet.find(AString[static_cast<size_t>(ACharPos) - 1]) != StringView::npos;
}

bool CharEquals(StringView AString, int32_t ACharPos, Char AValue) {
  if (ACharPos < 1) throw EIdException(RSInvalidCharPos);
  return static_cast<size_t>(ACharPos) <= AString.size() && AString[static_cast<size_t>(ACharPos) - 1] == AValue;
}

// ---------------------------------------------------------- numbers from text

int32_t IdStrToInt(StringView S) { return StrToInt(TrimView(S)); }

int32_t IdStrToInt(StringView S, int32_t ADefault) {
  int32_t LValue;
  // LValue is read only after a successful conversion; it has no initial value.
  return TryStrToInt(TrimView(S), LValue) ? LValue : ADefault;
}

int64_t IdStrToInt64(StringView S) { return StrToInt64(TrimView(S)); }

int64_t IdStrToInt64(StringView S, int64_t ADefault) {
  int64_t LValue;
  return TryStrToInt64(TrimView(S), LValue) ? LValue : ADefault;
}

bool IsNumeric(Char AChar) { return IsDigit(AChar); }

bool IsNumeric(StringView AString, int32_t ALength, int32_t AIndex) {
  if (AIndex < 1) return false;
  const int32_t n = IdLength(AString, ALength, AIndex);
  // An empty range is not a number, so asking beyond the end of the text gives false.
  if (n <= 0) return false;
  for (Char c : AString.substr(static_cast<size_t>(AIndex) - 1, static_cast<size_t>(n)))
    if (!IsDigit(c)) return false;
  return true;
}

bool IsNumeric(StringView AString) {
  int64_t LValue;
  // Judged by the 64-bit conversion, so the value must fit into it. The overload with a range only
  // looks for digits and has no such limit.
  return TryStrToInt64(AString, LValue);
}

int64_t OctalToInt64(StringView AValue) {
  // Unsigned so that an overlong text wraps instead of overflowing.
  uint64_t LResult = 0;
  // Each character moves the sum up one octal place, so "17" gives 1 * 8 + 7 = 15. A character
  // that is no digit counts as 0; callers that need strict octal check the text beforehand.
  for (Char c : AValue) LResult = LResult * 8 + (IsDigit(c) ? static_cast<uint64_t>(c - u'0') : 0);
  return static_cast<int64_t>(LResult);
}

int32_t IdMax(int32_t AValueOne, int32_t AValueTwo) { return AValueOne > AValueTwo ? AValueOne : AValueTwo; }
int32_t IdMin(int32_t AValueOne, int32_t AValueTwo) { return AValueOne < AValueTwo ? AValueOne : AValueTwo; }
int64_t IdMin(int64_t AValueOne, int64_t AValueTwo) { return AValueOne < AValueTwo ? AValueOne : AValueTwo; }
int32_t iif(bool ATest, int32_t ATrue, int32_t AFalse) { return ATest ? ATrue : AFalse; }
String iif(bool ATest, StringView ATrue, StringView AFalse) { return String(ATest ? ATrue : AFalse); }

String IdFormat(StringView AFormat, std::initializer_list<TVarRec> Args) { return Format(AFormat, Args); }

// ------------------------------------------------------------- address text

uint32_t IPv4ToUInt32(StringView AIPAddress, bool& VErr) {
  // Stays true until the text has been read to its end, so each early return below reports an
  // error.
  VErr = true;
  // Every part must hold something: an empty text, or an empty part between,
  // before or after dots, is not an address (it would otherwise read as 0).
  if (AIPAddress.empty()) return 0;
  uint32_t LResult = 0;
  int32_t L256Power = 4;
  size_t LStart = 0;
  // The comparison includes the end itself, so a text that ends with a dot gets one more round,
  // whose empty part is refused.
  while (LStart <= AIPAddress.size()) {
    size_t LDot = AIPAddress.find(u'.', LStart);
    const bool LLast = LDot == StringView::npos;
    if (LLast) LDot = AIPAddress.size();
    const StringView LBuf = AIPAddress.substr(LStart, LDot - LStart);
    if (LBuf.empty()) return 0;

    int32_t LParts = 1;
    // The last part fills the bytes that are still open. In "127.1" the 127 is read first, then
    // the 1 counts as 3 bytes: the result shifts by 24 bits and becomes 0x7F000001.
    if (LLast && L256Power > 1) {
      LParts = L256Power;
      // A single number covers the whole address, and nothing stands before it that would need
      // shifting. Shifting a 32-bit value by 32 would be undefined.
      if (L256Power < 4) LResult <<= 8 * L256Power;
    } else {
      LResult <<= 8;
    }

    int64_t LValue;
    if (LBuf.size() >= 2 && LBuf[0] == u'0' && (LBuf[1] == u'x' || LBuf[1] == u'X')) {
      // The prefix "0x" needs at least one digit behind it.
      if (LBuf.size() == 2) return 0;
      for (Char c : LBuf.substr(2))
        if (!IsHexDigit(c)) return 0;
      if (!TryStrToInt64(LBuf, LValue)) return 0;
    } else {
      if (!TryStrToInt64(LBuf, LValue)) return 0;
      // A leading zero means octal only if each character is 0 to 7: "010" is 8, while "09" stays
      // decimal 9.
      bool LOctal = LBuf[0] == u'0';
      for (Char c : LBuf) LOctal = LOctal && c >= u'0' && c <= u'7';
      if (LOctal) LValue = OctalToInt64(LBuf);
    }
    // The mask for four bytes is written out because 1u << 32 is undefined.
    const uint32_t LMask = LParts >= 4 ? 0xFFFFFFFFu : (1u << (8 * LParts)) - 1;
    LResult += static_cast<uint32_t>(static_cast<uint64_t>(LValue) & LMask);
    --L256Power;
    if (LLast) break;
    LStart = LDot + 1;
  }
  VErr = false;
  return LResult;
}

namespace {
// A hexadecimal group of 1..n digits whose value fits 16 bits.
bool HexGroup(StringView AGroup, uint32_t& AValue) {
  if (AGroup.empty()) return false;
  uint32_t LValue = 0;
  for (Char c : AGroup) {
    if (!IsHexDigit(c)) return false;
    // Setting the bit 0x20 turns a capital letter into a small one, so 'F' and 'f' both give 15.
    LValue = LValue * 16 + static_cast<uint32_t>(IsDigit(c) ? c - u'0' : (c | 0x20) - u'a' + 10);
    // Tested after each digit, so the sum cannot overflow however long the group is. Leading zeros
    // are accepted: "00001" is 1.
    if (LValue > 0xFFFF) return false;
  }
  AValue = LValue;
  return true;
}

bool DecimalByte(StringView AText, uint32_t& AValue) {
  if (AText.empty()) return false;
  uint32_t LValue = 0;
  for (Char c : AText) {
    if (!IsDigit(c)) return false;
    LValue = LValue * 10 + static_cast<uint32_t>(c - u'0');
    // Stops as soon as the value leaves the byte range. The digits are always decimal here, so
    // "010" is 10 and not octal as in IPv4ToUInt32.
    if (LValue > 255) return false;
  }
  AValue = LValue;
  return true;
}
}  // namespace

String MakeCanonicalIPv6Address(StringView AAddr) {
  if (AAddr.empty()) return String();
  String LAddr;
  LAddr.reserve(AAddr.size() + 2);
  // Gives a "::" at the start a group before it, as the line after the copy does for one at the
  // end. "::1" becomes "0::1", so the loop below finds "::" only between groups.
  if (AAddr.front() == u':') LAddr.push_back(u'0');
  LAddr.append(AAddr);
  if (AAddr.back() == u':') LAddr.push_back(u'0');

  // A first pass checks the characters and counts separators, which settles the shape before
  // groups are converted. The count of colons also tells later how many groups "::" stands for.
  int32_t dots = 0, colons = 0;
  size_t firstdot = 0, colonpos = 0;
  for (size_t p = 0; p < LAddr.size(); ++p) {
    const Char c = LAddr[p];
    if (c == u'.') {
      if (++dots > 3) return String();
      if (dots == 1) firstdot = p;
    } else if (c == u':') {
      if (++colons > 7) return String();
      colonpos = p;
    } else if (IsDigit(c)) {
    } else if (IsHexDigit(c)) {
      // Hexadecimal letters are refused once a dot has been seen, since the dotted part is
      // decimal.
      if (dots > 0) return String();
    } else {
      return String();
    }
  }
  if (dots != 0 && dots != 3) return String();
  if (dots == 3) {
    // The dotted part must come last, so no colon may follow the first dot. It stands for two
    // groups, which is why the limit is 6 colons here and 7 otherwise.
    if (colons < 2 || colons > 6 || colonpos > firstdot) return String();
  } else if (colons < 2) {
    return String();
  }

  const StringView LView(LAddr);
  String LResult;
  LResult.reserve(40);
  uint32_t LGroup;
  // A colon is certain to be found here, as the checks above require at least two.
  size_t LPrev = LView.find(u':');
  if (!HexGroup(LView.substr(0, LPrev), LGroup)) return String();
  LResult.append(IntToHex(LGroup, 0)).push_back(u':');
  bool LCompressed = false;
  for (size_t p = LView.find(u':', LPrev + 1); p != StringView::npos; p = LView.find(u':', p + 1)) {
    // Two colons in a row mark "::", which may occur once because its length would be ambiguous
    // otherwise.
    if (p == LPrev + 1) {
      if (LCompressed) return String();
      LCompressed = true;
      for (int32_t k = 8 - colons - (dots > 0 ? 1 : 0); k > 0; --k) LResult.append(u"0:");
    } else {
      if (!HexGroup(LView.substr(LPrev + 1, p - LPrev - 1), LGroup)) return String();
      LResult.append(IntToHex(LGroup, 0)).push_back(u':');
    }
    LPrev = p;
  }
  // Without "::" the text itself must hold all eight groups.
  if (!LCompressed && colons != (dots > 0 ? 6 : 7)) return String();

  const StringView LTail = LView.substr(LPrev + 1);
  if (dots == 0) {
    if (!HexGroup(LTail, LGroup)) return String();
    LResult.append(IntToHex(LGroup, 0));
  } else {
    // All four numbers must be complete bytes: '1.2.3.2555' is no address.
    uint32_t b[4];
    size_t LFrom = 0;
    for (int k = 0; k < 4; ++k) {
      // The last number runs to the end of the text; the three dots counted earlier delimit the
      // others.
      const size_t LTo = k < 3 ? LTail.find(u'.', LFrom) : LTail.size();
      if (!DecimalByte(LTail.substr(LFrom, LTo - LFrom), b[k])) return String();
      LFrom = LTo + 1;
    }
    LResult.append(IntToHex((b[0] << 8) | b[1], 4)).push_back(u':');
    LResult.append(IntToHex((b[2] << 8) | b[3], 4));
  }
  return LResult;
}

void IPv6ToIdIPv6Address(StringView AIPAddress, TIdIPv6Address& VAddress, bool& VErr) {
  const String LAddress = MakeCanonicalIPv6Address(AIPAddress);
  VErr = LAddress.empty();
  // VAddress is left as it was when the text is refused.
  if (VErr) return;
  // The canonical form has exactly eight valid groups.
  size_t LFrom = 0;
  for (uint16_t& LWord : VAddress) {
    size_t LTo = LAddress.find(u':', LFrom);
    if (LTo == String::npos) LTo = LAddress.size();
    uint32_t LValue = 0;
    // The result can be ignored because the canonical text was built from checked groups. The
    // words hold plain numeric values in the machine's byte order.
    HexGroup(StringView(LAddress).substr(LFrom, LTo - LFrom), LValue);
    LWord = static_cast<uint16_t>(LValue);
    LFrom = LTo + 1;
  }
}

void IPv6ToIdIPv6Address(StringView AIPAddress, TIdIPv6Address& VAddress) {
  bool LErr;
  IPv6ToIdIPv6Address(AIPAddress, VAddress, LErr);
  if (LErr) throw EIdInvalidIPv6Address(IdFormat(RSInvalidIPv6Address, {AIPAddress}));
}

String IPv6AddressToStr(const TIdIPv6Address& AValue) {
  String LResult;
  // Eight groups of four digits and seven colons make 39 characters. Zeros are written out and
  // never shortened to "::".
  LResult.reserve(39);
  for (size_t i = 0; i < AValue.size(); ++i) {
    if (i > 0) LResult.push_back(u':');
    LResult.append(IntToHex(AValue[i], 4));
  }
  return LResult;
}

// ----------------------------------------------------------------------- time

namespace {
// Bound on first use; racing first calls store the same function.
std::atomic<TTickCountFunc> GetTickCount64{nullptr};
}  // namespace

uint64_t Ticks64() {
  TTickCountFunc LFunc = GetTickCount64.load(std::memory_order_acquire);
  if (LFunc == nullptr) {
    LFunc = FindTickCount64();
    // Systems without a 64-bit counter fall back to TickCount32. The choice is made once and
    // stored, so later calls only load the pointer.
    if (LFunc == nullptr) LFunc = &TickCount32;
    GetTickCount64.store(LFunc, std::memory_order_release);
  }
  return LFunc();
}

uint64_t GetElapsedTicks(uint64_t AOldTickCount) {
  const uint64_t LNow = Ticks64();
  if (LNow >= AOldTickCount) return LNow - AOldTickCount;
  // The counter wrapped.
  return (std::numeric_limits<uint64_t>::max() - AOldTickCount) + LNow + 1;
}

void IdSleep(uint32_t ATime) { Sleep(ATime); }

namespace {
// "Wdy, DD Mon YYYY HH:MM:SS GMT", with ASeparator around the month. Made
// digit by digit: every answer carries one.
String GMTDateText(TDateTime AValue, StringView ASeparator) {
  // Outside years 1..9999 the value is held to the nearer end of that range,
  // so an expiry far in the future stays in the future; NaN is no date at all
  // and gives day 0.
  static const TDateTime LFirst = EncodeDate(1, 1, 1);
  // The upper limit includes the last second of the day; a bare date would stop at midnight and
  // lose it.
  static const TDateTime LLast = EncodeDate(9999, 12, 31) + EncodeTime(23, 59, 59, 0);
  AValue = std::isnan(AValue) ? 0 : std::clamp(AValue, LFirst, LLast);
  int32_t y, mo, d, h, mi, s, ms;
  DecodeDate(AValue, y, mo, d);
  DecodeTime(AValue, h, mi, s, ms);
  String LText;
  LText.reserve(32);
  const auto LDigits = [&LText](int32_t ANumber, int32_t APlace) {
    // Writes one digit per decimal place and so pads with zeros: 7 with place 10 gives "07". The
    // value must have no more digits than APlace allows, which the date range guarantees for the
    // year.
    for (; APlace > 0; APlace /= 10) LText += static_cast<Char>(u'0' + ANumber / APlace % 10);
  };
  LText += wdays[DayOfWeek(AValue)];
  LText += u", ";
  LDigits(d, 10);
  LText += ASeparator;
  LText += monthnames[mo];
  LText += ASeparator;
  LDigits(y, 1000);
  LText += u' ';
  LDigits(h, 10);
  LText += u':';
  LDigits(mi, 10);
  LText += u':';
  LDigits(s, 10);
  LText += u" GMT";
  return LText;
}
}  // namespace

String DateTimeGMTToHttpStr(TDateTime GMTValue) { return GMTDateText(GMTValue, u" "); }

String HttpDateNow() {
  struct TCache {
    std::mutex Lock;
    // The smallest value matches no real second, so the first call builds the text.
    int64_t Second = std::numeric_limits<int64_t>::min();
    String Text;
  };
  // Never destroyed: a connection thread may still answer while the
  // process ends.
  static TCache* const GCache = new TCache();
  // Read before the lock is taken. A thread that had to wait may find a newer second in the cache;
  // it then rebuilds the text for its own, because the test below is for inequality.
  const int64_t LSecond = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::lock_guard<std::mutex> LLock(GCache->Lock);
  if (GCache->Second != LSecond) {
    GCache->Text = DateTimeGMTToHttpStr(UnixToDateTime(LSecond));
    // Set after the text, so that an exception while building it does not leave an old text marked
    // as current.
    GCache->Second = LSecond;
  }
  // The result is copied while the lock is still held; another thread may replace the cached text
  // right afterwards.
  return GCache->Text;
}

String DateTimeGMTToCookieStr(TDateTime GMTValue, bool AUseNetscapeFmt) {
  // The Netscape form differs only in the dashes around the month, "DD-Mon-YYYY" instead of "DD
  // Mon YYYY".
  return GMTDateText(GMTValue, AUseNetscapeFmt ? u"-" : u" ");
}

// The offset is positive east of UTC, so it is subtracted: 14:00 at two hours ahead becomes 12:00
// GMT.
String LocalDateTimeToHttpStr(TDateTime Value) { return DateTimeGMTToHttpStr(Value - OffsetFromUTC()); }

String LocalDateTimeToCookieStr(TDateTime Value, bool AUseNetscapeFmt) {
  return DateTimeGMTToCookieStr(Value - OffsetFromUTC(), AUseNetscapeFmt);
}

TDateTime OffsetFromUTC(uint32_t ATimeZoneID, const TTimeZoneInformation& AInfo) {
  int32_t LBias;
  switch (ATimeZoneID) {
    case TIME_ZONE_ID_UNKNOWN:
      LBias = AInfo.Bias;
      break;
    case TIME_ZONE_ID_STANDARD:
      // A month of 0 means that the zone has no changeover dates, and the extra bias is then left
      // out. The daylight case follows the same rule.
      LBias = AInfo.Bias + (AInfo.StandardMonth != 0 ? AInfo.StandardBias : 0);
      break;
    case TIME_ZONE_ID_DAYLIGHT:
      LBias = AInfo.Bias + (AInfo.DaylightMonth != 0 ? AInfo.DaylightBias : 0);
      break;
    default:
      throw EIdFailedToRetreiveTimeZoneInfo(RSFailedTimeZoneInfo);
  }
  const int32_t LAbs = LBias < 0 ? -LBias : LBias;
  const TDateTime LOffset = ((LAbs / 60) * 60 + LAbs % 60) / MinsPerDay;
  // The bias is what must be added to local time to get UTC, the reverse of the offset returned,
  // hence the changed sign. A Bias of -60 with a DaylightBias of -60 gives -120 and thus an offset
  // of plus two hours.
  return LBias > 0 ? -LOffset : LOffset;
}

TDateTime OffsetFromUTC() {
  TTimeZoneInformation LInfo;
  const uint32_t LZoneID = GetTimeZoneInformation(LInfo);
  return OffsetFromUTC(LZoneID, LInfo);
}

TDateTime IdFileAge(const String& AFileName) {
  TDateTime LResult;
  // The date 0 stands for a file whose time could not be read.
  return GetFileModifiedTime(AFileName, LResult) ? LResult : 0;
}

// ----------------------------------------------------------- threads, atomics

bool InMainThread() { return GetCurrentThreadId() == MainThreadID(); }

bool IsCurrentThread(const TThread* AThread) { return AThread->GetThreadID() == GetCurrentThreadId(); }

void IdSetThreadPriority(TThread* AThread, TThreadPriority APriority, int32_t /*APolicy*/) {
  AThread->SetPriority(APriority);
}

intptr_t InterlockedExchangeTHandle(std::atomic<intptr_t>& VTarget, intptr_t AValue) {
  // Stores and returns the previous value in one atomic step, so of several threads exchanging the
  // same handle only one receives it.
  return VTarget.exchange(AValue);
}

void IdRaiseLastError() { RaiseLastOSError(); }

void IdRaiseOuterException(const Exception& AOuterException) {
  // The parameter is const, so the inner exception is attached to a clone, which is then raised in
  // its place.
  std::shared_ptr<Exception> LOuter = AOuterException.Clone();
  // Only inside a handler is there a current exception to attach; elsewhere the outer one is
  // raised without an inner.
  if (std::current_exception()) LOuter->InnerException = CaptureCurrentException();
  LOuter->Raise();
  // Raise never returns, which the compiler cannot see through a virtual call.
  __builtin_unreachable();
}

bool IdCheckWindowsVersion(uint32_t AMajor, uint32_t AMinor) {
  uint32_t LMajor, LMinor;
  GetOSVersion(LMajor, LMinor);
  // The minor number matters only when the major ones are equal: 10.0 satisfies a request for 6.1.
  return LMajor > AMajor || (LMajor == AMajor && LMinor >= AMinor);
}

uint16_t HostToLittleEndian(uint16_t AValue) {
  // On a little-endian machine the value is already right. Otherwise its two bytes change places,
  // so 0x1234 becomes 0x3412.
  if constexpr (std::endian::native == std::endian::little) return AValue;
  else return static_cast<uint16_t>((AValue >> 8) | (AValue << 8));
}

}  // namespace portico
