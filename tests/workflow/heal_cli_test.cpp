// Healing end to end: `arden publish` writes the block index, `arden update` installs the
// release, a large file of the install is damaged, and `arden update --repair` fetches only the
// damaged blocks through the recording mirror, or the whole file when the index is missing,
// wrong or not signed by the content key.

#include <random>
#include <regex>

#include <gtest/gtest.h>

#include "manifest/block_index.h"
#include "manifest/file_util.h"
#include "release_fixture.h"
#include "support/child_process.h"

namespace arden::workflow::test {
namespace {

using arden::test::readFile;
using arden::test::runCommand;
using arden::test::TempDir;
using arden::test::writeFile;

const std::string kArden = std::string(ARDEN_BINARY_DIR) + "/tools/arden/arden";
const std::string kBigName = "TORV_Data/StreamingAssets/world.pak";
constexpr int64_t kMiB = int64_t{1} << 20;
// Not a whole number of blocks: the last block is short.
constexpr int64_t kBigSize = 9 * kMiB + 4321;

enum class IndexState {
  kPublished,
  kMissing,
  kWrong,     // the index calls a sound block bad and the damaged one sound
  kUnsigned,  // the tree is signed, but the index was replaced after signing
};

struct Case {
  const char* name;
  std::vector<int64_t> damaged;  // offsets of damaged bytes
  IndexState index;
  bool sign;
  int64_t expectedRangeBytes;  // bytes of the big file asked for
  int healed;
};

std::string randomBytes(int64_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(static_cast<size_t>(size), '\0');
  for (char& c : bytes)
    c = static_cast<char>(random());
  return bytes;
}

// Sum of the byte ranges asked for (a request without a range counts as the whole file).
int64_t rangeBytes(const std::vector<arden::test::RecordedRequest>& requests, int64_t size) {
  int64_t total = 0;
  const std::regex range(R"(bytes=(\d+)-(\d+))");
  for (const auto& r : requests) {
    std::smatch m;
    const std::string header = r.header("Range");
    if (std::regex_match(header, m, range))
      total += std::stoll(m[2]) - std::stoll(m[1]) + 1;
    else
      total += size;
  }
  return total;
}

// Makes the published index disagree with the damaged copy: block 0 listed as different and
// every other block as the copy has it, so healing passes and the whole-file check fails.
bool writeWrongIndex(const std::string& tree,
                     const std::string& version,
                     const std::string& damagedCopy,
                     std::string& error) {
  const std::string path = tree + "/" + blockIndexName(version);
  std::string bytes;
  BlockIndex index;
  if (!readWholeFile(path, bytes) || !decodeBlockIndex(bytes, index, error))
    return false;
  BlockFile& file = index.files.at(kBigName);
  if (!hashFileBlocks(damagedCopy, file.size, index.blockSize, file.blocks))
    return false;
  file.blocks[0].fill(0);
  return encodeBlockIndex(index, bytes, error) && writeWholeFile(path, bytes);
}

// Installs a release with one large file, damages the installed copy as c says, readies the
// tree's index, runs the repair, and checks the file, the ranges asked for and the summary.
void runCase(const Case& c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  Servers servers(dir);
  ASSERT_TRUE(servers.start()) << servers.error;
  // One mirror, so that every range is seen.
  servers.gate.setRoute("/get/urls",
                        {R"({"json": {"DlcAddr": [")" + servers.proxy.baseUrl() + R"("]}})"});
  Release release = makeRelease("10080_1_0", 240, 4);
  release.files[kBigName] = randomBytes(kBigSize, 7);
  ASSERT_TRUE(writeTree(release, dir.sub("r1")));
  const std::string log = dir.sub("log.txt");
  std::vector<std::string> publish = {kArden,        "publish",           "--release",
                                      dir.sub("r1"), "--version",         release.version,
                                      "--out",       servers.contentDir()};
  std::vector<std::string> update = {
      kArden, "update",         dir.sub("game"), "--config",     servers.writeConfig(),
      "--ca", servers.caPath(), "--home",        dir.sub("home")};
  if (c.sign) {
    ASSERT_EQ(runCommand({kArden, "keygen", dir.sub("a.key"), dir.sub("a.pub")}, 20000, log), 0)
        << readFile(log);
    publish.insert(publish.end(), {"--sign-key", dir.sub("a.key")});
    update.insert(update.end(), {"--public-key", dir.sub("a.pub")});
  }
  ASSERT_EQ(runCommand(publish, 60000, log), 0) << readFile(log);
  const std::string index = servers.contentDir() + "/" + blockIndexName(release.version);
  ASSERT_TRUE(fileExists(index)) << readFile(log);
  if (c.sign) {
    ASSERT_TRUE(fileExists(index + ".sig"));
  }
  ASSERT_EQ(runCommand(update, 90000, log), 0) << readFile(log);

  const std::string installed = dir.sub("game") + "/" + kBigName;
  std::string damaged = readFile(installed);
  ASSERT_EQ(int64_t(damaged.size()), kBigSize);
  for (int64_t at : c.damaged)
    damaged[static_cast<size_t>(at)] = static_cast<char>(~damaged[static_cast<size_t>(at)]);
  ASSERT_TRUE(writeFile(installed, damaged));
  std::string error;
  if (c.index == IndexState::kMissing) {
    ASSERT_EQ(std::remove(index.c_str()), 0);
  }
  if (c.index == IndexState::kWrong || c.index == IndexState::kUnsigned) {
    ASSERT_TRUE(writeWrongIndex(servers.contentDir(), release.version, installed, error)) << error;
  }

  servers.proxy.clearRequests();
  update.push_back("--repair");
  ASSERT_EQ(runCommand(update, 90000, log), 0) << readFile(log);
  const std::string out = readFile(log);
  EXPECT_EQ(readFile(installed), release.files[kBigName]);
  EXPECT_EQ(rangeBytes(servers.proxy.requestsTo("/" + kBigName), kBigSize), c.expectedRangeBytes)
      << out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      out, m,
      std::regex(R"(repair: (\d+) files checked, (\d+) files healed, (\d+) bytes fetched)")))
      << out;
  EXPECT_EQ(std::stoul(m[1]), release.files.size());
  EXPECT_EQ(std::stoi(m[2]), c.healed);
  // The figure counts every answer: the file's bytes plus the gate's, the manifest's and the
  // index's, which stay far below one block here.
  const int64_t fetched = std::stoll(m[3]);
  EXPECT_GE(fetched, c.expectedRangeBytes);
  EXPECT_LT(fetched, c.expectedRangeBytes + 256 * 1024) << out;
}

