#include "http/IdCookie.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/Exception.h"
#include "platform/Format.h"
#include "util/IdGlobal.h"
#include "util/IdGlobalProtocols.h"
#include "util/IdHeaderList.h"
#include "util/IdURI.h"

namespace portico {

namespace {

// Holds a collection's cookie list for the lifetime of the guard.
class TCookieListLock {
public:
  TCookieListLock(const TIdCookies& ACookies, TIdCookieAccess AAccessType)
      : FCookies(ACookies), FAccessType(AAccessType), List(ACookies.LockCookieList(AAccessType)) {}
  ~TCookieListLock() { FCookies.UnlockCookieList(FAccessType); }
  TCookieListLock(const TCookieListLock&) = delete;
  TCookieListLock& operator=(const TCookieListLock&) = delete;

private:
  const TIdCookies& FCookies;
  TIdCookieAccess FAccessType;

public:
  TIdCookieList* const List;
};

using TCookieCopies = std::vector<std::unique_ptr<TIdCookie>>;

// Standalone copies of the accepted cookies, taken under the collection's
// read lock alone.
TCookieCopies AcceptedCopies(const TIdCookies& ACookies) {
  TCookieListLock LLock(ACookies, caRead);
  TCookieCopies LResult;
  LResult.reserve(static_cast<size_t>(LLock.List->GetCount()));
  for (int32_t i = 0; i < LLock.List->GetCount(); ++i) {
    LResult.push_back(std::make_unique<TIdCookie>(nullptr));
    LResult.back()->Assign(LLock.List->GetCookie(i));
  }
  return LResult;
}

// Adds a cookie of ACookies per copy and accepts it.
void AddAccepted(TIdCookies& ACookies, const TCookieCopies& ACopies) {
  TCookieListLock LLock(ACookies, caReadWrite);
  for (const std::unique_ptr<TIdCookie>& LCopy : ACopies) {
    std::unique_ptr<TIdCookie> LCookie(ACookies.Add());
    LCookie->Assign(LCopy.get());
    LLock.List->Add(LCookie.get());
    LCookie.release();
  }
}

// The expiry of a cookie that names none, and the latest one any cookie gets.
TDateTime MaxCookieDate() {
  static const TDateTime LMax = ComposeDateTime(EncodeDate(9999, 12, 31), EncodeTime(23, 59, 59, 999));
  return LMax;
}

// An expiry given in seconds from now. Zero and below mean "already expired":
// a cookie deleted with Max-Age=0 must not live on for the rest of the current
// millisecond. Large counts stop at the latest date, so that every expiry
// stays a real date and later arithmetic on it cannot overflow.
TDateTime ExpiryFromSeconds(int64_t ASeconds) {
  if (ASeconds <= 0) return EncodeDate(1, 1, 1);
  const TDateTime LNow = Now();
  const TDateTime LMax = MaxCookieDate();
  const double LDays = static_cast<double>(ASeconds) / SecsPerDay;
  return LDays < LMax - LNow ? LNow + LDays : LMax;
}

// A value that starts with a double quote ends before the next one; whatever
// follows it is dropped.
String Unquoted(String AValue) {
  if (AValue.empty() || AValue[0] != u'"') return AValue;
  const size_t LClose = AValue.find(u'"', 1);
  return AValue.substr(1, LClose == String::npos ? String::npos : LClose - 1);
}

}  // namespace

// ---------------------------------------------------------------- helpers

String CanonicalizeHostName(const String& AHost) { return AHost; }

bool IsHostname(const String& S) {
  if (TextStartsWith(S, u".")) return false;
  bool LErr = false;
  IPv4ToUInt32(S, LErr);
  if (!LErr) return false;
  TIdIPv6Address LAddress{};
  IPv6ToIdIPv6Address(S, LAddress, LErr);
  return LErr;
}

bool IsDomainMatch(const String& AUriHost, const String& ACookieDomain) {
  if (AUriHost.empty() || ACookieDomain.empty()) return false;
  if (TextIsSame(AUriHost, ACookieDomain)) return true;
  if (!TextEndsWith(AUriHost, ACookieDomain)) return false;
  // Equal lengths were settled above, so the host is longer than the domain.
  return AUriHost[AUriHost.size() - ACookieDomain.size() - 1] == u'.' && IsHostname(AUriHost);
}

bool IsPathMatch(const String& AUriPath, const String& ACookiePath) {
  if (TextIsSame(AUriPath, ACookiePath)) return true;
  if (!TextStartsWith(AUriPath, ACookiePath)) return false;
  if (TextEndsWith(ACookiePath, u"/")) return true;
  return CharEquals(AUriPath, static_cast<int32_t>(ACookiePath.size()) + 1, u'/');
}

bool IsHTTP(const String& AProtocol) { return PosInStrArray(AProtocol, {u"http", u"https"}, false) != -1; }

String GetDefaultPath(const TIdURI& AURI) {
  const String& LPath = AURI.Path;
  if (TextStartsWith(LPath, u"/")) {
    const int32_t LLast = RPos(u"/", LPath, -1);
    if (LLast > 1) return LPath.substr(0, static_cast<size_t>(LLast) - 1);
  }
  return u"/";
}

// ---------------------------------------------------------------- TIdCookie

TIdCookie::TIdCookie(TCollection* ACollection) : TCollectionItem(ACollection) {
  CreatedAt = Now();
  LastAccessed = CreatedAt;
}

TIdCookie::~TIdCookie() {
  if (auto* LCookies = dynamic_cast<TIdCookies*>(GetCollection())) {
    TCookieListLock LLock(*LCookies, caReadWrite);
    const int32_t LIndex = LLock.List->IndexOfCookie(this);
    if (LIndex >= 0) LLock.List->Delete(LIndex);
  }
}

void TIdCookie::Assign(const TPersistent* Source) {
  const auto* LSource = dynamic_cast<const TIdCookie*>(Source);
  if (LSource == nullptr) {
    TCollectionItem::Assign(Source);
    return;
  }
  if (LSource == this) return;
  Domain = LSource->Domain;
  Expires = LSource->Expires;
  HttpOnly = LSource->HttpOnly;
  CookieName = LSource->CookieName;
  Path = LSource->Path;
  Secure = LSource->Secure;
  Value = LSource->Value;
  CreatedAt = LSource->CreatedAt;
  HostOnly = LSource->HostOnly;
  LastAccessed = LSource->LastAccessed;
  Persistent = LSource->Persistent;
}

String TIdCookie::GetServerCookie() {
  String LResult = CookieName + u"=" + Value;
  if (!Path.empty()) LResult += u"; Path=" + Path;
  if (!Domain.empty()) LResult += u"; Domain=" + Domain;
  if (Secure) LResult += u"; Secure";
  if (HttpOnly) LResult += u"; HttpOnly";
  const int64_t LMaxAge = GetMaxAge();
  if (LMaxAge >= 0) LResult += u"; Max-Age=" + IntToStr(LMaxAge);
  if (Expires != 0) LResult += u"; Expires=" + LocalDateTimeToCookieStr(Expires, true);
  return LResult;
}

String TIdCookie::GetClientCookie() { return CookieName + u"=" + Value; }

bool TIdCookie::IsAllowed(const TIdURI& AURI, bool SecureOnly) {
  const bool LHostMatches = HostOnly ? TextIsSame(AURI.Host, Domain) : IsDomainMatch(AURI.Host, Domain);
  return LHostMatches && IsPathMatch(AURI.Path, Path) && (!Secure || SecureOnly) &&
         (!HttpOnly || IsHTTP(AURI.Protocol));
}

bool TIdCookie::ParseClientCookie(const String& ACookieText) {
  // Only the first pair found names the cookie, so the scan stops there; the
  // text after it cannot change the outcome.
  const String LText = Trim(ACookieText);
  const StringView LView(LText);
  const int32_t LLength = static_cast<int32_t>(LText.size());
  int32_t LPos = 1;  // first character of what is left
  while (LPos <= LLength) {
    const int32_t LDelimPos = FindFirstOf(u"=;", LText, -1, LPos);
    if (LDelimPos == 0) {
      // A rest without "=" is still a pair, one without a name or value.
      CookieName.clear();
      Value.clear();
      return true;
    }
    String LName = TrimRight(LView.substr(static_cast<size_t>(LPos) - 1, static_cast<size_t>(LDelimPos - LPos)));
    const Char LDelim = LText[static_cast<size_t>(LDelimPos) - 1];
    // Left-trim the rest (characters 0..32, as Trim does).
    size_t LRest = static_cast<size_t>(LDelimPos);  // 0-based index after the delimiter
    while (LRest < LText.size() && LText[LRest] <= u' ') ++LRest;
    String LValue;
    if (LDelim == u'=' && LRest < LText.size()) {
      if (LText[LRest] == u'"') {
        const size_t LClose = LView.find(u'"', LRest + 1);
        LValue = LView.substr(LRest + 1, LClose == StringView::npos ? StringView::npos : LClose - LRest - 1);
        // Whatever follows the closing quote up to the next ";" is dropped.
        const size_t LSemi = LClose == StringView::npos ? StringView::npos : LView.find(u';', LClose + 1);
        LRest = LSemi == StringView::npos ? LText.size() : LSemi + 1;
      } else {
        const size_t LSemi = LView.find(u';', LRest);
        LValue = Trim(LView.substr(LRest, LSemi == StringView::npos ? StringView::npos : LSemi - LRest));
        LRest = LSemi == StringView::npos ? LText.size() : LSemi + 1;
      }
    }
    if (!LName.empty()) {
      CookieName = std::move(LName);
      Value = std::move(LValue);
      return true;
    }
    LPos = static_cast<int32_t>(LRest) + 1;
  }
  return false;
}

bool TIdCookie::ParseServerCookie(const String& ACookieText, const TIdURI& AURI) {
  const StringView LText(ACookieText);
  constexpr size_t npos = StringView::npos;

  // name=value: everything before the first ";".
  const size_t LPairEnd = LText.find(u';');
  const StringView LPair = LText.substr(0, LPairEnd);
  const size_t LEquals = LPair.find(u'=');
  if (LEquals == npos) return false;
  String LName = Trim(LPair.substr(0, LEquals));
  if (LName.empty()) return false;
  String LValue = Unquoted(Trim(LPair.substr(LEquals + 1)));

  // Attributes; the last occurrence of each decides.
  bool LHasMaxAge = false, LHasExpires = false, LHasPath = false;
  bool LSecure = false, LHttpOnly = false;
  TDateTime LMaxAgeExpiry = 0, LExpiresExpiry = 0;
  String LDomain, LPath;
  size_t LPos = LPairEnd;  // at the ";" in front of the next attribute
  while (LPos != npos) {
    const size_t LStart = LPos + 1;
    LPos = LText.find(u';', LStart);
    const StringView LAttr = LText.substr(LStart, LPos == npos ? npos : LPos - LStart);
    const size_t LAttrEquals = LAttr.find(u'=');
    const String LAttrName = Trim(LAttr.substr(0, LAttrEquals));
    String LAttrValue = LAttrEquals == npos ? String() : Unquoted(Trim(LAttr.substr(LAttrEquals + 1)));

    if (TextIsSame(LAttrName, u"Expires")) {
      int64_t LSeconds = 0;
      if (TryStrToInt64(LAttrValue, LSeconds)) {
        LExpiresExpiry = ExpiryFromSeconds(LSeconds);
        LHasExpires = true;
      } else {
        const TDateTime LDate = CookieStrToLocalDateTime(LAttrValue);
        if (LDate != 0) {
          LExpiresExpiry = LDate;
          LHasExpires = true;
        }
      }
    } else if (TextIsSame(LAttrName, u"Max-Age")) {
      int64_t LSeconds = 0;
      if (TryStrToInt64(LAttrValue, LSeconds)) {
        LMaxAgeExpiry = ExpiryFromSeconds(LSeconds);
        LHasMaxAge = true;
      }
    } else if (TextIsSame(LAttrName, u"Domain")) {
      if (!LAttrValue.empty()) {
        if (LAttrValue[0] == u'.') LAttrValue.erase(0, 1);
        const size_t LColon = LAttrValue.find(u':');
        if (LColon != String::npos) LAttrValue.resize(LColon);
        LDomain = IdLowerCase(LAttrValue);
      }
    } else if (TextIsSame(LAttrName, u"Path")) {
      LPath = (LAttrValue.empty() || LAttrValue[0] != u'/') ? GetDefaultPath(AURI) : std::move(LAttrValue);
      LHasPath = true;
    } else if (TextIsSame(LAttrName, u"Secure")) {
      LSecure = true;
    } else if (TextIsSame(LAttrName, u"HttpOnly")) {
      LHttpOnly = true;
    }
  }

  CookieName = std::move(LName);
  Value = std::move(LValue);
  CreatedAt = Now();
  LastAccessed = CreatedAt;

  if (LHasMaxAge || LHasExpires) {
    Persistent = true;
    Expires = LHasMaxAge ? LMaxAgeExpiry : LExpiresExpiry;
  } else {
    Persistent = false;
    Expires = MaxCookieDate();
  }

  if (LDomain.empty()) {
    HostOnly = true;
    Domain = CanonicalizeHostName(AURI.Host);
  } else if (IsDomainMatch(AURI.Host, LDomain)) {
    HostOnly = false;
    Domain = std::move(LDomain);
  } else {
    return false;
  }

  Path = LHasPath ? std::move(LPath) : GetDefaultPath(AURI);
  Secure = LSecure;
  HttpOnly = LHttpOnly;
  return !HttpOnly || IsHTTP(AURI.Protocol);
}

int64_t TIdCookie::GetMaxAge() const {
  if (Expires == 0) return -1;
  // Whole milliseconds first, then seconds toward zero. Expires can be set to
  // anything from outside: what does not fit in 64 bits is clamped rather
  // than converted.
  const double LMSecs = std::trunc((Expires - Now()) * MSecsPerDay);
  if (std::isnan(LMSecs)) return -1;
  constexpr double LLimit = 9223372036854775808.0;  // 2^63
  int64_t LWhole;
  if (LMSecs >= LLimit)
    LWhole = std::numeric_limits<int64_t>::max();
  else if (LMSecs < -LLimit)
    LWhole = std::numeric_limits<int64_t>::min();
  else
    LWhole = static_cast<int64_t>(LMSecs);
  return LWhole / 1000;
}

bool TIdCookie::GetIsExpired() const { return Expires != 0 && Now() > Expires; }

// ------------------------------------------------------------ TIdCookieList

TIdCookie* TIdCookieList::GetCookie(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) throw EListError(Format(u"List index out of bounds (%d)", {Index}));
  return FCookies[static_cast<size_t>(Index)];
}

