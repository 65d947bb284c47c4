/*
 * Answers the workflow's system questions by handing each one to the platform helpers: the game's
 * instance lock, process start, a steady-clock millisecond tick, a sleep and the
 * metered-connection check.
 */
#include "workflow/platform_system.h"

#include <chrono>
#include <thread>

#include "platform/instance_lock.h"
#include "platform/network_monitor.h"
#include "platform/process.h"

namespace arden::workflow {

bool PlatformSystem::gameRunning() {
  return InstanceLock::isHeld("_Torv_Instance_", lockFolder_);
}

bool PlatformSystem::startProcess(const std::vector<std::string>& argv, const std::string& folder) {
  if (argv.empty())
    return false;
  // argv[0] is the program and the rest become its arguments, which is why an empty vector is
  // refused before indexing.
  std::vector<std::string> args(argv.begin() + 1, argv.end());
  ProcessOptions options;
  options.workingFolder = folder;
  pid_t pid = 0;
  std::string error;
  // The process id and error text are filled by the call but not used; only success or failure
  // reaches the caller.
  return arden::startProcess(argv[0], args, options, &pid, &error);
}

uint32_t PlatformSystem::tick() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  // The modulo keeps the tick below 2147483647, so it fits a signed 32-bit value. The tick wraps
  // there.
  return static_cast<uint32_t>(ms % 2147483647);
}

void PlatformSystem::sleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool PlatformSystem::connectionMetered() {
  return arden::connectionMetered();
}

}  // namespace arden::workflow
