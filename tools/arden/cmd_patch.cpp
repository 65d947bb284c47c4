#include <cstdio>

#include "commands.h"

namespace arden::cli {

int runPatch(const Args&) {
  std::fprintf(stderr, "arden patch: not available in this build yet\n");
  return 1;
}

}  // namespace arden::cli