int32_t TIdCookieList::IndexOfCookie(const TIdCookie* ACookie) const {
  const auto LPos = std::find(FCookies.begin(), FCookies.end(), ACookie);
  return LPos == FCookies.end() ? -1 : static_cast<int32_t>(LPos - FCookies.begin());
}

void TIdCookieList::Add(TIdCookie* ACookie) { FCookies.push_back(ACookie); }

void TIdCookieList::Delete(int32_t Index) {
  GetCookie(Index);  // range check
  FCookies.erase(FCookies.begin() + Index);
}

// ---------------------------------------------------------------- TIdCookies

TIdCookies::TIdCookies(TPersistent* AOwner)
    : TOwnedCollection(AOwner, [](TCollection* ACollection) -> TCollectionItem* { return new TIdCookie(ACollection); }),
      FCookieList(std::make_unique<TIdCookieList>()),
      FRWLock(std::make_unique<TMultiReadExclusiveWriteSynchronizer>()) {}

// The cookies leave while the list and the lock still exist.
TIdCookies::~TIdCookies() { Clear(); }

TIdCookie* TIdCookies::Add() { return static_cast<TIdCookie*>(TOwnedCollection::Add()); }

bool TIdCookies::AddCookie(TIdCookie* ACookie, const TIdURI* AURI, bool AReplaceOld) {
  // The list refers to cookies it does not own; only the items of this
  // collection leave it reliably when they are freed.
  if (ACookie == nullptr || ACookie->GetCollection() != this) return false;
  TCookieListLock LLock(*this, caReadWrite);
  TIdCookieList& LList = *LLock.List;
  if (AReplaceOld) {
    for (int32_t i = 0; i < LList.GetCount(); ++i) {
      TIdCookie* LOld = LList.GetCookie(i);
      // A cookie that is accepted already does not replace itself.
      if (LOld == ACookie) continue;
      if (!TextIsSame(LOld->CookieName, ACookie->CookieName) || !TextIsSame(LOld->Domain, ACookie->Domain) ||
          !TextIsSame(LOld->Path, ACookie->Path))
        continue;
      if (AURI != nullptr && LOld->HttpOnly && !IsHTTP(AURI->Protocol)) return false;
      ACookie->CreatedAt = LOld->CreatedAt;
      LList.Delete(i);
      delete LOld;
      break;
    }
  }
  if (ACookie->GetIsExpired()) return false;
  if (LList.IndexOfCookie(ACookie) < 0) LList.Add(ACookie);
  return true;
}

