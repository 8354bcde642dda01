/*
 * Serves HTTP requests over a connection and builds the answers. DoExecute calls HandleRequest
 * until it returns false. Each round reads and checks the head, reads the body, decodes
 * parameters, cookies and credentials, finds the session, runs the handler and writes what it left
 * unwritten. The request and response records last one round, and the response points at its
 * request and connection. Handlers fill the response's fields; WriteHeader completes them and must
 * precede any body bytes. The session list is shared by the connections and is set up by Startup
 * and ended by Shutdown.
 */
#include "http/IdCustomHTTPServer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "http/IdHTTPFileAnswer.h"
#include "http/IdHTTPRequestParser.h"
#include "http/IdResourceStringsHTTP.h"
#include "io/IdIOHandler.h"
#include "io/IdTCPConnection.h"
#include "platform/DateTime.h"
#include "platform/Format.h"
#include "platform/OS.h"
#include "stack/IdExceptionCore.h"
#include "stack/IdSocketHandle.h"
#include "util/IdCharsets.h"
#include "util/IdCoderMIME.h"
#include "util/IdGlobal.h"
#include "util/IdGlobalProtocols.h"
#include "util/IdHeaderList.h"
#include "util/IdTextEncoding.h"
#include "util/IdURI.h"

namespace portico {

namespace {

// A number missing from this table gets the unknown-code text. 416 is such a number, which is why
// PrepareFileAnswer sets its own text after the number.
StringView ResponseTextOf(int32_t AResponseNo) {
  switch (AResponseNo) {
    case 100: return RSHTTPContinue;
    case 200: return RSHTTPOK;
    case 201: return RSHTTPCreated;
    case 202: return RSHTTPAccepted;
    case 203: return RSHTTPNonAuthoritativeInformation;
    case 204: return RSHTTPNoContent;
    case 205: return RSHTTPResetContent;
    case 206: return RSHTTPPartialContent;
    case 301: return RSHTTPMovedPermanently;
    case 302: return RSHTTPMovedTemporarily;
    case 303: return RSHTTPSeeOther;
    case 304: return RSHTTPNotModified;
    case 305: return RSHTTPUseProxy;
    case 400: return RSHTTPBadRequest;
    case 401: return RSHTTPUnauthorized;
    case 403: return RSHTTPForbidden;
    case 404: return RSHTTPNotFound;
    case 405: return RSHTTPMethodNotAllowed;
    case 406: return RSHTTPNotAcceptable;
    case 407: return RSHTTPProxyAuthenticationRequired;
    case 408: return RSHTTPRequestTimeout;
    case 409: return RSHTTPConflict;
    case 410: return RSHTTPGone;
    case 411: return RSHTTPLengthRequired;
    case 412: return RSHTTPPreconditionFailed;
    case 413: return RSHTTPRequestEntityTooLong;
    case 414: return RSHTTPRequestURITooLong;
    case 415: return RSHTTPUnsupportedMediaType;
    case 417: return RSHTTPExpectationFailed;
    case 428: return RSHTTPPreconditionRequired;
    case 429: return RSHTTPTooManyRequests;
    case 431: return RSHTTPRequestHeaderFieldsTooLarge;
    case 500: return RSHTTPInternalServerError;
    case 501: return RSHTTPNotImplemented;
    case 502: return RSHTTPBadGateway;
    case 503: return RSHTTPServiceUnavailable;
    case 504: return RSHTTPGatewayTimeout;
    case 505: return RSHTTPHTTPVersionNotSupported;
    case 511: return RSHTTPNetworkAuthenticationRequired;
    default: return RSHTTPUnknownResponseCode;
  }
}

// "<HTML><BODY><B>404 Not Found</B></BODY></HTML>"
String StatusPage(int32_t AResponseNo, StringView AResponseText) {
  String LPage(u"<HTML><BODY><B>");
  LPage += IntToStr(AResponseNo);
  LPage += u' ';
  LPage += AResponseText;
  LPage += u"</B></BODY></HTML>";
  return LPage;
}

// A header line ends at its first CR or LF: a value taken from a peer or a
// handler cannot add lines to the response.
void AppendLine(String& VBlock, StringView ALine) {
  size_t LEnd = ALine.size();
  // Without a line break the whole line is kept. With one, "a\r\nb" goes out as "a" and the rest
  // is dropped.
  if (HasLineBreak(ALine)) LEnd = ALine.find_first_of(u"\r\n");
  VBlock.append(ALine.data(), LEnd);
  VBlock += u"\r\n";
}

}  // namespace

// Replaces the five characters that have a meaning in markup, both kinds of quote included, so the
// result fits element text as well as a quoted attribute. Text that is escaped already gets
// escaped again: "&lt;" turns into "&amp;lt;".
String HTMLEscaped(StringView AText) {
  String LResult;
  LResult.reserve(AText.size());
  for (Char C : AText) {
    switch (C) {
      case u'&': LResult += u"&amp;"; break;
      case u'<': LResult += u"&lt;"; break;
      case u'>': LResult += u"&gt;"; break;
      case u'"': LResult += u"&quot;"; break;
      case u'\'': LResult += u"&#39;"; break;
      default: LResult += C;
    }
  }
  return LResult;
}

// The position in HTTPRequestStrings is cast straight to the enum, so table and enum must keep the
// same order. A command that is not in the table becomes hcUnknown, which DispatchCommand passes
// to DoCommandOther.
THTTPCommandType DecodeHTTPCommand(StringView ACmd) {
  for (size_t i = 0; i < HTTPRequestStrings.size(); ++i)
    if (TextIsSame(ACmd, HTTPRequestStrings[i])) return static_cast<THTTPCommandType>(i);
  return hcUnknown;
}

// ------------------------------------------------------------------ request

TIdHTTPRequestInfo::TIdHTTPRequestInfo(TPersistent* AOwner)
    : TIdRequestHeaderInfo(AOwner), FParams(std::make_unique<TStringList>()) {}

// Made on first use, so a request that carries no cookies and is not asked for any holds no
// collection. Callers get a pointer that the record goes on owning.
TIdCookies* TIdHTTPRequestInfo::GetCookies() {
  if (FCookies == nullptr) FCookies = std::make_unique<TIdCookies>(this);
  return FCookies.get();
}

// The minor number counts only when the major ones are equal: 2.0 is at least 1.1, while 1.0 is
// not.
bool TIdHTTPRequestInfo::IsVersionAtLeast(int32_t AMajor, int32_t AMinor) const {
  return VersionMajor > AMajor || (VersionMajor == AMajor && VersionMinor >= AMinor);
}

// Replaces all parameters by the pieces of AValue. The text is cut before it is decoded, so an
// encoded "%26" inside a value does not split it. "a=1&&b=x+y&" gives three entries: "a=1", an
// empty one and "b=x y".
void TIdHTTPRequestInfo::DecodeAndSetParams(StringView AValue) {
  TStrings& LParams = *FParams;
  TUpdateGuard LUpdate(LParams);
  LParams.Clear();
  const std::shared_ptr<IIdTextEncoding> LEncoding = CharsetToEncoding(CharSet);
  // "&" is the only separator; every piece counts, empty ones too, except
  // after a trailing "&".
  String LPiece;
  size_t LStart = 0;
  while (LStart < AValue.size()) {
    size_t LEnd = AValue.find(u'&', LStart);
    if (LEnd == StringView::npos) LEnd = AValue.size();
    LPiece.assign(AValue.substr(LStart, LEnd - LStart));
    // Plus signs become spaces before the percent decoding. In the other order a "%2B" would first
    // turn into "+" and then be lost as a space.
    for (Char& C : LPiece)
      if (C == u'+') C = u' ';
    LParams.Add(TIdURI::URLDecode(LPiece, LEncoding));
    LStart = LEnd + 1;
  }
}

// ----------------------------------------------------------------- response

// The server is only declared by name here, so it cannot be handed on as
// the entity owner yet; the record keeps it as its creator.
TIdHTTPResponseInfo::TIdHTTPResponseInfo(TIdCustomHTTPServer* AServer, TIdTCPConnection* AConnection,
                                         TIdHTTPRequestInfo* ARequestInfo)
    : TIdResponseHeaderInfo(nullptr),
      FHTTPServer(AServer),
      FConnection(AConnection),
      FRequestInfo(ARequestInfo) {
  GetRawHeaders()->FoldLines = false;
  SetResponseNo(200);
}

// Overwrites ResponseText with the standard text, so a text of one's own must be set after the
// number. 404 also marks the connection for closing, and a later change to another number does not
// take that back.
void TIdHTTPResponseInfo::SetResponseNo(int32_t AValue) {
  FResponseNo = AValue;
  ResponseText = ResponseTextOf(AValue);
  if (AValue == 404) SetCloseConnection(true);
}

// Keeps two things in step: Connection is the text the peer reads, FCloseConnection is what
// HandleRequest asks when it decides whether to read another request.
void TIdHTTPResponseInfo::SetCloseConnection(bool AValue) {
  Connection = AValue ? u"close" : u"keep-alive";
  FCloseConnection = AValue;
}

// Records the status and the target without sending anything; SetHeaders puts Location into the
// header when that is written.
void TIdHTTPResponseInfo::Redirect(StringView AURL) {
  SetResponseNo(302);
  Location = AURL;
}

// WriteHeader looks at FCookies directly instead of calling this, so an answer without cookies
// does not get a collection just for being written.
TIdCookies* TIdHTTPResponseInfo::GetCookies() {
  if (FCookies == nullptr) FCookies = std::make_unique<TIdCookies>(this);
  return FCookies.get();
}

void TIdHTTPResponseInfo::SetCookies(const TIdCookies* AValue) { GetCookies()->Assign(AValue); }

// Takes ownership. FContentStream is the pointer the body is read through, for owned and lent
// streams alike; FOwnedContentStream is set only when this record must free the stream. Passing
// nullptr drops the present stream.
void TIdHTTPResponseInfo::SetContentStream(std::unique_ptr<TStream> AValue) {
  if (AValue != nullptr && AValue.get() == FContentStream) {
    // Held already: a lent stream changes hands; for an owned one AValue is
    // a second owner, which must not free it.
    if (FOwnedContentStream == nullptr)
      FOwnedContentStream = std::move(AValue);
    else
      static_cast<void>(AValue.release());
    return;
  }
  // Also clears the body parts, because their ranges are positions in the old stream and would be
  // wrong for the new one.
  ReleaseContentStream();
  FOwnedContentStream = std::move(AValue);
  FContentStream = FOwnedContentStream.get();
}

// The caller keeps ownership, so the stream must outlive its use here, which ends when
// WriteContent finishes or another stream is set.
void TIdHTTPResponseInfo::LendContentStream(TStream& AValue) {
  // Releasing first would free the stream if this record owns it and then store a pointer to the
  // freed object.
  if (&AValue == FContentStream) return;
  ReleaseContentStream();
  FContentStream = &AValue;
}

void TIdHTTPResponseInfo::ReleaseContentStream() {
  FContentStream = nullptr;
  FOwnedContentStream.reset();
  FBodyParts.clear();
  FBodyTail.clear();
}

// Completes the fields the handler left open, then sends the status line, header lines and
// cookies. The order matters: the realm may create a body, a body needs a type, and the charset of
// that type decides the length in bytes. A second call throws.
void TIdHTTPResponseInfo::WriteHeader() {
  if (HeaderHasBeenWritten) throw EIdHTTPHeaderAlreadyWritten(String(RSHTTPHeaderAlreadyWritten));
  HeaderHasBeenWritten = true;
  // A realm turns the answer into a 401 whatever status was set before. The status page is made
  // only when the handler supplied neither text nor stream.
  if (!AuthRealm.empty()) {
    SetResponseNo(401);
    if (ContentText.empty() && FContentStream == nullptr) {
      SetContentType(u"text/html; charset=utf-8");
      ContentText = StatusPage(FResponseNo, ResponseText);
      // Forgets a length set earlier, so that the page just made is measured below.
      SetContentLength(-1);
    }
  }
  if (GetContentType().empty() && (!ContentText.empty() || FContentStream != nullptr)) {
    // A charset the handler chose stays: the body is written in it.
    String LCharSet = std::move(CharSet);
    SetContentType(u"text/html; charset=ISO-8859-1");
    if (!LCharSet.empty()) CharSet = std::move(LCharSet);
  }
  // -1 stands for a length nobody has set. Text is counted in bytes of its charset, not in
  // characters: "é" takes one byte in ISO-8859-1 and two in UTF-8. Text goes before a stream, as
  // in WriteContent, so the length belongs to the body that is sent. With a transfer encoding
  // other than identity no length is worked out.
  if (GetContentLength() == -1 && (TransferEncoding.empty() || TextIsSame(TransferEncoding, u"identity"))) {
    if (!ContentText.empty())
      SetContentLength(CharsetToEncoding(CharSet)->GetByteCount(ContentText));
    else if (FContentStream != nullptr)
      SetContentLength(FContentStream->GetSize());
    else
      SetContentLength(0);
  }
  // Undated answers are dated now; the Date line then comes straight from
  // the clock, the same text for every answer within a second.
  FDatedNow = Date <= 0;
  if (FDatedNow) Date = Now();
  SetHeaders();
  // The flag makes DateText use the clock; once the headers are built it goes down, and DateText
  // formats the Date field again.
  FDatedNow = false;

  // The whole block is made before anything is sent, and goes out in one
  // write: into the caller's write buffer, or as one send.
  const TIdHeaderList& LHeaders = *GetRawHeaders();
  String LBlock;
  LBlock.reserve(512);
  LBlock += u"HTTP/1.1 ";
  LBlock += IntToStr(FResponseNo);
  LBlock += u' ';
  AppendLine(LBlock, ResponseText);
  for (int32_t i = 0; i < LHeaders.GetCount(); ++i) {
    StringView LLine = LHeaders.Get(i);
    // A folded value goes out on one line: nobody may send folding any more
    // (RFC 9112 5.2).
    if (i > 0 && !LLine.empty() && (LLine[0] == u' ' || LLine[0] == u'\t')) {
      // Takes back the CR LF that AppendLine put after the previous line, so "X: a" followed by a
      // tab and "b" goes out as "X: a b". The test for i above 0 keeps a first entry from being
      // joined to the status line.
      LBlock.resize(LBlock.size() - 2);
      while (!LLine.empty() && (LLine[0] == u' ' || LLine[0] == u'\t')) LLine.remove_prefix(1);
      LBlock += u' ';
    }
    AppendLine(LBlock, LLine);
  }
  // Each cookie has a Set-Cookie line of its own. The loop walks the collection, not the accepted
  // list, so cookies made with Add alone are sent as well; CreateSession and CloseSession rely on
  // that.
  for (int32_t i = 0; FCookies != nullptr && i < FCookies->GetCount(); ++i) {
    LBlock += u"Set-Cookie: ";
    AppendLine(LBlock, FCookies->GetCookie(i)->GetServerCookie());
  }
  // The empty line marks the end of the header; the next bytes belong to the body or to the next
  // response.
  LBlock += u"\r\n";
  FConnection->GetIOHandler()->Write(LBlock);
}

// Sends the header if it is still due, then the text or the stream. Handlers may call it
// themselves: the sources are empty afterwards and the header counts as written, so WriteAnswer
// finds nothing more to do.
void TIdHTTPResponseInfo::WriteContent() {
  TIdIOHandler* const LIOHandler = FConnection->GetIOHandler();
  // Header and body leave together where they fit one send; a large body
  // goes on in sends of the send buffer's size.
  TIdWriteBufferGuard LBuffer(*LIOHandler, LIOHandler->SendBufferSize);
  // The sources are dropped before the rest leaves, also when writing fails.
  TFinally LDropSources([this] {
    // This guard is declared after the buffer guard and so runs before it when the method is left.
    // Swapping the two would keep a file open while the last bytes are sent.
    ContentText.clear();
    ReleaseContentStream();
  });
  if (!HeaderHasBeenWritten) WriteHeader();
  // Tested after WriteHeader because a realm may have changed the status there to 401. Answers to
  // HEAD and those with 1xx, 204 or 304 have no body even where the header announces a length; a
  // client would take extra bytes for the next response.
  const bool LBodyAllowed = (FRequestInfo == nullptr || FRequestInfo->CommandType != hcHEAD) &&
                            FResponseNo / 100 != 1 && FResponseNo != 204 && FResponseNo != 304;
  if (!LBodyAllowed) return;
  if (!ContentText.empty()) {
    // Must use the same charset that WriteHeader counted with, or the bytes sent would not match
    // the announced length.
    LIOHandler->Write(ContentText, CharsetToEncoding(CharSet));
  } else if (FContentStream != nullptr) {
    WriteContentStream(*LIOHandler);
  }
  // Without a source nothing is sent: the header announced no body, and a
  // status page outside the announced length would be read as the start of
  // the next response.
}

String TIdHTTPResponseInfo::DateText() const { return FDatedNow ? HttpDateNow() : TIdResponseHeaderInfo::DateText(); }

String TIdHTTPResponseInfo::LastModifiedText() const { return LocalDateTimeToHttpStr(LastModified); }

// Runs after the base class has filled the list and adds the fields a server sends. It is called
// from WriteHeader, so what a handler changes afterwards no longer reaches the peer.
void TIdHTTPResponseInfo::SetHeaders() {
  TIdResponseHeaderInfo::SetHeaders();
  TIdHeaderList& LHeaders = *GetRawHeaders();
  if (!GetServer().empty()) LHeaders.SetValue(u"Server", GetServer());
  if (!Location.empty()) LHeaders.SetValue(u"Location", Location);
  auto LChallenges = [&LHeaders](StringView AName, const TIdHeaderList& AItems) {
    // The line standing under that name is taken out first, as AddValue would put the new
    // challenges beside it. Each challenge then gets a line of its own.
    if (const int32_t LIndex = LHeaders.IndexOfName(AName); LIndex >= 0) LHeaders.Delete(LIndex);
    for (int32_t i = 0; i < AItems.GetCount(); ++i) LHeaders.AddValue(AName, AItems.Get(i));
  };
  const TIdHeaderList* const LWWW = WWWAuthenticateIfMade();
  // Challenges given explicitly win over AuthRealm. With a realm alone, such as "docs", the single
  // line is Basic realm="docs".
  if (LWWW != nullptr && LWWW->GetCount() > 0)
    LChallenges(u"WWW-Authenticate", *LWWW);
  else if (!AuthRealm.empty())
    LHeaders.SetValue(u"WWW-Authenticate", u"Basic realm=\"" + AuthRealm + u"\"");
  if (const TIdHeaderList* LProxy = ProxyAuthenticateIfMade(); LProxy != nullptr && LProxy->GetCount() > 0)
    LChallenges(u"Proxy-Authenticate", *LProxy);
}

// Sends the body from FContentStream. Without parts that is the whole stream from position 0,
// wherever it stood before. With parts, each head is followed by its range, and the tail closes a
// multipart body.
void TIdHTTPResponseInfo::WriteContentStream(TIdIOHandler& AIOHandler) {
  auto LWrite = [&](const TIdByteRange& ARange) {
    if (ARange.Length <= 0) return;
    // A file larger than one send goes by the system's file send, straight
    // from the file; a small one is read to leave with the header.
    if (auto* LFile = dynamic_cast<TFileStream*>(FContentStream); LFile != nullptr) {
      // The length of the range decides, not that of the file: a short range of a huge file is
      // still read into the buffer and can leave together with the header.
      if (ARange.Length > AIOHandler.SendBufferSize)
        AIOHandler.WriteFileRange(*LFile, ARange.Start, ARange.Length);
      else
        AIOHandler.WriteFileRangeBuffered(*LFile, ARange.Start, ARange.Length);
    } else {
      // Positioned anew for each range, since ranges need not follow one another in the stream.
      FContentStream->SetPosition(ARange.Start);
      AIOHandler.Write(*FContentStream, ARange.Length, false);
    }
  };
  if (FBodyParts.empty()) {
    LWrite({0, FContentStream->GetSize()});
    return;
  }
  for (const TBodyPart& LPart : FBodyParts) {
    if (!LPart.Head.empty()) AIOHandler.Write(LPart.Head);
    LWrite(LPart.Range);
  }
  if (!FBodyTail.empty()) AIOHandler.Write(FBodyTail);
}

// A type that names no charset also clears CharSet. Otherwise one set earlier would remain and be
// added to the part type of a multipart answer.
void TIdHTTPResponseInfo::SetServedContentType(StringView AMediaType) {
  const String LType = ServedFileContentType(AMediaType);
  SetContentType(LType);
  if (ExtractHeaderSubItem(LType, u"charset", QuoteHTTP).empty()) CharSet.clear();
}

// Turns an open file into status, header fields and body ranges without sending anything. The
// validators come first because the preconditions and If-Range are compared with them, and the
// preconditions come before the ranges. AFile is owned here: on a path that returns before the
// stream is set, the file is closed on return and the answer has no body.
void TIdHTTPResponseInfo::PrepareFileAnswer(std::unique_ptr<TFileStream> AFile) {
  ReleaseContentStream();
  if (GetContentType().empty() && FHTTPServer != nullptr)
    SetServedContentType(FHTTPServer->GetMIMETable()->GetFileMIMEType(AFile->GetFileName()));
  TFileInfo LInfo;
  // If the file's details cannot be read, the open stream still supplies the size on which lengths
  // and ranges are based.
  if (!AFile->GetInfo(LInfo)) LInfo.Size = AFile->GetSize();
  const int64_t LSize = LInfo.Size;
  ETag = FileETag(LInfo);
  // Written back with the same offset, so the header shows the file's own
  // second.
  LastModified = UnixToDateTime(LInfo.ModifiedUnix) + OffsetFromUTC();
  AcceptRanges = u"bytes";

  // Without a request (a record made by hand) nothing is asked of the file.
  static const TIdHeaderList LNoHeaders(QuoteHTTP);
  const TIdHeaderList& LRequest = FRequestInfo != nullptr ? *FRequestInfo->GetRawHeaders() : LNoHeaders;
  const THTTPCommandType LCommand = FRequestInfo != nullptr ? FRequestInfo->CommandType : hcGET;
  // A 304 set beforehand (SmartServeFile's own rule) stands.
  const int32_t LCondition =
      FResponseNo == 304 ? 304
                         : EvaluatePreconditions(LRequest, LCommand == hcGET || LCommand == hcHEAD, ETag, LInfo.ModifiedUnix);
  // 0 means the file may be served. Any other number is the final status, and no stream is kept
  // for it. The length announced with a 304 brings no bytes along, because WriteContent sends no
  // body for that status.
  if (LCondition != 0) {
    SetResponseNo(LCondition);
    // A 304 announces what a 200 would have sent (RFC 9110 8.6).
    SetContentLength(LCondition == 304 ? LSize : 0);
    return;
  }
  std::vector<TIdByteRange> LRanges;
  TIdRangeAnswer LAnswer = TIdRangeAnswer::Whole;
  // GET is the one method ranges are defined for (RFC 9110 14.2).
  if (LCommand == hcGET && LRequest.IndexOfName(u"Range") >= 0 && IfRangeHolds(LRequest, ETag, LInfo.ModifiedUnix))
    LAnswer = ResolveByteRanges(LRequest.GetValue(u"Range"), LSize, LRanges);
  if (LAnswer == TIdRangeAnswer::Unsatisfiable) {
    SetResponseNo(416);
    // Has to follow SetResponseNo, which has just stored the unknown-code text for 416.
    ResponseText = RSHTTPRangeNotSatisfiable;
    // The start and end stay unset; the total alone tells the client how long the file is, so it
    // can ask again with a range that fits.
    ContentRangeInstanceLength = LSize;
    SetContentLength(0);
    return;
  }
  // Must come before the parts are added, because setting a stream clears FBodyParts.
  SetContentStream(std::move(AFile));
  if (LAnswer == TIdRangeAnswer::Whole) {
    SetContentLength(LSize);
    // The size found here is what is sent: the file is not asked again.
    FBodyParts.push_back({String(), {0, LSize}});
    return;
  }
  SetResponseNo(206);
  if (LRanges.size() == 1) {
    ContentRangeStart = LRanges[0].Start;
    // The end is the last byte included, hence the minus one: a start of 100 with a length of 50
    // gives bytes 100 to 149.
    ContentRangeEnd = LRanges[0].Start + LRanges[0].Length - 1;
    ContentRangeInstanceLength = LSize;
    SetContentLength(LRanges[0].Length);
    FBodyParts.push_back({String(), LRanges[0]});
    return;
  }
  // multipart/byteranges (RFC 9110 14.6): each part names its range and the
  // file's type.
  uint64_t LRandom;
  // A boundary of 64 random bits is very unlikely to occur in the file's own bytes, where it would
  // end a part too early.
  GetSecureRandomBytes(&LRandom, sizeof(LRandom));
  const String LBoundary = Format(u"%x", {static_cast<unsigned long long>(LRandom)});
  // Taken now, because further down the content type of the answer becomes multipart/byteranges
  // and CharSet is cleared.
  String LPartType = GetContentType();
  if (!CharSet.empty()) LPartType += u"; charset=" + CharSet;
  // Adds up the heads, the ranges and the tail, which is all that WriteContentStream sends. Heads
  // and tail are counted in characters, which equals their bytes as long as they are plain ASCII.
  int64_t LLength = 0;
  for (const TIdByteRange& LRange : LRanges) {
    // From the second part on, the line break before the boundary is written with the head. It
    // belongs to the delimiter and not to the data of the part before.
    String LHead = FBodyParts.empty() ? String(u"--") : String(u"\r\n--");
    LHead += LBoundary;
    LHead += u"\r\nContent-Type: ";
    LHead += LPartType;
    LHead += Format(u"\r\nContent-Range: bytes %d-%d/%d\r\n\r\n", {LRange.Start, LRange.Start + LRange.Length - 1, LSize});
    LLength += static_cast<int64_t>(LHead.size()) + LRange.Length;
    FBodyParts.push_back({std::move(LHead), LRange});
  }
  FBodyTail = u"\r\n--" + LBoundary + u"--\r\n";
  LLength += static_cast<int64_t>(FBodyTail.size());
  SetContentType(u"multipart/byteranges; boundary=" + LBoundary);
  CharSet.clear();
  SetContentLength(LLength);
}

// Sends the answer at once, as a download unless the handler has set a disposition. Returns the
// announced body length, multipart heads included, not a count of bytes that arrived. The result
// is 0 for a missing file, for HEAD and for answers without a body such as 304 or 416.
int64_t TIdHTTPResponseInfo::ServeFile(TIdContext* /*AContext*/, const String& AFile) {
  if (ContentDisposition.empty())
    ContentDisposition = Format(u"attachment; filename=\"%s\";", {ExtractFileName(AFile)});
  std::unique_ptr<TFileStream> LFile;
  {
    TCriticalErrorDialogsOff LNoDialogs;
    LFile = TIdReadFileExclusiveStream::OpenIfExists(AFile);
  }
  if (LFile == nullptr) {
    if (GetContentType().empty()) SetServedContentType(FHTTPServer->GetMIMETable()->GetFileMIMEType(AFile));
    WriteHeader();
    return 0;
  }
  PrepareFileAnswer(std::move(LFile));
  // Worked out before WriteContent, which drops the stream and with it the sign that there was a
  // body.
  const bool LBody = FContentStream != nullptr && (FRequestInfo == nullptr || FRequestInfo->CommandType != hcHEAD);
  const int64_t LSent = LBody ? GetContentLength() : 0;
  WriteContent();
  return LSent;
}

// Adds a 404 and a tolerant date check in front of ServeFile. For a missing file nothing is
// written here; the status stays in the record and WriteAnswer sends it after the handler returns.
int64_t TIdHTTPResponseInfo::SmartServeFile(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo,
                                            const String& AFile) {
  const TDateTime LFileDate = IdFileAge(AFile);
  // An age of 0 alone is not enough for a 404: a file that exists but whose time cannot be read is
  // still served.
  if (LFileDate == 0 && !FileExists(AFile)) {
    SetResponseNo(404);
    return 0;
  }
  // Within two seconds of the file's time the copy counts as current even
  // when it is older: some file systems keep times in two-second steps.
  const TDateTime LRequestDate = GMTToLocalDateTime(ARequestInfo->GetRawHeaders()->GetValue(u"If-Modified-Since"));
  // Date values count days, so 2.0 / 86400 is two seconds. A client copy dated 12:00:01 and a file
  // dated 12:00:02 differ by one second and give 304; a difference of exactly two seconds does
  // not. PrepareFileAnswer sees the 304 and skips its own evaluation.
  if (LRequestDate != 0 && std::abs(LRequestDate - LFileDate) < 2.0 / 86400) SetResponseNo(304);
  Date = Now();
  return ServeFile(AContext, AFile);
}

// Must run before the header is written, because the expired cookie travels in it. Cookies of that
// name already in the answer, such as one from CreateSession, are taken out first so that they do
// not contradict it.
void TIdHTTPResponseInfo::CloseSession() {
  const String& LName = FHTTPServer->GetSessionIDCookieName();
  TIdCookies& LCookies = *GetCookies();
  // After a deletion the following cookie moves into the free index, so the search goes on at i;
  // starting at i + 1 would skip it.
  for (int32_t i = LCookies.GetCookieIndex(LName); i >= 0; i = LCookies.GetCookieIndex(LName, i)) LCookies.Delete(i);
  TIdCookie* const LCookie = LCookies.Add();
  LCookie->CookieName = LName;
  LCookie->Expires = Date - 7;
  // The list gets a plain pointer, so the reference held here is given up only after EndSession
  // has returned.
  if (Session != nullptr) {
    if (TIdHTTPCustomSessionList* LList = FHTTPServer->GetSessionList(); LList != nullptr)
      LList->EndSession(Session.get());
    Session.reset();
  }
  // The request's reference would name an ended session.
  if (FRequestInfo != nullptr) FRequestInfo->Session.reset();
}

// ------------------------------------------------------------------- server

namespace {

// When a deadline of AMSec after ANow passes; 0 (none) for 0 or less.
uint64_t DeadlineAfter(int32_t AMSec, uint64_t ANow) { return AMSec > 0 ? ANow + static_cast<uint64_t>(AMSec) : 0; }

// A "Basic" challenge, unless one is there already.
void AddBasicChallenge(TIdHeaderList& AChallenges) {
  for (int32_t i = 0; i < AChallenges.GetCount(); ++i) {
    // Works on a copy, because Fetch cuts the scheme off the text it is given. Only that first
    // word is compared, so an entry with a realm after "Basic" counts too.
    String LChallenge = AChallenges.Get(i);
    if (TextIsSame(Fetch(LChallenge, u" "), u"Basic")) return;
  }
  AChallenges.Add(u"Basic");
}

// What the handler left unwritten. WriteContent writes the header first
// where the handler has not: with the body when there is one (the header
// may make one, as the 401 page), alone otherwise.
void WriteAnswer(TIdHTTPResponseInfo& AResponseInfo) {
  // A handler that called WriteContent has left no sources and is skipped here. One that called
  // WriteHeader and then set a text still gets its body sent.
  if (!AResponseInfo.HeaderHasBeenWritten || !AResponseInfo.ContentText.empty() ||
      AResponseInfo.GetContentStream() != nullptr)
    AResponseInfo.WriteContent();
}

// The status, a closed connection and the header: how a request is refused
// before its handler runs.
bool Refuse(TIdHTTPResponseInfo* AResponseInfo, int32_t AResponseNo) {
  AResponseInfo->SetResponseNo(AResponseNo);
  // The refused request may have a body that was not read. On a connection kept open those bytes
  // would be taken for the next request line.
  AResponseInfo->SetCloseConnection(true);
  AResponseInfo->WriteHeader();
  return false;
}

}  // namespace

TIdCustomHTTPServer::~TIdCustomHTTPServer() {
  FMIMETable.reset();
  ReleaseSessionList();
}

void TIdCustomHTTPServer::InitComponent() {
  TIdCustomTCPServer::InitComponent();
  SetDefaultPort(80);
  FMIMETable.reset(Create<TIdThreadSafeMimeTable>(false));
  // A response leaves in as few sends as it can; a send waiting for the
  // peer's delayed acknowledgement of the one before would stall it.
  UseNagle = false;
}

void TIdCustomHTTPServer::Notification(TComponent* AComponent, TOperation Operation) {
  // For a list supplied from outside, the owning pointer is empty and the release below does
  // nothing.
  if (Operation == TOperation::opRemove && AComponent == FSessionList) {
    FSessionList = nullptr;
    // Freed by someone else, an implicit one too: nothing left to own.
    static_cast<void>(FImplicitSessionList.release());
  }
  TIdCustomTCPServer::Notification(AComponent, Operation);
}

void TIdCustomHTTPServer::ReleaseSessionList() {
  // The reference is given up before the owned list is freed, so FSessionList does not point at a
  // freed object.
  SetReference<TIdHTTPCustomSessionList>(FSessionList, nullptr);
  FImplicitSessionList.reset();
}

// Setting the present list again is accepted even on a running server. A real change is refused
// then, because the connections use the pointer without a lock. Replacing the list also frees an
// implicit one.
void TIdCustomHTTPServer::SetSessionList(TIdHTTPCustomSessionList* AValue) {
  if (AValue == FSessionList) return;
  if (GetActive()) throw EIdException(String(RSHTTPCannotSwitchSessionListWhenActive));
  ReleaseSessionList();
  SetReference(FSessionList, AValue);
}

// Request threads read this flag without a lock, so it may not change while the server runs; the
// check is off during designing and loading. Startup can turn the state off as well, when the
// time-out is 0.
void TIdCustomHTTPServer::SetSessionState(bool Value) {
  if ((GetComponentState() & (csDesigning | csLoading)) == 0 && GetActive())
    throw EIdHTTPCannotSwitchSessionStateWhenActive(String(RSHTTPCannotSwitchSessionStateWhenActive));
  FSessionState = Value;
}

void TIdCustomHTTPServer::SetSessionIDCookieName(const String& AValue) {
  if ((GetComponentState() & (csDesigning | csLoading)) == 0 && GetActive())
    throw EIdHTTPCannotSwitchSessionIDCookieNameWhenActive(
        String(RSHTTPCannotSwitchSessionIDCookieNameWhenActive));
  // A name made up of blanks is refused; any other is stored as given, without trimming.
  if (Trim(AValue).empty()) throw EIdException(String(RSHTTPInvalidCookieName));
  FSessionIDCookieName = AValue;
}

// The sessions are set up before the listeners start, so the first request
// already finds them, and ended after every connection has stopped, so no
// request can reach a list that is gone.
void TIdCustomHTTPServer::Startup() {
  // Without a list from outside, the server makes one of its own. Shutdown frees it again, so its
  // sessions do not survive a stop and a new start.
  if (FSessionList == nullptr) {
    FImplicitSessionList = CreateUnique<TIdHTTPDefaultSessionList>(nullptr);
    SetReference<TIdHTTPCustomSessionList>(FSessionList, FImplicitSessionList.get());
  }
  // A time-out of 0 switches sessions off. The property itself is changed, so a later start with
  // another time-out still has no sessions until the state is set again.
  if (SessionTimeOut != 0)
    FSessionList->SessionTimeout = SessionTimeOut;
  else
    FSessionState = false;
  FSessionList->OnSessionStart = [this](TIdHTTPSession* Sender) { DoSessionStart(Sender); };
  FSessionList->OnSessionEnd = [this](TIdHTTPSession* Sender) { DoSessionEnd(Sender); };
  // The cleaner works on this list through a plain pointer and therefore has to be stopped before
  // the list is cleared or freed, as Shutdown does.
  if (FSessionState) FSessionCleanerThread.reset(Create<TIdHTTPSessionCleanerThread>(FSessionList));
  TIdCustomTCPServer::Startup();
}

void TIdCustomHTTPServer::Shutdown() {
  // Set up before the base Shutdown is called, so it runs after the connections have stopped and
  // also when that call throws.
  TFinally LEndSessions([this] {
    if (FSessionCleanerThread != nullptr) {
      FSessionCleanerThread->SetPriority(tpNormal);
      FSessionCleanerThread->TerminateAndWaitFor();
      FSessionCleanerThread.reset();
    }
    if (FImplicitSessionList != nullptr) {
      ReleaseSessionList();
    } else if (FSessionList != nullptr) {
      FSessionList->Clear();
      // The list may outlive the server: it no longer calls into it.
      FSessionList->OnSessionStart = nullptr;
      FSessionList->OnSessionEnd = nullptr;
    }
  });
  TIdCustomTCPServer::Shutdown();
}

// ----------------------------------------------------------------- sessions

std::shared_ptr<TIdHTTPSession> TIdCustomHTTPServer::CreateSession(TIdContext* AContext,
                                                                   TIdHTTPResponseInfo* HTTPResponse,
                                                                   TIdHTTPRequestInfo* HTTPRequest) {
  // Returns nullptr while sessions are off. A session supplied by the event handler is added to
  // the list as it is; otherwise the list makes one for the client's address. The ID reaches the
  // client as a cookie, so this has to happen before the header is written.
  if (!FSessionState || FSessionList == nullptr) return nullptr;
  std::shared_ptr<TIdHTTPSession> LSession;
  DoOnCreateSession(AContext, LSession);
  if (LSession != nullptr)
    FSessionList->Add(LSession);
  else
    LSession = FSessionList->CreateUniqueSession(HTTPRequest->RemoteIP);
  TIdCookie* const LCookie = HTTPResponse->GetCookies()->Add();
  LCookie->CookieName = FSessionIDCookieName;
  LCookie->Value = LSession->SessionID;
  // Without a path the client would tie the cookie to the directory of the current request and
  // leave it out elsewhere on the site.
  LCookie->Path = u"/";
  HTTPResponse->Session = LSession;
  HTTPRequest->Session = LSession;
  return LSession;
}

// SessionName is used as the session's ID, and the address is passed along with it for the lookup.
// The shared reference keeps the session alive while the list ends it. False means there is no
// list or no matching session, or the list did not end it.
bool TIdCustomHTTPServer::EndSession(const String& SessionName, const String& RemoteIP) {
  if (FSessionList == nullptr) return false;
  const std::shared_ptr<TIdHTTPSession> LSession = FSessionList->GetSession(SessionName, RemoteIP);
  return LSession != nullptr && FSessionList->EndSession(LSession.get());
}

// Tries the cookies with the session name in turn, since a client may send several. With an
// outdated ID followed by a live one, the invalid-session event fires for the first and the second
// is used. The event can stop the search and the request through VContinueProcessing.
std::shared_ptr<TIdHTTPSession> TIdCustomHTTPServer::GetSessionFromCookie(TIdContext* AContext,
                                                                          TIdHTTPRequestInfo* AHTTPRequest,
                                                                          TIdHTTPResponseInfo* AHTTPResponse,
                                                                          bool& VContinueProcessing) {
  VContinueProcessing = true;
  std::shared_ptr<TIdHTTPSession> LSession;
  if (FSessionState) {
    const TIdCookies& LCookies = *AHTTPRequest->GetCookies();
    for (int32_t i = LCookies.GetCookieIndex(FSessionIDCookieName); i >= 0;
         i = LCookies.GetCookieIndex(FSessionIDCookieName, i + 1)) {
      const String LSessionID = LCookies.GetCookie(i)->Value;
      if (FSessionList != nullptr) {
        LSession = FSessionList->GetSession(LSessionID, AHTTPRequest->RemoteIP);
        if (LSession != nullptr) break;
      }
      DoInvalidSession(AContext, AHTTPRequest, AHTTPResponse, VContinueProcessing, LSessionID);
      if (!VContinueProcessing) break;
    }
  }
  // CreateSession stores the new session in both records itself, which is why this path returns
  // without doing so.
  if (LSession == nullptr && VContinueProcessing && AutoStartSession)
    return CreateSession(AContext, AHTTPResponse, AHTTPRequest);
  // Reached with a session found, or with none after a stop or when no new one is to be started;
  // in those cases both references become empty.
  AHTTPRequest->Session = LSession;
  AHTTPResponse->Session = LSession;
  return LSession;
}

// -------------------------------------------------------------------- hooks

void TIdCustomHTTPServer::CreatePostStream(TIdContext* AContext, TIdHeaderList* AHeaders,
                                           std::unique_ptr<TStream>& VPostStream) {
  // The handler may leave the stream empty; PreparePostStream then uses a memory stream.
  if (OnCreatePostStream) OnCreatePostStream(AContext, AHeaders, VPostStream);
}

void TIdCustomHTTPServer::DoneWithPostStream(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo) {
  // The event comes before the stream is freed, so a handler that wants to keep it must move it
  // out of PostStream here. The empty pointer left behind keeps HandleRequest from reporting the
  // same stream twice.
  if (OnDoneWithPostStream) OnDoneWithPostStream(AContext, ARequestInfo);
  ARequestInfo->PostStream.reset();
}

void TIdCustomHTTPServer::DoOnCreateSession(TIdContext* AContext, std::shared_ptr<TIdHTTPSession>& VNewSession) {
  // Cleared first, so an empty result tells CreateSession that no handler supplied a session.
  VNewSession = nullptr;
  if (OnCreateSession) OnCreateSession(AContext, VNewSession);
}

void TIdCustomHTTPServer::DoInvalidSession(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo,
                                           TIdHTTPResponseInfo* AResponseInfo, bool& VContinueProcessing,
                                           const String& AInvalidSessionID) {
  if (OnInvalidSession)
    OnInvalidSession(AContext, ARequestInfo, AResponseInfo, VContinueProcessing, AInvalidSessionID);
}

void TIdCustomHTTPServer::DoCommandGet(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo,
                                       TIdHTTPResponseInfo* AResponseInfo) {
  if (OnCommandGet) OnCommandGet(AContext, ARequestInfo, AResponseInfo);
}

void TIdCustomHTTPServer::DoCommandOther(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo,
                                         TIdHTTPResponseInfo* AResponseInfo) {
  if (OnCommandOther) OnCommandOther(AContext, ARequestInfo, AResponseInfo);
}

void TIdCustomHTTPServer::DoCommandError(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo,
                                         TIdHTTPResponseInfo* AResponseInfo, const Exception& AException) {
  if (OnCommandError) OnCommandError(AContext, ARequestInfo, AResponseInfo, AException);
}

bool TIdCustomHTTPServer::DoHeadersAvailable(TIdContext* AContext, const String& AUri, TIdHeaderList* AHeaders) {
  bool LContinue = true;
  if (OnHeadersAvailable) OnHeadersAvailable(AContext, AUri, AHeaders, LContinue);
  return LContinue;
}

void TIdCustomHTTPServer::DoHeadersBlocked(TIdContext* AContext, TIdHeaderList* AHeaders, int32_t& VResponseNo,
                                           String& VResponseText, String& VContentText) {
  // The defaults when no handler steps in: 403, its standard text and no body. An empty response
  // text makes HeadersCanContinue keep the standard text for the number.
  VResponseNo = 403;
  VResponseText.clear();
  VContentText.clear();
  if (OnHeadersBlocked) OnHeadersBlocked(AContext, AHeaders, VResponseNo, VResponseText, VContentText);
}

bool TIdCustomHTTPServer::DoHeaderExpectations(TIdContext* AContext, const String& AExpectations) {
  // Without a handler only this one expectation is met, and others end in a 417. A handler has the
  // last word and may also refuse this one.
  bool LContinue = TextIsSame(AExpectations, u"100-continue");
  if (OnHeaderExpectations) OnHeaderExpectations(AContext, AExpectations, LContinue);
  return LContinue;
}

bool TIdCustomHTTPServer::DoQuerySSLPort(uint16_t APort) {
  // Without a handler the answer is yes for any port; with one it starts as no, and the handler
  // has to say yes.
  bool LUseSSL = !OnQuerySSLPort;
  if (OnQuerySSLPort) OnQuerySSLPort(APort, LUseSSL);
  return LUseSSL;
}

void TIdCustomHTTPServer::DoSessionEnd(TIdHTTPSession* Sender) {
  if (OnSessionEnd) OnSessionEnd(Sender);
}

void TIdCustomHTTPServer::DoSessionStart(TIdHTTPSession* Sender) {
  if (OnSessionStart) OnSessionStart(Sender);
}

// The event goes first. If it does not report the scheme as handled, only Basic is understood
// here, and anything the event put into the two outputs is overwritten. For other schemes the
// result is false, which ParseCredentials turns into an exception.
bool TIdCustomHTTPServer::DoParseAuthentication(TIdContext* AContext, const String& AAuthType,
                                                const String& AAuthData, String& VUsername, String& VPassword) {
  bool LHandled = false;
  if (OnParseAuthentication) OnParseAuthentication(AContext, AAuthType, AAuthData, VUsername, VPassword, LHandled);
  if (!LHandled && TextIsSame(AAuthType, u"Basic")) {
    VPassword = TIdDecoderMIME::DecodeString(AAuthData, IdTextEncoding_8Bit());
    // Fetch returns the part before the first colon and leaves the rest, so "ann:a:b" becomes user
    // "ann" with password "a:b".
    VUsername = Fetch(VPassword, u":");
    LHandled = true;
  }
  return LHandled;
}

// ------------------------------------------------------------- request loop

void TIdCustomHTTPServer::DoConnect(TIdContext* AContext) {
  if (TIdSocketHandle* LBinding = AContext->GetBinding(); LBinding != nullptr && !UseNagle)
    LBinding->SetUseNagle(false);
  TIdCustomTCPServer::DoConnect(AContext);
}

// Handles the whole conversation in one call, one HandleRequest per request on a kept connection.
// The disconnect also runs when an exception leaves the method.
bool TIdCustomHTTPServer::DoExecute(TIdContext* AContext) {
  TIdTCPConnection* const LConnection = AContext->GetConnection();
  TFinally LDisconnect([LConnection] { LConnection->Disconnect(false); });
  // A peer that went away and a socket closed under the loop end the
  // conversation quietly; every other failure reaches OnException.
  try {
    TIdIOHandler* const LIOHandler = LConnection->GetIOHandler();
    while (HandleRequest(AContext, LIOHandler)) {
    }
  } catch (const EIdSocketError& E) {
    if (!IsPeerGone(E.LastError)) throw;
  } catch (const EIdClosedSocket&) {
  }
  return false;
}

// Decides between header and body whether to go on. False means the answer has already been
// written and the connection is to be closed, so the caller must not answer again.
bool TIdCustomHTTPServer::HeadersCanContinue(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo,
                                             TIdHTTPResponseInfo* AResponseInfo) {
  TIdHeaderList* const LHeaders = ARequestInfo->GetRawHeaders();
  if (!DoHeadersAvailable(AContext, ARequestInfo->URI, LHeaders)) {
    int32_t LResponseNo = 403;
    String LResponseText;
    String LContentText;
    DoHeadersBlocked(AContext, LHeaders, LResponseNo, LResponseText, LContentText);
    AResponseInfo->SetResponseNo(LResponseNo);
    // Comes after SetResponseNo, which would otherwise replace the handler's text by the standard
    // one.
    if (!LResponseText.empty()) AResponseInfo->ResponseText = std::move(LResponseText);
    AResponseInfo->ContentText = std::move(LContentText);
    AResponseInfo->SetCloseConnection(true);
    if (AResponseInfo->ContentText.empty())
      AResponseInfo->WriteHeader();
    else
      AResponseInfo->WriteContent();
    return false;
  }
  if (ARequestInfo->IsVersionAtLeast(1, 1)) {
    // From HTTP/1.1 on a request must name its host; older versions skip this check and the
    // expectation below.
    if (LHeaders->GetValue(u"Host").empty()) return Refuse(AResponseInfo, 400);
    TIdIOHandler* const LIOHandler = AContext->GetConnection()->GetIOHandler();
    // If bytes have already arrived, the client did not wait for permission and an interim answer
    // is pointless. The interim line carries its own line end, and WriteLn adds the empty line
    // that closes it.
    if (LIOHandler->InputBufferIsEmpty()) {
      const String LExpect = LHeaders->GetValue(u"Expect");
      if (!LExpect.empty()) {
        if (!DoHeaderExpectations(AContext, LExpect)) return Refuse(AResponseInfo, 417);
        // The version is the one we read, never the peer's raw text, which
        // could carry anything up to the line's end.
        if (LowerCase(LExpect).find(u"100-continue") != String::npos)
          LIOHandler->WriteLn(Format(u"HTTP/%d.%d 100 %s\r\n", {ARequestInfo->VersionMajor, ARequestInfo->VersionMinor,
                                                                 String(RSHTTPContinue)}));
      }
    }
  }
  return true;
}

// Reads the body into PostStream as the framing dictates and leaves the stream at its start. A
// Content-Length of 0 still yields an empty stream, while a request without framing gets none.
// False means a refusal has been written.
bool TIdCustomHTTPServer::PreparePostStream(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo,
                                            TIdHTTPResponseInfo* AResponseInfo, TIdHTTPBodyFraming AFraming) {
  TIdIOHandler* const LIOHandler = AContext->GetConnection()->GetIOHandler();
  auto LObtainStream = [&] {
    std::unique_ptr<TStream>& LStream = ARequestInfo->PostStream;
    CreatePostStream(AContext, ARequestInfo->GetRawHeaders(), LStream);
    // The stream grows as the body arrives: nothing is set aside for the
    // length a peer announces.
    if (LStream == nullptr) LStream = std::make_unique<TMemoryStream>();
    LStream->SetPosition(0);
  };
  switch (AFraming) {
    case TIdHTTPBodyFraming::ContentLength: {
      const int64_t LLength = ARequestInfo->GetContentLength();
      // The announced length is checked before a stream is made or a byte is read. A
      // MaximumBodySize of 0 or less sets no limit.
      if (MaximumBodySize > 0 && LLength > MaximumBodySize) return Refuse(AResponseInfo, 413);
      LObtainStream();
      if (LLength > 0) LIOHandler->ReadStream(ARequestInfo->PostStream.get(), LLength);
      break;
    }
    case TIdHTTPBodyFraming::Chunked: {
      LObtainStream();
      int64_t LTotal = 0;
      for (;;) {
        int32_t LSize;
        if (!ParseChunkSize(LIOHandler->ReadLnOrRaise(), LSize)) return Refuse(AResponseInfo, 400);
        if (LSize == 0) break;
        LTotal += LSize;
        // Chunks announce no total, so the sum is checked before each one is read. With a limit of
        // 1000 and chunks of 600 and 500, the second is refused at 1100 without its data being
        // read.
        if (MaximumBodySize > 0 && LTotal > MaximumBodySize) return Refuse(AResponseInfo, 413);
        LIOHandler->ReadStream(ARequestInfo->PostStream.get(), LSize);
        // The data ends exactly where its size says (RFC 9112 7.1).
        if (!LIOHandler->ReadLnOrRaise().empty()) return Refuse(AResponseInfo, 400);
      }
      // Header fields may follow the last chunk. They are read up to the empty line and dropped;
      // left in the buffer, they would be taken for the next request.
      while (!LIOHandler->ReadLnOrRaise().empty()) {
      }
      break;
    }
    case TIdHTTPBodyFraming::None:
      // A POST or PUT without framing passes if nothing follows its head. If data is there, its
      // end cannot be known, so the answer is 411.
      if (ARequestInfo->CommandType == hcPOST || ARequestInfo->CommandType == hcPUT) {
        if (LIOHandler->InputBufferIsEmpty()) LIOHandler->CheckForDataOnSource(1);
        if (!LIOHandler->InputBufferIsEmpty()) return Refuse(AResponseInfo, 411);
      }
      return true;
  }
  ARequestInfo->PostStream->SetPosition(0);
  return true;
}

// Reads one request up to the end of its body and makes both records. False means a refusal has
// been written; failures while reading come out as exceptions. The head must be complete before it
// is parsed, because the header fields decide the framing and whether the connection stays open.
bool TIdCustomHTTPServer::ReadRequest(TIdContext* AContext, TIdIOHandler* AIOHandler,
                                      std::unique_ptr<TIdHTTPRequestInfo>& VRequest,
                                      std::unique_ptr<TIdHTTPResponseInfo>& VResponse, TIdHTTPRequestHead& VHead) {
  // Until its head is in, the connection only waits: at the connection
  // limit it may be closed to make room.
  const uint64_t LWaiting = Ticks64();
  AContext->SetWaitingSince(LWaiting);
  // One point in time for the request line and the header together, so bytes that trickle in do
  // not extend it.
  AIOHandler->SetReadDeadline(DeadlineAfter(RequestHeadTimeout, LWaiting));
  const String LRequestLine = AIOHandler->ReadLnOrRaise();
  // Thrown before the records exist, so such a line gets no HTTP answer and the exception leaves
  // the request loop.
  if (!IsRequestLine(LRequestLine)) throw EIdHTTPErrorParsingCommand(String(RSHTTPErrorParsingCommand));

  VRequest.reset(Create<TIdHTTPRequestInfo>(this));
  VResponse.reset(Create<TIdHTTPResponseInfo>(this, AContext->GetConnection(), VRequest.get()));
  TIdHTTPRequestInfo& LRequestInfo = *VRequest;
  TIdHTTPResponseInfo& LResponseInfo = *VResponse;
  LResponseInfo.SetServer(Trim(ServerSoftware));
  // Has to be set before Capture, which reads the header lines up to the empty one.
  AIOHandler->MaxCapturedLines = MaximumHeaderLineCount;

  TIdHeaderList* const LHeaders = LRequestInfo.GetRawHeaders();
  LHeaders->Clear();
  AIOHandler->Capture(LHeaders, u"", false);
  AContext->SetWaitingSince(0);
  VHead = ParseRequestHead(LRequestLine, LRequestInfo);

  // From HTTP/1.1 on a connection stays open unless the client says "close"; with 1.0 it closes
  // unless the client says "keep-alive". KeepAlive being off or a head that demands closing
  // overrides both.
  if (!KeepAlive || VHead.CloseAfter)
    LResponseInfo.SetCloseConnection(true);
  else if (LRequestInfo.IsVersionAtLeast(1, 1))
    LResponseInfo.SetCloseConnection(TextIsSame(LRequestInfo.Connection, u"close"));
  else
    LResponseInfo.SetCloseConnection(!TextIsSame(LRequestInfo.Connection, u"keep-alive"));
  if (const TIdSocketHandle* LBinding = AContext->GetBinding(); LBinding != nullptr)
    LRequestInfo.RemoteIP = LBinding->PeerIP;
  if (VHead.Verdict != TIdHTTPHeadVerdict::Proceed) return Refuse(VResponse.get(), VHead.ResponseNo);

  if (!HeadersCanContinue(AContext, VRequest.get(), VResponse.get())) return false;
  // The body gets a time of its own, counted from now, in place of what was left of the head's.
  if (VHead.Framing != TIdHTTPBodyFraming::None)
    AIOHandler->SetReadDeadline(DeadlineAfter(RequestBodyTimeout, Ticks64()));
  if (!PreparePostStream(AContext, VRequest.get(), VResponse.get(), VHead.Framing)) return false;
  // The handler's own reads have only their time-out.
  AIOHandler->SetReadDeadline(0);
  return true;
}

void TIdCustomHTTPServer::DecodeParamsAndCookies(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo) {
  const bool LFormPost = TextIsSame(ExtractHeaderItem(ARequestInfo->GetContentType()), ContentTypeFormUrlencoded);
  // A form body is read as 8-bit text, one character per byte, and decoded with the request's
  // charset later. Its stream is then given up, so a handler finds the data in FormParams and not
  // in PostStream.
  if (LFormPost && ARequestInfo->PostStream != nullptr) {
    ARequestInfo->FormParams = ReadStringFromStream(*ARequestInfo->PostStream, -1, IdTextEncoding_8Bit());
    DoneWithPostStream(AContext, ARequestInfo);
  }
  // Form parameters come first and those of the URI follow: "a=1" and "b=2" are joined as
  // "a=1&b=2". The separator is added only when both sides have text.
  ARequestInfo->UnparsedParams = ARequestInfo->FormParams;
  if (!ARequestInfo->QueryParams.empty()) {
    if (ARequestInfo->UnparsedParams.empty()) {
      ARequestInfo->UnparsedParams = ARequestInfo->QueryParams;
    } else {
      ARequestInfo->UnparsedParams += u'&';
      ARequestInfo->UnparsedParams += ARequestInfo->QueryParams;
    }
  }
  if (ParseParams)
    ARequestInfo->DecodeAndSetParams(LFormPost ? ARequestInfo->UnparsedParams : ARequestInfo->QueryParams);
  TIdHeaderList* const LHeaders = ARequestInfo->GetRawHeaders();
  // Asking first avoids making a cookie collection for a request that has no such header.
  if (LHeaders->IndexOfName(u"Cookie") >= 0) {
    TStringList LCookies;
    LHeaders->Extract(u"Cookie", &LCookies);
    ARequestInfo->GetCookies()->AddClientCookies(&LCookies);
  }
}

// Without the header nothing happens and the request goes on unauthenticated. "Basic abc" is split
// into the scheme "Basic" and the data "abc". An unsupported scheme throws, and HandleRequest
// answers that with a 401.
void TIdCustomHTTPServer::ParseCredentials(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo) {
  String LAuthData = ARequestInfo->GetRawHeaders()->GetValue(u"Authorization");
  if (LAuthData.empty()) return;
  const String LAuthType = Fetch(LAuthData, u" ");
  ARequestInfo->AuthExists =
      DoParseAuthentication(AContext, LAuthType, LAuthData, ARequestInfo->AuthUsername, ARequestInfo->AuthPassword);
  if (!ARequestInfo->AuthExists)
    throw EIdHTTPUnsupportedAuthorisationScheme(String(RSHTTPUnsupportedAuthorisationScheme));
}

// Attaches the session before the handler runs. If the invalid-session event stops the request, no
// command handler is called and WriteAnswer sends what the event left in the response. HEAD, GET
// and POST share one handler, while PUT and the rest go to the other.
void TIdCustomHTTPServer::DispatchCommand(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo,
                                          TIdHTTPResponseInfo* AResponseInfo) {
  bool LContinue = true;
  GetSessionFromCookie(AContext, ARequestInfo, AResponseInfo, LContinue);
  if (!LContinue) return;
  const THTTPCommandType LCommand = ARequestInfo->CommandType;
  if (LCommand == hcHEAD || LCommand == hcGET || LCommand == hcPOST)
    DoCommandGet(AContext, ARequestInfo, AResponseInfo);
  else
    DoCommandOther(AContext, ARequestInfo, AResponseInfo);
}

// Takes one request from its first line to the end of its answer. True means another request may
// be read from the same connection.
bool TIdCustomHTTPServer::HandleRequest(TIdContext* AContext, TIdIOHandler* AIOHandler) {
  // Declared before the response, so it is destroyed after it; the response holds a plain pointer
  // to the request.
  std::unique_ptr<TIdHTTPRequestInfo> LRequest;
  std::unique_ptr<TIdHTTPResponseInfo> LResponse;
  TIdHTTPRequestHead LHead;
  if (!ReadRequest(AContext, AIOHandler, LRequest, LResponse, LHead)) return false;
  {
    // The scope ends after WriteAnswer, so the body stream is still there while the answer is
    // written, and it is released on exceptions too. The test is needed because a form post has
    // already given its stream up.
    TFinally LPostStreamDone([&] {
      if (LRequest->PostStream != nullptr) DoneWithPostStream(AContext, LRequest.get());
    });
    DecodeParamsAndCookies(AContext, LRequest.get());
    // What the handler's side raises becomes the answer's status; a socket
    // error ends the connection.
    try {
      ParseCredentials(AContext, LRequest.get());
      DispatchCommand(AContext, LRequest.get(), LResponse.get());
    } catch (const EIdSocketError&) {
      // No answer can be relied on over a failed socket; DoExecute decides whether the error is
      // passed on or simply ends the conversation.
      throw;
    } catch (const EIdHTTPUnsupportedAuthorisationScheme& E) {
      LResponse->SetResponseNo(401);
      LResponse->ContentText = E.Message;
      // A 401 has to tell the client which scheme to use. A Basic challenge the handler has
      // already set is kept and not doubled.
      AddBasicChallenge(*LResponse->GetWWWAuthenticate());
    } catch (...) {
      const std::shared_ptr<Exception> LFailure = CaptureCurrentException();
      LResponse->SetResponseNo(500);
      // The message may carry peer text (a file name from the request).
      LResponse->ContentText = HTMLEscaped(LFailure->Message);
      // Called after status and text are set, so the event can replace both before WriteAnswer
      // sends them.
      DoCommandError(AContext, LRequest.get(), LResponse.get(), *LFailure);
    }
    WriteAnswer(*LResponse);
  }
  // A handler cannot keep a connection whose framing we could not trust.
  return !LResponse->GetCloseConnection() && !LHead.CloseAfter;
}

// Stops the server while this object is still whole. In a base class destructor the overrides of
// the classes below would no longer be called. A subclass with overrides of its own therefore has
// to stop the server in its own destructor.
TIdHTTPServer::~TIdHTTPServer() { SetActive(false); }

}  // namespace portico
