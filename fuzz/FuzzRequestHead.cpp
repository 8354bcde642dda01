// libFuzzer target: the request-head parser on a head as a connection
// delivers it (lines end at LF, a CR before it goes with it; the request
// line first, the header lines up to the first empty one), and every line
// read as a chunk-size line. Besides the sanitizers, the verdict is checked
// against the record: a request that goes on carries no byte that could
// split a line, and its framing agrees with its length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "http/IdCustomHTTPServer.h"
#include "http/IdHTTPRequestParser.h"
#include "platform/Classes.h"
#include "platform/Exception.h"
#include "platform/String.h"
#include "util/IdHeaderList.h"

using namespace portico;

namespace {

void Require(bool ACondition) {
  if (!ACondition) std::abort();
}

bool HasControl(StringView AText) {
  for (Char C : AText)
    if (C < 0x20 || C == 0x7F) return true;
  return false;
}

void CheckVerdict(const TIdHTTPRequestHead& AHead, const TIdHTTPRequestInfo& ARequest, StringView ARequestLine) {
  switch (AHead.Verdict) {
    case TIdHTTPHeadVerdict::NotARequest:
      return;
    case TIdHTTPHeadVerdict::Refuse:
      Require(AHead.ResponseNo == 400 || AHead.ResponseNo == 501);
      return;
    case TIdHTTPHeadVerdict::Proceed:
      break;
  }
  Require(!HasControl(ARequestLine));
  const TIdHeaderList& LHeaders = *ARequest.GetRawHeaders();
  for (int32_t i = 0; i < LHeaders.GetCount(); ++i)
    Require(LHeaders.Get(i).find_first_of(StringView(u"\0\r\n", 3)) == String::npos);
  switch (AHead.Framing) {
    case TIdHTTPBodyFraming::ContentLength:
      Require(ARequest.HasContentLength && ARequest.GetContentLength() >= 0);
      break;
    case TIdHTTPBodyFraming::Chunked:
      Require(!ARequest.HasContentLength);
      break;
    case TIdHTTPBodyFraming::None:
      Require(!ARequest.HasContentLength && LHeaders.IndexOfName(u"Content-Length") < 0);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const String LText = UTF8ToString(std::string_view(reinterpret_cast<const char*>(AData), ASize));
  try {
    std::unique_ptr<TIdHTTPRequestInfo> LRequest(Create<TIdHTTPRequestInfo>(nullptr));
    String LRequestLine;
    bool LFirst = true;
    size_t LStart = 0;
    while (LStart < LText.size()) {
      size_t LEnd = LText.find(u'\n', LStart);
      if (LEnd == String::npos) LEnd = LText.size();
      String LLine = LText.substr(LStart, LEnd - LStart);
      if (!LLine.empty() && LLine.back() == u'\r') LLine.pop_back();
      LStart = LEnd + 1;
      int32_t LSize = -1;
      if (ParseChunkSize(LLine, LSize)) Require(LSize >= 0);
      if (LFirst) LRequestLine = LLine;
      else if (!LLine.empty()) LRequest->GetRawHeaders()->Add(LLine);
      else break;
      LFirst = false;
    }
    CheckVerdict(ParseRequestHead(LRequestLine, *LRequest), *LRequest, LRequestLine);
  } catch (const Exception&) {
  }
  return 0;
}
