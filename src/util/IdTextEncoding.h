// Text encodings: every conversion between UTF-16 text and bytes goes through
// an IIdTextEncoding, together with the text-taking byte helpers built on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "util/IdGlobal.h"

namespace portico {

enum IdTextEncodingType : uint8_t {
  encIdDefault = 0,  // GIdDefaultTextEncoding
  encOSDefault = 1,  // the operating system's 8-bit code page
  enc8Bit = 2,       // byte value = code point
  encASCII = 3,
  encUTF16BE = 4,
  encUTF16LE = 5,
  encUTF7 = 6,
  encUTF8 = 7,
};

using TIdWideChars = std::vector<Char>;

// Positions into strings are 1-based, into arrays 0-based. Argument errors
// raise the platform's Exception; the content of the bytes never does.
class IIdTextEncoding {
public:
  virtual ~IIdTextEncoding() = default;

  virtual int32_t GetByteCount(const TIdWideChars& AChars) const = 0;
  virtual int32_t GetByteCount(const TIdWideChars& AChars, int32_t ACharIndex, int32_t ACharCount) const = 0;
  virtual int32_t GetByteCount(const Char* AChars, int32_t ACharCount) const = 0;
  virtual int32_t GetByteCount(StringView AStr) const = 0;
  virtual int32_t GetByteCount(StringView AStr, int32_t ACharIndex, int32_t ACharCount) const = 0;

  virtual TIdBytes GetBytes(const TIdWideChars& AChars) const = 0;
  virtual TIdBytes GetBytes(const TIdWideChars& AChars, int32_t ACharIndex, int32_t ACharCount) const = 0;
  virtual int32_t GetBytes(const TIdWideChars& AChars, int32_t ACharIndex, int32_t ACharCount, TIdBytes& VBytes,
                           int32_t AByteIndex) const = 0;
  virtual TIdBytes GetBytes(const Char* AChars, int32_t ACharCount) const = 0;
  virtual int32_t GetBytes(const Char* AChars, int32_t ACharCount, TIdBytes& VBytes, int32_t AByteIndex) const = 0;
  virtual int32_t GetBytes(const Char* AChars, int32_t ACharCount, uint8_t* ABytes, int32_t AByteCount) const = 0;
  virtual TIdBytes GetBytes(StringView AStr) const = 0;
  virtual TIdBytes GetBytes(StringView AStr, int32_t ACharIndex, int32_t ACharCount) const = 0;
  virtual int32_t GetBytes(StringView AStr, int32_t ACharIndex, int32_t ACharCount, TIdBytes& VBytes,
                           int32_t AByteIndex) const = 0;

  virtual int32_t GetCharCount(const TIdBytes& ABytes) const = 0;
  virtual int32_t GetCharCount(const TIdBytes& ABytes, int32_t AByteIndex, int32_t AByteCount) const = 0;
  virtual int32_t GetCharCount(const uint8_t* ABytes, int32_t AByteCount) const = 0;

  virtual TIdWideChars GetChars(const TIdBytes& ABytes) const = 0;
  virtual TIdWideChars GetChars(const TIdBytes& ABytes, int32_t AByteIndex, int32_t AByteCount) const = 0;
  virtual int32_t GetChars(const TIdBytes& ABytes, int32_t AByteIndex, int32_t AByteCount, TIdWideChars& VChars,
                           int32_t ACharIndex) const = 0;
  virtual TIdWideChars GetChars(const uint8_t* ABytes, int32_t AByteCount) const = 0;
  virtual int32_t GetChars(const uint8_t* ABytes, int32_t AByteCount, TIdWideChars& VChars,
                           int32_t ACharIndex) const = 0;
  virtual int32_t GetChars(const uint8_t* ABytes, int32_t AByteCount, Char* AChars, int32_t ACharCount) const = 0;

  virtual bool GetIsSingleByte() const = 0;
  bool IsSingleByte() const { return GetIsSingleByte(); }
  virtual int32_t GetMaxByteCount(int32_t ACharCount) const = 0;
  virtual int32_t GetMaxCharCount(int32_t AByteCount) const = 0;
  // The byte-order mark, possibly empty.
  virtual TIdBytes GetPreamble() const = 0;

