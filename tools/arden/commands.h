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
int runKeygen(const Args& args);
int runSign(const Args& args);

// Writes "<file>.sig" beside every manifest below tree with the private key in keyPath.
bool signContentTree(const std::string& tree, const std::string& keyPath, std::string& error);

}  // namespace arden::cli
