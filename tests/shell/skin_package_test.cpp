// Choosing the skin package (a "resources.zip" beside the launcher, else the built-in one) and
// reading the theme configuration out of it into the context.

#include "context/skin_package.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "context/launcher_context.h"
#include "shell/embedded_resources.h"
#include "shell_test_support.h"
#include "ui/toolkit/layout/global_manager.h"

namespace arden::test {
namespace {

namespace fs = std::filesystem;

// Path of the theme's global.xml, used both as the entry name checked in the opened package and as
// the file makePackage writes, so finding it shows which package was opened.
constexpr const char* kGlobal = "resources/themes/default/global.xml";

class SkinPackageTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so dir_ exists, launcher_ has created the launcher
  // folder and only then cwd_ switches the current folder into it; context_ comes last, with its
  // runtime folder under the same temporary folder.
  SkinPackageTest() : cwd_(dir_.sub("launcher")) {}
  // Static, so the default member initializer of launcher_ can call it before cwd_ is constructed.
  static std::string makeLauncherFolder(TempDir& dir) {
    fs::create_directories(dir.sub("launcher"));
    return dir.sub("launcher");
  }
  static ContextOptions contextOptions(TempDir& dir) {
    ContextOptions options;
    options.runtimeFolder = dir.sub("run");
    return options;
  }
  // The tests start ui::GlobalManager through static calls, so every test ends by shutting it down
  // again.
  void TearDown() override { ui::GlobalManager::shutdown(); }

  // A package with a global.xml, an English table and the given theme files.
  std::string makePackage(const std::string& name,
                          const std::vector<std::pair<std::string, std::string>>& themeFiles) {
    // Each name gets its own source folder and zip, so the loop in
    // ThemeFilesMissingOrBrokenAreReported builds separate packages.
    const std::string folder = dir_.sub("pack_" + name);
    EXPECT_TRUE(writeFile(folder + "/" + kGlobal, "<Global></Global>"));
    EXPECT_TRUE(writeFile(folder + "/resources/lang/en.ini",
                          "STRING_GREETING=Welcome\nSTRING_PLAY=Play\n"));
    for (const auto& [file, text] : themeFiles)
      EXPECT_TRUE(writeFile(folder + "/resources/themes/default/" + file, text));
    const std::string zip = dir_.sub(name + ".zip");
    EXPECT_TRUE(packResources(folder, zip));
    return zip;
  }

