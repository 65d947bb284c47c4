// A 200,000-file manifest as an update meets it: load the installed and the published manifest
// from disk, compare them, save the published one over the installed one. Goal: under 1 s and
// 300 MB for the whole round. Peak memory is the process's (the counter "peak_MB"). Beside it, the
// comparison alone as `arden manifest diff` makes it, on tables instead of maps.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "manifest/manifest_table.h"
#include "manifest/version_map.h"

namespace {

constexpr int kFiles = 200000;

std::string tempPath(const char* name) {
  return "/tmp/arden-manifest-bench-" + std::to_string(getpid()) + "-" + name;
}

// Paths spread over folders like a game's, every tenth file changed in the newer manifest.
arden::VersionMap makeMap(bool newer) {
  arden::VersionMap map;
  char md5[33];
  for (int i = 0; i < kFiles; ++i) {
    const unsigned changed = newer && i % 10 == 0 ? 0x9e3779b9u : 0u;
    std::snprintf(md5, sizeof md5, "%08x%08x%08x%08x", i * 2654435761u ^ changed, i + 17u,
                  i * 40503u, i ^ 0x5bd1e995u);
    const std::string path = "TORV_Data/StreamingAssets/bundle" + std::to_string(i % 97) + "/part" +
                             std::to_string(i / 97) + "/asset_" + std::to_string(i) + ".bytes";
    map[path] = arden::FileEntry{md5, 4096 + i % 100000};
  }
  return map;
}

void BM_LoadCompareSave200k(benchmark::State& state) {
  const std::string installed = tempPath("installed.txt");
  const std::string published = tempPath("published.txt");
  if (!arden::writeVersionMap(installed, makeMap(false), "10077_1_0") ||
      !arden::writeVersionMap(published, makeMap(true), "10077_2_0")) {
    state.SkipWithError("cannot write the manifests to /tmp");
    return;
  }
  size_t fetch = 0;
  for (auto _ : state) {
    arden::VersionMap oldMap, newMap, diff;
    std::vector<std::string> removed;
    std::string error;
    if (!arden::loadVersionMap(installed, oldMap, error) ||
        !arden::loadVersionMap(published, newMap, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    arden::diffVersionMaps(oldMap, newMap, diff, removed);
    fetch = diff.size();
    if (!arden::writeVersionMap(tempPath("saved.txt"), newMap, "10077_2_0")) {
      state.SkipWithError("cannot save the manifest");
      break;
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["files"] = kFiles;
  state.counters["to_fetch"] = static_cast<double>(fetch);
  state.counters["peak_MB"] = usage.ru_maxrss / 1024.0;
  std::remove(installed.c_str());
  std::remove(published.c_str());
  std::remove(tempPath("saved.txt").c_str());
}
BENCHMARK(BM_LoadCompareSave200k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadCompareTables200k(benchmark::State& state) {
  const std::string installed = tempPath("installed.txt");
  const std::string published = tempPath("published.txt");
  if (!arden::writeVersionMap(installed, makeMap(false), "10077_1_0") ||
      !arden::writeVersionMap(published, makeMap(true), "10077_2_0")) {
    state.SkipWithError("cannot write the manifests to /tmp");
    return;
  }
  size_t fetch = 0;
  for (auto _ : state) {
    arden::ManifestTable oldTable, newTable;
    std::string error;
    if (!oldTable.load(installed, error) || !newTable.load(published, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    arden::ManifestDiff diff;
    arden::diffManifestTables(oldTable, newTable, diff);
    fetch = diff.fetch.size();
  }
  state.counters["files"] = kFiles;
  state.counters["to_fetch"] = static_cast<double>(fetch);
  std::remove(installed.c_str());
  std::remove(published.c_str());
}
BENCHMARK(BM_LoadCompareTables200k)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
