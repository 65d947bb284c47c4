#pragma once

// Shared pieces of the platform and context tests: a private temporary folder, waiting for a
// condition in bounded time, and a small tmpfs mount where the sandbox allows one.

#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace arden::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "arden-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Polls until cond holds or the time is up; true when it held.
inline bool waitFor(const std::function<bool()>& cond,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

// A tmpfs of the given size mounted on a fresh folder; mounted() is false where the sandbox
// forbids mounting.
class TmpfsMount {
 public:
  // flags are mount(2) flags, e.g. MS_RDONLY for a file system nobody can write, root included.
  explicit TmpfsMount(const std::string& size, unsigned long flags = 0) {
    std::filesystem::create_directories(folder_.path() + "/mnt");
    mountPoint_ = folder_.path() + "/mnt";
    const std::string options = "size=" + size + ",mode=0755";
    mounted_ = mount("tmpfs", mountPoint_.c_str(), "tmpfs", flags, options.c_str()) == 0;
  }
  ~TmpfsMount() {
    if (mounted_)
      umount2(mountPoint_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& path() const { return mountPoint_; }

 private:
  TempFolder folder_;
  std::string mountPoint_;
  bool mounted_ = false;
};

}  // namespace arden::testing