TIdCookie* TIdCookies::AddClientCookie(const String& ACookie) {
  std::unique_ptr<TIdCookie> LCookie(Add());
  if (!LCookie->ParseClientCookie(ACookie)) return nullptr;
  TCookieListLock LLock(*this, caReadWrite);
  LLock.List->Add(LCookie.get());
  return LCookie.release();
}

void TIdCookies::AddClientCookies(const String& ACookie) {
  // Cut by position rather than by repeatedly removing the front of the text,
  // so a long header stays linear.
  const String LText = Trim(ACookie);
  const StringView LView(LText);
  size_t LStart = 0;
  while (LStart < LView.size()) {
    size_t LEnd = LView.find(u';', LStart);
    if (LEnd == StringView::npos) LEnd = LView.size();
    if (LEnd > LStart) AddClientCookie(String(LView.substr(LStart, LEnd - LStart)));
    LStart = LEnd + 1;
  }
}

void TIdCookies::AddClientCookies(const TStrings* ACookies) {
  if (ACookies == nullptr) return;
  for (int32_t i = 0; i < ACookies->GetCount(); ++i) AddClientCookies(ACookies->Get(i));
}

TIdCookie* TIdCookies::AddServerCookie(const String& ACookie, const TIdURI& AURI) {
  std::unique_ptr<TIdCookie> LCookie(Add());
  if (!LCookie->ParseServerCookie(ACookie, AURI) || !AddCookie(LCookie.get(), &AURI, true)) return nullptr;
  return LCookie.release();
}