  virtual String GetString(const TIdBytes& ABytes) const = 0;
  virtual String GetString(const TIdBytes& ABytes, int32_t AByteIndex, int32_t AByteCount) const = 0;
  virtual String GetString(const uint8_t* ABytes, int32_t AByteCount) const = 0;
};

// Everything but the four conversions and the size estimates, once for all
// encodings, with the argument checks.
//
// The pointer conversions (GetBytes / GetChars into a pointer) never write
// past the room they are given. The fixed-width encodings convert as much as
// fits and return that count; the code-page encodings (UTF-8, UTF-7 and the
// operating system's) return 0 when the whole result does not fit.
class TIdTextEncodingBase : public IIdTextEncoding {
public:
  int32_t GetByteCount(const TIdWideChars& AChars) const override;
  int32_t GetByteCount(const TIdWideChars& AChars, int32_t ACharIndex, int32_t ACharCount) const override;
  int32_t GetByteCount(StringView AStr) const override;
  int32_t GetByteCount(StringView AStr, int32_t ACharIndex, int32_t ACharCount) const override;
  using IIdTextEncoding::GetByteCount;

  TIdBytes GetBytes(const TIdWideChars& AChars) const override;
  TIdBytes GetBytes(const TIdWideChars& AChars, int32_t ACharIndex, int32_t ACharCount) const override;
  int32_t GetBytes(const TIdWideChars& AChars, int32_t ACharIndex, int32_t ACharCount, TIdBytes& VBytes,
                   int32_t AByteIndex) const override;
  TIdBytes GetBytes(const Char* AChars, int32_t ACharCount) const override;
  int32_t GetBytes(const Char* AChars, int32_t ACharCount, TIdBytes& VBytes, int32_t AByteIndex) const override;
  TIdBytes GetBytes(StringView AStr) const override;
  TIdBytes GetBytes(StringView AStr, int32_t ACharIndex, int32_t ACharCount) const override;
  int32_t GetBytes(StringView AStr, int32_t ACharIndex, int32_t ACharCount, TIdBytes& VBytes,
                   int32_t AByteIndex) const override;
  using IIdTextEncoding::GetBytes;

  int32_t GetCharCount(const TIdBytes& ABytes) const override;
  int32_t GetCharCount(const TIdBytes& ABytes, int32_t AByteIndex, int32_t AByteCount) const override;
  using IIdTextEncoding::GetCharCount;

  TIdWideChars GetChars(const TIdBytes& ABytes) const override;
  TIdWideChars GetChars(const TIdBytes& ABytes, int32_t AByteIndex, int32_t AByteCount) const override;
  int32_t GetChars(const TIdBytes& ABytes, int32_t AByteIndex, int32_t AByteCount, TIdWideChars& VChars,
                   int32_t ACharIndex) const override;
  TIdWideChars GetChars(const uint8_t* ABytes, int32_t AByteCount) const override;
  int32_t GetChars(const uint8_t* ABytes, int32_t AByteCount, TIdWideChars& VChars, int32_t ACharIndex) const override;
  using IIdTextEncoding::GetChars;

  bool GetIsSingleByte() const override { return FIsSingleByte; }
  TIdBytes GetPreamble() const override { return {}; }

  String GetString(const TIdBytes& ABytes) const override;
  String GetString(const TIdBytes& ABytes, int32_t AByteIndex, int32_t AByteCount) const override;
  String GetString(const uint8_t* ABytes, int32_t AByteCount) const override;

protected:
  // The size to allocate for decoding ABytes into a new string or array: the
  // exact count unless an encoding knows a cheap bound (the result is then
  // trimmed to what was written, which saves a counting pass).
  virtual int32_t GetCharCountToAllocate(const uint8_t* ABytes, int32_t AByteCount) const {
    return GetCharCount(ABytes, AByteCount);
  }

  bool FIsSingleByte = false;
  // Units below 0x80 and bytes below 0x80 convert to themselves, one for one.
  bool FASCIIAsIs = false;
  int32_t FMaxCharSize = 0;  // the most bytes one character can take

private:
  template <class TResult>
  TResult Decode(const uint8_t* ABytes, int32_t AByteCount) const;
};

// Conversion through a code page. UTF-8 (65001) and UTF-7 (65000) are this
// system's own conversions on every platform; any other code page is the
// operating system's. The flag words go to the system's conversions where it
// has them (Windows); 0 for every encoding the system creates.
class TIdMBCSEncoding : public TIdTextEncodingBase {
public:
  TIdMBCSEncoding();  // the operating system's 8-bit code page
  explicit TIdMBCSEncoding(uint32_t CodePage);
  // Raises EIdException "Invalid codepage (%d)" for a code page the system
  // cannot convert (US-ASCII falls back to 1252, then 437).
  TIdMBCSEncoding(uint32_t CodePage, uint32_t MBToWCharFlags, uint32_t WCharToMBFlags);

