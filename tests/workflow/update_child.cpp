// A headless update whose clock runs slowly, so that a test can kill it while it applies files.
// usage: workflow_update_child <game-folder> <setting.json> <ca> <home> <tick-ms>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "workflow/headless_updater.h"
#include "workflow/platform_system.h"

namespace {

class SlowClock : public arden::workflow::PlatformSystem {
 public:
  explicit SlowClock(int ms) : ms_(ms) {}
  uint32_t tick() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
    return PlatformSystem::tick();
  }

 private:
  int ms_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6)
    return 2;
  SlowClock clock(std::atoi(argv[5]));
  arden::workflow::HeadlessOptions options;
  options.gameFolder = argv[1];
  options.configPath = argv[2];
  options.caPath = argv[3];
  options.home = argv[4];
  options.yes = true;
  options.system = &clock;
  return arden::workflow::runHeadlessUpdate(options);
}