TEST(HealCliTest, RepairFetchesOnlyTheDamagedBlocks) {
  const Case cases[] = {
      {"one damaged block", {5 * kMiB + 77}, IndexState::kPublished, false, kMiB, 1},
      {"two blocks apart, the short last one among them",
       {kMiB, kBigSize - 1},
       IndexState::kPublished,
       false,
       kMiB + 4321,
       1},
      {"two neighbouring blocks, signed tree",
       {3 * kMiB - 1, 3 * kMiB},
       IndexState::kPublished,
       true,
       2 * kMiB,
       1},
  };
  for (const Case& c : cases)
    runCase(c);
}

// Whenever the index cannot be trusted to describe the copy, the file still ends right.
TEST(HealCliTest, RepairFetchesTheWholeFileWithoutAUsableIndex) {
  const Case cases[] = {
      {"no index", {5 * kMiB}, IndexState::kMissing, false, kBigSize, 0},
      // Block 0 is fetched in vain, then the whole file from the same mirror.
      {"wrong index", {5 * kMiB}, IndexState::kWrong, false, kMiB + kBigSize, 0},
      {"index not signed", {5 * kMiB}, IndexState::kUnsigned, true, kBigSize, 0},
  };
  for (const Case& c : cases)
    runCase(c);
}

}  // namespace
}  // namespace arden::workflow::test
