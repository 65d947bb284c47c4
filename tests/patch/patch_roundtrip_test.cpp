// Patches made by the maker, applied by both variants, over a table of real old/new pairs.

#include <gtest/gtest.h>

#include <algorithm>

#include "patch/patch_applier.h"
#include "patch/patch_format.h"
#include "patch/patch_maker.h"
#include "patch_test_util.h"

namespace arden {
namespace {

using namespace patchtest;

// One old/new pair and what the maker's patch for it must satisfy.
struct Case {
  const char* name;
  std::string oldData;
  std::string newData;
  // Upper bound for the patch size as a fraction of the new size (0: no bound checked), so a maker
  // that stops finding matches is caught even though its patches still apply.
  double maxRatio = 0;
  // Set only for the rotated file, where reusing old's head needs a backward seek.
  bool expectNegativeZ = false;
};

std::string insertAt(std::string s, size_t at, const std::string& what) {
  return s.insert(at, what);
}

std::vector<Case> cases() {
  const std::string base = randomBytes(200000, 1);
  const std::string text = wordySource(150000, 2);
  std::string edited = base;
  // Flips 21 bytes, at 500, 10473, … 199960.
  for (size_t i = 500; i < edited.size(); i += 9973)
    edited[i] = static_cast<char>(edited[i] ^ 0x5A);
  std::string inserted = insertAt(insertAt(base, 150000, randomBytes(777, 3)), 1000, "NEW BYTES");
  // Drops bytes 40000-52000 and 152000-160000, leaving 180000 bytes.
  std::string deleted = base.substr(0, 40000) + base.substr(52000, 100000) + base.substr(160000);
  // New starts with old's last 80000 bytes, so old's first 120000 bytes can only be reused after
  // jumping back.
  std::string moved = base.substr(120000) + base.substr(0, 120000);
  std::string textEdit = insertAt(text, 70000, "a sentence that was not there before\n");
  std::replace(textEdit.begin() + 100000, textEdit.begin() + 100400, 'a', 'A');
  return {
      {"empty old file", "", randomBytes(5000, 4), 1.1},
      {"empty new file", base.substr(0, 3000), ""},
      {"both empty", "", ""},
      {"identical files", base, base, 0.01},
      {"scattered byte edits", base, edited, 0.02},
      {"insertions", base, inserted, 0.02},
      {"deletions", base, deleted, 0.01},
      {"moved blocks", base, moved, 0.01, true},
      {"text with insertion and case change", text, textEdit, 0.05},
      {"unrelated files", randomBytes(3000, 5), randomBytes(4000, 6), 1.1},
      {"one byte to one byte", "a", "b"},
  };
}

class RoundTrip : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(RoundTrip, MakerOutputAppliesWithBothVariants) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::string patch, error;
    ASSERT_TRUE(makePatch(c.oldData, c.newData, patch, error)) << error;
    // Taking at least 1000 keeps small files from getting an impossible bound. Identical
    // 200000-byte files may patch in 2000 bytes; the 5000-byte new file from empty old may take
    // 5500.
    if (c.maxRatio > 0) {
      EXPECT_LE(double(patch.size()),
                c.maxRatio * double(std::max<size_t>(c.newData.size(), 1000)));
    }
    writeFile(dir.file("old"), c.oldData);
    writeFile(dir.file("p.patch"), patch);

    EXPECT_EQ(0, applyPatchInMemory(dir.file("old"), dir.file("new1"), dir.file("p.patch")));
    EXPECT_EQ(c.newData, readFile(dir.file("new1")));
    int detail = 7;
    EXPECT_EQ(0,
              applyPatchStreaming(dir.file("old"), dir.file("new2"), dir.file("p.patch"), detail));
    EXPECT_EQ(0, detail);
    EXPECT_EQ(c.newData, readFile(dir.file("new2")));
    // The output is written with mode 0644.
    EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read,
              std::filesystem::status(dir.file("new2")).permissions());

    std::string inner;
    ASSERT_TRUE(readPatchContainer(patch, inner, error)) << error;
    InnerPatch decoded;
    ASSERT_TRUE(decodeInnerPatch(inner, decoded, error)) << error;
    EXPECT_EQ(int64_t(c.newData.size()), decoded.newSize);
    const bool negativeZ = std::any_of(decoded.control.begin(), decoded.control.end(),
                                       [](const PatchTriple& t) { return t.z < 0; });
    if (c.expectNegativeZ) {
      EXPECT_TRUE(negativeZ);
    }
    // The container reader and writer are exact inverses on the maker's output.
    EXPECT_EQ(inner, encodeInnerPatch(decoded));
    // Re-encoding the decoded patch through the test helper must reproduce the maker's container
    // byte for byte.
    EXPECT_EQ(patch, container(encodeInnerPatch(decoded)));
  }
  // After all eleven cases only these four names exist, so no working files are left over.
  EXPECT_EQ((std::vector<std::string>{"new1", "new2", "old", "p.patch"}), dir.entries());
}

TEST_F(RoundTrip, PatchingAFileOntoItselfReplacesItSafely) {
  const std::string oldData = randomBytes(50000, 7);
  const std::string newData = insertAt(oldData, 20000, "xyz");
  std::string patch, error;
  ASSERT_TRUE(makePatch(oldData, newData, patch, error));
  writeFile(dir.file("p.patch"), patch);
  writeFile(dir.file("f"), oldData);
  // Old and new are the same path, and the file must end up holding the new data.
  EXPECT_EQ(0, applyPatchInMemory(dir.file("f"), dir.file("f"), dir.file("p.patch")));
  EXPECT_EQ(newData, readFile(dir.file("f")));
  writeFile(dir.file("g"), oldData);
  int detail = 0;
  EXPECT_EQ(0, applyPatchStreaming(dir.file("g"), dir.file("g"), dir.file("p.patch"), detail));
  EXPECT_EQ(newData, readFile(dir.file("g")));
}

TEST_F(RoundTrip, ExecutablesStayExecutable) {
  std::string patch, error;
  ASSERT_TRUE(makePatch("old", "new", patch, error));
  writeFile(dir.file("p.patch"), patch);
  writeFile(dir.file("old"), "old");
  int detail = 0;
  ASSERT_EQ(
      0, applyPatchStreaming(dir.file("old"), dir.file("TORV.exe"), dir.file("p.patch"), detail));
  // The output named TORV.exe must be executable.
  EXPECT_EQ(0, ::access(dir.file("TORV.exe").c_str(), X_OK));
}

TEST_F(RoundTrip, MakePatchFileWritesTheSamePatch) {
  const std::string oldData = wordySource(30000, 8);
  const std::string newData = insertAt(oldData, 100, "hello");
  writeFile(dir.file("a"), oldData);
  writeFile(dir.file("b"), newData);
  std::string patch, error;
  ASSERT_TRUE(makePatch(oldData, newData, patch, error));
  ASSERT_TRUE(makePatchFile(dir.file("a"), dir.file("b"), dir.file("out.patch"), error)) << error;
  EXPECT_EQ(patch, readFile(dir.file("out.patch")));
  // A missing input fails, the error names it, and no patch file is created.
  EXPECT_FALSE(makePatchFile(dir.file("missing"), dir.file("b"), dir.file("x.patch"), error));
  EXPECT_NE(std::string::npos, error.find("missing"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.patch")));
}

}  // namespace
}  // namespace arden
