#include <cstdio>

#include "commands.h"

namespace arden::cli {

int runPublish(const Args&) {
  std::fprintf(stderr, "arden publish: not available in this build yet\n");
  return 1;
}

}  // namespace arden::cli
