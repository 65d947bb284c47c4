// arden: the publisher's and tester's command-line tool.

#include <cstdio>
#include <string>
#include <string_view>

#include "commands.h"

namespace {

struct Command {
  const char* name;
  const char* summary;
  int (*run)(const arden::cli::Args&);
};

constexpr Command kCommands[] = {
    {"manifest", "make or compare version manifests", arden::cli::runManifest},
    {"fetch", "download every file of a manifest from mirrors", arden::cli::runFetch},
    {"patch", "make or apply a binary patch", arden::cli::runPatch},
    {"publish", "turn release folders into a content tree", arden::cli::runPublish},
    {"update", "install or update the game without a window", arden::cli::runUpdate},
    {"skin", "render or check a skin package", arden::cli::runSkin},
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
  for (const Command& c : kCommands) {
    if (word == c.name)
      return c.run(arden::cli::Args(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "arden: unknown command '%s'\n", argv[1]);
  printUsage(stderr);
  return 2;
}
