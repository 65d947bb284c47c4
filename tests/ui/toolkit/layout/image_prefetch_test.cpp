// Pictures decoded ahead on other threads: the skin's bytes are read when the decoding starts,
// and the result, its density and its problems are the ones a direct decode gives.

#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/paint/render.h"

namespace ui {
namespace {

// Used as cairo's PNG write callback: each chunk is appended to the `std::string` passed as the
// closure. It always reports success, so the stream is never aborted.
cairo_status_t appendBytes(void* out, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Returns the PNG bytes of a solid w x h picture. The cases tell the 1x file from the 2x file by
// width alone, 40 versus 80.
std::string pngOfSize(int w, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0.2, 0.4, 0.6);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string bytes;
  cairo_surface_write_to_png_stream(s, appendBytes, &bytes);
  cairo_surface_destroy(s);
  return bytes;
}

// Creates the parent folders first, since each case writes into a tree that was just removed.
void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Each case writes a fresh skin, starts the manager, prefetches `bg.png`, then deletes the whole
// folder before asking for the picture. Any picture or density seen afterwards must therefore come
// from bytes read during the prefetch.
TEST(ImagePrefetchTest, APrefetchedPictureIsTheOneDrawnEvenIfItsFileWentSince) {
  const std::filesystem::path root =
      std::filesystem::path(::testing::TempDir()) / "prefetch_skin/resources";
  const std::filesystem::path main = root / "themes/default/main";
  struct Case {
    const char* name;
    int dpiPercent;
    std::string bytes1x, bytes2x;  // "" for no such file
    int width, density;            // 0: no picture
    const char* problem;           // "" for none; else a part of the one problem reported
  };
  // At 150 % the `@2x` file is chosen (width 80, density 2) when it exists, else the 40-wide base
  // with density 1. A PNG cut to 60 bytes gives no picture and exactly one problem naming
  // `main/bg.png`.
  const Case cases[] = {
      {"at 100 %", 100, pngOfSize(40, 30), pngOfSize(80, 60), 40, 1, ""},
      {"at 150 % the double-density picture", 150, pngOfSize(40, 30), pngOfSize(80, 60), 80, 2, ""},
      {"at 150 % without a double-density picture", 150, pngOfSize(40, 30), "", 40, 1, ""},
      {"a damaged picture", 100, pngOfSize(40, 30).substr(0, 60), "", 0, 0, "main/bg.png: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root);
    writeBytes(root / "themes/default/global.xml", "<Global/>");
    writeBytes(main / "bg.png", c.bytes1x);
    if (!c.bytes2x.empty())
      writeBytes(main / "bg@2x.png", c.bytes2x);
    GlobalManager::startup(root.string() + "/", "themes/default", "en");
    // Set before the prefetch: the disk is gone by the time the picture is asked for, so the 1x or
    // 2x choice can only use files read while they still existed.
    GlobalManager::setDpiScale(c.dpiPercent);
    // Drains problems from startup so the count checked below holds only what the decode reported.
    GlobalManager::takeProblems();
    const std::string path = GlobalManager::skinPath("main", "bg.png");

    GlobalManager::prefetchImages({path});
    // The decode needs nothing of the disk any more.
    std::filesystem::remove_all(root);
    std::shared_ptr<Image> image = GlobalManager::imageForScale(path);
    const std::vector<std::string> problems = GlobalManager::takeProblems();
    if (c.width == 0) {
      EXPECT_EQ(image, nullptr);
      ASSERT_EQ(problems.size(), 1u);
      EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
    } else {
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->width(), c.width);
      EXPECT_EQ(image->density(), c.density);
      EXPECT_TRUE(problems.empty()) << problems[0];
      // Kept: the same picture the next time, without a second decode.
      EXPECT_EQ(GlobalManager::imageForScale(path), image);
    }
    // Back to 100 % and shut down, so the next case and later tests start from the defaults.
    GlobalManager::setDpiScale(100);
    GlobalManager::shutdown();
  }
}

// For a file that does not exist, the prefetch itself stays silent. `image()` returns null and
// reports exactly one "image not found" problem.
TEST(ImagePrefetchTest, AMissingPictureIsReportedWhenDrawnAsBefore) {
  const std::filesystem::path root =
      std::filesystem::path(::testing::TempDir()) / "prefetch_missing/resources";
  std::filesystem::remove_all(root);
  writeBytes(root / "themes/default/global.xml", "<Global/>");
  GlobalManager::startup(root.string() + "/", "themes/default", "en");
  GlobalManager::takeProblems();
  const std::string path = GlobalManager::skinPath("main", "none.png");
  GlobalManager::prefetchImages({path});
  EXPECT_TRUE(GlobalManager::takeProblems().empty());
  EXPECT_EQ(GlobalManager::image(path), nullptr);
  const std::vector<std::string> problems = GlobalManager::takeProblems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("image not found"), std::string::npos) << problems[0];
  GlobalManager::shutdown();
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace ui
