#include "ui/toolkit/layout/zip_package.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ui/toolkit/layout/global_manager.h"
#include "ui_test_support.h"

namespace ui {
namespace {

using testing::makeZip;

TEST(ZipPackageTest, ReadsEntriesFromMemoryAndFileByNormalisedNames) {
  std::string zip = makeZip({{"resources/themes/default/global.xml", "<Global/>"},
                             {"resources/themes/default/public/bk.png", std::string(5000, 'p')},
                             {"resources/lang/en.ini", "STRING_A=a"}});
  std::string path = ::testing::TempDir() + "/pkg_test.zip";
  {
    std::ofstream out(path, std::ios::binary);
    out << zip;
  }
  ZipPackage fromMemory, fromFile;
  ASSERT_TRUE(fromMemory.openMemory(zip));
  ASSERT_TRUE(fromFile.openFile(path));
  for (ZipPackage* p : {&fromMemory, &fromFile}) {
    std::string data;
    EXPECT_TRUE(p->read("resources\\themes\\default\\global.xml", data));
    EXPECT_EQ(data, "<Global/>");
    EXPECT_TRUE(p->read("resources//themes/default/main/../public/bk.png", data));
    EXPECT_EQ(data, std::string(5000, 'p'));
    std::string err;
    EXPECT_FALSE(p->read("resources/themes/default/missing.xml", data, &err));
    EXPECT_NE(err.find("missing.xml"), std::string::npos);
    EXPECT_EQ(p->entryNames().size(), 3u);
  }
  std::filesystem::remove(path);
}

TEST(ZipPackageTest, RejectsWhatIsNotAPackage) {
  ZipPackage p;
  std::string err;
  EXPECT_FALSE(p.openMemory("this is not a zip archive at all", &err));
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(p.isOpen());
  EXPECT_FALSE(p.openMemory(""));
  EXPECT_FALSE(p.openFile(::testing::TempDir() + "/no_such_package.zip", &err));
  // A truncated archive has no central directory.
  std::string zip = makeZip({{"a.txt", "hello"}});
  EXPECT_FALSE(p.openMemory(zip.substr(0, zip.size() / 2)));
}

TEST(ZipPackageTest, DamagedEntryDataIsReportedNotReturned) {
  std::string body(2000, 'q');
  std::string zip = makeZip({{"a.txt", body}});
  // Flip bytes inside the compressed data (after the 30-byte local header and the name).
  for (size_t i = 40; i < 48; ++i)
    zip[i] = static_cast<char>(zip[i] ^ 0x5A);
  ZipPackage p;
  ASSERT_TRUE(p.openMemory(zip));
  std::string data, err;
  EXPECT_FALSE(p.read("a.txt", data, &err));
  EXPECT_TRUE(data.empty());
  EXPECT_FALSE(err.empty());
}

class PackageFilesTest : public testing::UiTest {};

TEST_F(PackageFilesTest, PackageWinsAndOnlyLayoutsFallBackToDisk) {
  // A package holding its own global.xml and table, but no sample layout and no logo image.
  std::string zip = makeZip({
      {"resources/themes/default/global.xml",
       "<Global><TextColor name=\"blue\" value=\"#FF112233\"/></Global>"},
      {"resources/lang/en.ini", "STRING_GAME_TITLE=From package\n"},
  });
  ASSERT_TRUE(GlobalManager::openPackageMemory(zip));
  // The disk tree stays reachable for layouts through a relative root from this folder.
  std::filesystem::current_path(testing::sampleSkinFolder());
  ASSERT_TRUE(GlobalManager::startup("resources", "themes\\default", "en"));
  EXPECT_EQ(GlobalManager::resourceRoot(), "resources/");
  uint32_t argb = 0;
  ASSERT_TRUE(GlobalManager::styles().color("blue", argb));
  EXPECT_EQ(argb, 0xFF112233u);
  EXPECT_EQ(GlobalManager::langText("STRING_GAME_TITLE"), "From package");
  std::string data;
  EXPECT_TRUE(GlobalManager::readSkinFile("sample", "skin.xml", data, true));  // disk fallback
  EXPECT_FALSE(GlobalManager::readSkinFile("sample", "logo.png", data, false));
  // With a package open, a table the package lacks stays empty even though disk has one.
  EXPECT_TRUE(GlobalManager::switchLanguage("zh_CN"));
  EXPECT_TRUE(GlobalManager::langTable().empty());
  GlobalManager::closePackage();
  EXPECT_TRUE(GlobalManager::reloadSkin());
  EXPECT_EQ(GlobalManager::langText("STRING_GAME_TITLE"), "阿登谷");
}

TEST_F(PackageFilesTest, DiskReadsStayInsideTheResourceRoot) {
  // The sample root is an absolute folder; ".." segments cannot lead a skin out of it.
  std::string data;
  EXPECT_TRUE(GlobalManager::readSkinFile("sample", "../public/panel.png", data, false));
  EXPECT_FALSE(GlobalManager::readSkinFile("sample", "../../../../../../../../../../etc/hostname",
                                           data, true));
  EXPECT_FALSE(GlobalManager::skinFileExists("sample", "../../../../../../../../../../etc/passwd"));
  EXPECT_EQ(GlobalManager::image("etc/passwd"), nullptr);
  EXPECT_TRUE(GlobalManager::switchLanguage("../../../../../../../../etc/passwd"));
  EXPECT_TRUE(GlobalManager::langTable().empty());
}

}  // namespace
}  // namespace ui
