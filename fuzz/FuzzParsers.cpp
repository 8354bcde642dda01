// libFuzzer target: the text parsers a peer reaches. The first byte picks the
// parser ('0'..'6' in the seeds; every byte picks one), the rest is the peer's text (read as UTF-8, the way the engine
// decodes it; malformed sequences become U+FFFD). Where a parser takes two
// texts, a NUL byte separates them. The parsers report bad text through
// Exception and its subclasses, which are caught here; anything else that
// leaves a parser, and every sanitizer report, is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/IdCookie.h"
#include "http/IdCustomHTTPServer.h"
#include "platform/Classes.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/String.h"
#include "util/IdCoderMIME.h"
#include "util/IdGlobalProtocols.h"
#include "util/IdHeaderList.h"
#include "util/IdTextEncoding.h"
#include "util/IdURI.h"

using namespace portico;

namespace {

// Runs one parser call; the documented error reports end it quietly.
template <class F>
void Try(F&& AFunc) {
  try {
    AFunc();
  } catch (const Exception&) {
  }
}

// The text before the first NUL, and the text after it (empty without one).
struct TTwoTexts {
  String First;
  String Second;
};

TTwoTexts SplitAtNul(const String& AText) {
  const size_t LPos = AText.find(u'\0');
  if (LPos == String::npos) return {AText, String()};
  return {AText.substr(0, LPos), AText.substr(LPos + 1)};
}

// A block of header lines: the list's own readers, then rebuilding a header
// from the peer's value (folding).
void FuzzHeaderList(const String& AText) {
  TIdHeaderList LHeaders(QuoteHTTP);
  LHeaders.SetText(AText);
  for (int32_t LLine = 0; LLine < LHeaders.GetCount();) {
    const int32_t LBefore = LLine;
    LHeaders.GetValueFromLine(LLine);
    if (LLine <= LBefore) std::abort();  // no progress: the caller would loop forever
  }
  TStringList LStd;
  LHeaders.ConvertToStdValues(&LStd);
  if (LHeaders.GetCount() == 0) return;
  const String LName = LHeaders.GetName(0);
  const String LValue = LHeaders.GetValue(LName);
  LHeaders.GetParam(LName, u"charset");
  LHeaders.GetAllParams(LName);
  TStringList LExtracted;
  LHeaders.Extract(LName, &LExtracted);

  TIdHeaderList LOut(QuoteHTTP);
  LOut.AddStdValues(&LStd);
  LOut.SetValue(u"X-Echo", LValue);
  LOut.SetParam(u"X-Echo", u"charset", LValue);
  LOut.SetAllParams(u"X-Echo", LValue);
  LOut.GetValue(u"X-Echo");
}

// One header value with its "; name=value" parameters, in every quoting
// style; the second text is the parameter asked for and its new value.
void FuzzHeaderItems(const String& AText) {
  const TTwoTexts LParts = SplitAtNul(AText);
  const String& LLine = LParts.First;
  const String LSubItem = LParts.Second.empty() ? String(u"charset") : LParts.Second;
  ExtractHeaderItem(LLine);
  for (TIdHeaderQuotingType LQuote : {QuotePlain, QuoteRFC822, QuoteMIME, QuoteHTTP}) {
    TStringList LItems;
    SplitHeaderSubItems(LLine, &LItems, LQuote);
    ExtractHeaderSubItem(LLine, LSubItem, LQuote);
    String LOld;
    ReplaceHeaderSubItem(LLine, LSubItem, LSubItem, LOld, LQuote);
    ReplaceHeaderSubItem(LLine, LSubItem, String(), LOld, LQuote);
    RemoveHeaderEntry(LLine, LSubItem, LOld, LQuote);
  }
  IsHeaderMediaType(LLine, u"multipart/form-data");
  ExtractHeaderMediaSubType(LLine);
  UnquotedStr(LLine);
  IdWrapText(LLine, u"\r\n ", u" ;,", 78);
}

// A Cookie header (cut at ";") and a Set-Cookie value received for a request
// URI (the second text; a fixed one when it is empty).
void FuzzCookies(const String& AText) {
  const TTwoTexts LParts = SplitAtNul(AText);
  TIdCookies LCookies(nullptr);
  Try([&] { LCookies.AddClientCookies(LParts.First); });
  Try([&] {
    const TIdURI LURI(LParts.Second.empty() ? String(u"http://www.example.com/dir/page.html") : LParts.Second);
    if (TIdCookie* LCookie = LCookies.AddServerCookie(LParts.First, LURI)) {
      LCookie->GetServerCookie();
      LCookie->GetClientCookie();
      LCookie->IsAllowed(LURI, false);
      LCookie->GetMaxAge();
    }
  });
}

// A request target or URI: its parts, rebuilding it, and the percent coding.
void FuzzURI(const String& AText) {
  Try([&] {
    TIdURI LURI(AText);
    LURI.GetPathAndParams();
    LURI.GetURI();
    Try([&] { LURI.GetFullURI({ofAuthInfo, ofBookmark}); });
  });
  String LPath = AText;
  TIdURI::NormalizePath(LPath);
  Try([&] { TIdURI::URLDecode(AText); });
  Try([&] { TIdURI::URLDecode(AText, IdTextEncoding_8Bit()); });
  Try([&] { TIdURI::URLEncode(AText); });
  Try([&] { TIdURI::PathEncode(AText); });
  Try([&] { TIdURI::ParamsEncode(AText); });
}

// Internet dates, zones and cookie dates.
void FuzzDates(const String& AText) {
  String LValue = AText;
  TDateTime LDate = 0;
  RawStrInternetToDateTime(LValue, LDate);
  GmtOffsetStrToDateTime(AText);
  TimeZoneToGmtOffsetStr(AText);
  Try([&] { GMTToLocalDateTime(AText); });
  CookieStrToLocalDateTime(AText);
  StrToDay(AText);
  StrToMonth(AText);
}

// Base64 text (Basic credentials), and encoding the raw bytes, which must
// decode to the same bytes.
void FuzzBase64(const String& AText, std::string_view ABytes) {
  Try([&] { TIdDecoderMIME::DecodeBytes(AText); });
  Try([&] { TIdDecoderMIME::DecodeString(AText, IdTextEncoding_UTF8()); });
  const TIdBytes LBytes(ABytes.begin(), ABytes.end());
  if (TIdDecoderMIME::DecodeBytes(TIdEncoderMIME::EncodeBytes(LBytes)) != LBytes) std::abort();
}

// A request's header block read into its record, its query text decoded
// into parameters, and the record written back as header lines.
void FuzzRequestRecord(const String& AText) {
  const TTwoTexts LParts = SplitAtNul(AText);
  std::unique_ptr<TIdHTTPRequestInfo> LRequest(Create<TIdHTTPRequestInfo>(nullptr));
  LRequest->GetRawHeaders()->SetText(LParts.First);
  Try([&] { LRequest->ProcessHeaders(); });
  Try([&] { LRequest->GetCookies()->AddClientCookies(LRequest->GetRawHeaders()->GetValue(u"Cookie")); });
  Try([&] { LRequest->DecodeAndSetParams(LParts.Second); });
  Try([&] { LRequest->SetHeaders(); });
  Try([&] { LRequest->SetRange(LParts.Second); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0) return 0;
  const std::string_view LBytes(reinterpret_cast<const char*>(AData) + 1, ASize - 1);
  const String LText = UTF8ToString(LBytes);
  try {
    switch (static_cast<uint8_t>(AData[0] - '0') % 7) {
      case 0: FuzzHeaderList(LText); break;
      case 1: FuzzHeaderItems(LText); break;
      case 2: FuzzCookies(LText); break;
      case 3: FuzzURI(LText); break;
      case 4: FuzzDates(LText); break;
      case 5: FuzzBase64(LText, LBytes); break;
      case 6: FuzzRequestRecord(LText); break;
    }
  } catch (const Exception&) {
  }
  return 0;
}
