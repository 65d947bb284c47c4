#pragma once

// A private Xvfb for tests that show real windows, and a main-loop spinner with a time limit.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace ui::testing {

// Starts Xvfb on a free display number and stops it again, each in bounded time.
class Xvfb {
 public:
  // screen is Xvfb's "WIDTHxHEIGHTxDEPTH"; the first display number tried is firstDisplay, and
  // programs running side by side pass different ones so they rarely race for a number.
  // extraArgs go to Xvfb after the screen, e.g. "-noreset" to keep root window properties that a
  // short-lived client set.
  bool start(const std::string& screen = "1024x768x24",
             int firstDisplay = 90,
             const std::vector<std::string>& extraArgs = {});
  void stop();
  ~Xvfb() { stop(); }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Runs the GLib main loop until the condition holds or the time is up. Each pass dispatches at
// most 200 events, so a window that keeps redrawing cannot hold the check off.
bool spinUntil(const std::function<bool()>& done, int ms = 5000);

}  // namespace ui::testing
