// The HTTP server: the server component with its request loop, the request
// and response records handed to the handlers, response writing, the
// request methods and the status texts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "http/IdCookie.h"
#include "http/IdHTTPFileAnswer.h"
#include "http/IdHTTPHeaderInfo.h"
#include "http/IdHTTPRequestParser.h"
#include "http/IdHTTPSession.h"
#include "http/IdMimeTable.h"
#include "platform/Classes.h"
#include "platform/Streams.h"
#include "platform/String.h"
#include "tcpserver/IdCustomTCPServer.h"
#include "util/IdException.h"

namespace portico {

class TIdCustomHTTPServer;
class TIdHTTPSession;
class TIdIOHandler;
class TIdTCPConnection;

PORTICO_DECLARE_EXCEPTION(EIdHTTPServerError, EIdException)
PORTICO_DECLARE_EXCEPTION(EIdHTTPHeaderAlreadyWritten, EIdHTTPServerError)
PORTICO_DECLARE_EXCEPTION(EIdHTTPErrorParsingCommand, EIdHTTPServerError)
PORTICO_DECLARE_EXCEPTION(EIdHTTPUnsupportedAuthorisationScheme, EIdHTTPServerError)
PORTICO_DECLARE_EXCEPTION(EIdHTTPCannotSwitchSessionStateWhenActive, EIdHTTPServerError)
PORTICO_DECLARE_EXCEPTION(EIdHTTPCannotSwitchSessionIDCookieNameWhenActive, EIdHTTPServerError)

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
  // Made when first asked for: most requests carry no cookie.
  TIdCookies* GetCookies();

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

  int32_t GetResponseNo() const { return FResponseNo; }
  // Also sets ResponseText; a 404 also closes the connection.
  void SetResponseNo(int32_t AValue);
  bool GetCloseConnection() const { return FCloseConnection; }
  // Also sets Connection to "close" or "keep-alive".
  void SetCloseConnection(bool AValue);
  // 302 to AURL.
  void Redirect(StringView AURL);
  // Made when first asked for: most answers set no cookie.
  TIdCookies* GetCookies();
  // Copies the cookies of AValue.
  void SetCookies(const TIdCookies* AValue);
  // The body as a stream, handed over or lent.
  TStream* GetContentStream() const { return FContentStream; }
  // Hands a stream over: the record frees it after writing it, when the
  // record is destroyed, or when another stream replaces it (null: no
  // stream). The stream the record holds already is no replacement: one it
  // was lent is its own from now on, and one it owns stays (the argument,
  // a second owner of it, lets go).
  void SetContentStream(std::unique_ptr<TStream> AValue);
  // Lends a stream: the record never frees it, and the caller keeps it
  // alive until the response is written or the record destroyed. Lending
  // the stream the record holds already changes nothing.
  void LendContentStream(TStream& AValue);
  // Drops ContentStream, freeing it when it was handed over.
  void ReleaseContentStream();

  // Status line, headers, cookies and the blank line, leaving in one send
  // unless the caller has write buffering open already. A second call
  // raises EIdHTTPHeaderAlreadyWritten. No line carries a CR or LF taken
  // from a value: each line ends at the first one.
  void WriteHeader();
  // The body from ContentText or ContentStream (none for HEAD, 1xx, 204 and
  // 304), after the header when that has not gone yet; then both sources
  // are dropped. Header and a body are gathered into as few sends as the
  // send buffer allows.
  void WriteContent();
  void SetHeaders() override;
  // The open file AFile as the answer to this response's request, with what
  // a client may ask of a file: Last-Modified and an entity tag, its
  // preconditions (304, 412), byte ranges (206 with one range or a
  // multipart/byteranges body, 416) and Accept-Ranges. A ContentType left
  // empty becomes the file's served type (ServedFileContentType of its MIME
  // type). Nothing is written here; writing the response sends the file's
  // bytes by the system where it can, never reading the file whole. The
  // response owns the file from here on (it is closed at once when no body
  // follows).
  void PrepareFileAnswer(std::unique_ptr<TFileStream> AFile);
  // ContentType := ServedFileContentType(AMediaType), with the charset that
  // names and no other (the setter would give text one of its own).
  void SetServedContentType(StringView AMediaType);
  // The file as the response (PrepareFileAnswer, then WriteContent), sent
  // by the system where it can; returns the bytes of body sent. A missing
  // file sends the header with no body and returns 0.
  virtual int64_t ServeFile(TIdContext* AContext, const String& AFile);
  // ServeFile, or 404 for a missing file (0, nothing written); a copy
  // whose If-Modified-Since lies within two seconds of the file's time
  // counts as current (304).
  int64_t SmartServeFile(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo, const String& AFile);
  // Ends the session and tells the client to drop its session cookie.
  void CloseSession();

