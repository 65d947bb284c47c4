// The workflow's own readers of gate answers and manifest versions on arbitrary bytes: each
// answers with a result and never crashes or throws. (Discovery and idle gate answers go through
// the context's readers, fuzzed by gate_answer_fuzz.)

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "workflow/workflow_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const arden::workflow::LauncherGateAnswer launcher =
      arden::workflow::readLauncherGateAnswer(0, body);
  if (launcher.ok && !launcher.othersRead && launcher.options.patchOption)
    __builtin_trap();  // options come only from a readable "Others"
  const arden::workflow::GameGateAnswer game =
      arden::workflow::readGameGateAnswer(0, "https://gate/", body, "");
  if (!game.ok && game.errorMessage.empty())
    __builtin_trap();  // every refusal says why
  arden::workflow::manifestTextVersion(body);
  return 0;
}
