// The launcher's fonts in a private user font folder, seen through this process's fontconfig.

#include "shell/font_install.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string_view>

#include "manifest/file_util.h"
#include "platform/font_folder.h"
#include "shell/embedded_resources.h"
#include "shell_test_support.h"

namespace arden::test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> filesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Files fontconfig serves to this process, from its folders or added by the application.
std::set<std::string> servedFontFiles() {
  std::set<std::string> files;
  for (FcSetName which : {FcSetSystem, FcSetApplication}) {
    FcFontSet* set = FcConfigGetFonts(FcConfigGetCurrent(), which);
    for (int i = 0; set && i < set->nfont; ++i) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
        files.insert(reinterpret_cast<const char*>(file));
    }
  }
  return files;
}

class FontInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", dir_.sub("data").c_str(), 1);
    fonts_ = userFontFolder();
  }
  bool install(const std::string& option = {}) {
    error_.clear();
    return installLauncherFonts(fonts_, dir_.sub("update"), dir_.sub("launcher"), option, &error_);
  }

  TempDir dir_;
  std::string fonts_;
  std::string error_;
};

TEST_F(FontInstallTest, FontsAreWrittenOnceAndServedToThisProcess) {
  for (const LauncherFont& font : launcherFonts())
    ASSERT_FALSE(findResource(ResourceType::Fonts, font.resourceId).empty()) << font.fileName;
  EXPECT_FALSE(textAntiAliasEnabled());

  ASSERT_TRUE(install()) << error_;
  EXPECT_EQ(fonts_, dir_.sub("data/fonts"));
  const std::set<std::string> expected = {"LomaN.ttf", "LomaB.ttf", "SourceHanSansCNRegular.ttf",
                                          "SourceHanSansCNBold.ttf"};
  EXPECT_EQ(filesIn(fonts_), expected);
  const std::set<std::string> served = servedFontFiles();
  for (const std::string& name : expected)
    EXPECT_TRUE(served.count(fonts_ + "/" + name)) << name;
  EXPECT_TRUE(textAntiAliasEnabled());

  // A second start rewrites nothing and leaves no stray files.
  struct stat before {};
  ASSERT_EQ(::stat((fonts_ + "/LomaN.ttf").c_str(), &before), 0);
  ASSERT_TRUE(install()) << error_;
  struct stat after {};
  ASSERT_EQ(::stat((fonts_ + "/LomaN.ttf").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(filesIn(fonts_), expected);

  // Before a font update they go; the next start writes them again.
  EXPECT_EQ(uninstallLauncherFonts(fonts_), "");
  EXPECT_TRUE(filesIn(fonts_).empty());
  ASSERT_TRUE(install()) << error_;
  EXPECT_EQ(filesIn(fonts_), expected);
  // The built-in copies were let go of after each write; they still read back whole.
  for (const LauncherFont& font : launcherFonts()) {
    const std::string_view data = findResource(ResourceType::Fonts, font.resourceId);
    std::ifstream in(fonts_ + "/" + font.fileName, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(file == data) << font.fileName;
  }
}

// The next start reads the folder from fontconfig's cache instead of parsing the fonts again.
TEST_F(FontInstallTest, TheFontFoldersCacheIsWrittenWithTheFonts) {
  auto cacheValid = [this] {
    return FcDirCacheValid(reinterpret_cast<const FcChar8*>(fonts_.c_str())) == FcTrue;
  };
  ASSERT_TRUE(install()) << error_;
  EXPECT_TRUE(cacheValid());
  FcCache* cache = FcDirCacheLoad(reinterpret_cast<const FcChar8*>(fonts_.c_str()),
                                  FcConfigGetCurrent(), nullptr);
  ASSERT_NE(cache, nullptr);
  FcFontSet* set = FcCacheCopySet(cache);
  ASSERT_NE(set, nullptr);
  std::set<std::string> cached;
  for (int i = 0; i < set->nfont; ++i) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
      cached.insert(fs::path(reinterpret_cast<const char*>(file)).filename().string());
  }
  FcFontSetDestroy(set);
  FcDirCacheUnload(cache);
  EXPECT_EQ(cached, filesIn(fonts_));

  // A folder changed since (fonts removed before an update) gets a fresh cache at the next start.
  EXPECT_EQ(uninstallLauncherFonts(fonts_), "");
  EXPECT_FALSE(cacheValid());
  ASSERT_TRUE(install()) << error_;
  EXPECT_TRUE(cacheValid());
}

TEST_F(FontInstallTest, AFontFolderThatCannotBeMadeFailsAndLeavesTheSwitchAlone) {
  const bool before = textAntiAliasEnabled();
  ASSERT_TRUE(writeFile(dir_.sub("data"), "a file where the data folder should be"));
  EXPECT_FALSE(install("none"));
  EXPECT_NE(error_.find("font folder"), std::string::npos) << error_;
  EXPECT_EQ(textAntiAliasEnabled(), before);
}

TEST(TextAntiAlias, OptionOfTheCommandLine) {
  struct Case {
    const char* option;
    bool on;
  } cases[] = {{"", true},      {"taa", true},  {"text_anti_alias", true},
               {"none", false}, {"TAA", false}, {"1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    EXPECT_EQ(textAntiAliasFor(c.option), c.on);
  }
}

TEST(FontUpdateList, FontsThatArrivedAreMovedAndTheListKeepsOnlyTheFailedOnes) {
  TempDir dir;
  fs::create_directories(dir.sub("launcher"));
  ASSERT_TRUE(writeFile(dir.sub("update/LomaN.ttf"), "new loma"));
  ASSERT_TRUE(writeFile(dir.sub("update/LomaB.ttf"), "new loma bold"));
  // A folder in the font folder where LomaB.ttf belongs: its copy fails.
  ASSERT_TRUE(writeFile(dir.sub("fonts/LomaB.ttf/in the way"), "x"));
  ASSERT_TRUE(writeFile(dir.sub("update/font_update.txt"),
                        R"(["LomaN.ttf", "LomaB.ttf", "Missing.ttf", "../escape.ttf"])"));
  applyFontUpdateList(dir.sub("update"), dir.sub("launcher"), dir.sub("fonts"));
  EXPECT_EQ(readFile(dir.sub("fonts/LomaN.ttf")), "new loma");
  EXPECT_EQ(readFile(dir.sub("launcher/LomaN.ttf")), "new loma");
  EXPECT_FALSE(fs::exists(dir.sub("update/LomaN.ttf")));
  EXPECT_FALSE(fs::exists(dir.sub("escape.ttf")));
  // The list stays for the next try, with only the staged font that failed.
  Json::Value list;
  std::string errors;
  ASSERT_TRUE(readJsonFile(dir.sub("update/font_update.txt"), list, errors)) << errors;
  Json::Value expected(Json::arrayValue);
  expected.append("LomaB.ttf");
  EXPECT_EQ(list, expected) << list.toStyledString();
  EXPECT_EQ(readFile(dir.sub("update/LomaB.ttf")), "new loma bold");
  for (const auto& entry : fs::directory_iterator(dir.sub("update")))
    EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();

  // Once the way is clear the next try finishes the update and the list goes.
  fs::remove_all(dir.sub("fonts/LomaB.ttf"));
  applyFontUpdateList(dir.sub("update"), dir.sub("launcher"), dir.sub("fonts"));
  EXPECT_EQ(readFile(dir.sub("fonts/LomaB.ttf")), "new loma bold");
  EXPECT_EQ(readFile(dir.sub("launcher/LomaB.ttf")), "new loma bold");
  EXPECT_EQ(readFile(dir.sub("fonts/LomaN.ttf")), "new loma");
  EXPECT_FALSE(fs::exists(dir.sub("update/font_update.txt")));
}

// Only the launcher's own four fonts ever reach the user's font folder, which every program of
// the user reads; any other name a launcher manifest lists stays beside the launcher.
TEST_F(FontInstallTest, AForeignNameInTheFontListStaysInTheLauncherFolder) {
  fs::create_directories(dir_.sub("launcher"));
  ASSERT_TRUE(writeFile(dir_.sub("update/LomaN.ttf"), "new loma"));
  ASSERT_TRUE(writeFile(dir_.sub("update/Evil.ttf"), "not ours"));
  ASSERT_TRUE(writeFile(dir_.sub("update/fonts.conf"), "<fontconfig/>"));
  ASSERT_TRUE(
      writeFile(dir_.sub("update/font_update.txt"), R"(["LomaN.ttf", "Evil.ttf", "fonts.conf"])"));
  ASSERT_TRUE(install()) << error_;
  for (const char* name : {"Evil.ttf", "fonts.conf"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::exists(fs::path(fonts_) / name));
    EXPECT_FALSE(fs::exists(dir_.sub("update/") + name));
  }
  EXPECT_EQ(readFile(dir_.sub("launcher/Evil.ttf")), "not ours");
  EXPECT_EQ(readFile(dir_.sub("launcher/fonts.conf")), "<fontconfig/>");
  EXPECT_EQ(readFile(fonts_ + "/LomaN.ttf"), "new loma");
  EXPECT_EQ(readFile(dir_.sub("launcher/LomaN.ttf")), "new loma");
  std::set<std::string> expected;
  for (const LauncherFont& font : launcherFonts())
    expected.insert(font.fileName);
  EXPECT_EQ(filesIn(fonts_), expected);
  EXPECT_FALSE(fs::exists(dir_.sub("update/font_update.txt")));

  // Removing the fonts touches only the four, not a file of the user's beside them.
  ASSERT_TRUE(writeFile(fonts_ + "/Users Own.ttf", "theirs"));
  EXPECT_EQ(uninstallLauncherFonts(fonts_), "");
  EXPECT_EQ(filesIn(fonts_), std::set<std::string>{"Users Own.ttf"});
}

}  // namespace
}  // namespace arden::test
