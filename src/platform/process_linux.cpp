/*
 * Starts child programs with posix_spawn from an explicit argument vector and waits for their
 * exit. startProcess builds a NUL-terminated argv with the program as argv[0], optionally sets a
 * working folder, resets signal handling for the child, and picks posix_spawnp or posix_spawn
 * depending on searchPath. waitProcess collects the pid startProcess returned.
 */
#include "platform/process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace arden {

bool startProcess(const std::string& program,
                  const std::vector<std::string>& args,
                  const ProcessOptions& options,
                  pid_t* pid,
                  std::string* error) {
  // argv points into program and args without copying. The pointers only need to live until the
  // spawn call below returns.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.workingFolder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal dispositions and an empty mask.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Default dispositions for every signal keep a signal the parent ignores, such as SIGPIPE, from
  // staying ignored in the child.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t child = 0;
  const int rc = options.searchPath
                     ? posix_spawnp(&child, program.c_str(), &actions, &attr, argv.data(), environ)
                     : posix_spawn(&child, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    // posix_spawn returns the error number itself rather than setting errno, so rc goes to
    // strerror.
    if (error)
      *error = "cannot start " + program + ": " + std::strerror(rc);
    return false;
  }
  if (pid)
    *pid = child;
  return true;
}

int waitProcess(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    // The wait is retried when a signal interrupts it; any other failure returns -1.
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

}  // namespace arden
