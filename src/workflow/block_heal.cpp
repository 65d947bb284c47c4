/*
 * Decides, for one file at a time, whether a same-size copy in the game folder can be healed by
 * fetching only its differing blocks. index fetches the block index on first need, checks its
 * signature as a block index, and checks that its version is the one being fetched. plan hashes
 * the installed copy block by block, compares the hashes with the index entry, and returns the
 * bytes to fetch with their spans, or -1.
 */
#include "workflow/block_heal.h"

#include <sys/stat.h>

#include "workflow/content_check.h"
#include "workflow/workflow.h"

namespace arden::workflow {

BlockHealer::BlockHealer(Workflow& workflow, std::string version)
    : workflow_(workflow), version_(std::move(version)) {}

BlockHealer::~BlockHealer() = default;

const BlockIndex* BlockHealer::index() {
  if (fetched_)
    return index_.get();
  // Set before any check, so a failed fetch is not retried. Later calls return nullptr straight
  // away.
  fetched_ = true;
  if (version_.empty())
    return nullptr;
  // Any failure leaves whole files to fetch, each still held to the manifest's MD5.
  const std::string path = blockIndexName(version_);
  workflow_.transfer().useContentAddresses();
  const RequestResult answer = workflow_.transfer().downloadMemory(path);
  if (answer.status < 0)
    return nullptr;
  std::string error;
  auto index = std::make_unique<BlockIndex>();
  if (!signedContentAccepted(workflow_, path, ContentRole::kBlockIndex, answer.body, error) ||
      !decodeBlockIndex(answer.body, *index, error) || index->version != version_)
    return nullptr;
  index_ = std::move(index);
  return index_.get();
}

int64_t BlockHealer::plan(const std::string& name,
                          const FileEntry& entry,
                          const std::string& installed,
                          std::vector<ByteSpan>& spans) {
  spans.clear();
  struct stat st {};
  // lstat refuses a symlink. The installed copy must be a regular file of exactly the published
  // size.
  if (installed.empty() || entry.md5.empty() || entry.size <= 0 ||
      ::lstat(installed.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != entry.size)
    return -1;
  const BlockIndex* blocks = index();
  if (!blocks)
    return -1;
  auto file = blocks->files.find(name);
  // The index entry must describe this exact manifest entry, so the healed result is held to the
  // same MD5 and size.
  if (file == blocks->files.end() || file->second.md5 != entry.md5 ||
      file->second.size != entry.size)
    return -1;
  std::vector<BlockDigest> local;
  if (!hashFileBlocks(installed, entry.size, blocks->blockSize, local))
    return -1;
  spans = differingSpans(file->second, local, blocks->blockSize);
  int64_t bytes = 0;
  // Span ends are inclusive. For example, begin 0 and end 4095 count 4096 bytes.
  for (const ByteSpan& span : spans)
    bytes += span.end - span.begin + 1;
  // No differing block while the MD5 differs means the index does not describe this file.
  if (spans.empty() || bytes >= entry.size) {
    // A plan that would move as many bytes as the whole file is dropped. spans is emptied so a -1
    // never comes with a partial plan.
    spans.clear();
    return -1;
  }
  return bytes;
}

}  // namespace arden::workflow
