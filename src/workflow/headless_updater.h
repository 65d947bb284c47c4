#pragma once

// The game phase of the update workflow on a console, without windows: installs or updates the
// game in one folder from the servers named by a "setting.json", with a progress line, and
// succeeds only when the folder then matches the published manifest. Runs the workflow on the
// calling thread; one run at a time per process.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include <vector>

#include "manifest/version_map.h"
#include "workflow/verified_files.h"
#include "workflow/workflow_host.h"

namespace arden::workflow {

struct HeadlessOptions {
  std::string gameFolder;
  std::string configPath;  // "setting.json"; empty for none
  std::string caPath;      // extra trusted CA bundle; empty for none
  std::string contentKey;  // public key manifests must be signed with; empty: unsigned accepted
  std::string home = ".";  // holds the working folders "save", "update" and "exception"
  bool yes = false;        // go on when the disk-space prompt would stop the run
  bool predownload = false;
  // Checks every installed file against the published manifest, as if none had been recorded,
  // and heals or fetches those that differ; ends with a summary line.
  bool repair = false;
  // Free space the game's filesystem keeps beside the update (the update folder's needs the
  // download itself).
  int64_t diskThreshold = 4294967296;
  std::FILE* out = stdout;  // progress line and messages
  // The text of a language id for messages; null prints the ids themselves.
  std::function<std::string(const std::string&)> languageText;
  // Clock and process start; null for the real system (tests slow the clock down).
  SystemPort* system = nullptr;
};

// Files of the published manifest that are missing or differ in the game folder; a file the run
// has verified already and not changed since is taken without reading it again.
std::vector<std::string> mismatches(const VersionMap& published,
                                    const std::string& gameFolder,
                                    const VerifiedFiles& verified);

// 0 success; 1 the run failed (the reason is printed).
int runHeadlessUpdate(const HeadlessOptions& options);

}  // namespace arden::workflow
