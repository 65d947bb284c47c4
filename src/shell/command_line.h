#pragma once

// Reading of the launcher's command line into a start-up mode and the start-up overrides.

#include <string>
#include <vector>

namespace arden {

enum class StartMode { Normal, Replace, MakeVersion, MakeDependenceVersion };

struct CommandLine {
  StartMode mode = StartMode::Normal;
  // Replace: source, target, program to start. Generator modes: the version in modeArgument.
  std::string replaceSource, replaceTarget, replaceProgram;
  std::string modeArgument;
  // Overrides hold at most 31 characters; empty means "not set".
  std::string languageOverride;
  std::string platformOverride;
  std::string antiAliasOption;
};

// argv includes argument 0, the program path. Mode words are compared exactly.
CommandLine parseCommandLine(const std::vector<std::string>& argv);

}  // namespace arden
