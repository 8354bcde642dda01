// A fixed local time zone for one test. On Linux the zone is set for the
// test and restored afterwards. A Windows process cannot change its own zone:
// there the test command starts the tests in one fixed zone (TZ under Wine),
// and a test that wants another zone is skipped.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "util/IdGlobal.h"

class TLocalZone {
public:
  // ATZ: a POSIX zone text without daylight saving; AMinutesEast: its offset
  // from UTC, positive east of Greenwich.
  TLocalZone(const char* ATZ, int32_t AMinutesEast) {
#ifdef _WIN32
    (void)ATZ;
    FActive = std::llround(portico::OffsetFromUTC() * portico::MinsPerDay) == AMinutesEast;
#else
    (void)AMinutesEast;
    if (const char* LOld = std::getenv("TZ")) FOld = LOld;
    ::setenv("TZ", ATZ, 1);
    ::tzset();
    FActive = true;
#endif
  }
  ~TLocalZone() {
#ifndef _WIN32
    if (FOld) ::setenv("TZ", FOld->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
#endif
  }
  TLocalZone(const TLocalZone&) = delete;
  TLocalZone& operator=(const TLocalZone&) = delete;

  // Whether the process is now in that zone.
  bool Active() const { return FActive; }

private:
  std::optional<std::string> FOld;
  bool FActive = false;
};

#define REQUIRE_LOCAL_ZONE(zone, minutesEast)  \
  TLocalZone LZone(zone, minutesEast);         \
  if (!LZone.Active()) GTEST_SKIP() << "the tests run in another fixed time zone here"
