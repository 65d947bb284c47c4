#pragma once

// The workflow's SystemPort on the real system: a steady millisecond tick, the game's instance
// lock, and process start with an argument vector. Any thread.

#include <string>
#include <vector>

#include "workflow/workflow_host.h"

namespace arden::workflow {

class PlatformSystem : public SystemPort {
 public:
  // lockFolder: where instance locks live; empty for the per-user runtime folder.
  explicit PlatformSystem(std::string lockFolder = {}) : lockFolder_(std::move(lockFolder)) {}

  bool gameRunning() override;
  bool startProcess(const std::vector<std::string>& argv, const std::string& folder) override;
  uint32_t tick() override;
  void sleepMs(int ms) override;
  bool connectionMetered() override;

 private:
  std::string lockFolder_;
};

}  // namespace arden::workflow
