/*
 * Finds a path's nearest existing ancestor and reports where its filesystem is mounted and how
 * much room is free there. The ancestor is found by making the path absolute and normal, then
 * climbing until stat succeeds; mountPointOf then resolves links and climbs while the device
 * number stays the same.
 */
#include "platform/disk_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

namespace arden {

namespace {

std::string nearestExisting(const std::string& path) {
  if (path.empty())
    return {};
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec)
    return {};
  // Normalizing first removes ".." by text: /a/x/../b becomes /a/b, even when x is missing.
  p = p.lexically_normal();
  for (;;) {
    struct stat st;
    if (stat(p.c_str(), &st) == 0)
      return p.string();
    if (!p.has_parent_path() || p.parent_path() == p)
      return {};
    p = p.parent_path();
  }
}

}  // namespace

std::string mountPointOf(const std::string& path) {
  const std::string existing = nearestExisting(path);
  if (existing.empty())
    return {};
  std::error_code ec;
  // Resolving links makes the climb follow where the data really lives.
  std::filesystem::path p = std::filesystem::canonical(existing, ec);
  if (ec)
    return {};
  struct stat st;
  if (stat(p.c_str(), &st) != 0)
    return {};
  // Walk up while the parent lives on the same device.
  while (p.has_parent_path() && p.parent_path() != p) {
    struct stat parent;
    if (stat(p.parent_path().c_str(), &parent) != 0 || parent.st_dev != st.st_dev)
      break;
    p = p.parent_path();
  }
  return p.string();
}

bool freeSpaceOf(const std::string& path, int64_t& bytes) {
  bytes = 0;
  const std::string existing = nearestExisting(path);
  if (existing.empty())
    return false;
  struct statvfs vfs;
  if (statvfs(existing.c_str(), &vfs) != 0)
    return false;
  const unsigned long long available =
      static_cast<unsigned long long>(vfs.f_bavail) * static_cast<unsigned long long>(vfs.f_frsize);
  bytes = available > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX
                                                                 : static_cast<int64_t>(available);
  return true;
}

}  // namespace arden
