#include <cstdio>

#include "commands.h"

namespace arden::cli {

int runFetch(const Args&) {
  std::fprintf(stderr, "arden fetch: not available in this build yet\n");
  return 1;
}

}  // namespace arden::cli
