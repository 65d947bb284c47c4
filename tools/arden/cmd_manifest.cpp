// arden manifest make|diff: building and comparing version manifests.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include <json/value.h>

#include "commands.h"
#include "manifest/file_util.h"
#include "manifest/manifest_generator.h"
#include "manifest/manifest_table.h"
#include "manifest/version_map.h"

namespace arden::cli {
namespace {

constexpr char kUsage[] =
    "usage: arden manifest make <folder> --version V [--out FILE]\n"
    "       arden manifest diff <old-manifest> <new-manifest> [--json]\n"
    "\n"
    "make  hashes every file below <folder> into a manifest (listed form) written to FILE,\n"
    "      or to standard output. Symbolic links are followed when they stay inside <folder>;\n"
    "      a link that leads outside, nowhere or in a loop, or a file name the launcher would\n"
    "      refuse, stops it with a message naming the file.\n"
    "diff  lists the files an installation of <old> must fetch to become <new>, and the\n"
    "      files only <old> has.\n";

// Prints the message and the usage on stderr and returns the usage exit code 2.
int usageError(const char* message) {
  std::fprintf(stderr, "arden manifest: %s\n%s", message, kUsage);
  return 2;
}

int runMake(const Args& args) {
  std::string folder, version, out;
  // The first argument not starting with -- is the folder. A second such argument, an unknown
  // flag, or --version or --out with no value after it is an error.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--version" && i + 1 < args.size())
      version = args[++i];
    else if (args[i] == "--out" && i + 1 < args.size())
      out = args[++i];
    else if (!args[i].starts_with("--") && folder.empty())
      folder = args[i];
    else
      return usageError(("unexpected argument '" + args[i] + "'").c_str());
  }
  if (folder.empty() || version.empty())
    return usageError("make needs a folder and --version");
  if (!isDirectory(folder)) {
    std::fprintf(stderr, "arden manifest: %s is not a folder\n", folder.c_str());
    return 1;
  }
  // The tree "" is the folder itself, so paths come out relative to it.
  VersionMap clean;
  std::string error;
  if (!hashFilesIntoMap(folder, {}, {""}, clean, error)) {
    std::fprintf(stderr, "arden manifest: %s\n", error.c_str());
    return 1;
  }
  if (!out.empty()) {
    // The manifest never lists itself when it is written into the folder it describes.
    std::string outFolder, outName;
    // An out path without a folder lies in the current folder. The error_code overload of
    // equivalent returns false instead of throwing when a path is missing. For example, --out
    // site/m.json with folder site erases the top-level entry m.json.
    splitPath(out, outFolder, outName);
    std::error_code ec;
    if (std::filesystem::equivalent(outFolder.empty() ? "." : outFolder, folder, ec))
      clean.erase(outName);
    if (!writeVersionMap(out, clean, version)) {
      std::fprintf(stderr, "arden manifest: cannot write %s\n", out.c_str());
      return 1;
    }
    // With --out the summary goes to stderr; without it, only the manifest text and a newline
    // reach stdout.
    std::fprintf(stderr, "%zu files, version %s -> %s\n", clean.size(), version.c_str(),
                 out.c_str());
    return 0;
  }
  std::fputs(versionMapText(clean, version).c_str(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

int runDiff(const Args& args) {
  std::string paths[2];
  int count = 0;
  bool json = false;
  // --json may come anywhere; the first two other arguments are the old and the new manifest.
  for (const std::string& a : args) {
    if (a == "--json")
      json = true;
    else if (!a.starts_with("--") && count < 2)
      paths[count++] = a;
    else
      return usageError(("unexpected argument '" + a + "'").c_str());
  }
  if (count != 2)
    return usageError("diff needs two manifests");
  // Tables, not maps: a game of 200,000 files is read and compared without an allocation per
  // file.
  ManifestTable tables[2];
  std::string error;
  for (int i = 0; i < 2; ++i) {
    if (!tables[i].load(paths[i], error)) {
      std::fprintf(stderr, "arden manifest: %s\n", error.c_str());
      return 1;
    }
  }
  ManifestDiff diff;
  diffManifestTables(tables[0], tables[1], diff);
  std::vector<std::string_view>& localOnly = diff.localOnly;
  // The entry named "version" is dropped from the local-only list, so it is never reported as a
  // leftover file.
  localOnly.erase(std::remove(localOnly.begin(), localOnly.end(), "version"), localOnly.end());
  int64_t bytes = 0;
  // The bytes to fetch, printed by both output forms.
  for (const ManifestRow* row : diff.fetch)
    bytes += row->size;
  if (json) {
    Json::Value root(Json::objectValue);
    Json::Value& fetch = root["fetch"] = Json::Value(Json::objectValue);
    for (const ManifestRow* row : diff.fetch) {
      // Rows are keyed by path, with the views copied into strings for the JSON value.
      Json::Value& item = fetch[std::string(row->path)];
      item["md5"] = std::string(row->md5);
      item["size"] = Json::Int64(row->size);
    }
    root["fetch_bytes"] = Json::Int64(bytes);
    Json::Value& only = root["local_only"] = Json::Value(Json::arrayValue);
    for (std::string_view p : localOnly)
      only.append(std::string(p));
    std::fputs(jsonFileText(root).c_str(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  // Row names are views, not terminated strings.
  for (const ManifestRow* row : diff.fetch)
    std::printf("fetch  %12lld  %.*s\n", static_cast<long long>(row->size),
                static_cast<int>(row->path.size()), row->path.data());
  for (std::string_view p : localOnly)
    std::printf("local  %12s  %.*s\n", "", static_cast<int>(p.size()), p.data());
  // Fetch lines show sizes, local-only lines leave the size column blank, and the last line counts
  // both lists.
  std::printf("%zu to fetch (%s), %zu only local\n", diff.fetch.size(), formatSize(bytes).c_str(),
              localOnly.size());
  return 0;
}

}  // namespace

int runManifest(const Args& args) {
  if (args.empty())
    return usageError("missing subcommand");
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // rest drops the subcommand. A --help or -h anywhere in it prints the usage before any
  // subcommand runs, even an unknown one.
  const Args rest(args.begin() + 1, args.end());
  for (const std::string& a : rest) {
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  if (args[0] == "make")
    return runMake(rest);
  if (args[0] == "diff")
    return runDiff(rest);
  return usageError(("unknown subcommand '" + args[0] + "'").c_str());
}

}  // namespace arden::cli
