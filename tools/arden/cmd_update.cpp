#include <cstdio>

#include "commands.h"

namespace arden::cli {

int runUpdate(const Args&) {
  std::fprintf(stderr, "arden update: not available in this build yet\n");
  return 1;
}

}  // namespace arden::cli
