// The typed header records of an HTTP message: the entity headers every
// message has, the request and the response headers, and the byte ranges of
// a Range header. Each record keeps the raw header lines beside its fields:
// ProcessHeaders reads the lines into the fields, SetHeaders rebuilds the
// lines from the fields.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Classes.h"
#include "platform/Collection.h"
#include "platform/DateTime.h"
#include "platform/String.h"
#include "util/IdHeaderList.h"

namespace portico {

class TComponent;

// The User-Agent of a fresh request record. Set at start-up, read only after.
extern String GIdDefaultUserAgent;

// ------------------------------------------------------------------ ranges

// One range of a Range header: "first-last", "first-" or "-suffix". Every
// position is -1 when absent.
class TIdEntityRange : public TCollectionItem {
public:
  explicit TIdEntityRange(TCollection* ACollection) : TCollectionItem(ACollection) {}

  void Assign(const TPersistent* Source) override;

  // Empty when no position is set.
  String GetText() const;
  // Never fails on bad text: what is not a number becomes -1.
  void SetText(StringView AValue);

  int64_t StartPos = -1;
  int64_t EndPos = -1;
  int64_t SuffixLength = -1;
};

// The ranges of one Range header value ("bytes=0-99,200-,-500").
class TIdEntityRanges : public TOwnedCollection {
public:
  explicit TIdEntityRanges(TPersistent* AOwner);

  TIdEntityRange* Add() { return static_cast<TIdEntityRange*>(TOwnedCollection::Add()); }
  TIdEntityRange* GetRange(int32_t Index) const { return static_cast<TIdEntityRange*>(GetItem(Index)); }

  // The items and the units of another range collection.
  void Assign(const TPersistent* Source) override;

  // "units=range,range,...", or empty when no item has a text.
  String GetText() const;
  // Replaces the items. Without "=" the units are "bytes". An item whose
  // text cannot be set is removed again and the failure propagates; the
  // items before it stay.
  void SetText(StringView AValue);

  String Units = u"bytes";
};

// ---------------------------------------------------------- entity headers

// Create every record with Create<T>(...): Clear runs once the whole record
// exists, so the initial values are those of the most derived Clear.
class TIdEntityHeaderInfo : public TPersistent {
public:
  explicit TIdEntityHeaderInfo(TPersistent* AOwner);

  void AfterConstruction() override;

  // RawHeaders into the fields.
  virtual void ProcessHeaders();
  // RawHeaders rebuilt from the fields, CustomHeaders appended.
  virtual void SetHeaders();
  // The fields back to their initial values (the raw lists stay).
  virtual void Clear();
  // Onto another record; any other destination raises EConvertError and
  // copies nothing.
  void AssignTo(TPersistent* Destination) const override;

  TPersistent* GetOwner() const { return FOwner; }
  // The first component among the owner, the owner's owner, ...; nullptr
  // when there is none.
  TComponent* OwnerComponent() const;

  TIdHeaderList* GetRawHeaders() const { return FRawHeaders.get(); }
  TIdHeaderList* GetCustomHeaders() const { return FCustomHeaders.get(); }
  // Copies the lines of AValue.
  void SetCustomHeaders(const TIdHeaderList* AValue);

  const String& GetContentType() const { return FContentType; }
  // Splits a "charset" parameter off into CharSet; a text type without one
  // gets its default charset.
  void SetContentType(StringView AValue);
  int64_t GetContentLength() const { return FContentLength; }
  void SetContentLength(int64_t AValue);

  bool HasContentRange() const { return ContentRangeEnd >= 0; }
  bool HasContentRangeInstance() const { return ContentRangeInstanceLength >= 0; }

  String CacheControl;
  String CharSet;
  String Connection;
  String ContentDisposition;
  String ContentEncoding;
  String ContentLanguage;
  String ContentVersion;
  String ContentRangeUnits;
  int64_t ContentRangeStart = -1;
  int64_t ContentRangeEnd = -1;
  int64_t ContentRangeInstanceLength = -1;
  String ETag;
  String Pragma;
  String TransferEncoding;
  TDateTime Date = 0;
  TDateTime Expires = 0;
  TDateTime LastModified = 0;
  // Follows every ContentLength set through SetContentLength or read by
  // ProcessHeaders; Clear leaves it alone.
  bool HasContentLength = false;

protected:
  // The value of the Date line SetHeaders writes, empty for none: Date in
  // GMT.
  virtual String DateText() const;

  String FContentType;
  int64_t FContentLength = -1;

private:
  TPersistent* FOwner;
  std::unique_ptr<TIdHeaderList> FRawHeaders;
  std::unique_ptr<TIdHeaderList> FCustomHeaders;
};

// --------------------------------------------------------- request headers

class TIdRequestHeaderInfo : public TIdEntityHeaderInfo {
public:
  explicit TIdRequestHeaderInfo(TPersistent* AOwner);

  void ProcessHeaders() override;
  // The client direction: the entity headers, then the request headers.
  // No credentials are written: the client's authentication objects are not
  // part of this server.
  void SetHeaders() override;
  void Clear() override;
  void AssignTo(TPersistent* Destination) const override;

  TIdEntityRanges* GetRanges() const { return FRanges.get(); }
  void SetRanges(const TIdEntityRanges* AValue);
  // The text form of Ranges.
  String GetRange() const { return FRanges->GetText(); }
  void SetRange(StringView AValue) { FRanges->SetText(AValue); }

  String Accept;
  String AcceptCharSet;
  String AcceptEncoding;
  String AcceptLanguage;
  String From;
  String Host;
  String MethodOverride;
  String ProxyConnection;
  String Referer;
  String UserAgent;
  // Client side only: kept, never sent.
  String Username;
  String Password;
  bool BasicAuthentication = false;

private:
  std::unique_ptr<TIdEntityRanges> FRanges;
};

// -------------------------------------------------------- response headers

class TIdResponseHeaderInfo : public TIdEntityHeaderInfo {
public:
  explicit TIdResponseHeaderInfo(TPersistent* AOwner);

  void ProcessHeaders() override;
  // The entity headers, then Content-Range, Accept-Patch, Accept-Ranges and
  // Last-Modified (LastModifiedText).
  void SetHeaders() override;
  void Clear() override;

  // The challenge lists are made on first use: most answers have none.
  TIdHeaderList* GetWWWAuthenticate();
  void SetWWWAuthenticate(const TIdHeaderList* AValue);
  TIdHeaderList* GetProxyAuthenticate();
  void SetProxyAuthenticate(const TIdHeaderList* AValue);
  const String& GetServer() const { return FServer; }
  void SetServer(StringView AValue) { FServer = AValue; }

  String AcceptPatch;
  String AcceptRanges;
  String Location;
  String ProxyConnection;

protected:
  // The value of the Last-Modified line SetHeaders writes: LastModified
  // taken as UTC.
  virtual String LastModifiedText() const;
  // The challenge lists as they are: null when never asked for.
  const TIdHeaderList* WWWAuthenticateIfMade() const { return FWWWAuthenticate.get(); }
  const TIdHeaderList* ProxyAuthenticateIfMade() const { return FProxyAuthenticate.get(); }

private:
  String FServer;
  std::unique_ptr<TIdHeaderList> FWWWAuthenticate;
  std::unique_ptr<TIdHeaderList> FProxyAuthenticate;
};

}  // namespace portico
