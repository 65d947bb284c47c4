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

// The kind of failure of a transfer libcurl ended with code, errorText being its error buffer. A
// certificate refused for its dates makes the server be asked for its clock; what was read then
// is added to note, and a clock far from the server's makes the kind kClockWrong.
NetworkFailure transferFailureKind(CURL* handle,
                                   CURLcode code,
                                   const char* errorText,
                                   const std::string& url,
                                   const std::string& extraCaBundle,
                                   std::string& note);

}  // namespace arden