  TIdCustomHTTPServer* GetHTTPServer() const { return FHTTPServer; }
  TIdTCPConnection* GetConnection() const { return FConnection; }
  TIdHTTPRequestInfo* GetRequestInfo() const { return FRequestInfo; }

  String ResponseText;
  String ContentText;
  bool HeaderHasBeenWritten = false;
  String AuthRealm;
  // Shared, as the request's.
  std::shared_ptr<TIdHTTPSession> Session;

protected:
  // The clock's Date line while WriteHeader dates the answer itself.
  String DateText() const override;
  // Last-Modified in local time, as the handler set it.
  String LastModifiedText() const override;

private:
  // Writes the body from ContentStream: the whole stream, or its parts.
  void WriteContentStream(TIdIOHandler& AIOHandler);

  // A part of the body: a text, then a range of ContentStream.
  struct TBodyPart {
    String Head;
    TIdByteRange Range;
  };

  int32_t FResponseNo = 0;
  bool FCloseConnection = false;
  // WriteHeader is dating the answer now (the handler left Date unset).
  bool FDatedNow = false;
  // The body stream, lent or FOwnedContentStream.
  TStream* FContentStream = nullptr;
  std::unique_ptr<TStream> FOwnedContentStream;
  // The body as parts of ContentStream followed by FBodyTail (a range
  // answer); none: the whole stream.
  std::vector<TBodyPart> FBodyParts;
  String FBodyTail;
  std::unique_ptr<TIdCookies> FCookies;
  TIdCustomHTTPServer* FHTTPServer;
  TIdTCPConnection* FConnection;
  TIdHTTPRequestInfo* FRequestInfo;
};

// ------------------------------------------------------------------- server

using TIdHTTPCommandEvent =
    std::function<void(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo, TIdHTTPResponseInfo* AResponseInfo)>;
using TIdHTTPCommandError =
    std::function<void(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo, TIdHTTPResponseInfo* AResponseInfo,
                       const Exception& AException)>;
// A stream of the handler's own for the request body, handed over to the
// request (none: an in-memory one).
using TIdHTTPCreatePostStream =
    std::function<void(TIdContext* AContext, TIdHeaderList* AHeaders, std::unique_ptr<TStream>& VPostStream)>;
// The body has been read; a handler that keeps the request's PostStream
// moves it out, and what is left there is freed.
using TIdHTTPDoneWithPostStream = std::function<void(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo)>;
using TIdHTTPHeadersAvailableEvent = std::function<void(TIdContext* AContext, const String& AUri,
                                                        TIdHeaderList* AHeaders, bool& VContinueProcessing)>;
using TIdHTTPHeadersBlockedEvent =
    std::function<void(TIdContext* AContext, TIdHeaderList* AHeaders, int32_t& VResponseNo, String& VResponseText,
                       String& VContentText)>;
using TIdHTTPHeaderExpectationsEvent =
    std::function<void(TIdContext* AContext, const String& AExpectations, bool& VContinueProcessing)>;
using TIdHTTPParseAuthenticationEvent =
    std::function<void(TIdContext* AContext, const String& AAuthType, const String& AAuthData, String& VUsername,
                       String& VPassword, bool& VHandled)>;
using TIdHTTPQuerySSLPortEvent = std::function<void(uint16_t APort, bool& VUseSSL)>;
using TIdHTTPCreateSession =
    std::function<void(TIdContext* ASender, std::shared_ptr<TIdHTTPSession>& VHTTPSession)>;
using TIdHTTPInvalidSessionEvent =
    std::function<void(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo, TIdHTTPResponseInfo* AResponseInfo,
                       bool& VContinueProcessing, const String& AInvalidSessionID)>;

