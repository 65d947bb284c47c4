#include "shell/first_frame_report.h"

#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace arden {
namespace {

int64_t clockMs(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

bool firstFrameReportWanted() {
  const char* value = std::getenv("ARDEN_REPORT_FIRST_FRAME");
  return value && *value && std::strcmp(value, "0") != 0;
}

std::string firstFrameLine() {
  // CLOCK_REALTIME so that the benchmark can set it against the time it started the process.
  return "first-frame " + std::to_string(clockMs(CLOCK_REALTIME)) + " " +
         std::to_string(clockMs(CLOCK_PROCESS_CPUTIME_ID)) + " " +
         std::to_string(clockMs(CLOCK_THREAD_CPUTIME_ID));
}

void reportFirstFrame(std::FILE* out) {
  std::fprintf(out, "%s\n", firstFrameLine().c_str());
  std::fflush(out);
}

}  // namespace arden
