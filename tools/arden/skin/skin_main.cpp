// arden-skin: the skin commands of the publisher's tool, in an executable of their own because
// they draw with the UI toolkit; `arden skin` starts it, so the other commands never load GTK.

#include <string>

#include "commands.h"

int main(int argc, char** argv) {
  return arden::cli::runSkin(arden::cli::Args(argv + 1, argv + argc));
}
