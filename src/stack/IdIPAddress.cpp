/*
 * Parses address text into either a 32-bit IPv4 number or eight 16-bit IPv6 words, and compares,
 * classifies and prints the result. MakeAddressObject sets FAddrType only after a successful
 * parse, and the other methods use it to choose which of the two fields counts.
 */
#include "stack/IdIPAddress.h"

#include <memory>

#include "platform/Format.h"

namespace portico {

TIdIPAddress* TIdIPAddress::MakeAddressObject(const String& AIP) {
  if (TIdIPAddress* LResult = MakeAddressObject(AIP, Id_IPv6)) return LResult;
  return MakeAddressObject(AIP, Id_IPv4);
}

TIdIPAddress* TIdIPAddress::MakeAddressObject(const String& AIP, TIdIPVersion AIPVersion) {
  auto LResult = std::make_unique<TIdIPAddress>();
  // Starts as an error, so a version that matches no case also ends in nullptr.
  bool LErr = true;
  switch (AIPVersion) {
    case Id_IPv4:
      LResult->FIPv4 = IPv4ToUInt32(AIP, LErr);
      break;
    case Id_IPv6:
      IPv6ToIdIPv6Address(AIP, LResult->IPv6, LErr);
      break;
  }
  if (LErr) return nullptr;
  LResult->FAddrType = AIPVersion;
  return LResult.release();
}

int32_t TIdIPAddress::CompareAddress(const String& AIP, bool& VErr) const {
  const std::unique_ptr<TIdIPAddress> LOther(MakeAddressObject(AIP));
  // A null LOther must be tested first, as the version check dereferences it.
  VErr = !LOther || LOther->FAddrType != FAddrType;
  if (VErr) return 0;
  if (FAddrType == Id_IPv4) return FIPv4 == LOther->FIPv4 ? 0 : FIPv4 > LOther->FIPv4 ? 1 : -1;
  // The first differing word decides, since the most significant comes first.
  for (size_t i = 0; i < IPv6.size(); ++i) {
    if (IPv6[i] != LOther->IPv6[i]) return IPv6[i] > LOther->IPv6[i] ? 1 : -1;
  }
  return 0;
}

TIdBytes TIdIPAddress::HToNBytes() const {
  TIdBytes LResult;
  if (FAddrType == Id_IPv4) {
    for (int32_t LShift = 24; LShift >= 0; LShift -= 8) LResult.push_back(static_cast<uint8_t>(FIPv4 >> LShift));
  } else {
    for (uint16_t LWord : IPv6) {
      LResult.push_back(static_cast<uint8_t>(LWord >> 8));
      LResult.push_back(static_cast<uint8_t>(LWord));
    }
  }
  return LResult;
}

bool TIdIPAddress::IsLoopback() const {
  if (FAddrType == Id_IPv4) return (FIPv4 >> 24) == 127;
  const bool LZeros = IPv6[0] == 0 && IPv6[1] == 0 && IPv6[2] == 0 && IPv6[3] == 0 && IPv6[4] == 0;
  const bool LLoopback6 = LZeros && IPv6[5] == 0 && IPv6[6] == 0 && IPv6[7] == 1;
  const bool LMapped = LZeros && IPv6[5] == 0xFFFF && (IPv6[6] >> 8) == 127;
  return LLoopback6 || LMapped;
}

String TIdIPAddress::GetIPAddress() const { return FAddrType == Id_IPv4 ? GetIPv4AsString() : GetIPv6AsString(); }

String TIdIPAddress::GetIPv4AsString() const {
  // Empty for an address of the other version; nothing is converted.
  if (FAddrType != Id_IPv4) return String();
  return Format(u"%d.%d.%d.%d", {FIPv4 >> 24, (FIPv4 >> 16) & 0xFF, (FIPv4 >> 8) & 0xFF, FIPv4 & 0xFF});
}

String TIdIPAddress::GetIPv6AsString() const {
  if (FAddrType != Id_IPv6) return String();
  return IPv6AddressToStr(IPv6);
}

}  // namespace portico
