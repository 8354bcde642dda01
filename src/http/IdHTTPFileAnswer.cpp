/*
 * Works out how a request for a file is answered, from header values and the file's size, identity
 * and times. FileETag makes the validator; EvaluatePreconditions compares it and the modification
 * time with the request and gives 304, 412 or 0; IfRangeHolds tells whether a Range still applies,
 * and ResolveByteRanges turns that Range into sorted, merged pieces. Two more functions settle the
 * Content-Type and whether it could carry script. Nothing is kept between calls.
 */
#include "http/IdHTTPFileAnswer.h"

#include <algorithm>

#include "platform/DateTime.h"
#include "util/IdGlobal.h"
#include "util/IdGlobalProtocols.h"
#include "util/IdHeaderList.h"

namespace portico {

namespace {

bool IsWhite(Char C) { return C == u' ' || C == u'\t'; }

StringView TrimmedView(StringView AText) {
  while (!AText.empty() && IsWhite(AText.front())) AText.remove_prefix(1);
  while (!AText.empty() && IsWhite(AText.back())) AText.remove_suffix(1);
  return AText;
}

// 1*DIGIT; a value beyond 64 bits is kept as the largest one, which is past
// the end of any file. False when AText is not digits.
bool ReadPosition(StringView AText, int64_t& VValue) {
  if (AText.empty()) return false;
  VValue = 0;
  for (Char C : AText) {
    if (C < u'0' || C > u'9') return false;
    const int32_t LDigit = C - u'0';
    // The bound is tested before multiplying, so the sum cannot overflow. Once VValue is INT64_MAX
    // it exceeds the bound for every further digit and stays there, while the loop still checks
    // that the rest are digits.
    VValue = VValue > (INT64_MAX - LDigit) / 10 ? INT64_MAX : VValue * 10 + LDigit;
  }
  return true;
}

// Below this distance two ranges cost more as two parts than as one: each
// part repeats a boundary, the type and a Content-Range.
constexpr int64_t PartOverhead = 80;

// Calls AFunc(opaque tag, weak) for each entity tag of a list value
// ("*" aside); false when the value is not such a list.
template <class F>
bool ForEachEntityTag(StringView AValue, F&& AFunc) {
  size_t i = 0;
  while (i < AValue.size()) {
    if (IsWhite(AValue[i]) || AValue[i] == u',') {
      ++i;
      continue;
    }
    bool LWeak = false;
    if (AValue.substr(i, 2) == u"W/") {
      LWeak = true;
      i += 2;
    }
    if (i >= AValue.size() || AValue[i] != u'"') return false;
    // Looking for the closing quote, not for a comma, keeps a tag such as "a,b" in one piece. The
    // view handed on includes both quotes, as FileETag writes them.
    const size_t LClose = AValue.find(u'"', i + 1);
    if (LClose == StringView::npos) return false;
    AFunc(AValue.substr(i, LClose - i + 1), LWeak);
    i = LClose + 1;
  }
  return true;
}

// Whether an entity-tag list names AETag (our tags are strong): "*" names
// any; AStrong asks for a strong comparison (RFC 9110 8.8.3.2).
bool ListNames(StringView AList, StringView AETag, bool AStrong) {
  AList = TrimmedView(AList);
  if (AList == u"*") return true;
  bool LFound = false;
  // The result of the walk is not used: tags read before a malformed piece still count. W/"x"
  // matches "x" only when AStrong is false.
  ForEachEntityTag(AList, [&](StringView ATag, bool AWeak) {
    if (ATag == AETag && !(AStrong && AWeak)) LFound = true;
  });
  return LFound;
}

bool IsMarkup(StringView AMediaType) {
  return TextIsSame(AMediaType, u"text/html") || TextIsSame(AMediaType, u"application/xhtml+xml") ||
         TextIsSame(AMediaType, u"text/xml") || TextIsSame(AMediaType, u"application/xml") ||
         TextEndsWith(AMediaType, u"+xml");
}

}  // namespace

TIdRangeAnswer ResolveByteRanges(StringView AValue, int64_t ASize, std::vector<TIdByteRange>& VRanges) {
  VRanges.clear();
  AValue = TrimmedView(AValue);
  const size_t LEquals = AValue.find(u'=');
  if (LEquals == StringView::npos || !TextIsSame(TrimmedView(AValue.substr(0, LEquals)), u"bytes"))
    return TIdRangeAnswer::Whole;
  StringView LSet = AValue.substr(LEquals + 1);
  bool LAny = false;
  while (!LSet.empty()) {
    const size_t LComma = std::min(LSet.find(u','), LSet.size());
    const StringView LSpec = TrimmedView(LSet.substr(0, LComma));
    LSet.remove_prefix(std::min(LComma + 1, LSet.size()));
    if (LSpec.empty()) continue;
    const size_t LDash = LSpec.find(u'-');
    if (LDash == StringView::npos) return TIdRangeAnswer::Whole;
    int64_t LFirst = 0;
    int64_t LLast = INT64_MAX;
    if (LDash == 0) {
      // "-N": the last N bytes.
      int64_t LSuffix;
      if (!ReadPosition(LSpec.substr(1), LSuffix)) return TIdRangeAnswer::Whole;
      // LAny records that a well-formed range was seen. It is set before ranges that miss the file
      // are skipped, which separates Unsatisfiable from Whole: "bytes=500-" on 200 bytes leaves
      // VRanges empty with LAny true.
      LAny = true;
      if (LSuffix == 0 || ASize == 0) continue;
      // Of 1000 bytes, "-200" starts at 800; of 150 bytes, the suffix is cut to 150 and starts at
      // 0.
      LFirst = ASize - std::min(LSuffix, ASize);
    } else {
      if (!ReadPosition(LSpec.substr(0, LDash), LFirst)) return TIdRangeAnswer::Whole;
      if (LDash + 1 < LSpec.size() && !ReadPosition(LSpec.substr(LDash + 1), LLast)) return TIdRangeAnswer::Whole;
      if (LLast < LFirst) return TIdRangeAnswer::Whole;
      LAny = true;
      if (LFirst >= ASize) continue;
    }
    // An open end still holds INT64_MAX here, so the clamp must come before the length is worked
    // out: "900-" of 1000 bytes gives last 999 and length 100.
    LLast = std::min(LLast, ASize - 1);
    VRanges.push_back({LFirst, LLast - LFirst + 1});
  }
  if (!LAny) return TIdRangeAnswer::Whole;
  if (VRanges.empty()) return TIdRangeAnswer::Unsatisfiable;
  std::sort(VRanges.begin(), VRanges.end(),
            [](const TIdByteRange& A, const TIdByteRange& B) { return A.Start < B.Start; });
  // Merges in place; LKept stays below i, so no unread range is overwritten. The sort by Start is
  // needed because a range is compared only with the last one kept.
  size_t LKept = 0;
  for (size_t i = 1; i < VRanges.size(); ++i) {
    TIdByteRange& LLastKept = VRanges[LKept];
    const int64_t LEnd = LLastKept.Start + LLastKept.Length;
    // With 0-99 kept, LEnd is 100: a range starting at 180 is merged and the gap is sent too,
    // while one starting at 181 becomes a part of its own.
    if (VRanges[i].Start <= LEnd + PartOverhead) {
      LLastKept.Length = std::max(LEnd, VRanges[i].Start + VRanges[i].Length) - LLastKept.Start;
    } else {
      VRanges[++LKept] = VRanges[i];
    }
  }
  VRanges.resize(LKept + 1);
  if (VRanges.size() > MaximumByteRanges) {
    VRanges.clear();
    return TIdRangeAnswer::Whole;
  }
  return TIdRangeAnswer::Partial;
}

String FileETag(const TFileInfo& AInfo) {
  const uint64_t LIdentity = AInfo.Volume * 0x9E3779B97F4A7C15ull ^ AInfo.Index;
  const uint64_t LModified =
      static_cast<uint64_t>(AInfo.ModifiedUnix) * 1000000000ull + static_cast<uint64_t>(AInfo.ModifiedNanoseconds);
  // Written straight into the tag: it is made for every file answer.
  String LTag;
  LTag.reserve(3 * 16 + 4);
  LTag.push_back(u'"');
  AppendHex(LTag, LIdentity);
  LTag.push_back(u'-');
  AppendHex(LTag, static_cast<uint64_t>(AInfo.Size));
  LTag.push_back(u'-');
  AppendHex(LTag, LModified);
  LTag.push_back(u'"');
  return LTag;
}

bool HttpDateToUnix(StringView AText, int64_t& VUnix) {
  String LValue(TrimmedView(AText));
  TDateTime LDateTime;
  if (LValue.empty() || !RawStrInternetToDateTime(LValue, LDateTime)) return false;
  VUnix = DateTimeToUnix(LDateTime - GmtOffsetStrToDateTime(LValue));
  return true;
}

int32_t EvaluatePreconditions(const TIdHeaderList& ARequestHeaders, bool AGetOrHead, StringView AETag,
                              int64_t AModifiedUnix) {
  int64_t LDate;
  // If-Match, when present, shuts out If-Unmodified-Since even if its tag matches, and
  // If-None-Match does the same to If-Modified-Since below. A date that cannot be read is passed
  // over.
  if (ARequestHeaders.IndexOfName(u"If-Match") >= 0) {
    if (!ListNames(ARequestHeaders.GetValue(u"If-Match"), AETag, true)) return 412;
  } else if (HttpDateToUnix(ARequestHeaders.GetValue(u"If-Unmodified-Since"), LDate) && AModifiedUnix > LDate) {
    return 412;
  }
  // Equal times count as unchanged. For a file modified at 1000, a date of 1000 passes
  // If-Unmodified-Since and gives 304 for If-Modified-Since; 999 gives 412 for the first and lets
  // the second go on.
  if (ARequestHeaders.IndexOfName(u"If-None-Match") >= 0) {
    if (ListNames(ARequestHeaders.GetValue(u"If-None-Match"), AETag, false)) return AGetOrHead ? 304 : 412;
  } else if (AGetOrHead && HttpDateToUnix(ARequestHeaders.GetValue(u"If-Modified-Since"), LDate) &&
             AModifiedUnix <= LDate) {
    return 304;
  }
  return 0;
}

bool IfRangeHolds(const TIdHeaderList& ARequestHeaders, StringView AETag, int64_t AModifiedUnix) {
  if (ARequestHeaders.IndexOfName(u"If-Range") < 0) return true;
  const String LValue = ARequestHeaders.GetValue(u"If-Range");
  if (!LValue.empty() && (LValue[0] == u'"' || LValue.starts_with(u"W/"))) return ListNames(LValue, AETag, true);
  int64_t LDate;
  return HttpDateToUnix(LValue, LDate) && LDate == AModifiedUnix;
}

String ServedFileContentType(StringView AMediaType) {
  const String LType = ExtractHeaderItem(AMediaType);
  // Markup has to be tested before text, since text/html and text/xml would otherwise pass the
  // next test and get a charset.
  if (IsMarkup(LType)) return LType;
  if (IsHeaderMediaType(LType, u"text")) return LType + u"; charset=utf-8";
  return String(AMediaType);
}

bool MayRunScript(StringView AContentType) {
  const String LType = ExtractHeaderItem(AContentType);
  // Tested first because image/svg+xml would otherwise count as an image below and be reported as
  // unable to run script.
  if (TextEndsWith(LType, u"+xml")) return true;
  return !(MediaTypeMatches(LType, u"image") || MediaTypeMatches(LType, u"audio") ||
           MediaTypeMatches(LType, u"video") || MediaTypeMatches(LType, u"font") ||
           TextIsSame(LType, u"application/pdf") || TextIsSame(LType, u"text/plain") ||
           TextIsSame(LType, u"text/css"));
}

}  // namespace portico
