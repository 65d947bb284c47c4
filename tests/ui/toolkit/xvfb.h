#pragma once

// A private Xvfb for tests that show real windows, and a main-loop spinner with a time limit.

#include <sys/types.h>

#include <functional>
#include <string>

namespace ui::testing {

// Starts Xvfb on a free display number and stops it again, each in bounded time.
class Xvfb {
 public:
  bool start();
  void stop();
  ~Xvfb() { stop(); }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Runs the GLib main loop until the condition holds or the time is up.
bool spinUntil(const std::function<bool()>& done, int ms = 5000);

}  // namespace ui::testing
