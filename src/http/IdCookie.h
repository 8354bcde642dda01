// Cookies: one cookie with its attributes, and the collection of cookies that
// a request, a response or a client's cookie store carries.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Collection.h"
#include "platform/DateTime.h"
#include "platform/String.h"

namespace portico {

class TIdURI;
class TMultiReadExclusiveWriteSynchronizer;

class TIdCookie : public TCollectionItem {
public:
  explicit TIdCookie(TCollection* ACollection);
  // Leaves the accepted list of its collection first, so no reader of that
  // list ever sees a freed cookie.
  ~TIdCookie() override;

  // Copies all eleven fields from another cookie; any other source: base
  // behaviour.
  void Assign(const TPersistent* Source) override;

  // The Set-Cookie form (also the cookie's text): name=value, then Path,
  // Domain, Secure, HttpOnly, Max-Age and Expires, each only when present.
  virtual String GetServerCookie();
  // name=value, as a Cookie header carries it.
  virtual String GetClientCookie();
  // Whether the cookie may be sent to AURI; a Secure cookie only when
  // SecureOnly (the connection is secure).
  virtual bool IsAllowed(const TIdURI& AURI, bool SecureOnly);
  // One name=value of a Cookie header; false when no pair was found.
  virtual bool ParseClientCookie(const String& ACookieText);
  // A Set-Cookie value received for the request AURI; false when the text
  // holds no cookie or the cookie is refused for that URI.
  virtual bool ParseServerCookie(const String& ACookieText, const TIdURI& AURI);

  // Seconds until expiry (negative once expired), -1 for a session cookie.
  int64_t GetMaxAge() const;
  bool GetIsExpired() const;

  String Domain;
  TDateTime Expires = 0;  // local; 0: a session cookie
  bool HttpOnly = false;
  String CookieName;
  String Path;
  bool Secure = false;
  String Value;
  TDateTime CreatedAt = 0;
  bool HostOnly = false;
  TDateTime LastAccessed = 0;
  bool Persistent = false;
};

// Cookies by reference: the list owns nothing.
class TIdCookieList {
public:
  int32_t GetCount() const { return static_cast<int32_t>(FCookies.size()); }
  // Index outside the list: EListError "List index out of bounds (%d)".
  TIdCookie* GetCookie(int32_t Index) const;
  // Index of that very object, -1 when absent.
  int32_t IndexOfCookie(const TIdCookie* ACookie) const;
  void Add(TIdCookie* ACookie);
  void Delete(int32_t Index);
  void Clear() { FCookies.clear(); }

private:
  std::vector<TIdCookie*> FCookies;
};

enum TIdCookieAccess { caRead, caReadWrite };

// The owned collection of cookies. Every item belongs to the collection;
// FCookieList holds those that were accepted (parsed and, for cookies from a
// server, neither refused nor expired). FCookieList is read and changed only
// under FRWLock; the collection itself is not locked.
class TIdCookies : public TOwnedCollection {
public:
  explicit TIdCookies(TPersistent* AOwner);
  ~TIdCookies() override;

  // A new empty cookie of the collection, not yet accepted.
  TIdCookie* Add();
  // Accepts ACookie (an item of this collection) into FCookieList. With
  // AReplaceOld an accepted cookie of the same name, domain and path is
  // freed first, unless AURI (may be absent) is not HTTP(S) and the old
  // cookie is HttpOnly. An expired cookie is not accepted.
  bool AddCookie(TIdCookie* ACookie, const TIdURI* AURI, bool AReplaceOld = true);
  // One name=value of a Cookie header; the new accepted cookie, or nullptr.
  TIdCookie* AddClientCookie(const String& ACookie);
  // A whole Cookie header value, cut at every ";".
  void AddClientCookies(const String& ACookie);
  // One Cookie header value per entry.
  void AddClientCookies(const TStrings* ACookies);
  // A Set-Cookie value for the request AURI; the new accepted cookie, or
  // nullptr.
  TIdCookie* AddServerCookie(const String& ACookie, const TIdURI& AURI);
  void AddServerCookies(const TStrings* ACookies, const TIdURI& AURI);
  // Appends copies of the source's accepted cookies.
  void AddCookies(const TIdCookies* ASource);
  // From another TIdCookies (or nullptr): replaces everything by copies of
  // its accepted cookies. Anything else: base behaviour.
  void Assign(const TPersistent* ASource) override;

  // The collection's item at Index (accepted or not).
  TIdCookie* GetCookie(int32_t Index) const;
  void SetCookie(int32_t Index, const TIdCookie* AValue);
  // Collection index of the first cookie from FirstIndex on with that name
  // (and domain), compared without regard to case; -1 when none.
  int32_t GetCookieIndex(const String& AName, int32_t FirstIndex = 0) const;
  int32_t GetCookieIndex(const String& AName, const String& ADomain, int32_t FirstIndex = 0) const;
  TIdCookie* GetCookieByNameAndDomain(const String& AName, const String& ADomain) const;

  // Frees every cookie.
  void Clear();

  // caRead shares the list with other readers; caReadWrite is alone and may
  // be taken again by the same thread. Each lock needs its unlock with the
  // same access type.
  TIdCookieList* LockCookieList(TIdCookieAccess AAccessType) const;
  void UnlockCookieList(TIdCookieAccess AAccessType) const;

private:
  std::unique_ptr<TIdCookieList> FCookieList;
  std::unique_ptr<TMultiReadExclusiveWriteSynchronizer> FRWLock;
};

String CanonicalizeHostName(const String& AHost);
// False for anything that starts with "." or reads as an IPv4 or IPv6
// address.
bool IsHostname(const String& S);
bool IsDomainMatch(const String& AUriHost, const String& ACookieDomain);
bool IsPathMatch(const String& AUriPath, const String& ACookiePath);
bool IsHTTP(const String& AProtocol);
// The directory of the URI's path without its trailing "/", or "/".
String GetDefaultPath(const TIdURI& AURI);

}  // namespace portico