  int32_t GetByteCount(const Char* AChars, int32_t ACharCount) const override;
  int32_t GetBytes(const Char* AChars, int32_t ACharCount, uint8_t* ABytes, int32_t AByteCount) const override;
  int32_t GetCharCount(const uint8_t* ABytes, int32_t AByteCount) const override;
  int32_t GetChars(const uint8_t* ABytes, int32_t AByteCount, Char* AChars, int32_t ACharCount) const override;
  int32_t GetMaxByteCount(int32_t ACharCount) const override;
  int32_t GetMaxCharCount(int32_t AByteCount) const override;
  TIdBytes GetPreamble() const override;
  using TIdTextEncodingBase::GetByteCount;
  using TIdTextEncodingBase::GetBytes;
  using TIdTextEncodingBase::GetCharCount;
  using TIdTextEncodingBase::GetChars;

protected:
  int32_t GetCharCountToAllocate(const uint8_t* ABytes, int32_t AByteCount) const override;

  uint32_t FCodePage = 0;
  uint32_t FMBToWCharFlags = 0;
  uint32_t FWCharToMBFlags = 0;

private:
  enum class TConverter : uint8_t { cvOS, cvUTF7, cvUTF8 };
  TConverter FConverter = TConverter::cvOS;
};

class TIdUTF7Encoding : public TIdMBCSEncoding {
public:
  TIdUTF7Encoding();
  int32_t GetMaxByteCount(int32_t ACharCount) const override;
  int32_t GetMaxCharCount(int32_t AByteCount) const override;

protected:
  explicit TIdUTF7Encoding(uint32_t ACodePage);
};

class TIdUTF8Encoding : public TIdUTF7Encoding {
public:
  TIdUTF8Encoding();
  int32_t GetMaxByteCount(int32_t ACharCount) const override;
  int32_t GetMaxCharCount(int32_t AByteCount) const override;
};

class TIdUTF16LittleEndianEncoding : public TIdTextEncodingBase {
public:
  TIdUTF16LittleEndianEncoding();
  int32_t GetByteCount(const Char* AChars, int32_t ACharCount) const override;
  int32_t GetBytes(const Char* AChars, int32_t ACharCount, uint8_t* ABytes, int32_t AByteCount) const override;
  int32_t GetCharCount(const uint8_t* ABytes, int32_t AByteCount) const override;
  int32_t GetChars(const uint8_t* ABytes, int32_t AByteCount, Char* AChars, int32_t ACharCount) const override;
  int32_t GetMaxByteCount(int32_t ACharCount) const override;
  int32_t GetMaxCharCount(int32_t AByteCount) const override;
  TIdBytes GetPreamble() const override;
  using TIdTextEncodingBase::GetByteCount;
  using TIdTextEncodingBase::GetBytes;
  using TIdTextEncodingBase::GetCharCount;
  using TIdTextEncodingBase::GetChars;
};

class TIdUTF16BigEndianEncoding : public TIdUTF16LittleEndianEncoding {
public:
  int32_t GetBytes(const Char* AChars, int32_t ACharCount, uint8_t* ABytes, int32_t AByteCount) const override;
  int32_t GetChars(const uint8_t* ABytes, int32_t AByteCount, Char* AChars, int32_t ACharCount) const override;
  TIdBytes GetPreamble() const override;
  using TIdUTF16LittleEndianEncoding::GetBytes;
  using TIdUTF16LittleEndianEncoding::GetChars;
};

// One byte per unit: units above the highest byte value encode as "?".
class TIdSingleByteEncoding : public TIdTextEncodingBase {
public:
  int32_t GetByteCount(const Char* AChars, int32_t ACharCount) const override;
  int32_t GetBytes(const Char* AChars, int32_t ACharCount, uint8_t* ABytes, int32_t AByteCount) const override;
  int32_t GetCharCount(const uint8_t* ABytes, int32_t AByteCount) const override;
  int32_t GetMaxByteCount(int32_t ACharCount) const override;
  int32_t GetMaxCharCount(int32_t AByteCount) const override;
  using TIdTextEncodingBase::GetByteCount;
  using TIdTextEncodingBase::GetBytes;
  using TIdTextEncodingBase::GetCharCount;
  using TIdTextEncodingBase::GetChars;

protected:
  explicit TIdSingleByteEncoding(Char AHighest);

private:
  Char FHighest;
};

// Units above 0x7F encode as "?", bytes above 0x7F decode as U+FFFD.
class TIdASCIIEncoding : public TIdSingleByteEncoding {
public:
  TIdASCIIEncoding() : TIdSingleByteEncoding(0x7F) {}
  int32_t GetChars(const uint8_t* ABytes, int32_t AByteCount, Char* AChars, int32_t ACharCount) const override;
  using TIdSingleByteEncoding::GetChars;
};

// Byte value = code point: units above 0xFF encode as "?".
class TId8BitEncoding : public TIdSingleByteEncoding {
public:
  TId8BitEncoding() : TIdSingleByteEncoding(0xFF) {}
  int32_t GetChars(const uint8_t* ABytes, int32_t AByteCount, Char* AChars, int32_t ACharCount) const override;
  using TIdSingleByteEncoding::GetChars;
};

// ---------------------------------------------------------------- instances

// The process-wide default; encIdDefault in it also means US-ASCII.
extern std::atomic<IdTextEncodingType> GIdDefaultTextEncoding;

// The standard encodings are shared instances, created on first use (safe
// when threads race for one) and kept until the process ends.
std::shared_ptr<IIdTextEncoding> IdTextEncoding(IdTextEncodingType AType);
// 1200, 1201, 20127, 65000 and 65001 give the shared instances; any other code
// page a new encoding of its own.
std::shared_ptr<IIdTextEncoding> IdTextEncoding(uint16_t ACodepage);
std::shared_ptr<IIdTextEncoding> IdTextEncoding_Default();
std::shared_ptr<IIdTextEncoding> IdTextEncoding_OSDefault();
std::shared_ptr<IIdTextEncoding> IdTextEncoding_8Bit();
std::shared_ptr<IIdTextEncoding> IdTextEncoding_ASCII();
std::shared_ptr<IIdTextEncoding> IdTextEncoding_UTF16BE();
std::shared_ptr<IIdTextEncoding> IdTextEncoding_UTF16LE();
std::shared_ptr<IIdTextEncoding> IdTextEncoding_UTF7();
std::shared_ptr<IIdTextEncoding> IdTextEncoding_UTF8();

// Fills an empty VEncoding with IdTextEncoding(ADefEncoding).
void EnsureEncoding(std::shared_ptr<IIdTextEncoding>& VEncoding, IdTextEncodingType ADefEncoding = encIdDefault);

// AEncoding when given, else ADefEncoding when given, else
// IdTextEncoding(ADefEncodingType).
std::shared_ptr<IIdTextEncoding> iif(const std::shared_ptr<IIdTextEncoding>& AEncoding,
                                     const std::shared_ptr<IIdTextEncoding>& ADefEncoding = nullptr,
                                     IdTextEncodingType ADefEncodingType = encIdDefault);

// ------------------------------------------------------- text <-> bytes
// No encoding given: the default encoding. A negative length means all that
// is available from the index on.

TIdBytes ToBytes(StringView AValue, int32_t ALength, int32_t AIndex = 1,
                 const std::shared_ptr<IIdTextEncoding>& ADestEncoding = nullptr);
TIdBytes ToBytes(StringView AValue, const std::shared_ptr<IIdTextEncoding>& ADestEncoding = nullptr);
TIdBytes ToBytes(Char AValue, const std::shared_ptr<IIdTextEncoding>& ADestEncoding = nullptr);

String BytesToString(const TIdBytes& AValue, int32_t AStartIndex, int32_t ALength = -1,
                     const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
String BytesToString(const TIdBytes& AValue, const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);

// Reads up to ASize bytes (-1: to the end) and decodes exactly those read.
String ReadStringFromStream(TStream& AStream, int32_t ASize = -1,
                            const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
void WriteStringToStream(TStream& AStream, StringView AStr, int32_t ALength = -1, int32_t AIndex = 1,
                         const std::shared_ptr<IIdTextEncoding>& ADestEncoding = nullptr);
void WriteStringToStream(TStream& AStream, StringView AStr, const std::shared_ptr<IIdTextEncoding>& ADestEncoding);

}  // namespace portico
