// Splitting URIs and request targets into their parts, rebuilding them, and
// percent-encoding and -decoding text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "platform/String.h"
#include "util/IdException.h"
#include "util/IdGlobal.h"

namespace portico {

class IIdTextEncoding;

// A URI that cannot be rebuilt (no protocol or no host).
PORTICO_DECLARE_EXCEPTION(EIdURIException, EIdException)

enum TIdURIOptionalFields : uint8_t { ofAuthInfo, ofBookmark };

class TIdURIOptionalFieldsSet {
public:
  constexpr TIdURIOptionalFieldsSet() = default;
  constexpr TIdURIOptionalFieldsSet(std::initializer_list<TIdURIOptionalFields> AFields) {
    for (TIdURIOptionalFields LField : AFields) {
      FBits = static_cast<uint8_t>(FBits | (1u << LField));
    }
  }
  constexpr bool Contains(TIdURIOptionalFields AField) const { return (FBits & (1u << AField)) != 0; }

private:
  uint8_t FBits = 0;
};

class TIdURI {
public:
  // A non-empty AURI is parsed at once.
  explicit TIdURI(const String& AURI = String());

  // Fills every part from a URI or a request target.
  void SetURI(const String& Value);
  // The URI without user information and bookmark; keeps the full form as the
  // stored URI.
  String GetURI();
  // Raises EIdURIException when Protocol or Host is empty.
  String GetFullURI(TIdURIOptionalFieldsSet AOptionalFields);
  // Path + Document, then "?" + Params when there are any.
  String GetPathAndParams() const;

  // Backslashes become slashes, from behind the scheme (or the first ":") up
  // to the query or fragment.
  static void NormalizePath(String& APath);
  // Percent-decoding; an absent encoding means UTF-8. Invalid escapes are
  // dropped, never reported. "%uXXXX" is one UTF-16 code unit.
  static String URLDecode(StringView ASrc, std::shared_ptr<IIdTextEncoding> AByteEncoding = nullptr);
  // Percent-encodes path, document and parameters of a whole URI; raises
  // EIdURIException when the URI has no protocol or no host.
  static String URLEncode(const String& ASrc, std::shared_ptr<IIdTextEncoding> AByteEncoding = nullptr);
  static String PathEncode(StringView ASrc, std::shared_ptr<IIdTextEncoding> AByteEncoding = nullptr);
  static String ParamsEncode(StringView ASrc, std::shared_ptr<IIdTextEncoding> AByteEncoding = nullptr);

  String Document;
  String Protocol;

private:
  String FURI;

public:
  String Port;
  String Path;
  String Host;
  String Bookmark;
  String Username;
  String Password;
  String Params;
  TIdIPVersion IPVersion = Id_IPv4;
};

}  // namespace portico
