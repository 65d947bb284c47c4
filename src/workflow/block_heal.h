#pragma once

// Healing instead of refetching: for a file the download step would fetch whole while the game
// folder holds a copy of the right size, the published block index tells which blocks of that
// copy differ, and only those travel. The index is fetched once per download step, on first need,
// and held to the content key like the manifests. Worker thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "manifest/block_index.h"
#include "manifest/version_map.h"

namespace arden::workflow {

class Workflow;

class BlockHealer {
 public:
  // version is the one the files are fetched for.
  BlockHealer(Workflow& workflow, std::string version);
  ~BlockHealer();

  // The bytes that would travel to heal the file name (published as entry) from installed, with
  // the spans to fetch; -1 when it cannot be healed and is fetched whole.
  int64_t plan(const std::string& name,
               const FileEntry& entry,
               const std::string& installed,
               std::vector<ByteSpan>& spans);

 private:
  const BlockIndex* index();

  Workflow& workflow_;
  std::string version_;
  bool fetched_ = false;
  std::unique_ptr<BlockIndex> index_;
};

}  // namespace arden::workflow