void TIdCookies::AddServerCookies(const TStrings* ACookies, const TIdURI& AURI) {
  if (ACookies == nullptr) return;
  for (int32_t i = 0; i < ACookies->GetCount(); ++i) AddServerCookie(ACookies->Get(i), AURI);
}

// The source is copied before this collection is locked: holding one
// collection's lock while waiting for another's would let A.AddCookies(&B)
// and B.AddCookies(&A) on two threads wait for each other forever.
void TIdCookies::AddCookies(const TIdCookies* ASource) {
  if (ASource == nullptr || ASource == this) return;
  AddAccepted(*this, AcceptedCopies(*ASource));
}

void TIdCookies::Assign(const TPersistent* ASource) {
  // Clearing first would leave nothing to copy.
  if (ASource == this) return;
  const auto* LSource = dynamic_cast<const TIdCookies*>(ASource);
  if (ASource != nullptr && LSource == nullptr) {
    TOwnedCollection::Assign(ASource);
    return;
  }
  // Copied first, as in AddCookies; readers then see the old cookies or the
  // new ones, never an empty list in between.
  const TCookieCopies LCopies = LSource != nullptr ? AcceptedCopies(*LSource) : TCookieCopies();
  TCookieListLock LLock(*this, caReadWrite);
  Clear();
  AddAccepted(*this, LCopies);
}

