/*
 * Builds fake game releases as maps from path to bytes and lays them out the way a content mirror
 * serves them: the files, a version_map.txt manifest, and for each earlier release a
 * patchs/<version> folder holding patches and a patch_list.txt. makeRelease and editRelease derive
 * releases, manifestOf and writeTree turn one into a manifest or into files, and publish combines
 * both with makePatch. Servers starts a test CA, an nginx mirror over the content folder, a
 * recording proxy in front of nginx and a gate, in that order. CwdGuard and contextOptionsIn keep
 * a launcher's working folders inside a test folder.
 */
#include "release_fixture.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "manifest/file_util.h"
#include "patch/patch_maker.h"

namespace arden::workflow::test {

using arden::test::randomBytes;
using arden::test::writeFile;

Release makeRelease(const std::string& version, unsigned seed, int fileCount) {
  Release r;
  r.version = version;
  r.files["TORV.exe"] = "#!/bin/sh\n# game " + version + "\n";
  for (int i = 0; i < fileCount; ++i) {
    // Even i gives TORV_Data/Managed/asm<i>.dat and odd i gives TORV_Data/level<i>.dat; the
    // default 6 yield asm0, asm2, asm4, level1, level3 and level5.
    const std::string name =
        (i % 2 ? "TORV_Data/level" : "TORV_Data/Managed/asm") + std::to_string(i) + ".dat";
    r.files[name] = randomBytes(2000 + 700 * i, seed + static_cast<unsigned>(i));
  }
  return r;
}

Release editRelease(const Release& base, const std::string& version, unsigned seed) {
  Release r = base;
  r.version = version;
  r.files["TORV.exe"] = "#!/bin/sh\n# game " + version + "\n";
  int n = 0;
  // The map iterates in sorted order ("TORV.exe", then "TORV_Data/Managed/...", then
  // "TORV_Data/level..."), so every second data file from the first is edited: asm0, asm4 and
  // level3 in a default release.
  for (auto& [name, content] : r.files) {
    if (name != "TORV.exe" && n++ % 2 == 0)
      content.replace(content.size() / 2, 40, randomBytes(40, seed + static_cast<unsigned>(n)));
  }
  // The last name in order is removed (level5.dat for a default release); this runs before the new
  // file is added, so the added file is never the one removed.
  r.files.erase(r.files.rbegin()->first);
  r.files["TORV_Data/new file.dat"] = randomBytes(3000, seed + 99);
  return r;
}

VersionMap manifestOf(const Release& release) {
  VersionMap map;
  for (const auto& [name, content] : release.files)
    map[name] = FileEntry{md5Hex(content), static_cast<int64_t>(content.size())};
  return map;
}

bool writeTree(const Release& release, const std::string& folder) {
  for (const auto& [name, content] : release.files) {
    if (!writeFile(folder + "/" + name, content))
      return false;
  }
  return true;
}

bool publish(const Release& release,
             const std::vector<Release>& previous,
             const std::string& out,
             const std::string& suffix) {
  if (!writeTree(release, out) ||
      !writeVersionMap(out + "/version_map.txt", manifestOf(release), release.version)) {
    return false;
  }
  for (const Release& old : previous) {
    const std::string dir = out + "/patchs/" + old.version;
    VersionMap list;
    for (const auto& [name, content] : release.files) {
      auto before = old.files.find(name);
      // With the default suffix, TORV.exe gets a patch file even when it is unchanged: the probe
      // that filesFromMirror skips as "TORV.exe.patch".
      const bool probe = name == "TORV.exe" && suffix == ".patch";
      if (before == old.files.end() || (before->second == content && !probe))
        continue;
      std::string patch, error;
      if (!makePatch(before->second, content, patch, error) ||
          !writeFile(dir + "/" + name + suffix, patch)) {
        return false;
      }
      // Only changed files are listed, with the digest and size of the patch bytes rather than of
      // the new file.
      if (before->second != content)
        list[name] = FileEntry{md5Hex(patch), static_cast<int64_t>(patch.size())};
    }
    if (!writeVersionMap(dir + "/patch_list.txt", list, release.version))
      return false;
  }
  return true;
}

CwdGuard::CwdGuard(const std::string& to) : from_(std::filesystem::current_path().string()) {
  // A failed chdir is reported as a test failure rather than thrown; the destructor still returns
  // to from_.
  if (::chdir(to.c_str()) != 0)
    ADD_FAILURE() << "chdir " << to;
}

CwdGuard::~CwdGuard() {
  if (::chdir(from_.c_str()) != 0)
    ADD_FAILURE() << "chdir back";
}

ContextOptions contextOptionsIn(const std::string& launcherDir) {
  createFolderChain(launcherDir + "/run");
  ContextOptions options;
  options.executablePath = launcherDir + "/launcher.exe";
  options.launcherConfigPath = launcherDir + "/launcher_config.json";
  options.runtimeFolder = launcherDir + "/run";
  options.autostartFolder = launcherDir + "/autostart";
  options.userProfile = launcherDir;
  return options;
}

Servers::Servers(const arden::test::TempDir& dir)
    : ca(dir.sub("ca")), dir_(dir), contentDir_(dir.sub("content")) {}

// Each server needs an earlier one (the proxy forwards to nginx's URL, all use the CA), so start
// stops at the first failure and copies that server's error.
bool Servers::start() {
  createFolderChain(contentDir_);
  if (!ca.ok()) {
    error = ca.error();
    return false;
  }
  if (!nginx.start(ca, contentDir_, dir_.sub("nginx"))) {
    error = nginx.error();
    return false;
  }
  if (!proxy.start(ca, dir_.sub("proxy"), nginx.baseUrl())) {
    error = proxy.error();
    return false;
  }
  if (!gate.start(ca, dir_.sub("gate"))) {
    error = gate.error();
    return false;
  }
  gateServesMirrors();
  return true;
}

void Servers::gateServesMirrors() {
  // The recording proxy is listed first, then nginx directly; calling this again restores the
  // route after a test has replaced it.
  gate.setRoute("/get/urls", {R"({"json": {"DlcAddr": [")" + proxy.baseUrl() + R"(", ")" +
                              nginx.baseUrl() + R"("]}})"});
}

std::string Servers::writeConfig() const {
  const std::string path = dir_.sub("setting.json");
  writeFile(path, R"({"GateURLs": [")" + gate.baseUrl() + R"("]})");
  return path;
}

std::vector<std::string> Servers::mirrorPaths() const {
  std::vector<std::string> paths;
  // Only the proxy records, so requests made straight to nginx never appear here.
  for (const auto& r : proxy.requests())
    paths.push_back(r.path);
  return paths;
}

}  // namespace arden::workflow::test
