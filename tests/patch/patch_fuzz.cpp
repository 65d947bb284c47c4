// Fuzzes the container reader and both appliers: the input is taken as a whole patch file (through
// the file-level appliers) and as a bare inner patch (through both apply loops).

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "patch/patch_applier.h"
#include "patch/patch_format.h"

namespace {

std::string g_dir;
const std::string kOld = "The quick brown fox jumps over the lazy dog. 0123456789";

void writeAll(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f)
    std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

void removeWorkFolder() {
  for (const char* name : {"/old", "/new1", "/new2", "/p.patch"})
    ::unlink((g_dir + name).c_str());
  ::rmdir(g_dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/arden-patch-fuzz-XXXXXX";
  if (!::mkdtemp(pattern))
    std::abort();
  g_dir = pattern;
  std::atexit(removeWorkFolder);
  writeAll(g_dir + "/old", kOld);
  // The in-memory variant's diagnostics are for a console; keep the fuzzer's output readable.
  if (!std::freopen("/dev/null", "w", stdout))
    std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string inner, error;
  arden::readPatchContainer(bytes, inner, error);

  const std::string patchPath = g_dir + "/p.patch";
  writeAll(patchPath, bytes);
  arden::applyPatchInMemory(g_dir + "/old", g_dir + "/new1", patchPath);
  int detail = 0;
  arden::applyPatchStreaming(g_dir + "/old", g_dir + "/new2", patchPath, detail);

  std::string newData;
  arden::applyInnerPatchInMemory(bytes, kOld, newData, "fuzz");
  const int oldFd = ::memfd_create("old", MFD_CLOEXEC);
  const int newFd = ::memfd_create("new", MFD_CLOEXEC);
  if (oldFd < 0 || newFd < 0 || ::write(oldFd, kOld.data(), kOld.size()) != ssize_t(kOld.size()))
    std::abort();
  arden::runStreamingCore(bytes, oldFd, int64_t(kOld.size()), newFd, detail, nullptr);
  ::close(oldFd);
  ::close(newFd);
  return 0;
}
