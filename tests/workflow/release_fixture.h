#pragma once

// End-to-end fixtures: game releases published as content trees, served by two mirrors (nginx
// behind a recording proxy, and nginx directly) with the test service as the gate.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "context/launcher_context.h"
#include "manifest/version_map.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_service.h"

namespace arden::workflow::test {

struct Release {
  std::string version;
  std::map<std::string, std::string> files;  // manifest path -> content
};

// A release of small files plus "TORV.exe"; seed varies the contents.
Release makeRelease(const std::string& version, unsigned seed, int fileCount = 6);
// The same release with a few files edited, one added and one removed.
Release editRelease(const Release& base, const std::string& version, unsigned seed);

VersionMap manifestOf(const Release& release);

// Writes the content tree of release into out: its files, "version_map.txt" (listed form), and for
// each earlier release "patchs/<version>/" with a patch per changed file and "patch_list.txt".
// With ".patch" the probe file "TORV.exe.patch" is always written.
bool publish(const Release& release,
             const std::vector<Release>& previous,
             const std::string& out,
             const std::string& suffix = ".patch");

// Writes release's files into folder.
bool writeTree(const Release& release, const std::string& folder);

// Makes a folder the current one for the life of the guard (the launcher's working folders are
// relative to it).
class CwdGuard {
 public:
  explicit CwdGuard(const std::string& to);
  ~CwdGuard();
  CwdGuard(const CwdGuard&) = delete;
  CwdGuard& operator=(const CwdGuard&) = delete;

 private:
  std::string from_;
};

// Options that keep a launcher context inside launcherDir (executable, configuration, runtime
// and autostart folders, home).
ContextOptions contextOptionsIn(const std::string& launcherDir);

class Servers {
 public:
  explicit Servers(const arden::test::TempDir& dir);
  bool start();
  // The gate answers with both mirrors.
  void gateServesMirrors();
  // Writes "setting.json" naming the gate; returns its path.
  std::string writeConfig() const;

  const std::string& contentDir() const { return contentDir_; }
  const std::string& caPath() const { return ca.caPath(); }
  // Paths the recording mirror was asked for.
  std::vector<std::string> mirrorPaths() const;

  arden::test::TestCa ca;
  arden::test::NginxServer nginx;
  arden::test::TestService proxy;  // first mirror: records and forwards to nginx
  arden::test::TestService gate;
  std::string error;

 private:
  const arden::test::TempDir& dir_;
  std::string contentDir_;
};

}  // namespace arden::workflow::test
