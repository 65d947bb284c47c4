// arden keygen: makes the Ed25519 key pair that signs published manifests.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "manifest/content_signature.h"

namespace arden::cli {
namespace {

constexpr const char* kUsage =
    "usage: arden keygen [--root] PRIVATE PUBLIC\n"
    "\n"
    "Writes a new Ed25519 key pair as PEM files: PRIVATE (mode 0600) signs content trees\n"
    "(arden sign, arden publish --sign-key), PUBLIC is given to launchers and to\n"
    "arden update --public-key. Existing files are never overwritten.\n"
    "With --root the pair is a root key: PRIVATE is marked to sign key lists only\n"
    "(arden sign-keys) and belongs offline; PUBLIC is given to launchers, which then take\n"
    "content signed by any key of the list, so signing keys can change without a new launcher.\n";

// Creates path with mode and writes text; refuses an existing file so a key is never lost.
bool writeNewFile(const std::string& path,
                  const std::string& text,
                  mode_t mode,
                  std::string& error) {
  // O_EXCL makes open fail with EEXIST when the path already exists, so no earlier key is
  // replaced.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    error = path + ": " + (errno == EEXIST ? "exists; not overwritten" : std::strerror(errno));
    return false;
  }
  // The mode given to open is narrowed by the umask; a private key must stay 0600 exactly.
  bool ok = ::fchmod(fd, mode) == 0;
  size_t done = 0;
  // write may take only part of the text. The loop goes on from done, retries after EINTR, and
  // treats a 0-byte write as failure so it cannot spin.
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    ok = n > 0;
    if (ok)
      done += static_cast<size_t>(n);
  }
  // fsync runs even after a failed write, and errno is saved before close can change it.
  ok = ::fsync(fd) == 0 && ok;
  const int saved = errno;
  ok = ::close(fd) == 0 && ok;
  // A file that failed is removed, so running again can create it.
  if (!ok) {
    error = path + ": cannot be written: " + std::strerror(saved);
    ::unlink(path.c_str());
  }
  return ok;
}

}  // namespace

int runKeygen(const Args& given) {
  // Help is recognised only as the sole argument, and --root only as the first.
  if (given.size() == 1 && (given[0] == "--help" || given[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Args args = given;
  const bool root = !args.empty() && args[0] == "--root";
  if (root)
    args.erase(args.begin());
  // There must be exactly two non-empty paths that do not start with '-' and differ from each
  // other.
  if (args.size() != 2 || args[0].empty() || args[1].empty() || args[0][0] == '-' ||
      args[1][0] == '-' || args[0] == args[1]) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string privatePem, publicPem, error;
  if (!generateSigningKeys(privatePem, publicPem, error)) {
    std::fprintf(stderr, "arden keygen: %s\n", error.c_str());
    return 1;
  }
  if (!writeNewFile(args[0], root ? rootKeyFileText(privatePem) : privatePem, 0600, error)) {
    std::fprintf(stderr, "arden keygen: %s\n", error.c_str());
    return 1;
  }
  // The private file is written first; if the public one fails, the private file is removed so no
  // half pair is left.
  if (!writeNewFile(args[1], publicPem, 0644, error)) {
    ::unlink(args[0].c_str());
    std::fprintf(stderr, "arden keygen: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s %s, public key %s\n", root ? "root key" : "private key", args[0].c_str(),
              args[1].c_str());
  return 0;
}

}  // namespace arden::cli
