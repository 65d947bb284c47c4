/*
 * Gives the patch tests a temporary folder that deletes itself, whole-file binary reads and
 * writes, seeded data, and a way to wrap hand-built control, diff and extra streams into an inner
 * patch and then into a container. Tests usually create a TempDir, build paths with file(), and
 * pass what writeFile and readFile handle to the maker and the appliers. randomBytes and
 * wordySource return the same bytes for the same size and seed, so a failing case repeats exactly.
 */
#pragma once

// Helpers for the patch tests: a private folder, whole-file access, deterministic data, and
// hand-built inner patches.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "patch/patch_format.h"

namespace arden::patchtest {

// Owns one uniquely named folder under the system temporary directory for the object's lifetime;
// copying is deleted so that exactly one object removes it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "arden-patch-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is a mutable string
    // and its own buffer is passed.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Joins with a plain slash, so a name may contain subfolders such as v1/TORV_Data/x, which
  // writeFile then creates.
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  // Names of the entries in the folder, to prove nothing stray was left behind.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_))
      names.push_back(e.path().filename().string());
    // Sorted because directory iteration order is unspecified, so a comparison with an expected
    // list does not depend on it.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
  // Missing parent folders are created first, so nested release paths can be written in one call.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string randomBytes(size_t size, uint32_t seed) {
  // A fixed seed gives the same mt19937 sequence everywhere; each byte is the low 8 bits of one
  // draw.
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (char& c : out)
    c = static_cast<char>(rng());
  return out;
}

// Text-like data: words from a small vocabulary, so matches are short and frequent.
inline std::string wordySource(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"ardenvale ", "launcher ", "patch ", "0123 ", "\n",
                                       "mirror ",    "TORV ",     "data ",  "{}",    "\t"};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size)
    out += kWords[rng() % std::size(kWords)];
  // The last word is cut off as needed, so the result is exactly size bytes.
  out.resize(size);
  return out;
}

// Goes through the library's encoder, so tests can build patches with control triples the maker
// itself would never emit.
inline std::string innerPatch(const std::vector<PatchTriple>& control,
                              const std::string& diff,
                              const std::string& extra,
                              int64_t newSize) {
  InnerPatch p;
  p.control = control;
  p.diff = diff;
  p.extra = extra;
  p.newSize = newSize;
  return encodeInnerPatch(p);
}

inline std::string container(const std::string& inner) {
  std::string out, error;
  // Wraps a single inner patch; the error text is dropped.
  writePatchContainer({inner}, out, error);
  return out;
}

}  // namespace arden::patchtest