TIdCookie* TIdCookies::GetCookie(int32_t Index) const { return static_cast<TIdCookie*>(GetItem(Index)); }

void TIdCookies::SetCookie(int32_t Index, const TIdCookie* AValue) { GetCookie(Index)->Assign(AValue); }

int32_t TIdCookies::GetCookieIndex(const String& AName, int32_t FirstIndex) const {
  for (int32_t i = std::max(FirstIndex, 0); i < GetCount(); ++i)
    if (TextIsSame(GetCookie(i)->CookieName, AName)) return i;
  return -1;
}

int32_t TIdCookies::GetCookieIndex(const String& AName, const String& ADomain, int32_t FirstIndex) const {
  for (int32_t i = std::max(FirstIndex, 0); i < GetCount(); ++i) {
    const TIdCookie* LCookie = GetCookie(i);
    if (TextIsSame(LCookie->CookieName, AName) && TextIsSame(LCookie->Domain, ADomain)) return i;
  }
  return -1;
}

TIdCookie* TIdCookies::GetCookieByNameAndDomain(const String& AName, const String& ADomain) const {
  const int32_t LIndex = GetCookieIndex(AName, ADomain, 0);
  return LIndex == -1 ? nullptr : GetCookie(LIndex);
}

void TIdCookies::Clear() {
  TCookieListLock LLock(*this, caReadWrite);
  // Emptying the list first spares each freed cookie its search of the list.
  LLock.List->Clear();
  TOwnedCollection::Clear();
}

TIdCookieList* TIdCookies::LockCookieList(TIdCookieAccess AAccessType) const {
  if (AAccessType == caRead)
    FRWLock->BeginRead();
  else
    FRWLock->BeginWrite();
  return FCookieList.get();
}

void TIdCookies::UnlockCookieList(TIdCookieAccess AAccessType) const {
  if (AAccessType == caRead)
    FRWLock->EndRead();
  else
    FRWLock->EndWrite();
}

}  // namespace portico