inline constexpr bool Id_TId_HTTPAutoStartSession = false;
inline constexpr bool Id_TId_HTTPServer_KeepAlive = false;
inline constexpr int32_t Id_TId_HTTPMaximumHeaderLineCount = 1024;
inline constexpr bool Id_TId_HTTPServer_ParseParams = true;
inline constexpr bool Id_TId_HTTPServer_SessionState = false;
inline constexpr int32_t Id_TId_HTTPSessionTimeOut = 0;
inline constexpr StringView GSessionIDCookie = u"IDHTTPSESSIONID";

inline constexpr StringView ContentTypeFormUrlencoded = u"application/x-www-form-urlencoded";

// AText with &, <, >, " and ' as character references: peer text put into an
// HTML page reads as text, never as markup.
String HTMLEscaped(StringView AText);

// The method of a request line's method name (any case); hcUnknown when none.
THTTPCommandType DecodeHTTPCommand(StringView ACmd);

// The HTTP server: a TCP server whose connections run the request loop.
// Created with Create<T>(AOwner); a class that can be instantiated stops the
// server in its own destructor (see TIdCustomTCPServer).
class TIdCustomHTTPServer : public TIdCustomTCPServer {
public:
  using TIdCustomTCPServer::TIdCustomTCPServer;
  ~TIdCustomHTTPServer() override;

  // A new session for the request, with its cookie on the response; none
  // while sessions are off.
  std::shared_ptr<TIdHTTPSession> CreateSession(TIdContext* AContext, TIdHTTPResponseInfo* HTTPResponse,
                                                TIdHTTPRequestInfo* HTTPRequest);
  // Ends the session of that identifier (and host, unless empty); false
  // when there is none.
  bool EndSession(const String& SessionName, const String& RemoteIP = String());

  TIdHTTPCustomSessionList* GetSessionList() const { return FSessionList; }
  // Lends AValue to the server. Raises while active. A list the server made
  // itself is freed.
  void SetSessionList(TIdHTTPCustomSessionList* AValue);
  bool GetSessionState() const { return FSessionState; }
  void SetSessionState(bool Value);
  const String& GetSessionIDCookieName() const { return FSessionIDCookieName; }
  void SetSessionIDCookieName(const String& AValue);
  TIdThreadSafeMimeTable* GetMIMETable() const { return FMIMETable.get(); }

  bool AutoStartSession = Id_TId_HTTPAutoStartSession;
  bool KeepAlive = Id_TId_HTTPServer_KeepAlive;
  int32_t MaximumHeaderLineCount = Id_TId_HTTPMaximumHeaderLineCount;
  // The most a request body may hold, in bytes; above it the request is
  // answered 413 and the connection closed before the body is read. 0 or
  // less: no limit.
  int64_t MaximumBodySize = 0;
  // How long a request's head may take to arrive, counted from when the
  // server starts waiting for it (on a kept connection: from the answer
  // before), and how long its body may take once the head is in, in ms,
  // however the bytes trickle; 0: no limit. A request that misses its
  // deadline ends the connection as a read time-out does.
  int32_t RequestHeadTimeout = 0;
  int32_t RequestBodyTimeout = 0;
  bool ParseParams = Id_TId_HTTPServer_ParseParams;
  String ServerSoftware;
  int32_t SessionTimeOut = Id_TId_HTTPSessionTimeOut;

