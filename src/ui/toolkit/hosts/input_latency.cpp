#include "ui/toolkit/hosts/input_latency.h"

#include <cstdlib>

namespace ui {

InputLatencyProbe::InputLatencyProbe() {
  const char* path = std::getenv("ARDEN_INPUT_LATENCY_LOG");
  if (path && *path)
    log_.reset(std::fopen(path, "a"));
}

void InputLatencyProbe::finish(const char* kind, guint32 eventTime, gint64 started) const {
  if (!log_)
    return;
  const gint64 now = g_get_monotonic_time();
  // X event times are milliseconds of the server's monotonic clock, wrapping at 32 bits.
  const auto startedMs = static_cast<guint32>(started / 1000);
  const auto waited = static_cast<gint32>(startedMs - eventTime);
  std::fprintf(log_.get(), "%s %d %.3f\n", kind, waited, static_cast<double>(now - started) / 1000);
  std::fflush(log_.get());
}

}  // namespace ui
