/*
 * Answers HTTP requests with files and folders from disk. Serve is the entry point: it sets the
 * headers its answers share, lets Resolve turn the decoded document path into a disk path and a
 * kind of target, then branches to ServeFile, ServeListing, a redirect or a status page. Resolve
 * works in two stages, first on the text of the path, segment by segment, then on the canonical
 * form of what it found, because the text does not show where a symbolic link leads.
 */
#include "http/IdHTTPStaticFiles.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "http/IdHTTPFileAnswer.h"
#include "platform/DateTime.h"
#include "platform/Format.h"
#include "platform/OS.h"
#include "platform/Streams.h"
#include "util/IdGlobal.h"
#include "util/IdHeaderList.h"

namespace portico {

namespace {

#ifdef _WIN32
// The names Windows takes for devices in any folder, with any extension.
bool IsDeviceName(StringView ASegment) {
  // Without a dot find gives npos and substr keeps the whole segment; "con.txt" is cut to "con"
  // and so matches.
  const StringView LStem = ASegment.substr(0, ASegment.find(u'.'));
  for (StringView LName : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"})
    if (TextIsSame(LStem, LName)) return true;
  // Exactly four characters: "com1.log" has the stem "com1" and is a device, "com10" has five and
  // is an ordinary name.
  if (LStem.size() == 4 && (TextIsSame(LStem.substr(0, 3), u"COM") || TextIsSame(LStem.substr(0, 3), u"LPT")))
    return (LStem[3] >= u'0' && LStem[3] <= u'9') || LStem[3] == u'\u00b9' || LStem[3] == u'\u00b2' ||
           LStem[3] == u'\u00b3';
  return false;
}
#endif

// Whether a segment of a decoded path may name something under the root.
bool IsSafeSegment(StringView ASegment) {
  // The comparison is with the whole segment, so a name that merely contains two dots, such as
  // "a..b", passes.
  if (ASegment == u".." || ASegment.find(u'\0') != StringView::npos) return false;
#ifdef _WIN32
  // A drive, a stream, another separator, a device, or a name Windows
  // would read without its trailing dot or space: each reaches another file
  // than the one named.
  if (ASegment.find_first_of(u"\\:") != StringView::npos || IsDeviceName(ASegment)) return false;
  // back() needs at least one character; Resolve skips empty segments before it calls this.
  if (ASegment.back() == u'.' || ASegment.back() == u' ') return false;
#endif
  return true;
}

// Whether APath is AFolder or lies inside it (both canonical).
bool IsWithin(const String& APath, const String& AFolder) {
#ifdef _WIN32
  auto LSame = [](StringView A, StringView B) { return TextIsSame(A, B); };
#else
  auto LSame = [](StringView A, StringView B) { return A == B; };
#endif
  if (APath.size() < AFolder.size() || !LSame(StringView(APath).substr(0, AFolder.size()), AFolder)) return false;
  // A shared prefix is not enough. With the folder "/srv/www", "/srv/www2/a" has "2" where the
  // delimiter must be and is refused, while "/srv/www/a" passes. A folder that itself ends in the
  // delimiter, such as "/", needs no further one.
  return APath.size() == AFolder.size() || APath[AFolder.size()] == PathDelim ||
         (!AFolder.empty() && AFolder.back() == PathDelim);
}

// An HTML page of our own as the answer.
void SetPage(TIdHTTPResponseInfo* AResponseInfo, int32_t AResponseNo, const String& ATitle, const String& ABody) {
  AResponseInfo->SetResponseNo(AResponseNo);
  AResponseInfo->SetContentType(u"text/html; charset=utf-8");
  AResponseInfo->ContentText = u"<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + ATitle +
                               u"</title></head>\n<body>" + ABody + u"</body></html>\n";
}

// The number is set before ResponseText is read for the title; SetPage then sets the same number
// again.
void SetStatusPage(TIdHTTPResponseInfo* AResponseInfo, int32_t AResponseNo) {
  AResponseInfo->SetResponseNo(AResponseNo);
  const String LTitle = IntToStr(AResponseNo) + u" " + HTMLEscaped(AResponseInfo->ResponseText);
  SetPage(AResponseInfo, AResponseNo, LTitle, u"<h1>" + LTitle + u"</h1>");
}

// Serve's choice of headers and ServeFile's content type both come from this lookup, so they judge
// a file by the same type.
String MIMETypeOf(TIdHTTPResponseInfo* AResponseInfo, const String& APath) {
  return AResponseInfo->GetHTTPServer()->GetMIMETable()->GetFileMIMEType(APath);
}

// Minutes are the finest unit shown and seconds are cut off, not rounded: 86399 gives "1970-01-01
// 23:59".
String UTCText(int64_t AUnix) {
  const TDateTime LTime = UnixToDateTime(AUnix);
  int32_t LYear, LMonth, LDay, LHour, LMinute, LSecond, LMSec;
  DecodeDate(LTime, LYear, LMonth, LDay);
  DecodeTime(LTime, LHour, LMinute, LSecond, LMSec);
  return Format(u"%.4d-%.2d-%.2d %.2d:%.2d", {LYear, LMonth, LDay, LHour, LMinute});
}

}  // namespace

String EncodePathSegment(StringView AText) {
  static constexpr char CHex[] = "0123456789ABCDEF";
  const std::string LBytes = StringToUTF8(AText);
  String LResult;
  LResult.reserve(LBytes.size());
  // The bytes must be unsigned: a signed byte from 0x80 up would be negative, and so would its
  // index into CHex. "é" is the bytes C3 A9 and becomes "%C3%A9".
  for (unsigned char C : LBytes) {
    if ((C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-' || C == '.' ||
        C == '_' || C == '~') {
      LResult += static_cast<Char>(C);
    } else {
      LResult += u'%';
      LResult += static_cast<Char>(CHex[C >> 4]);
      LResult += static_cast<Char>(CHex[C & 15]);
    }
  }
  return LResult;
}

// These defaults repeat the member initialisers in the class, so a change to one has to be made in
// both.
void TIdHTTPStaticFiles::InitComponent() {
  TIdBaseComponent::InitComponent();
  Listing = true;
  IndexName = u"index.html";
  FollowOutsideLinks = false;
}

void TIdHTTPStaticFiles::Attach(TIdCustomHTTPServer* AServer) {
  const auto LServe = [this](TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo,
                             TIdHTTPResponseInfo* AResponseInfo) { Serve(AContext, ARequestInfo, AResponseInfo); };
  // Any handlers the server had for these two events are replaced. Both lead to Serve, which is
  // how methods other than GET and HEAD reach its 405 answer. The handlers hold a plain pointer to
  // this component.
  AServer->OnCommandGet = LServe;
  AServer->OnCommandOther = LServe;
}

// VPath is written even when the result is NotFound, so callers must go by the result before they
// use it.
TIdStaticTarget TIdHTTPStaticFiles::Resolve(StringView ADocument, String& VPath) const {
  VPath = Root;
  while (!VPath.empty() && (VPath.back() == u'/' || VPath.back() == PathDelim) && VPath.size() > 1) VPath.pop_back();
  if (ADocument.empty() || ADocument[0] != u'/') return TIdStaticTarget::NotFound;
  while (!ADocument.empty()) {
    // min turns npos into the remaining length, so the last segment needs no slash after it; the
    // min below likewise keeps remove_prefix within the text.
    const size_t LSlash = std::min(ADocument.find(u'/'), ADocument.size());
    const StringView LSegment = ADocument.substr(0, LSlash);
    ADocument.remove_prefix(std::min(LSlash + 1, ADocument.size()));
    if (LSegment.empty() || LSegment == u".") continue;
    if (!IsSafeSegment(LSegment)) return TIdStaticTarget::NotFound;
    // No second slash is added when the root is "/" itself, the one case where the trimming above
    // leaves a slash at the end.
    if (VPath.empty() || VPath.back() != u'/') VPath += u'/';
    VPath += LSegment;
  }
  const TIdStaticTarget LTarget = DirectoryExists(VPath) ? TIdStaticTarget::Directory
                                  : FileExists(VPath)    ? TIdStaticTarget::File
                                                         : TIdStaticTarget::NotFound;
  if (LTarget == TIdStaticTarget::NotFound || FollowOutsideLinks) return LTarget;
  // Both sides are made canonical, since Root may itself be relative or pass through a link. A
  // link under "/srv/www" that points to "/etc" yields "/etc" here and fails IsWithin. An empty
  // canonical path counts as not found.
  const String LRoot = CanonicalPath(Root);
  const String LPath = CanonicalPath(VPath);
  if (LRoot.empty() || LPath.empty() || !IsWithin(LPath, LRoot)) return TIdStaticTarget::NotFound;
  return LTarget;
}

void TIdHTTPStaticFiles::Serve(TIdContext* /*AContext*/, TIdHTTPRequestInfo* ARequestInfo,
                               TIdHTTPResponseInfo* AResponseInfo) {
  TIdHeaderList& LCustomHeaders = *AResponseInfo->GetCustomHeaders();
  // Set before any branch, so error pages, redirects and listings carry these headers too. The
  // sandbox policy is the default and is cleared below just for file types that MayRunScript turns
  // down.
  LCustomHeaders.AddValue(u"X-Content-Type-Options", u"nosniff");
  LCustomHeaders.AddValue(u"Content-Security-Policy", u"sandbox");
  if (ARequestInfo->CommandType != hcGET && ARequestInfo->CommandType != hcHEAD) {
    LCustomHeaders.SetValue(u"Allow", u"GET, HEAD");
    SetStatusPage(AResponseInfo, 405);
    return;
  }
  const String& LDocument = ARequestInfo->Document;
  String LPath;
  // A case that breaks out of the switch ends in the 404 at the bottom; the others return once
  // they have answered. Resolve refuses an empty document, so back() is valid in the cases below.
  switch (Resolve(LDocument, LPath)) {
    case TIdStaticTarget::NotFound:
      break;
    case TIdStaticTarget::File:
      // A file asked for as a folder is not there.
      if (LDocument.back() == u'/') break;
      if (!MayRunScript(MIMETypeOf(AResponseInfo, LPath))) LCustomHeaders.SetValue(u"Content-Security-Policy", u"");
      ServeFile(ARequestInfo, AResponseInfo, LPath);
      return;
    case TIdStaticTarget::Directory: {
      if (LDocument.back() != u'/') {
        // Relative links in the folder's page resolve against the slash form.
        String LLocation = ARequestInfo->URI + u'/';
        // The query survives the redirect: the URI "/docs" with the parameters "x=1" gives
        // "/docs/?x=1".
        if (!ARequestInfo->QueryParams.empty()) LLocation += u'?' + ARequestInfo->QueryParams;
        AResponseInfo->SetResponseNo(301);
        AResponseInfo->Location = LLocation;
        SetStatusPage(AResponseInfo, 301);
        return;
      }
      const String LIndex = LPath + u'/' + IndexName;
      // An empty IndexName turns index files off, and the folder goes straight to the listing or
      // the 404.
      if (!IndexName.empty() && FileExists(LIndex)) {
        if (!MayRunScript(MIMETypeOf(AResponseInfo, LIndex))) LCustomHeaders.SetValue(u"Content-Security-Policy", u"");
        ServeFile(ARequestInfo, AResponseInfo, LIndex);
        return;
      }
      if (!Listing) break;
      ServeListing(ARequestInfo, AResponseInfo, LPath);
      return;
    }
  }
  SetStatusPage(AResponseInfo, 404);
}

void TIdHTTPStaticFiles::ServeFile(TIdHTTPRequestInfo* /*ARequestInfo*/, TIdHTTPResponseInfo* AResponseInfo,
                                   const String& APath) {
  AResponseInfo->SetServedContentType(MIMETypeOf(AResponseInfo, APath));
  // The open stream is handed over as a unique_ptr, so this component keeps no hold on the file.
  AResponseInfo->PrepareFileAnswer(std::make_unique<TIdReadFileExclusiveStream>(APath));
}

void TIdHTTPStaticFiles::ServeListing(TIdHTTPRequestInfo* ARequestInfo, TIdHTTPResponseInfo* AResponseInfo,
                                      const String& APath) {
  std::vector<TDirectoryEntry> LEntries;
  // The folder was there when Resolve looked, but it may have gone since or be unreadable.
  if (!ReadDirectory(APath, LEntries)) {
    SetStatusPage(AResponseInfo, 404);
    return;
  }
  // Folders first, then files, each by name.
  std::sort(LEntries.begin(), LEntries.end(), [](const TDirectoryEntry& A, const TDirectoryEntry& B) {
    // Names that differ only in case are equal in lower case, so the exact name decides and the
    // order stays fixed: "README" comes before "readme".
    if (A.IsDirectory != B.IsDirectory) return A.IsDirectory;
    const String LA = AnsiLowerCase(A.Name), LB = AnsiLowerCase(B.Name);
    return LA != LB ? LA < LB : A.Name < B.Name;
  });
  const String LTitle = u"Index of " + HTMLEscaped(ARequestInfo->Document);
  String LBody = u"<h1>" + LTitle + u"</h1>\n<table>\n<tr><th>Name</th><th>Size</th><th>Modified (UTC)</th></tr>\n";
  if (ARequestInfo->Document != u"/") LBody += u"<tr><td><a href=\"../\">../</a></td><td></td><td></td></tr>\n";
  for (const TDirectoryEntry& LEntry : LEntries) {
    const String LSlash = LEntry.IsDirectory ? String(u"/") : String();
    // The name is encoded twice for two places: percent-encoded in the link, HTML-escaped in the
    // visible text. A folder "a b" links to "a%20b/", and its slash spares the browser the 301.
    LBody += u"<tr><td><a href=\"" + EncodePathSegment(LEntry.Name) + LSlash + u"\">" + HTMLEscaped(LEntry.Name) +
             LSlash + u"</a></td><td>" + (LEntry.IsDirectory ? String(u"-") : IntToStr(LEntry.Size)) + u"</td><td>" +
             UTCText(LEntry.ModifiedUnix) + u"</td></tr>\n";
  }
  LBody += u"</table>\n";
  SetPage(AResponseInfo, 200, LTitle, LBody);
}

}  // namespace portico
