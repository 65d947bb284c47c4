// Files larger than one 50 MiB piece, through the maker and both appliers.

#include <gtest/gtest.h>

#include "patch/patch_applier.h"
#include "patch/patch_maker.h"
#include "patch_test_util.h"

namespace arden {
namespace {

using namespace patchtest;

TEST(PatchSlow, RoundTripAcrossSeveralPieces) {
  TempDir dir;
  const size_t size = size_t(kPatchPieceSize) + 12 * 1024 * 1024;
  std::string oldData = randomBytes(size, 11);
  std::string newData = oldData;
  for (size_t i = 1000; i < newData.size(); i += 3 * 1024 * 1024 + 17)
    newData[i] = static_cast<char>(newData[i] + 1);
  newData.insert(size / 2, randomBytes(4096, 12));
  newData.erase(size - 100000, 5000);

  std::string patch, error;
  ASSERT_TRUE(makePatch(oldData, newData, patch, error)) << error;
  EXPECT_LT(patch.size(), newData.size() / 100);
  writeFile(dir.file("old"), oldData);
  writeFile(dir.file("p.patch"), patch);
  oldData.clear();
  patch.clear();

  int detail = 0;
  ASSERT_EQ(0, applyPatchStreaming(dir.file("old"), dir.file("new1"), dir.file("p.patch"), detail));
  EXPECT_TRUE(readFile(dir.file("new1")) == newData);
  ASSERT_EQ(0, applyPatchInMemory(dir.file("old"), dir.file("new2"), dir.file("p.patch")));
  EXPECT_TRUE(readFile(dir.file("new2")) == newData);
}

}  // namespace
}  // namespace arden
