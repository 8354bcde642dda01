/*
 * Parses a URI or a bare request target into string members and joins them again, and converts
 * text to and from percent escapes. Parsing eats a working copy: the protocol goes from the front,
 * query and fragment from the end, then the authority, and what follows the last slash remains as
 * the document. Both encoders run the same loop and differ only in a table built at compile time.
 * Decoding collects bytes first and turns them into text once, at the end. URLEncode joins the two
 * halves: it parses, encodes three parts and rebuilds, so it raises whenever rebuilding does.
 */
#include "util/IdURI.h"

#include <algorithm>

#include "util/IdResourceStringsProtocols.h"
#include "util/IdTextEncoding.h"

namespace portico {

namespace {

// Characters the parameter encoder always escapes; the path encoder adds '+'.
constexpr StringView UnsafeChars = u"*<>#%\"{}|\\^[]`";

// One bit per ASCII character that an encoder must escape.
struct TEscapeTable {
  // Word 0 covers characters 0 to 63 and word 1 covers 64 to 127. Larger values have no word, so
  // Escapes must test for 128 before it indexes.
  uint64_t FBits[2] = {0, 0};

  constexpr explicit TEscapeTable(bool AEscapePlus) {
    for (Char C = 0; C <= 32; ++C) {
      Add(C);
    }
    for (Char C : UnsafeChars) {
      Add(C);
    }
    if (AEscapePlus) {
      Add(u'+');
    }
  }
  // C must be below 128. '%' (37) sets bit 37 of word 0; '\\' (92) sets bit 28 of word 1.
  constexpr void Add(Char C) { FBits[C >> 6] |= uint64_t(1) << (C & 63); }
  // Everything from 128 on is escaped as well; DEL (127) is not.
  constexpr bool Escapes(Char C) const { return C >= 128 || ((FBits[C >> 6] >> (C & 63)) & 1) != 0; }
};

// With '+' in the table, "a+b" becomes "a%2Bb" in a path, while a query keeps it. Neither table
// holds '/', '?', '&' or '=', so these delimiters pass through both encoders unchanged.
constexpr TEscapeTable PathEscapes(true);
constexpr TEscapeTable ParamsEscapes(false);

bool IsHighSurrogate(Char C) { return C >= 0xD800 && C <= 0xDBFF; }
bool IsLowSurrogate(Char C) { return C >= 0xDC00 && C <= 0xDFFF; }

int HexDigitValue(Char C) {
  if (C >= u'0' && C <= u'9') {
    return C - u'0';
  }
  if (C >= u'A' && C <= u'F') {
    return C - u'A' + 10;
  }
  if (C >= u'a' && C <= u'f') {
    return C - u'a' + 10;
  }
  return -1;
}

// The digits of an escape, after trailing white space is trimmed; -1 when
// nothing is left or anything but a hexadecimal digit remains.
int32_t ReadHex(StringView ADigits) {
  // Only the end is trimmed: "4 " reads as 4, but " 4" gives -1.
  while (!ADigits.empty() && ADigits.back() <= u' ') {
    ADigits.remove_suffix(1);
  }
  if (ADigits.empty()) {
    return -1;
  }
  // The callers pass at most four digits, so the value stays within 0xFFFF and cannot overflow.
  // "2F" gives 2 * 16 + 15 = 47.
  int32_t LValue = 0;
  for (Char C : ADigits) {
    const int LDigit = HexDigitValue(C);
    if (LDigit < 0) {
      return -1;
    }
    LValue = LValue * 16 + LDigit;
  }
  return LValue;
}

// Number of code units that form the character at AIndex: 2 for a complete
// surrogate pair, else 1.
size_t CharLength(StringView ASrc, size_t AIndex) {
  // AIndex must lie inside ASrc. An unpaired surrogate counts as a single unit, so callers move on
  // past it.
  return (IsHighSurrogate(ASrc[AIndex]) && AIndex + 1 < ASrc.size() && IsLowSurrogate(ASrc[AIndex + 1])) ? 2 : 1;
}

// Appends the encoded bytes of one character (1 or 2 code units) to VBytes.
void AppendEncodedChar(TIdBytes& VBytes, IIdTextEncoding& AEncoding, const Char* AChars, int32_t ACount) {
  // Grows the buffer by the worst case, encodes in place and cuts back to what was written. A
  // result of zero or less leaves VBytes as it was. The data pointer is taken after the resize,
  // which may move the storage.
  const size_t LOld = VBytes.size();
  const int32_t LMax = AEncoding.GetMaxByteCount(ACount);
  VBytes.resize(LOld + static_cast<size_t>(LMax));
  const int32_t LWritten = AEncoding.GetBytes(AChars, ACount, VBytes.data() + LOld, LMax);
  VBytes.resize(LOld + static_cast<size_t>(std::max(LWritten, 0)));
}

String EncodeWith(StringView ASrc, std::shared_ptr<IIdTextEncoding> AByteEncoding, const TEscapeTable& AEscapes) {
  String LResult;
  if (ASrc.empty()) {
    return LResult;
  }
  EnsureEncoding(AByteEncoding, encUTF8);
  static constexpr char16_t HexDigits[] = u"0123456789ABCDEF";
  // CharLength never returns more than 2, so a scratch buffer for two code units fits every
  // character.
  const int32_t LMax = AByteEncoding->GetMaxByteCount(2);
  TIdBytes LScratch(static_cast<size_t>(LMax));
  LResult.reserve(ASrc.size());
  size_t I = 0;
  while (I < ASrc.size()) {
    // Characters that need no escape are copied as one run: "ab c" appends "ab", then "%20", then
    // "c".
    const size_t LRun = I;
    while (I < ASrc.size() && !AEscapes.Escapes(ASrc[I])) {
      ++I;
    }
    LResult.append(ASrc.substr(LRun, I - LRun));
    if (I == ASrc.size()) {
      break;
    }
    // A surrogate pair must reach the encoding whole: U+1F600 becomes "%F0%9F%98%80" in UTF-8,
    // which its halves could not yield separately.
    const size_t LLen = CharLength(ASrc, I);
    const int32_t LCount = AByteEncoding->GetBytes(ASrc.data() + I, static_cast<int32_t>(LLen), LScratch.data(), LMax);
    for (int32_t B = 0; B < LCount; ++B) {
      const uint8_t LByte = LScratch[static_cast<size_t>(B)];
      LResult.push_back(u'%');
      LResult.push_back(HexDigits[LByte >> 4]);
      LResult.push_back(HexDigits[LByte & 0x0F]);
    }
    // Advances by code units read, not bytes written, so the loop moves on even if the encoding
    // produced nothing.
    I += LLen;
  }
  return LResult;
}

// Query and fragment come off the end of a URI the same way with or without
// an authority.
void SplitParamsAndBookmark(String& VBuffer, String& VParams, String& VBookmark) {
  const size_t LQuery = VBuffer.find(u'?');
  if (LQuery != String::npos) {
    VParams.assign(VBuffer, LQuery + 1);
    VBuffer.resize(LQuery);
    const size_t LFragment = VParams.find(u'#');
    if (LFragment != String::npos) {
      VBookmark.assign(VParams, LFragment + 1);
      VParams.resize(LFragment);
    }
  } else {
    const size_t LFragment = VBuffer.find(u'#');
    if (LFragment != String::npos) {
      VBookmark.assign(VBuffer, LFragment + 1);
      VBuffer.resize(LFragment);
    }
  }
}

}  // namespace

TIdURI::TIdURI(const String& AURI) {
  if (!AURI.empty()) {
    SetURI(AURI);
  }
}

void TIdURI::NormalizePath(String& APath) {
  size_t LStart = 0;
  const size_t LColon = APath.find(u':');
  if (LColon != String::npos) {
    LStart = LColon + 1;
    auto IsSlash = [&APath](size_t AIndex) {
      return AIndex < APath.size() && (APath[AIndex] == u'/' || APath[AIndex] == u'\\');
    };
    if (IsSlash(LColon + 1) && IsSlash(LColon + 2)) {
      LStart = LColon + 3;
    }
  }
  for (size_t I = LStart; I < APath.size(); ++I) {
    const Char C = APath[I];
    // Backslashes in a query or fragment are data and stay as they are.
    if (C == u'#' || C == u'?') {
      break;
    }
    if (C == u'\\') {
      APath[I] = u'/';
    }
  }
}

void TIdURI::SetURI(const String& Value) {
  // Value is read only here, before any part is cleared, so it may refer to one of this object's
  // own strings.
  FURI = Value;
  NormalizePath(FURI);
  String LBuffer = FURI;
  // The branches below fill only the parts they find, so leftovers of an earlier URI must go
  // first.
  Host.clear();
  Protocol.clear();
  Path.clear();
  Document.clear();
  Port.clear();
  Bookmark.clear();
  Username.clear();
  Password.clear();
  Params.clear();
  IPVersion = Id_IPv4;

  const int32_t LTokenPos = IdPos(u"://", LBuffer);
  if (LTokenPos > 0) {
    Protocol.assign(LBuffer, 0, static_cast<size_t>(LTokenPos - 1));
    LBuffer.erase(0, static_cast<size_t>(LTokenPos - 1) + 3);
    SplitParamsAndBookmark(LBuffer, Params, Bookmark);

    String LAuthority = Fetch(LBuffer, u"/");
    // The last '@' ends the user information, so a password may contain one: "u:p@x@h" gives user
    // "u", password "p@x" and host "h".
    const size_t LAt = LAuthority.rfind(u'@');
    if (LAt != String::npos) {
      Password.assign(LAuthority, 0, LAt);
      LAuthority.erase(0, LAt + 1);
      Username = Fetch(Password, u":");
      // A password without a user name is dropped; GetFullURI would not write it either.
      if (Username.empty()) {
        Password.clear();
      }
    }

    const size_t LOpen = LAuthority.find(u'[');
    const size_t LClose = LAuthority.find(u']');
    if (LOpen != String::npos && LClose != String::npos && LClose > LOpen) {
      // For "[::1]:8080" the first Fetch leaves "[::1" in Host, the second strips the bracket, and
      // the third drops the colon before "8080". Host is stored without brackets; IPVersion tells
      // GetFullURI to put them back.
      Host = Fetch(LAuthority, u"]");
      Fetch(Host, u"[");
      Fetch(LAuthority, u":");
      IPVersion = Id_IPv6;
    } else {
      Host = Fetch(LAuthority, u":");
    }
    Port = std::move(LAuthority);

    const size_t LSlash = LBuffer.rfind(u'/');
    // The slash that ended the authority was consumed by Fetch, so it is restored here.
    // "a/b/c.txt" then gives the path "/a/b/" and leaves "c.txt" as the document; a bare host gets
    // "/".
    Path = u"/";
    if (LSlash != String::npos) {
      Path.append(LBuffer, 0, LSlash + 1);
      LBuffer.erase(0, LSlash + 1);
    }
  } else {
    // Without "://" Protocol and Host stay empty, so such a target can be read in parts but not
    // rebuilt. "/a/b?x=1" gives path "/a/", document "b" and params "x=1".
    SplitParamsAndBookmark(LBuffer, Params, Bookmark);
    const size_t LSlash = LBuffer.rfind(u'/');
    if (LSlash != String::npos) {
      Path.assign(LBuffer, 0, LSlash + 1);
      LBuffer.erase(0, LSlash + 1);
    }
  }
  Document = std::move(LBuffer);
}

String TIdURI::GetURI() {
  // If this raises, FURI keeps its former value.
  FURI = GetFullURI({ofAuthInfo, ofBookmark});
  return GetFullURI({});
}

String TIdURI::GetFullURI(TIdURIOptionalFieldsSet AOptionalFields) {
  if (Protocol.empty()) {
    throw EIdURIException(String(RSURINoProto));
  }
  if (Host.empty()) {
    throw EIdURIException(String(RSURINoHost));
  }
  String LResult = Protocol + u"://";
  if (AOptionalFields.Contains(ofAuthInfo) && !Username.empty()) {
    LResult += Username;
    if (!Password.empty()) {
      LResult += u':';
      LResult += Password;
    }
    LResult += u'@';
  }
  if (IPVersion == Id_IPv6) {
    LResult += u'[';
    LResult += Host;
    LResult += u']';
  } else {
    LResult += Host;
  }
  if (!Port.empty()) {
    // The port is compared as text and only with its own protocol's default: "80" is left out for
    // http but written for https.
    const bool LIsDefault = (TextIsSame(Protocol, u"HTTP") && Port == u"80") ||
                            (TextIsSame(Protocol, u"HTTPS") && Port == u"443") ||
                            (TextIsSame(Protocol, u"FTP") && Port == u"21");
    if (!LIsDefault) {
      LResult += u':';
      LResult += Port;
    }
  }
  LResult += GetPathAndParams();
  if (AOptionalFields.Contains(ofBookmark) && !Bookmark.empty()) {
    LResult += u'#';
    LResult += Bookmark;
  }
  return LResult;
}

String TIdURI::GetPathAndParams() const {
  String LResult = Path + Document;
  if (!Params.empty()) {
    LResult += u'?';
    LResult += Params;
  }
  return LResult;
}

// Every request path and query passes through here: one walk over the text
// into one byte buffer, then one decode.
String TIdURI::URLDecode(StringView ASrc, std::shared_ptr<IIdTextEncoding> AByteEncoding) {
  EnsureEncoding(AByteEncoding, encUTF8);
  TIdBytes LBytes;
  LBytes.reserve(ASrc.size());
  const size_t LLen = ASrc.size();
  size_t I = 0;
  while (I < LLen) {
    const Char C = ASrc[I];
    if (C != u'%') {
      if (C <= 0xFF) {
        // Text read as 8-bit (a request body) carries its original bytes.
        LBytes.push_back(static_cast<uint8_t>(C));
        ++I;
      } else {
        // Truncating to the low byte would turn e.g. U+012F into '/';
        // such a character keeps its meaning instead.
        const size_t LCharLen = CharLength(ASrc, I);
        AppendEncodedChar(LBytes, *AByteEncoding, ASrc.data() + I, static_cast<int32_t>(LCharLen));
        I += LCharLen;
      }
      continue;
    }
    if (I + 1 < LLen && (ASrc[I + 1] == u'u' || ASrc[I + 1] == u'U')) {
      // I + 2 is at most LLen here, where substr yields an empty view instead of throwing. Near
      // the end fewer digits are accepted: a final "%u41" gives 'A'.
      const int32_t LValue = ReadHex(ASrc.substr(I + 2, 4));
      // The whole escape is skipped before its value is checked, so a bad one vanishes with its
      // digits: "%uZZZZab" decodes to "ab".
      I = std::min(I + 6, LLen);
      if (LValue >= 0) {
        Char LUnits[2] = {static_cast<Char>(LValue), 0};
        int32_t LCount = 1;
        // "%uD83D%uDE00" is one character: encoding the halves one by one
        // would give two replacement characters.
        if (IsHighSurrogate(LUnits[0]) && I + 6 <= LLen && ASrc[I] == u'%' &&
            (ASrc[I + 1] == u'u' || ASrc[I + 1] == u'U')) {
          const int32_t LLow = ReadHex(ASrc.substr(I + 2, 4));
          if (LLow >= 0 && IsLowSurrogate(static_cast<Char>(LLow))) {
            LUnits[1] = static_cast<Char>(LLow);
            LCount = 2;
            I += 6;
          }
        }
        AppendEncodedChar(LBytes, *AByteEncoding, LUnits, LCount);
      }
    } else {
      // A lone '%' at the end gives an empty view, hence -1, and is dropped.
      const int32_t LValue = ReadHex(ASrc.substr(I + 1, 2));
      I = std::min(I + 3, LLen);
      if (LValue >= 0) {
        LBytes.push_back(static_cast<uint8_t>(LValue));
      }
    }
  }
  // Decoding waits until here because one character may span several escapes: "%C3%BC" is two
  // bytes but a single U+00FC in UTF-8. A '+' stays a '+'.
  return AByteEncoding->GetString(LBytes);
}

String TIdURI::URLEncode(const String& ASrc, std::shared_ptr<IIdTextEncoding> AByteEncoding) {
  EnsureEncoding(AByteEncoding, encUTF8);
  TIdURI LURI(ASrc);
  // '%' is escaped too, so text that is already encoded gets encoded again: "%20" becomes "%2520".
  // The host is left as parsed, and GetURI drops user information and bookmark.
  LURI.Path = PathEncode(LURI.Path, AByteEncoding);
  LURI.Document = PathEncode(LURI.Document, AByteEncoding);
  LURI.Params = ParamsEncode(LURI.Params, AByteEncoding);
  return LURI.GetURI();
}

String TIdURI::PathEncode(StringView ASrc, std::shared_ptr<IIdTextEncoding> AByteEncoding) {
  return EncodeWith(ASrc, std::move(AByteEncoding), PathEscapes);
}

String TIdURI::ParamsEncode(StringView ASrc, std::shared_ptr<IIdTextEncoding> AByteEncoding) {
  return EncodeWith(ASrc, std::move(AByteEncoding), ParamsEscapes);
}

}  // namespace portico
