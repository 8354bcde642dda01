// An IPv4 or IPv6 address parsed from text, compared and written back.
#pragma once

#include <cstdint>

#include "platform/Classes.h"
#include "util/IdGlobal.h"

namespace portico {

class TIdIPAddress : public TObject {
public:
  TIdIPAddress() = default;

  // IPv6 text first, then IPv4 (also shortened forms); nullptr when neither.
  // The caller frees the result.
  static TIdIPAddress* MakeAddressObject(const String& AIP);
  // Only as AIPVersion; nullptr when that fails.
  static TIdIPAddress* MakeAddressObject(const String& AIP, TIdIPVersion AIPVersion);

  // -1, 0 or 1 (1: this address is greater); VErr when AIP is no address or
  // of the other version (the result is then 0).
  int32_t CompareAddress(const String& AIP, bool& VErr) const;
  // 4 or 16 bytes in network order.
  TIdBytes HToNBytes() const;

  String GetIPAddress() const;
  String GetIPv4AsString() const;
  // Eight groups of four upper-case digits, uncompressed.
  String GetIPv6AsString() const;
  TIdIPVersion GetAddrType() const { return FAddrType; }
  // 127.0.0.0/8, ::1, or an IPv4 loopback address mapped into IPv6
  // (::FFFF:127.x.y.z): an address only this machine can send from.
  bool IsLoopback() const;

  uint32_t FIPv4 = 0;  // first octet in the most significant byte
  TIdIPv6Address IPv6{};

private:
  TIdIPVersion FAddrType = Id_IPv4;
};

}  // namespace portico
