// The HTTP server: the request and response records handed to the handlers,
// the request methods and the status texts.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "http/IdCookie.h"
#include "http/IdHTTPHeaderInfo.h"
#include "platform/Classes.h"
#include "platform/Streams.h"
#include "platform/String.h"

namespace portico {

class TIdCustomHTTPServer;
class TIdHTTPSession;
class TIdTCPConnection;

enum THTTPCommandType { hcUnknown, hcHEAD, hcGET, hcPOST, hcDELETE, hcPUT, hcTRACE, hcOPTION };

// The method names, indexed by THTTPCommandType.
inline constexpr std::array<StringView, 8> HTTPRequestStrings = {
    u"UNKNOWN", u"HEAD", u"GET", u"POST", u"DELETE", u"PUT", u"TRACE", u"OPTIONS"};

// One request as the server sees it. Created with Create<TIdHTTPRequestInfo>.
class TIdHTTPRequestInfo : public TIdRequestHeaderInfo {
public:
  explicit TIdHTTPRequestInfo(TPersistent* AOwner);

  // Whether the request's version is AMajor.AMinor or later.
  bool IsVersionAtLeast(int32_t AMajor, int32_t AMinor) const;
  // Params := the decoded items of an encoded "a=1&b=2" text, in the
  // request's CharSet. Name and value are decoded together.
  virtual void DecodeAndSetParams(StringView AValue);

  TStrings* GetParams() const { return FParams.get(); }
  TIdCookies* GetCookies() const { return FCookies.get(); }

  String RawHTTPCommand;
  String Command;
  THTTPCommandType CommandType = hcUnknown;
  String Version;
  int32_t VersionMajor = 0;
  int32_t VersionMinor = 0;
  String URI;
  String Document;
  String QueryParams;
  String FormParams;
  String UnparsedParams;
  // The request body, freed with the record while it holds it.
  std::unique_ptr<TStream> PostStream;
  String RemoteIP;
  bool AuthExists = false;
  String AuthUsername;
  String AuthPassword;
  // Shared with the session list: the session stays valid while the
  // request holds it, even when it ends meanwhile.
  std::shared_ptr<TIdHTTPSession> Session;

private:
  std::unique_ptr<TStringList> FParams;
  std::unique_ptr<TIdCookies> FCookies;
};

// One response as a handler builds it. Created with
// Create<TIdHTTPResponseInfo>; the server, the connection and the request
// are referred to, not owned, and may be absent.
class TIdHTTPResponseInfo : public TIdResponseHeaderInfo {
public:
  TIdHTTPResponseInfo(TIdCustomHTTPServer* AServer, TIdTCPConnection* AConnection,
                      TIdHTTPRequestInfo* ARequestInfo);
  ~TIdHTTPResponseInfo() override;

  int32_t GetResponseNo() const { return FResponseNo; }
  // Also sets ResponseText; a 404 also closes the connection.
  void SetResponseNo(int32_t AValue);
  bool GetCloseConnection() const { return FCloseConnection; }
  // Also sets Connection to "close" or "keep-alive".
  void SetCloseConnection(bool AValue);
  // 302 to AURL.
  void Redirect(StringView AURL);
  TIdCookies* GetCookies() const { return FCookies.get(); }
  // Copies the cookies of AValue.
  void SetCookies(const TIdCookies* AValue);
  // The body as a stream. A handler hands a stream over by default: the
  // record frees it after writing it, when the record is destroyed, or when
  // another stream replaces it. To lend a stream instead, set
  // FreeContentStream = false before setting the stream: the record then
  // never frees it, and the caller keeps it alive until the response is
  // written. Setting the stream it already holds changes nothing.
  TStream* GetContentStream() const { return FContentStream; }
  void SetContentStream(TStream* AValue);
  // Frees ContentStream when FreeContentStream; ContentStream is then none
  // either way.
  void ReleaseContentStream();

  TIdCustomHTTPServer* GetHTTPServer() const { return FHTTPServer; }
  TIdTCPConnection* GetConnection() const { return FConnection; }
  TIdHTTPRequestInfo* GetRequestInfo() const { return FRequestInfo; }

  String ResponseText;
  String ContentText;
  bool FreeContentStream = true;
  bool HeaderHasBeenWritten = false;
  String AuthRealm;
  // Shared, as the request's.
  std::shared_ptr<TIdHTTPSession> Session;

private:
  int32_t FResponseNo = 0;
  bool FCloseConnection = false;
  TStream* FContentStream = nullptr;
  std::unique_ptr<TIdCookies> FCookies;
  TIdCustomHTTPServer* FHTTPServer;
  TIdTCPConnection* FConnection;
  TIdHTTPRequestInfo* FRequestInfo;
};

}  // namespace portico
