#pragma once

// A private headless Wayland compositor for tests that show real windows with GTK's Wayland
// backend: its own runtime folder and socket, started and stopped in bounded time.

#include <sys/types.h>

#include <string>
#include <vector>

namespace ui::testing {

class Weston {
 public:
  // extraArgs go to the compositor after the headless backend's, e.g. "--scale=2".
  bool start(const std::vector<std::string>& extraArgs = {});
  void stop();
  ~Weston();
  // The folder to give clients as XDG_RUNTIME_DIR and the socket name for WAYLAND_DISPLAY.
  const std::string& runtimeDir() const { return runtimeDir_; }
  const std::string& socket() const { return socket_; }
  // The socket's full path: a WAYLAND_DISPLAY that works whatever XDG_RUNTIME_DIR a client has.
  std::string socketPath() const { return runtimeDir_ + "/" + socket_; }
  // Points this process at the compositor (and away from any X display).
  void useInThisProcess() const;

 private:
  pid_t pid_ = -1;
  std::string runtimeDir_;
  std::string socket_;
};

}  // namespace ui::testing
