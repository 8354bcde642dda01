#include "http/IdCustomHTTPServer.h"

#include "http/IdResourceStringsHTTP.h"
#include "util/IdCharsets.h"
#include "util/IdURI.h"

namespace portico {

namespace {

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

}  // namespace

// ------------------------------------------------------------------ request

TIdHTTPRequestInfo::TIdHTTPRequestInfo(TPersistent* AOwner)
    : TIdRequestHeaderInfo(AOwner),
      FParams(std::make_unique<TStringList>()),
      FCookies(std::make_unique<TIdCookies>(this)) {}

bool TIdHTTPRequestInfo::IsVersionAtLeast(int32_t AMajor, int32_t AMinor) const {
  return VersionMajor > AMajor || (VersionMajor == AMajor && VersionMinor >= AMinor);
}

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
      FCookies(std::make_unique<TIdCookies>(this)),
      FHTTPServer(AServer),
      FConnection(AConnection),
      FRequestInfo(ARequestInfo) {
  GetRawHeaders()->FoldLines = false;
  SetResponseNo(200);
}

TIdHTTPResponseInfo::~TIdHTTPResponseInfo() { ReleaseContentStream(); }

void TIdHTTPResponseInfo::SetResponseNo(int32_t AValue) {
  FResponseNo = AValue;
  ResponseText = ResponseTextOf(AValue);
  if (AValue == 404) SetCloseConnection(true);
}

void TIdHTTPResponseInfo::SetCloseConnection(bool AValue) {
  Connection = AValue ? u"close" : u"keep-alive";
  FCloseConnection = AValue;
}

void TIdHTTPResponseInfo::Redirect(StringView AURL) {
  SetResponseNo(302);
  Location = AURL;
}

void TIdHTTPResponseInfo::SetCookies(const TIdCookies* AValue) { FCookies->Assign(AValue); }

void TIdHTTPResponseInfo::SetContentStream(TStream* AValue) {
  if (AValue == FContentStream) return;
  ReleaseContentStream();
  FContentStream = AValue;
}

void TIdHTTPResponseInfo::ReleaseContentStream() {
  if (FreeContentStream) delete FContentStream;
  FContentStream = nullptr;
}

}  // namespace portico