  TempDir dir_;
  const std::string launcher_ = makeLauncherFolder(dir_);
  ScopedCurrentFolder cwd_;
  LauncherContext context_{contextOptions(dir_)};
};

TEST_F(SkinPackageTest, WithoutAPackageBesideTheLauncherTheBuiltInOneIsUsed) {
  // No resources.zip is placed beside the launcher here, so the embedded package bytes are what
  // openSkinPackage must open, and no copy appears under update/.
  const std::string_view builtIn = findResource(ResourceType::Resources, kSkinPackageResource);
  ASSERT_FALSE(builtIn.empty());
  std::string error;
  ASSERT_TRUE(openSkinPackage(context_, builtIn, &error)) << error;
  EXPECT_TRUE(ui::GlobalManager::package().contains(kGlobal));
  EXPECT_FALSE(fs::exists(launcher_ + "/update/tmp_resources.zip"));
}

TEST_F(SkinPackageTest, PackageBesideTheLauncherIsReadThroughItsCopy) {
  const std::string zip = makePackage(
      "outside", {{"common_config.json", R"({"Titles": {"en": {"title_main": "Outside"}}})"}});
  fs::copy_file(zip, launcher_ + "/resources.zip");
  std::string error;
  // The built-in bytes passed are not a zip at all, so success shows the resources.zip beside the
  // launcher was taken instead, read through a byte-for-byte copy at update/tmp_resources.zip.
  ASSERT_TRUE(openSkinPackage(context_, "not a zip", &error)) << error;
  EXPECT_EQ(readFile(launcher_ + "/update/tmp_resources.zip"), readFile(zip));
  // The manager is started on the opened package before loadThemeConfig, which reads the theme
  // files after it.
  ui::GlobalManager::startup("resources/", "themes/default", "en");
  ASSERT_TRUE(loadThemeConfig(context_));
  EXPECT_EQ(context_.theme.titles["title_main"], "Outside");
}

TEST_F(SkinPackageTest, ChannelThemeWinsOverTheCommonOneAndOverwritesTexts) {
  const std::string zip = makePackage(
      "channel", {{"common_config.json", R"({"Titles": {"en": {"title_main": "Common"}}})"},
                  {"common_config_CHANNEL_CN.json",
                   R"({"Titles": {"en": {"title_main": "Channel"}},
            "OverwriteStrings": [{"key": "STRING_PLAY", "value": "Enter the vale"}]})"}});
  fs::copy_file(zip, launcher_ + "/resources.zip");
  // Neither built-in bytes nor an error string are given; the package beside the launcher is
  // enough.
  ASSERT_TRUE(openSkinPackage(context_, {}, nullptr));
  ui::GlobalManager::startup("resources/", "themes/default", "en");
  ASSERT_TRUE(loadThemeConfig(context_));
  EXPECT_EQ(context_.theme.titles["title_main"], "Channel");

  // Texts come from en.ini unless the channel file's OverwriteStrings replaces them; an unknown
  // key comes back as itself.
  ThemedLanguageTexts texts;
  EXPECT_EQ(texts.text("STRING_PLAY"), "Enter the vale");
  EXPECT_EQ(texts.text("STRING_GREETING"), "Welcome");
  EXPECT_EQ(texts.text("STRING_UNKNOWN"), "STRING_UNKNOWN");
}

TEST_F(SkinPackageTest, ThemeFilesMissingOrBrokenAreReported) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
  } cases[] = {
      {"none", {}},
      {"broken", {{"common_config.json", "{\"Titles\": "}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string zip = makePackage(c.name, c.files);
    // The second case replaces the zip copied by the first, and the same context reopens it each
    // round.
    fs::copy_file(zip, launcher_ + "/resources.zip", fs::copy_options::overwrite_existing);
    ASSERT_TRUE(openSkinPackage(context_, {}, nullptr));
    ui::GlobalManager::startup("resources/", "themes/default", "en");
    // "none" has no common_config.json and "broken" holds truncated JSON; both must make loading
    // fail.
    EXPECT_FALSE(loadThemeConfig(context_));
  }
}

TEST_F(SkinPackageTest, ReloadClearsTheMarkerAndTellsTheMainWindow) {
  // Records only the message numbers the context sends to its main window.
  struct RecordingWindow : WindowMessageHandler {
    std::vector<int> messages;
    void handleWindowMessage(int message, int64_t, int64_t, const std::string&) override {
      messages.push_back(message);
    }
  } window;
  const std::string zip =
      makePackage("reload", {{"common_config.json", R"({"Privacy": {"en": "https://p.test/"}})"}});
  fs::copy_file(zip, launcher_ + "/resources.zip");
  ASSERT_TRUE(openSkinPackage(context_, {}, nullptr));
  ui::GlobalManager::startup("resources/", "themes/default", "en");
  // The window lives on the stack, so it is detached right after the reload and before the checks.
  context_.attachMainWindow(&window);
  // Set to 1 so the test can see reloadSkinNow bring it back to 0.
  context_.skinReloadMarker = 1;
  bool done = false;
  reloadSkinNow(context_, {}, [&] { done = true; });
  context_.attachMainWindow(nullptr);
  EXPECT_TRUE(done);
  EXPECT_EQ(context_.skinReloadMarker.load(), 0);
  EXPECT_EQ(context_.theme.links["Privacy"], "https://p.test/");
  // Exactly one message, a full refresh, reaches the window for the reload.
  EXPECT_EQ(window.messages, std::vector<int>{kMsgFullRefresh});
}

}  // namespace
}  // namespace arden::test
