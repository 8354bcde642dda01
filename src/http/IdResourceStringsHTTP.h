// Message texts of the HTTP server: the reason phrases of the status codes and
// the errors of the MIME type table.
#pragma once

#include "platform/String.h"

namespace portico {

// 1xx
inline constexpr StringView RSHTTPContinue = u"Continue";
// 2xx
inline constexpr StringView RSHTTPOK = u"OK";
// Each text is a view over a literal with static storage, so it can be kept or passed on without a
// copy, and inline gives the whole program one object. Reason phrases go on the status line, so a
// changed one must stay free of line breaks.
inline constexpr StringView RSHTTPCreated = u"Created";
inline constexpr StringView RSHTTPAccepted = u"Accepted";
inline constexpr StringView RSHTTPNonAuthoritativeInformation = u"Non-authoritative Information";
// A 204 answer ends with its headers, so no body can add detail to this phrase.
inline constexpr StringView RSHTTPNoContent = u"No Content";
inline constexpr StringView RSHTTPResetContent = u"Reset Content";
inline constexpr StringView RSHTTPPartialContent = u"Partial Content";
// 3xx
inline constexpr StringView RSHTTPMovedPermanently = u"Moved Permanently";
// This is the HTTP/1.0 wording for 302, which later versions call "Found". Clients act on the
// number, so either wording works.
inline constexpr StringView RSHTTPMovedTemporarily = u"Moved Temporarily";
inline constexpr StringView RSHTTPSeeOther = u"See Other";
// Like 204, a 304 answer carries no body; the client goes on using its stored copy.
inline constexpr StringView RSHTTPNotModified = u"Not Modified";
inline constexpr StringView RSHTTPUseProxy = u"Use Proxy";
// 4xx
inline constexpr StringView RSHTTPBadRequest = u"Bad Request";
// Despite the wording, 401 is about missing or refused credentials; 407 below is its counterpart
// for a proxy.
inline constexpr StringView RSHTTPUnauthorized = u"Unauthorized";
inline constexpr StringView RSHTTPForbidden = u"Forbidden";
inline constexpr StringView RSHTTPNotFound = u"Not Found";
// Only the first word is capitalised, so a comparison with the usual title-case phrase must ignore
// case.
inline constexpr StringView RSHTTPMethodNotAllowed = u"Method not allowed";
inline constexpr StringView RSHTTPNotAcceptable = u"Not Acceptable";
inline constexpr StringView RSHTTPProxyAuthenticationRequired = u"Proxy Authentication Required";
inline constexpr StringView RSHTTPRequestTimeout = u"Request Timeout";
inline constexpr StringView RSHTTPConflict = u"Conflict";
inline constexpr StringView RSHTTPGone = u"Gone";
inline constexpr StringView RSHTTPLengthRequired = u"Length Required";
inline constexpr StringView RSHTTPPreconditionFailed = u"Precondition Failed";
// Not in the status table (SetResponseNo(416) keeps its unknown-code text):
// the file answer that sends 416 names it itself.
inline constexpr StringView RSHTTPRangeNotSatisfiable = u"Range Not Satisfiable";
inline constexpr StringView RSHTTPRequestEntityTooLong = u"Request Entity Too Long";
// The limit is plain text: nothing in this constant measures a URI, so the number has to be edited
// by hand if the limit changes.
inline constexpr StringView RSHTTPRequestURITooLong = u"Request-URI Too Long. 256 Chars max";
inline constexpr StringView RSHTTPUnsupportedMediaType = u"Unsupported Media Type";
inline constexpr StringView RSHTTPExpectationFailed = u"Expectation Failed";
// 428, 429 and 431, like 511 below, joined HTTP/1.1 after its original set of codes, so an older
// client may understand them only by their class, 4xx or 5xx.
inline constexpr StringView RSHTTPPreconditionRequired = u"Precondition Required";
inline constexpr StringView RSHTTPTooManyRequests = u"Too Many Requests";
inline constexpr StringView RSHTTPRequestHeaderFieldsTooLarge = u"Request Header Fields Too Large";
// 5xx
inline constexpr StringView RSHTTPInternalServerError = u"Internal Server Error";
inline constexpr StringView RSHTTPNotImplemented = u"Not Implemented";
inline constexpr StringView RSHTTPBadGateway = u"Bad Gateway";
inline constexpr StringView RSHTTPServiceUnavailable = u"Service Unavailable";
inline constexpr StringView RSHTTPGatewayTimeout = u"Gateway timeout";
inline constexpr StringView RSHTTPHTTPVersionNotSupported = u"HTTP version not supported";
inline constexpr StringView RSHTTPNetworkAuthenticationRequired = u"Network Authentication Required";
// Any code without a text of its own.
inline constexpr StringView RSHTTPUnknownResponseCode = u"Unknown Response Code";

// HTTP server
inline constexpr StringView RSHTTPHeaderAlreadyWritten = u"Header has already been written.";
// Unlike the reason phrases, the server messages are whole sentences or clauses without
// placeholders, so they need no formatting.
inline constexpr StringView RSHTTPErrorParsingCommand = u"Error in parsing command.";
inline constexpr StringView RSHTTPUnsupportedAuthorisationScheme = u"Unsupported authorization scheme.";
inline constexpr StringView RSHTTPCannotSwitchSessionStateWhenActive =
    u"Cannot change session state when the server is active.";
inline constexpr StringView RSHTTPCannotSwitchSessionIDCookieNameWhenActive =
    u"Cannot change session ID cookie name when the server is active.";
inline constexpr StringView RSHTTPCannotSwitchSessionListWhenActive =
    u"Cannot change session list when the server is active.";
inline constexpr StringView RSHTTPInvalidCookieName = u"Invalid cookie name";

// MIME type table
inline constexpr StringView RSMimeExtensionEmpty = u"Extension is empty";
// An empty type has a text apart from that of an empty extension, so the message tells which half
// of the pair was missing.
inline constexpr StringView RSMimeTypeEmpty = u"Mimetype is empty";
inline constexpr StringView RSMimeExtensionExists = u"Extension already exits";

}  // namespace portico
