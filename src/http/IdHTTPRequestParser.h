// Reading a request head: the request line and the header lines become the
// request record, and every rule of HTTP/1.1 about how a request is framed
// is applied here, once. Nothing here touches a connection, so the rules can
// be tried on any text.
#pragma once

#include <cstdint>

#include "platform/String.h"

namespace portico {

class TIdHTTPRequestInfo;

// How the body of a request is delimited.
enum class TIdHTTPBodyFraming {
  None,           // no body (or one the request loop will look for itself)
  ContentLength,  // exactly ContentLength bytes
  Chunked,        // the chunked transfer coding
};

// What the head says about the request as a whole.
enum class TIdHTTPHeadVerdict {
  Proceed,      // a request the server can go on with
  Refuse,       // answer ResponseNo and close the connection
  NotARequest,  // not a request line at all: nothing can be answered
};

struct TIdHTTPRequestHead {
  TIdHTTPHeadVerdict Verdict = TIdHTTPHeadVerdict::Proceed;
  // The status to refuse with (Refuse only).
  int32_t ResponseNo = 0;
  TIdHTTPBodyFraming Framing = TIdHTTPBodyFraming::None;
  // The framing leaves the connection unusable once this request has been
  // answered, whatever keep-alive says.
  bool CloseAfter = false;
};

// Whether ALine can be a request line at all (method, target and version
// apart); a connection that sends anything else is not speaking HTTP.
bool IsRequestLine(StringView ALine);

// Fills ARequest from ARequestLine and the header lines already in its
// RawHeaders (one physical line each, as received, without line ends):
// RawHTTPCommand, Version, VersionMajor and VersionMinor, Command (after a
// POST's method override) and CommandType, URI, QueryParams, Document, Host
// (from an absolute target when the request has none), the typed header
// fields; ContentLength is the length that frames the body (-1 when none
// does). RemoteIP and keep-alive belong to the connection and are left to
// the caller.
TIdHTTPRequestHead ParseRequestHead(StringView ARequestLine, TIdHTTPRequestInfo& ARequest);

// A chunk-size line (RFC 9112 7.1): 1*HEXDIG, then optional white space and
// extensions after ";". False when the line is not one, or when the size
// does not fit a signed 32-bit integer.
bool ParseChunkSize(StringView ALine, int32_t& VSize);

}  // namespace portico
