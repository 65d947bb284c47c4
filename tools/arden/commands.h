#pragma once

// Subcommands of the publisher's tool. Each takes the words after its name and returns the exit
// code: 0 success, 1 the work failed, 2 the command line was wrong.

#include <cstdint>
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
int runSignKeys(const Args& args);

// What a signed statement says besides the file's digest and role.
struct StatementOptions {
  std::string product = "ardenvale";
  int64_t serial = 0;        // 0: the signing time in seconds
  int64_t expiresIn = 0;     // seconds; 0: never expires
  bool preDownload = false;  // the tree's manifest is a pre-download of the next version
};

// Reads "--product NAME", "--serial N", "--expires-in DAYS" or "--predownload" at args[i],
// advancing i past its value. False when args[i] is none of them; error set when it is one with
// a bad value.
bool readStatementOption(const Args& args,
                         size_t& i,
                         StatementOptions& options,
                         std::string& error);

// Writes "<file>.sig" beside every manifest and patch list below tree: a signed statement made
// with the private key in keyPath.
bool signContentTree(const std::string& tree,
                     const std::string& keyPath,
                     const StatementOptions& options,
                     std::string& error);

// Makes a private key file's text: root keys carry a mark so they sign key lists only.
std::string rootKeyFileText(const std::string& privatePem);
bool isRootKeyFile(const std::string& text);

}  // namespace arden::cli
