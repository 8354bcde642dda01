#include "http/IdHTTPRequestParser.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "http/IdCustomHTTPServer.h"
#include "util/IdGlobal.h"
#include "util/IdHeaderList.h"
#include "util/IdURI.h"

namespace portico {

namespace {

bool IsTab(Char C) { return C == u' ' || C == u'\t'; }

// tchar (RFC 9110 5.6.2), looked up: every character of every header
// name passes here.
bool IsTokenChar(Char C) {
  static constexpr auto LTable = [] {
    std::array<bool, 128> LChars{};
    for (Char c = u'a'; c <= u'z'; ++c) LChars[c] = true;
    for (Char c = u'A'; c <= u'Z'; ++c) LChars[c] = true;
    for (Char c = u'0'; c <= u'9'; ++c) LChars[c] = true;
    for (Char c : StringView(u"!#$%&'*+-.^_`|~")) LChars[c] = true;
    return LChars;
  }();
  return C < LTable.size() && LTable[C];
}

int32_t HexDigit(Char C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  return -1;
}

// The comma-separated elements of a list value (RFC 9110 5.6.1), trimmed;
// empty elements are dropped, as the list rule allows.
template <class F>
void ForEachListElement(StringView AValue, F&& AFunc) {
  while (!AValue.empty()) {
    const size_t LComma = std::min(AValue.find(u','), AValue.size());
    StringView LElement = AValue.substr(0, LComma);
    while (!LElement.empty() && IsTab(LElement.front())) LElement.remove_prefix(1);
    while (!LElement.empty() && IsTab(LElement.back())) LElement.remove_suffix(1);
    if (!LElement.empty()) AFunc(LElement);
    AValue.remove_prefix(std::min(LComma + 1, AValue.size()));
  }
}

// 1*DIGIT that fits a signed 64-bit integer; -1 otherwise.
int64_t DecimalLength(StringView AText) {
  if (AText.empty()) return -1;
  int64_t LValue = 0;
  for (Char C : AText) {
    if (C < u'0' || C > u'9') return -1;
    const int32_t LDigit = C - u'0';
    if (LValue > (INT64_MAX - LDigit) / 10) return -1;
    LValue = LValue * 10 + LDigit;
  }
  return LValue;
}

// Every header line is "name: value" with a token for a name, or the
// continuation of the line above it. A field value holding NUL or CR can
// only be a forgery (RFC 9110 5.5: both are invalid and dangerous there;
// LF cannot arrive, it ends the line). Whitespace between the name and the
// colon is refused (RFC 9112 5.1), since servers and proxies that trim it
// would read another header than we do. A continuation before the first
// header continues nothing (RFC 9112 2.2).
bool HeaderLinesWellFormed(const TIdHeaderList& AHeaders) {
  for (int32_t i = 0; i < AHeaders.GetCount(); ++i) {
    const String& LLine = AHeaders.Get(i);
    if (AnyUnit(LLine, [](Char C) { return (C == u'\0') | (C == u'\r'); })) return false;
    if (!LLine.empty() && IsTab(LLine.front())) {
      if (i == 0) return false;
      continue;
    }
    const size_t LColon = LLine.find(u':');
    if (LColon == 0 || LColon == String::npos) return false;
    for (size_t j = 0; j < LColon; ++j)
      if (!IsTokenChar(LLine[j])) return false;
  }
  return true;
}

// Calls AFunc with the unfolded value of every header named AName, in
// order. The lines were checked by HeaderLinesWellFormed: a name is what
// comes before the first colon.
template <class F>
void ForEachValueOf(const TIdHeaderList& AHeaders, StringView AName, F&& AFunc) {
  int32_t i = 0;
  while (i < AHeaders.GetCount()) {
    const StringView LLine = AHeaders.Get(i);
    if (TextIsSame(LLine.substr(0, LLine.find(u':')), AName)) AFunc(AHeaders.GetValueFromLine(i));
    else AHeaders.SkipValueAtLine(i);
  }
}

// How many lines carry the header AName.
int32_t CountOf(const TIdHeaderList& AHeaders, StringView AName) {
  int32_t LCount = 0;
  ForEachValueOf(AHeaders, AName, [&](const String&) { ++LCount; });
  return LCount;
}

// The one length of every Content-Length line and list element: -1 when
// there is none, -2 when they differ or one is not a length (RFC 9112 6.3
// item 5, RFC 9110 8.6: identical repeats are one length).
int64_t ContentLengthOf(const TIdHeaderList& AHeaders) {
  int64_t LLength = -1;
  bool LValid = true;
  ForEachValueOf(AHeaders, u"Content-Length", [&](const String& AValue) {
    bool LAny = false;
    ForEachListElement(AValue, [&](StringView AElement) {
      const int64_t LValue = DecimalLength(AElement);
      LAny = true;
      if (LValue < 0 || (LLength >= 0 && LValue != LLength)) LValid = false;
      LLength = LValue;
    });
    if (!LAny) LValid = false;
  });
  return LValid ? LLength : -2;
}

// The transfer codings of the request, in the order they were applied.
std::vector<String> TransferCodingsOf(const TIdHeaderList& AHeaders) {
  std::vector<String> LCodings;
  ForEachValueOf(AHeaders, u"Transfer-Encoding", [&](const String& AValue) {
    ForEachListElement(AValue, [&](StringView AElement) { LCodings.push_back(ExtractHeaderItem(AElement)); });
  });
  return LCodings;
}

// Decides the framing of the body from Transfer-Encoding and Content-Length.
void DecideFraming(TIdHTTPRequestInfo& ARequest, TIdHTTPRequestHead& VHead) {
  const TIdHeaderList& LHeaders = *ARequest.GetRawHeaders();
  const int64_t LLength = ContentLengthOf(LHeaders);
  const std::vector<String> LCodings = TransferCodingsOf(LHeaders);
  // "identity" alone is the absence of a coding, as older clients send it.
  const bool LCoded = LCodings.size() > 1 || (LCodings.size() == 1 && !TextIsSame(LCodings[0], u"identity"));
  if (!LCoded) {
    if (LLength == -2) {
      VHead = {TIdHTTPHeadVerdict::Refuse, 400};
      return;
    }
    ARequest.SetContentLength(LLength);
    if (LLength >= 0) VHead.Framing = TIdHTTPBodyFraming::ContentLength;
    return;
  }
  // A request whose final coding is not chunked has no length anyone can
  // find (RFC 9112 6.3 item 4); chunked applied twice is no framing either
  // (RFC 9112 7).
  const size_t LLast = LCodings.size() - 1;
  if (!TextIsSame(LCodings[LLast], u"chunked")) {
    VHead = {TIdHTTPHeadVerdict::Refuse, 400};
    return;
  }
  for (size_t i = 0; i < LLast; ++i) {
    if (TextIsSame(LCodings[i], u"chunked")) {
      VHead = {TIdHTTPHeadVerdict::Refuse, 400};
      return;
    }
  }
  // A coding under the chunks that the server cannot undo (RFC 9112 6.1).
  if (LLast > 0) {
    VHead = {TIdHTTPHeadVerdict::Refuse, 501};
    return;
  }
  VHead.Framing = TIdHTTPBodyFraming::Chunked;
  ARequest.SetContentLength(-1);
  // With both a coding and a length, or a coding in HTTP/1.0, whoever
  // framed the message may disagree with us about where it ends: the
  // coding governs and the connection ends with this answer (RFC 9112 6.1,
  // 6.3 item 3).
  if (LHeaders.IndexOfName(u"Content-Length") >= 0 || !ARequest.IsVersionAtLeast(1, 1)) VHead.CloseAfter = true;
}

// The decoded path of a request target. One that begins with "/" is a path
// as a whole, however many "://" it holds; anything else (an absolute URI)
// is parsed, and names the host when the request has none.
String DecodedDocument(TIdHTTPRequestInfo& ARequest) {
  if (ARequest.URI == u"*") return ARequest.URI;
  // Decoded as UTF-8: plain ASCII without an escape decodes to itself.
  const auto LPlain = [](StringView AText) {
    return !AnyUnit(AText, [](Char C) { return (C >= 0x80) | (C == u'%'); });
  };
  // The path and the document are decoded apart: an escape never reaches
  // across the last "/".
  const auto LDecoded = [](StringView APath, StringView ADocument) {
    return TIdURI::URLDecode(APath) + TIdURI::URLDecode(ADocument);
  };
  if (!ARequest.URI.empty() && ARequest.URI[0] == u'/') {
    String LFull = ARequest.URI;
    TIdURI::NormalizePath(LFull);
    LFull.resize(std::min(LFull.find(u'#'), LFull.size()));
    if (LPlain(LFull)) return LFull;
    const StringView LView = LFull;
    const size_t LSlash = LView.rfind(u'/');
    return LDecoded(LView.substr(0, LSlash + 1), LView.substr(LSlash + 1));
  }
  TIdURI LURI(ARequest.URI);
  if (!LURI.Host.empty() && ARequest.Host.empty()) ARequest.Host = LURI.Host;
  if (LPlain(LURI.Path) && LPlain(LURI.Document)) return LURI.Path + LURI.Document;
  return LDecoded(LURI.Path, LURI.Document);
}

}  // namespace

bool IsRequestLine(StringView ALine) { return ALine.find(u' ') != StringView::npos; }

TIdHTTPRequestHead ParseRequestHead(StringView ARequestLine, TIdHTTPRequestInfo& ARequest) {
  TIdHTTPRequestHead LHead;
  if (!IsRequestLine(ARequestLine)) return {TIdHTTPHeadVerdict::NotARequest};
  const size_t LLastSpace = ARequestLine.rfind(u' ');

  ARequest.RawHTTPCommand = ARequestLine;
  ARequest.Version.assign(ARequestLine.substr(LLastSpace + 1));
  // "HTTP/1.1": the numbers after the first "/", split at the first ".".
  StringView LNumbers = ARequest.Version;
  const size_t LSlash = LNumbers.find(u'/');
  LNumbers = LSlash == StringView::npos ? StringView() : LNumbers.substr(LSlash + 1);
  const size_t LDot = LNumbers.find(u'.');
  ARequest.VersionMajor = IdStrToInt(LNumbers.substr(0, LDot), -1);
  ARequest.VersionMinor = IdStrToInt(LDot == StringView::npos ? StringView() : LNumbers.substr(LDot + 1), -1);

  TIdHeaderList& LHeaders = *ARequest.GetRawHeaders();
  ARequest.ProcessHeaders();

  String LMethod = UpperCase(ARequestLine.substr(0, ARequestLine.find(u' ')));
  if (LMethod == u"POST") {
    String LOverride = ARequest.MethodOverride;
    if (LOverride.empty()) LOverride = LHeaders.GetValue(u"X-HTTP-Method");
    if (LOverride.empty()) LOverride = LHeaders.GetValue(u"X-METHOD-OVERRIDE");
    if (!LOverride.empty()) LMethod = UpperCase(LOverride);
  }
  ARequest.CommandType = DecodeHTTPCommand(LMethod);
  ARequest.Command = std::move(LMethod);

  const size_t LFirstSpace = ARequestLine.find(u' ');
  const StringView LTarget =
      ARequestLine.substr(LFirstSpace + 1, LLastSpace - std::min(LFirstSpace + 1, LLastSpace));
  const size_t LQuery = LTarget.find(u'?');
  ARequest.URI.assign(LTarget.substr(0, LQuery));
  ARequest.QueryParams.assign(LQuery == StringView::npos ? StringView() : LTarget.substr(LQuery + 1));
  ARequest.Document = DecodedDocument(ARequest);

  // Control characters in the request line (a CR among them) would travel
  // into anything that repeats the line or its version.
  if (AnyUnit(ARequestLine, [](Char C) { return (C < 0x20) | (C == 0x7F); })) return {TIdHTTPHeadVerdict::Refuse, 400};
  if (!HeaderLinesWellFormed(LHeaders)) return {TIdHTTPHeadVerdict::Refuse, 400};
  // Two Host lines name two targets (RFC 9112 3.2).
  if (CountOf(LHeaders, u"Host") > 1) return {TIdHTTPHeadVerdict::Refuse, 400};
  DecideFraming(ARequest, LHead);
  return LHead;
}

bool ParseChunkSize(StringView ALine, int32_t& VSize) {
  int64_t LSize = 0;
  size_t i = 0;
  for (; i < ALine.size(); ++i) {
    const int32_t LDigit = HexDigit(ALine[i]);
    if (LDigit < 0) break;
    LSize = LSize * 16 + LDigit;
    if (LSize > INT32_MAX) return false;
  }
  if (i == 0) return false;
  while (i < ALine.size() && IsTab(ALine[i])) ++i;
  if (i < ALine.size() && ALine[i] != u';') return false;
  VSize = static_cast<int32_t>(LSize);
  return true;
}

}  // namespace portico
