// MD5 in vector lanes: every unit the processor offers gives the same digests as the library's
// one-at-a-time MD5, whatever the lengths around the padding's edges, the alignment of the bytes
// and the order in which messages enter and leave the lanes.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "manifest/file_util.h"
#include "manifest/md5_lanes.h"
#include "support/temp_dir.h"

namespace arden::test {
namespace {

std::vector<Md5Unit> availableUnits() {
  std::vector<Md5Unit> units;
  for (Md5Unit unit : {Md5Unit::kOneAtATime, Md5Unit::kSse2, Md5Unit::kAvx2, Md5Unit::kAvx512}) {
    if (md5UnitAvailable(unit))
      units.push_back(unit);
  }
  return units;
}

TEST(Md5Lanes, KnownDigests) {
  const std::string_view messages[] = {
      "", "abc", "message digest",
      "12345678901234567890123456789012345678901234567890123456789012345678901234567890"};
  const char* expected[] = {"d41d8cd98f00b204e9800998ecf8427e", "900150983cd24fb0d6963f7d28e17f72",
                            "f96b697d7cb7938d525a2f31aaf161d0", "57edf4a22be3c955ac49da2e2107b67a"};
  for (Md5Unit unit : availableUnits()) {
    SCOPED_TRACE(md5LaneCount(unit));
    std::string digests[4];
    md5Many(messages, 4, digests, unit);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(expected[i], digests[i]) << messages[i];
  }
}

// Every length up to three blocks (each side of the 56-byte padding edge), a few long ones, and
// messages that start at odd addresses, in one batch.
TEST(Md5Lanes, EveryLengthAndAlignmentMatchesTheLibrary) {
  const std::string pool = randomBytes(300000, 11);
  std::vector<std::string_view> messages;
  for (size_t length = 0; length <= 200; ++length)
    messages.push_back(std::string_view(pool).substr(length % 7, length));
  for (size_t length : {4096u, 4103u, 65535u, 65536u, 262145u})
    messages.push_back(std::string_view(pool).substr(3, length));
  std::vector<std::string> expected;
  for (std::string_view m : messages)
    expected.push_back(md5Hex(m));
  for (Md5Unit unit : availableUnits()) {
    SCOPED_TRACE(md5LaneCount(unit));
    std::vector<std::string> digests(messages.size());
    md5Many(messages.data(), messages.size(), digests.data(), unit);
    for (size_t i = 0; i < messages.size(); ++i)
      EXPECT_EQ(expected[i], digests[i]) << "length " << messages[i].size();
  }
}

// Messages join while others are half hashed, the way the downloader feeds them.
TEST(Md5Lanes, MessagesEnteringAndLeavingAtAnyTimeKeepTheirTags) {
  std::mt19937 rng(5);
  std::vector<std::string> bytes;
  for (int i = 0; i < 150; ++i)
    bytes.push_back(randomBytes(rng() % 20000, static_cast<unsigned>(i)));
  for (Md5Unit unit : availableUnits()) {
    SCOPED_TRACE(md5LaneCount(unit));
    Md5Lanes lanes(unit);
    ASSERT_EQ(md5LaneCount(unit), lanes.lanes());
    std::map<uint64_t, std::string> digests;
    std::vector<Md5Lanes::Digest> ended;
    size_t next = 0;
    while (next < bytes.size() || lanes.busy() > 0) {
      // One or two new messages per round, never filling every free lane at once.
      for (int k = 0; k < 2 && next < bytes.size() && !lanes.full(); ++k, ++next)
        ASSERT_TRUE(lanes.add(bytes[next], 1000 + next));
      const int before = lanes.busy();
      ended.clear();
      lanes.runUntilOneEnds(ended);
      ASSERT_FALSE(ended.empty());
      EXPECT_EQ(before - static_cast<int>(ended.size()), lanes.busy());
      for (auto& d : ended)
        EXPECT_TRUE(digests.emplace(d.tag, d.md5).second) << "tag " << d.tag << " twice";
    }
    ASSERT_EQ(bytes.size(), digests.size());
    for (size_t i = 0; i < bytes.size(); ++i)
      EXPECT_EQ(md5Hex(bytes[i]), digests[1000 + i]) << i;
    EXPECT_FALSE(lanes.full());
  }
}

TEST(Md5Lanes, AFullSetRefusesAnotherMessageAndRunningNothingEndsNothing) {
  Md5Lanes lanes;
  std::vector<Md5Lanes::Digest> ended;
  lanes.runUntilOneEnds(ended);
  EXPECT_TRUE(ended.empty());
  const std::string message = "x";
  for (int i = 0; i < lanes.lanes(); ++i)
    ASSERT_TRUE(lanes.add(message, static_cast<uint64_t>(i)));
  EXPECT_TRUE(lanes.full());
  EXPECT_FALSE(lanes.add(message, 99));
  lanes.runUntilOneEnds(ended);
  EXPECT_EQ(static_cast<size_t>(lanes.lanes()), ended.size());
  for (const auto& d : ended)
    EXPECT_EQ(md5Hex(message), d.md5);
}

}  // namespace
}  // namespace arden::test
