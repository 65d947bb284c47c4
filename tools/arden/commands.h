#pragma once

// Subcommands of the publisher's tool. Each takes the words after its name and returns the exit
// code: 0 success, 1 the work failed, 2 the command line was wrong.

#include <string>
#include <vector>

namespace arden::cli {

using Args = std::vector<std::string>;

int runManifest(const Args& args);
int runFetch(const Args& args);
int runPatch(const Args& args);
int runPublish(const Args& args);
int runUpdate(const Args& args);
int runSkin(const Args& args);

}  // namespace arden::cli
