// Serving one folder: the request's path is looked up under a root it can
// never leave, a file is answered with ranges and validators, a folder with
// its index page or a listing.
#pragma once

#include "http/IdCustomHTTPServer.h"
#include "platform/String.h"
#include "util/IdBaseComponent.h"

namespace portico {

class TIdContext;

// Where a request's decoded path leads under the root.
enum class TIdStaticTarget {
  NotFound,   // nothing there, or a path that must not be followed
  File,       // a file
  Directory,  // a folder
};

// A component that answers a server's requests from the folder Root.
// Created with Create<TIdHTTPStaticFiles>(AOwner); owned by the server it
// is attached to, it outlives the server's connections.
class TIdHTTPStaticFiles : public TIdBaseComponent {
public:
  using TIdBaseComponent::TIdBaseComponent;

  // Makes this component answer every request of AServer (both of its
  // command events).
  void Attach(TIdCustomHTTPServer* AServer);
  // The answer to one request: GET and HEAD of a file (ranges, validators,
  // the served content type), of a folder (its index file, else a listing,
  // else 404; without its trailing slash a 301 to it), 404 for what is not
  // there or lies outside the root, 405 with Allow for other methods.
  void Serve(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo, TIdHTTPResponseInfo* AResponseInfo);

  // The file or folder a decoded request path names under Root: "." and
  // empty segments are skipped; "..", NUL, and on Windows "\\", ":" (drive
  // letters, streams), device names (CON, NUL, COM1, ...) and names ending
  // in a dot or a space find nothing. Unless FollowOutsideLinks is set, a
  // path whose symbolic links lead out of the root finds nothing either.
  TIdStaticTarget Resolve(StringView ADocument, String& VPath) const;

  // The folder served. A path relative to the working directory is taken
  // as it is when the request comes.
  String Root;
  // A folder without an index file is answered with a listing (else 404).
  bool Listing = true;
  // The file a folder is answered with when it has one.
  String IndexName = u"index.html";
  // Follow symbolic links that lead out of the root.
  bool FollowOutsideLinks = false;

protected:
  void InitComponent() override;

private:
  void ServeFile(TIdHTTPRequestInfo* ARequestInfo, TIdHTTPResponseInfo* AResponseInfo, const String& APath);
  void ServeListing(TIdHTTPRequestInfo* ARequestInfo, TIdHTTPResponseInfo* AResponseInfo, const String& APath);
};

// AText percent-encoded for one segment of a URL path: everything but
// letters, digits and "-._~" becomes %XX of its UTF-8 bytes, so a name can
// never be read as a scheme, a query or another segment.
String EncodePathSegment(StringView AText);

}  // namespace portico
