// What answering with a file means beyond its bytes: which parts a client
// asked for, whether its copy is still current, and how a browser is told
// what the file is. The response record applies these (PrepareFileAnswer);
// they take plain values so they can be tried without one.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/OS.h"
#include "platform/String.h"

namespace portico {

class TIdHeaderList;

// Bytes Start .. Start + Length - 1 of a representation.
struct TIdByteRange {
  int64_t Start = 0;
  int64_t Length = 0;
};

enum class TIdRangeAnswer {
  Whole,          // send the whole representation, as if no Range had come
  Partial,        // send the ranges
  Unsatisfiable,  // 416: no range overlaps the representation
};

// The most ranges a multipart answer carries after coalescing; a request
// that still asks for more gets the whole representation (RFC 9110 14.2
// lets a server ignore such a Range).
inline constexpr size_t MaximumByteRanges = 16;

// The answer to a Range value (RFC 9110 14.1.2, 14.2) for a representation
// of ASize bytes, with the ranges in ascending order. A unit other than
// "bytes" or a set that does not parse is ignored (Whole). Overlapping
// ranges, and ranges closer than the cost of another part, are coalesced
// (RFC 9110 14.3), so what is sent never exceeds the representation however
// often the request repeats a range ("bytes=0-,0-,0-,...").
TIdRangeAnswer ResolveByteRanges(StringView AValue, int64_t ASize, std::vector<TIdByteRange>& VRanges);

// A strong entity tag (RFC 9110 8.8.3) of a file, quoted: its identity,
// size and modification time, so it changes when the file is written or
// replaced.
String FileETag(const TFileInfo& AInfo);

// An HTTP date (any form the date reader takes) as seconds since 1970 UTC;
// false when the text is no date.
bool HttpDateToUnix(StringView AText, int64_t& VUnix);

// The preconditions of a request (RFC 9110 13.2.2: If-Match,
// If-Unmodified-Since, If-None-Match, If-Modified-Since, in that order)
// against a representation with AETag and last modified at AModifiedUnix:
// 0 when the request goes on, 304 (GET or HEAD only) or 412.
int32_t EvaluatePreconditions(const TIdHeaderList& ARequestHeaders, bool AGetOrHead, StringView AETag,
                              int64_t AModifiedUnix);

// Whether the Range of a request applies under its If-Range (RFC 9110
// 13.1.5): there is none, or it names this representation exactly (a strong
// match of AETag, or the very date it was last modified).
bool IfRangeHolds(const TIdHeaderList& ARequestHeaders, StringView AETag, int64_t AModifiedUnix);

// The Content-Type a file of media type AMediaType is sent with. Markup
// (HTML, XHTML, XML, SVG) gets no charset: the document names its own
// (a BOM, <meta charset>, the XML declaration), and a charset in the header
// would overrule it. Other text is taken as UTF-8, the one encoding a text
// without a BOM can be assumed to be in today; a BOM still overrules it in
// every browser. Other types are sent as they are.
String ServedFileContentType(StringView AMediaType);

// Whether a browser that opens an answer of this Content-Type could run
// script from it. Only what it merely shows is safe: images other than SVG,
// audio, video, fonts, PDF, plain text, CSS. Everything else, unknown types
// among them, may be a document.
bool MayRunScript(StringView AContentType);

}  // namespace portico
