/*
 * Answers the skin subcommand in this build by reporting it unavailable and returning exit code 1.
 */
#include <cstdio>

#include "commands.h"

namespace arden::cli {

int runSkin(const Args&) {
  std::fprintf(stderr, "arden skin: not available in this build yet\n");
  return 1;
}

}  // namespace arden::cli
