#pragma once

// Measures how long input waits before the window's handler runs, for the responsiveness
// benchmark. Off unless ARDEN_INPUT_LATENCY_LOG names a file when the window is made; then each
// pointer event appends "<kind> <wait ms> <handler ms>" to it. The wait is the X server's event
// time to the start of the handler, both on the monotonic clock.

#include <glib.h>

#include <cstdio>
#include <memory>

namespace ui {

class InputLatencyProbe {
 public:
  InputLatencyProbe();
  bool enabled() const { return log_ != nullptr; }
  // Called as the handler starts; returns the start time for finish().
  gint64 begin() const { return enabled() ? g_get_monotonic_time() : 0; }
  void finish(const char* kind, guint32 eventTime, gint64 started) const;

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> log_;
};

}  // namespace ui
