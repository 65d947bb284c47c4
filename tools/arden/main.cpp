// arden: the publisher's and tester's command-line tool.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"

namespace {

// One subcommand: the word matched against argv[1], the line shown in the usage, and the function
// that receives the remaining words.
struct Command {
  const char* name;
  const char* summary;
  int (*run)(const arden::cli::Args&);
};

// Usage lists the commands in this order. The null run of "skin" is never called, because main
// sends "skin" to runSkinTool before searching this table.
constexpr Command kCommands[] = {
    {"manifest", "make or compare version manifests", arden::cli::runManifest},
    {"fetch", "download every file of a manifest from mirrors", arden::cli::runFetch},
    {"patch", "make or apply a binary patch", arden::cli::runPatch},
    {"publish", "turn release folders into a content tree", arden::cli::runPublish},
    {"update", "install or update the game without a window", arden::cli::runUpdate},
    {"skin", "render or check a skin package", nullptr},
    {"keygen", "make a key pair that signs manifests", arden::cli::runKeygen},
    {"sign", "sign every manifest of a content tree", arden::cli::runSign},
    {"sign-keys", "sign the list of signing keys with the root key", arden::cli::runSignKeys},
};

void printUsage(std::FILE* out) {
  std::fprintf(out, "usage: arden <command> [arguments]\n\ncommands:\n");
  for (const Command& c : kCommands)
    std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
  std::fprintf(out, "\n'arden <command> --help' describes a command.\n");
}

// Runs the skin commands' executable, which lies beside this one, with the words after "skin".
int runSkinTool(int argc, char** argv) {
  char self[4096];
  // readlink does not add a terminator, so its length builds the string. On failure the code falls
  // back to argv[0]; if that has no '/', rfind gives npos and npos + 1 wraps to 0, leaving just
  // "arden-skin". execv does not search PATH, so that name is taken relative to the working
  // directory.
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path = length > 0 ? std::string(self, static_cast<size_t>(length)) : argv[0];
  path = path.substr(0, path.rfind('/') + 1) + "arden-skin";
  // The new program gets its own path as argv[0], then the words after "skin", ending with the
  // null pointer that execv requires.
  std::vector<char*> words{path.data()};
  for (int i = 2; i < argc; ++i)
    words.push_back(argv[i]);
  words.push_back(nullptr);
  ::execv(path.c_str(), words.data());
  // execv returns only when it fails, so reaching this line means the other executable was not
  // started.
  std::fprintf(stderr, "arden: cannot start %s: %s\n", path.c_str(), std::strerror(errno));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    printUsage(stderr);
    return 2;
  }
  std::string_view word = argv[1];
  if (word == "--help" || word == "-h" || word == "help") {
    printUsage(stdout);
    return 0;
  }
  if (word == "skin")
    return runSkinTool(argc, argv);
  // Each subcommand receives the words after its name, with argv[0] and the command word left out.
  for (const Command& c : kCommands) {
    if (word == c.name)
      return c.run(arden::cli::Args(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "arden: unknown command '%s'\n", argv[1]);
  printUsage(stderr);
  return 2;
}
