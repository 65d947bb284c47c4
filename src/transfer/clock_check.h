#pragma once

// Tells a wrong clock on this computer from a certificate that is really out of date: after a
// certificate was refused for its dates, the server is asked once more for its "Date" header with
// the chain and the host name still checked and only the dates ignored. Nothing of that answer
// but the header is read.

#include <cstdint>
#include <string>

#include "transfer/network_failure.h"

namespace arden {

struct ClockReading {
  bool known = false;
  int64_t serverSeconds = 0;
  int64_t localSeconds = 0;
  bool wrong() const {
    const int64_t d = serverSeconds - localSeconds;
    return known && (d > kClockToleranceSeconds || -d > kClockToleranceSeconds);
  }
};

// The server's clock and ours; known is false when the server could not be read.
ClockReading readServerClock(const std::string& url, const std::string& extraCaBundle);

}  // namespace arden
