#pragma once

// Starting programs with an argument vector: nothing is ever split at blanks or passed through a
// shell, so a path with blanks or quotes stays one argument.

#include <sys/types.h>

#include <string>
#include <vector>

namespace arden {

struct ProcessOptions {
  std::string workingFolder;  // empty: the caller's current folder
  bool searchPath = false;    // look the program up in PATH (for system tools)
};

// Starts program with args (args[0] is not implied: the program path is passed as argv[0]).
// False with a message when the program cannot be started.
bool startProcess(const std::string& program,
                  const std::vector<std::string>& args,
                  const ProcessOptions& options,
                  pid_t* pid,
                  std::string* error);
// Waits for a child started above; its exit status, or -1 when it ended by a signal or cannot be
// waited for.
int waitProcess(pid_t pid);

}  // namespace arden
