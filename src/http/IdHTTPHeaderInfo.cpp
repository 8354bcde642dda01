/*
 * Keeps HTTP header fields as typed values and converts them to and from a raw header list.
 * ProcessHeaders reads the raw list into the fields; SetHeaders empties the list and rebuilds it
 * from them. The request and response versions call the shared one first and then handle their own
 * names. Clear resets fields, with -1 for a missing number and 0 for a missing date, and AssignTo
 * copies one record into another. Range values are parsed and written by a collection of items
 * that the request record owns.
 */
#include "http/IdHTTPHeaderInfo.h"

#include "platform/Component.h"
#include "platform/Exception.h"
#include "util/IdGlobal.h"
#include "util/IdGlobalProtocols.h"

namespace portico {

// Copied into UserAgent by TIdRequestHeaderInfo::Clear, so a change reaches an existing record
// only when it is next cleared.
String GIdDefaultUserAgent = u"Mozilla/3.0 (compatible; Portico Library)";

namespace {

constexpr StringView DefaultAccept = u"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
constexpr StringView DefaultRangeUnits = u"bytes";

// The header lists of every record: HTTP quoting, and long values kept on
// one line (FoldLength is the largest int for QuoteHTTP).
std::unique_ptr<TIdHeaderList> NewHeaderList() { return std::make_unique<TIdHeaderList>(QuoteHTTP); }

// SetValue for the optional headers: absent fields write nothing, so the
// rebuild never deletes a line it did not write.
void SetIfPresent(TIdHeaderList& AHeaders, StringView AName, StringView AValue) {
  if (!AValue.empty()) AHeaders.SetValue(AName, AValue);
}

void SetIfDated(TIdHeaderList& AHeaders, StringView AName, TDateTime AValue) {
  if (AValue > 0) AHeaders.SetValue(AName, LocalDateTimeToHttpStr(AValue));
}

}  // namespace

// ------------------------------------------------------------------ ranges

void TIdEntityRange::Assign(const TPersistent* Source) {
  if (const auto* LSource = dynamic_cast<const TIdEntityRange*>(Source)) {
    StartPos = LSource->StartPos;
    EndPos = LSource->EndPos;
    SuffixLength = LSource->SuffixLength;
    return;
  }
  TCollectionItem::Assign(Source);
}

// StartPos and EndPos take precedence over SuffixLength: 0 and 499 give "0-499", 500 with no end
// gives "500-", and a suffix of 200 alone gives "-200". With all three at -1 the text is empty,
// and the collection skips the item.
String TIdEntityRange::GetText() const {
  String LResult;
  if (StartPos >= 0 || EndPos >= 0) {
    LResult = IntToStr(StartPos);
    LResult += u'-';
    if (EndPos >= 0) LResult += IntToStr(EndPos);
  } else if (SuffixLength >= 0) {
    LResult = u'-';
    LResult += IntToStr(SuffixLength);
  }
  return LResult;
}

void TIdEntityRange::SetText(StringView AValue) {
  String LValue = Trim(AValue);
  if (LValue.empty()) {
    StartPos = EndPos = SuffixLength = -1;
    return;
  }
  // Fetch cuts the text before the dash out of LValue and leaves the rest: "500-999" gives 500 and
  // 999, "500-" an EndPos of -1, and "-200" an empty start and so a suffix. Each branch sets the
  // other form to -1, so that no old value shows up in GetText.
  const String LStart = Fetch(LValue, u"-");
  if (!LStart.empty()) {
    StartPos = IdStrToInt64(LStart, -1);
    EndPos = IdStrToInt64(Fetch(LValue, u" "), -1);
    SuffixLength = -1;
  } else {
    StartPos = EndPos = -1;
    SuffixLength = IdStrToInt64(Fetch(LValue, u" "), -1);
  }
}

TIdEntityRanges::TIdEntityRanges(TPersistent* AOwner)
    : TOwnedCollection(AOwner, [](TCollection* ACollection) -> TCollectionItem* {
        return new TIdEntityRange(ACollection);
      }) {}

void TIdEntityRanges::Assign(const TPersistent* Source) {
  TOwnedCollection::Assign(Source);
  if (const auto* LSource = dynamic_cast<const TIdEntityRanges*>(Source)) Units = LSource->Units;
}

String TIdEntityRanges::GetText() const {
  String LResult;
  const int32_t LCount = GetCount();
  for (int32_t i = 0; i < LCount; ++i) {
    const String LItem = GetRange(i)->GetText();
    if (LItem.empty()) continue;
    if (!LResult.empty()) LResult += u',';
    LResult += LItem;
  }
  // The units are put in front only when some item gave text, so a collection without usable
  // ranges yields an empty string rather than a bare "bytes=".
  if (!LResult.empty()) LResult.insert(0, Units + u'=');
  return LResult;
}

void TIdEntityRanges::SetText(StringView AValue) {
  String LText = Trim(AValue);
  TUpdateGuard LUpdate(*this);
  Clear();
  String LUnits;
  // "bytes=0-499,-200" leaves "0-499,-200" in LText. Text without an equals sign is read wholly as
  // ranges with the default units, and blank units also become the default.
  if (LText.find(u'=') != String::npos) LUnits = Trim(Fetch(LText, u"="));
  Units = LUnits.empty() ? String(DefaultRangeUnits) : std::move(LUnits);
  TStringList LPieces;
  SplitDelimitedString(LText, &LPieces, true);
  const int32_t LCount = LPieces.GetCount();
  for (int32_t i = 0; i < LCount; ++i) {
    const String& LPiece = LPieces[i];
    if (LPiece.empty()) continue;
    // If SetText throws, the guard deletes the half-made item; after success, release leaves it to
    // the collection.
    std::unique_ptr<TIdEntityRange> LRange(Add());
    LRange->SetText(LPiece);
    LRange.release();
  }
}

// ---------------------------------------------------------- entity headers

TIdEntityHeaderInfo::TIdEntityHeaderInfo(TPersistent* AOwner)
    : FOwner(AOwner), FRawHeaders(NewHeaderList()), FCustomHeaders(NewHeaderList()) {}

// Clear runs here and not in the constructor because a virtual call made while the base is being
// constructed does not reach a derived class, and the request's version also needs FRanges, which
// does not exist until its own constructor has run.
void TIdEntityHeaderInfo::AfterConstruction() {
  TPersistent::AfterConstruction();
  Clear();
}

// Follows owner links upward and returns the nearest component, for example from a record held by
// another record held by a component. SetContentType asks it for the loading state and treats null
// as not loading.
TComponent* TIdEntityHeaderInfo::OwnerComponent() const {
  // The owners a record can have: components, other records, collections
  // and their items. Anything else ends the walk.
  TPersistent* LOwner = FOwner;
  while (LOwner != nullptr) {
    if (auto* LComponent = dynamic_cast<TComponent*>(LOwner)) return LComponent;
    if (const auto* LRecord = dynamic_cast<const TIdEntityHeaderInfo*>(LOwner))
      LOwner = LRecord->GetOwner();
    else if (const auto* LCollection = dynamic_cast<const TCollection*>(LOwner))
      LOwner = LCollection->GetOwner();
    else if (const auto* LItem = dynamic_cast<const TCollectionItem*>(LOwner))
      LOwner = LItem->GetCollection();
    else
      break;
  }
  return nullptr;
}

void TIdEntityHeaderInfo::SetCustomHeaders(const TIdHeaderList* AValue) { FCustomHeaders->Assign(AValue); }

// Splits the charset off the type: "text/html; charset=utf-8" stores text/html and sets CharSet to
// utf-8. Without a charset, text/xml gets us-ascii and text/html gets ISO-8859-1. An empty value
// clears both fields.
void TIdEntityHeaderInfo::SetContentType(StringView AValue) {
  if (AValue.empty()) {
    FContentType.clear();
    CharSet.clear();
    return;
  }
  String LCharSet;
  FContentType = RemoveHeaderEntry(AValue, u"charset", LCharSet, QuoteHTTP);
  // A component being read from a stored form keeps the charset it stored.
  if (const TComponent* LComponent = OwnerComponent();
      LComponent != nullptr && (LComponent->GetComponentState() & csLoading) != 0)
    return;
  if (LCharSet.empty() && IsHeaderMediaType(FContentType, u"text")) {
    const String LSubType = ExtractHeaderMediaSubType(FContentType);
    if (PosInStrArray(LSubType, {u"xml", u"xml-external-parsed-entity"}, false) >= 0 ||
        TextEndsWith(LSubType, u"+xml"))
      LCharSet = u"us-ascii";
    else
      LCharSet = u"ISO-8859-1";
  }
  // A type outside text/ that names no charset, such as application/json, gets no default and
  // leaves CharSet as it was.
  if (!LCharSet.empty()) CharSet = std::move(LCharSet);
}

void TIdEntityHeaderInfo::SetContentLength(int64_t AValue) {
  FContentLength = AValue;
  HasContentLength = AValue >= 0;
}

// Numbers go to -1 because 0 is a valid length or position. The raw and custom header lists are
// left alone, so clearing the fields does not remove lines held there.
void TIdEntityHeaderInfo::Clear() {
  Connection.clear();
  ContentVersion.clear();
  ContentDisposition.clear();
  ContentEncoding.clear();
  ContentLanguage.clear();
  FContentType.clear();
  CharSet.clear();
  FContentLength = -1;
  CacheControl.clear();
  Date = 0;
  ETag.clear();
  Expires = 0;
  LastModified = 0;
  ContentRangeUnits.clear();
  ContentRangeStart = -1;
  ContentRangeEnd = -1;
  ContentRangeInstanceLength = -1;
}

void TIdEntityHeaderInfo::ProcessHeaders() {
  // These constants index both LNames and LValues, so their order must match the names below. A
  // name left out would shift the later ones without a compile error, since the array is padded
  // with empty views.
  enum {
    kCacheControl, kConnection, kContentVersion, kContentDisposition, kContentEncoding, kContentLanguage,
    kContentType, kContentLength, kContentRange, kDate, kLastModified, kExpires, kETag, kPragma,
    kTransferEncoding, kCount
  };
  static constexpr StringView LNames[kCount] = {
      u"Cache-control", u"Connection", u"Content-Version", u"Content-Disposition", u"Content-Encoding",
      u"Content-Language", u"Content-Type", u"Content-Length", u"Content-Range", u"Date", u"Last-Modified",
      u"Expires", u"ETag", u"Pragma", u"Transfer-Encoding"};
  String LValues[kCount];
  FRawHeaders->GetValues(LNames, LValues);
  CacheControl = std::move(LValues[kCacheControl]);
  Connection = std::move(LValues[kConnection]);
  ContentVersion = std::move(LValues[kContentVersion]);
  ContentDisposition = std::move(LValues[kContentDisposition]);
  ContentEncoding = std::move(LValues[kContentEncoding]);
  ContentLanguage = std::move(LValues[kContentLanguage]);
  // Goes through the setters, not the fields, so that CharSet and HasContentLength follow. A
  // missing or unreadable length becomes -1.
  SetContentType(LValues[kContentType]);
  SetContentLength(IdStrToInt64(LValues[kContentLength], -1));

  ContentRangeStart = -1;
  ContentRangeEnd = -1;
  ContentRangeInstanceLength = -1;
  ContentRangeUnits.clear();
  // "bytes 0-499/1234" is cut at the blank, the slash and the dash into bytes, 0, 499 and 1234. A
  // star in place of the range or the total is not a number and becomes -1.
  if (String& LValue = LValues[kContentRange]; !LValue.empty()) {
    String LUnits = Fetch(LValue, u" ");
    String LRange = Fetch(LValue, u"/");
    const String LInstance = Fetch(LValue, u" ");
    ContentRangeStart = IdStrToInt64(Fetch(LRange, u"-"), -1);
    ContentRangeEnd = IdStrToInt64(LRange, -1);
    ContentRangeInstanceLength = IdStrToInt64(LInstance, -1);
    ContentRangeUnits = std::move(LUnits);
  }

  Date = LValues[kDate].empty() ? Now() : GMTToLocalDateTime(LValues[kDate]);
  LastModified = GMTToLocalDateTime(LValues[kLastModified]);

  // Expires is either a count of seconds from now or a date; a date that
  // cannot be converted means "already expired".
  const String& LExpires = LValues[kExpires];
  int64_t LSeconds;
  if (TryStrToInt64(LExpires, LSeconds)) {
    // A TDateTime counts days, so the seconds are divided by the length of a day: 3600 adds 1/24.
    // The cast makes this a floating-point division. A negative count gives 0, which SetHeaders
    // treats as not set.
    Expires = LSeconds >= 0 ? Now() + static_cast<double>(LSeconds) / SecsPerDay : 0;
  } else {
    try {
      Expires = GMTToLocalDateTime(LExpires);
    } catch (const Exception&) {
      Expires = Now() - 1 / SecsPerDay;
    }
  }

  ETag = std::move(LValues[kETag]);
  Pragma = std::move(LValues[kPragma]);
  TransferEncoding = std::move(LValues[kTransferEncoding]);
}

// Writes what both kinds of record share. LastModified and the content range are left to the
// derived versions: a request sends LastModified as If-Modified-Since, a response as
// Last-Modified, and the response adds Content-Range.
void TIdEntityHeaderInfo::SetHeaders() {
  TIdHeaderList& LHeaders = *FRawHeaders;
  LHeaders.Clear();
  // Each name here is written once into the emptied list: appended, with
  // no search for a line to replace (AddValue skips an empty value).
  LHeaders.AddValue(u"Connection", Connection);
  LHeaders.AddValue(u"Content-Version", ContentVersion);
  LHeaders.AddValue(u"Content-Disposition", ContentDisposition);
  LHeaders.AddValue(u"Content-Encoding", ContentEncoding);
  LHeaders.AddValue(u"Content-Language", ContentLanguage);
  if (!HasLineBreak(FContentType)) {
    // The type as a value of its own line reads back trimmed: the charset
    // goes straight onto that.
    LHeaders.AddValue(u"Content-Type", ReplaceHeaderSubItem(Trim(FContentType), u"charset", CharSet, QuoteHTTP));
  } else {
    LHeaders.AddValue(u"Content-Type", FContentType);
    LHeaders.SetParam(u"Content-Type", u"charset", CharSet);
  }
  // Tested here because -1 turned into text is not empty and AddValue would write it, while a
  // length of 0 has to be sent.
  if (FContentLength >= 0) LHeaders.AddValue(u"Content-Length", IntToStr(FContentLength));
  LHeaders.AddValue(u"Cache-control", CacheControl);
  LHeaders.AddValue(u"Date", DateText());
  LHeaders.AddValue(u"ETag", ETag);
  if (Expires > 0) LHeaders.AddValue(u"Expires", LocalDateTimeToHttpStr(Expires));
  LHeaders.AddValue(u"Pragma", Pragma);
  LHeaders.AddValue(u"Transfer-Encoding", TransferEncoding);
  // The custom lines go out as given, after the typed ones, one entry per
  // line: a line break inside an entry never makes a line of its own.
  LHeaders.AddStrings(FCustomHeaders.get());
}

String TIdEntityHeaderInfo::DateText() const { return Date > 0 ? LocalDateTimeToHttpStr(Date) : String(); }

void TIdEntityHeaderInfo::AssignTo(TPersistent* Destination) const {
  auto* LDest = dynamic_cast<TIdEntityHeaderInfo*>(Destination);
  if (LDest == nullptr) {
    TPersistent::AssignTo(Destination);
    return;
  }
  LDest->FRawHeaders->Assign(FRawHeaders.get());
  LDest->FCustomHeaders->Assign(FCustomHeaders.get());
  LDest->CacheControl = CacheControl;
  LDest->CharSet = CharSet;
  LDest->Connection = Connection;
  LDest->ContentDisposition = ContentDisposition;
  LDest->ContentEncoding = ContentEncoding;
  LDest->ContentLanguage = ContentLanguage;
  LDest->ContentVersion = ContentVersion;
  // Set directly rather than through SetContentType, which could put a default in place of the
  // CharSet copied above.
  LDest->FContentType = FContentType;
  LDest->FContentLength = FContentLength;
  LDest->HasContentLength = HasContentLength;
  LDest->ContentRangeUnits = ContentRangeUnits;
  LDest->ContentRangeStart = ContentRangeStart;
  LDest->ContentRangeEnd = ContentRangeEnd;
  LDest->ContentRangeInstanceLength = ContentRangeInstanceLength;
  LDest->Date = Date;
  LDest->ETag = ETag;
  LDest->Expires = Expires;
  LDest->LastModified = LastModified;
  LDest->Pragma = Pragma;
  LDest->TransferEncoding = TransferEncoding;
}

// --------------------------------------------------------- request headers

TIdRequestHeaderInfo::TIdRequestHeaderInfo(TPersistent* AOwner)
    : TIdEntityHeaderInfo(AOwner), FRanges(std::make_unique<TIdEntityRanges>(this)) {}

void TIdRequestHeaderInfo::SetRanges(const TIdEntityRanges* AValue) { FRanges->Assign(AValue); }

// Accept and UserAgent get defaults instead of being emptied, so a request built from a cleared
// record sends both unless they are changed.
void TIdRequestHeaderInfo::Clear() {
  TIdEntityHeaderInfo::Clear();
  Accept = DefaultAccept;
  AcceptCharSet.clear();
  UserAgent = GIdDefaultUserAgent;
  FRanges->Clear();
  MethodOverride.clear();
  BasicAuthentication = false;
}

void TIdRequestHeaderInfo::ProcessHeaders() {
  TIdEntityHeaderInfo::ProcessHeaders();
  enum {
    kAccept, kAcceptCharSet, kAcceptEncoding, kAcceptLanguage, kHost, kFrom, kReferer, kUserAgent, kRange,
    kMethodOverride, kCount
  };
  static constexpr StringView LNames[kCount] = {
      u"Accept", u"Accept-Charset", u"Accept-Encoding", u"Accept-Language", u"Host",
      u"From", u"Referer", u"User-Agent", u"Range", u"X-HTTP-Method-Override"};
  String LValues[kCount];
  GetRawHeaders()->GetValues(LNames, LValues);
  // The defaults from Clear do not survive here: a received request without Accept or User-Agent
  // ends with those fields empty.
  Accept = std::move(LValues[kAccept]);
  AcceptCharSet = std::move(LValues[kAcceptCharSet]);
  AcceptEncoding = std::move(LValues[kAcceptEncoding]);
  AcceptLanguage = std::move(LValues[kAcceptLanguage]);
  Host = std::move(LValues[kHost]);
  From = std::move(LValues[kFrom]);
  Referer = std::move(LValues[kReferer]);
  UserAgent = std::move(LValues[kUserAgent]);
  FRanges->SetText(LValues[kRange]);
  MethodOverride = std::move(LValues[kMethodOverride]);
}

void TIdRequestHeaderInfo::SetHeaders() {
  // The base has to go first because it empties the list. It has also added the custom lines by
  // then, so the SetValue calls below replace a custom line of the same name, where AddValue would
  // add a second.
  TIdEntityHeaderInfo::SetHeaders();
  TIdHeaderList& LHeaders = *GetRawHeaders();
  SetIfPresent(LHeaders, u"Proxy-Connection", ProxyConnection);
  SetIfPresent(LHeaders, u"Host", Host);
  SetIfPresent(LHeaders, u"Accept", Accept);
  SetIfPresent(LHeaders, u"Accept-Charset", AcceptCharSet);
  SetIfPresent(LHeaders, u"Accept-Encoding", AcceptEncoding);
  SetIfPresent(LHeaders, u"Accept-Language", AcceptLanguage);
  SetIfPresent(LHeaders, u"From", From);
  SetIfPresent(LHeaders, u"Referer", Referer);
  SetIfPresent(LHeaders, u"User-Agent", UserAgent);
  SetIfPresent(LHeaders, u"Range", GetRange());
  SetIfDated(LHeaders, u"If-Modified-Since", LastModified);
  SetIfPresent(LHeaders, u"X-HTTP-Method-Override", MethodOverride);
}

void TIdRequestHeaderInfo::AssignTo(TPersistent* Destination) const {
  TIdEntityHeaderInfo::AssignTo(Destination);
  // The base has copied the shared fields by now, so a response record as destination gets just
  // those and the rest is skipped.
  auto* LDest = dynamic_cast<TIdRequestHeaderInfo*>(Destination);
  if (LDest == nullptr) return;
  LDest->Accept = Accept;
  LDest->AcceptCharSet = AcceptCharSet;
  LDest->AcceptEncoding = AcceptEncoding;
  LDest->AcceptLanguage = AcceptLanguage;
  LDest->From = From;
  LDest->Username = Username;
  LDest->Password = Password;
  LDest->Referer = Referer;
  LDest->UserAgent = UserAgent;
  LDest->BasicAuthentication = BasicAuthentication;
  LDest->FRanges->Assign(FRanges.get());
  LDest->MethodOverride = MethodOverride;
}

// -------------------------------------------------------- response headers

TIdResponseHeaderInfo::TIdResponseHeaderInfo(TPersistent* AOwner)
    : TIdEntityHeaderInfo(AOwner) {}

// Created on first use, so callers get a list while a record that has no challenges need not hold
// one. Clear looks at the member itself to avoid creating it.
TIdHeaderList* TIdResponseHeaderInfo::GetWWWAuthenticate() {
  if (FWWWAuthenticate == nullptr) FWWWAuthenticate = NewHeaderList();
  return FWWWAuthenticate.get();
}

void TIdResponseHeaderInfo::SetWWWAuthenticate(const TIdHeaderList* AValue) { GetWWWAuthenticate()->Assign(AValue); }

TIdHeaderList* TIdResponseHeaderInfo::GetProxyAuthenticate() {
  if (FProxyAuthenticate == nullptr) FProxyAuthenticate = NewHeaderList();
  return FProxyAuthenticate.get();
}

void TIdResponseHeaderInfo::SetProxyAuthenticate(const TIdHeaderList* AValue) {
  GetProxyAuthenticate()->Assign(AValue);
}

void TIdResponseHeaderInfo::Clear() {
  TIdEntityHeaderInfo::Clear();
  Location.clear();
  FServer.clear();
  AcceptPatch.clear();
  AcceptRanges.clear();
  if (FWWWAuthenticate != nullptr) FWWWAuthenticate->Clear();
  if (FProxyAuthenticate != nullptr) FProxyAuthenticate->Clear();
}

void TIdResponseHeaderInfo::ProcessHeaders() {
  TIdEntityHeaderInfo::ProcessHeaders();
  const TIdHeaderList& LHeaders = *GetRawHeaders();
  Location = LHeaders.GetValue(u"Location");
  FServer = LHeaders.GetValue(u"Server");
  ProxyConnection = LHeaders.GetValue(u"Proxy-Connection");
  // Emptied before Extract, so challenges from an earlier response do not mix with the new ones. A
  // list is used since a server may send several such lines.
  GetWWWAuthenticate()->Clear();
  LHeaders.Extract(u"WWW-Authenticate", GetWWWAuthenticate());
  GetProxyAuthenticate()->Clear();
  LHeaders.Extract(u"Proxy-Authenticate", GetProxyAuthenticate());
  AcceptPatch = LHeaders.GetValue(u"Accept-Patch");
  AcceptRanges = LHeaders.GetValue(u"Accept-Ranges");
}

void TIdResponseHeaderInfo::SetHeaders() {
  TIdEntityHeaderInfo::SetHeaders();
  TIdHeaderList& LHeaders = *GetRawHeaders();
  if (HasContentRange() || HasContentRangeInstance()) {
    String LValue = ContentRangeUnits.empty() ? String(DefaultRangeUnits) : ContentRangeUnits;
    LValue += u' ';
    if (HasContentRange()) {
      LValue += IntToStr(ContentRangeStart);
      LValue += u'-';
      LValue += IntToStr(ContentRangeEnd);
    } else {
      LValue += u'*';
    }
    LValue += u'/';
    LValue += HasContentRangeInstance() ? IntToStr(ContentRangeInstanceLength) : String(u"*");
    LHeaders.SetValue(u"Content-Range", LValue);
  }
  SetIfPresent(LHeaders, u"Accept-Patch", AcceptPatch);
  SetIfPresent(LHeaders, u"Accept-Ranges", AcceptRanges);
  if (LastModified > 0) LHeaders.SetValue(u"Last-Modified", LastModifiedText());
}

String TIdResponseHeaderInfo::LastModifiedText() const { return DateTimeGMTToHttpStr(LastModified); }

}  // namespace portico