  TIdHTTPCommandEvent OnCommandGet;
  TIdHTTPCommandEvent OnCommandOther;
  TIdHTTPCommandError OnCommandError;
  TIdHTTPCreatePostStream OnCreatePostStream;
  TIdHTTPDoneWithPostStream OnDoneWithPostStream;
  TIdHTTPHeadersAvailableEvent OnHeadersAvailable;
  TIdHTTPHeadersBlockedEvent OnHeadersBlocked;
  TIdHTTPHeaderExpectationsEvent OnHeaderExpectations;
  TIdHTTPParseAuthenticationEvent OnParseAuthentication;
  TIdHTTPQuerySSLPortEvent OnQuerySSLPort;
  TIdHTTPCreateSession OnCreateSession;
  TIdHTTPInvalidSessionEvent OnInvalidSession;
  TIdHTTPSessionStartEvent OnSessionStart;
  TIdHTTPSessionEndEvent OnSessionEnd;

protected:
  virtual void CreatePostStream(TIdContext* AContext, TIdHeaderList* AHeaders, std::unique_ptr<TStream>& VPostStream);
  virtual void DoneWithPostStream(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo);
  virtual void DoOnCreateSession(TIdContext* AContext, std::shared_ptr<TIdHTTPSession>& VNewSession);
  virtual void DoInvalidSession(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo,
                                TIdHTTPResponseInfo* AResponseInfo, bool& VContinueProcessing,
                                const String& AInvalidSessionID);
  virtual void DoCommandGet(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo,
                            TIdHTTPResponseInfo* AResponseInfo);
  virtual void DoCommandOther(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo,
                              TIdHTTPResponseInfo* AResponseInfo);
  virtual void DoCommandError(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo,
                              TIdHTTPResponseInfo* AResponseInfo, const Exception& AException);
  virtual bool DoHeadersAvailable(TIdContext* AContext, const String& AUri, TIdHeaderList* AHeaders);
  virtual void DoHeadersBlocked(TIdContext* AContext, TIdHeaderList* AHeaders, int32_t& VResponseNo,
                                String& VResponseText, String& VContentText);
  virtual bool DoHeaderExpectations(TIdContext* AContext, const String& AExpectations);
  virtual bool DoQuerySSLPort(uint16_t APort);
  virtual void DoSessionEnd(TIdHTTPSession* Sender);
  virtual void DoSessionStart(TIdHTTPSession* Sender);
  virtual bool DoParseAuthentication(TIdContext* AContext, const String& AAuthType, const String& AAuthData,
                                     String& VUsername, String& VPassword);

  // The session named by the request's session cookie, or a new one with
  // AutoStartSession; VContinueProcessing false: the handler is not called.
  std::shared_ptr<TIdHTTPSession> GetSessionFromCookie(TIdContext* AContext, TIdHTTPRequestInfo* AHTTPRequest,
                                                       TIdHTTPResponseInfo* AHTTPResponse,
                                                       bool& VContinueProcessing);

  void InitComponent() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // Applies UseNagle to the connection's socket, then OnConnect.
  void DoConnect(TIdContext* AContext) override;
  // The request loop: serves the connection's requests until one closes
  // it; always false.
  bool DoExecute(TIdContext* AContext) override;
  void Startup() override;
  void Shutdown() override;

private:
  bool HeadersCanContinue(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo,
                          TIdHTTPResponseInfo* AResponseInfo);
  bool PreparePostStream(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo,
                         TIdHTTPResponseInfo* AResponseInfo, TIdHTTPBodyFraming AFraming);
  // One request and its response; false when the connection is to close.
  bool HandleRequest(TIdContext* AContext, TIdIOHandler* AIOHandler);
  // The form body, the parameters and the cookies of the request.
  void DecodeParamsAndCookies(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo);
  // AuthExists and the credentials of an Authorization header; raises
  // EIdHTTPUnsupportedAuthorisationScheme when no one reads its scheme.
  void ParseCredentials(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo);
  // The session, then the handler of the command, unless the session step
  // ends the request.
  void DispatchCommand(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo, TIdHTTPResponseInfo* AResponseInfo);
  // The request's head and body into VRequest, each within its deadline,
  // with VResponse made for it; false when the request was refused (and
  // answered) before its handler.
  bool ReadRequest(TIdContext* AContext, TIdIOHandler* AIOHandler, std::unique_ptr<TIdHTTPRequestInfo>& VRequest,
                   std::unique_ptr<TIdHTTPResponseInfo>& VResponse, TIdHTTPRequestHead& VHead);
  // Frees the list when the server made it, else stops watching it.
  void ReleaseSessionList();

  bool FSessionState = Id_TId_HTTPServer_SessionState;
  String FSessionIDCookieName{GSessionIDCookie};
  TIdHTTPCustomSessionList* FSessionList = nullptr;
  // The list the server made for itself, which it frees; FSessionList then
  // points at it.
  std::unique_ptr<TIdHTTPDefaultSessionList> FImplicitSessionList;
  std::unique_ptr<TIdThreadSafeMimeTable> FMIMETable;
  std::unique_ptr<TIdHTTPSessionCleanerThread> FSessionCleanerThread;
};

// The HTTP server as an application places it.
class TIdHTTPServer : public TIdCustomHTTPServer {
public:
  using TIdCustomHTTPServer::TIdCustomHTTPServer;
  ~TIdHTTPServer() override;
};

}  // namespace portico
