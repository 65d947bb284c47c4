/*
 * Makes a unique folder with mkdtemp and removes it recursively on destruction; the free functions
 * are the file helpers the tests share.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace arden::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/arden-test-XXXXXX";
  // mkdtemp fills in the XXXXXX in place; throwing means no test runs without its folder.
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  // Any value, even an empty one, keeps the folder.
  if (std::getenv("ARDEN_KEEP_TEST_DIRS"))
    return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::sub(const std::string& name) const {
  return path_ + "/" + name;
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::path p(path);
  if (p.has_parent_path())
    std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // False when the file could not be opened or written.
  return static_cast<bool>(out.flush());
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A missing file gives an empty string.
  s << in.rdbuf();
  return s.str();
}

std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string out(size, '\0');
  size_t i = 0;
  while (i < size) {
    uint64_t v = gen();
    // Each 64-bit value gives up to 8 bytes, lowest first; size 10 uses two values, the second for
    // only 2 bytes.
    for (int b = 0; b < 8 && i < size; ++b, ++i)
      out[i] = static_cast<char>((v >> (8 * b)) & 0xff);
  }
  return out;
}

}  // namespace arden::test
