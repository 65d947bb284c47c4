#pragma once

// A fresh folder below $TMPDIR (or /tmp) for one test, removed with everything in it on
// destruction unless ARDEN_KEEP_TEST_DIRS is set in the environment.

#include <string>

namespace arden::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string sub(const std::string& name) const;

 private:
  std::string path_;
};

// Writes bytes to a file, creating its folders. False on any error.
bool writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
// Deterministic pseudo-random bytes (same seed, same bytes).
std::string randomBytes(size_t size, unsigned seed);

}  // namespace arden::test
