// Pictures at twice the density on scaled screens, "auto" sizes that fit pictures and wrapped
// text, and the text fit check, on small skins written by each test.

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "ui/toolkit/hosts/ui_task.h"
#include "ui/toolkit/paint/render.h"
#include "ui/toolkit/paint/text_fit.h"
#include "ui/toolkit/widgets/label.h"
#include "ui_test_support.h"

namespace ui {
namespace {

namespace fs = std::filesystem;
using testing::RecordingWindow;

// Writes a w x h PNG filled with one colour, so a test can tell which picture was drawn by reading
// one pixel back.
void writePicture(const fs::path& path, int w, int h, uint32_t argb) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  fillRect(cr, {0, 0, w, h}, argb);
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

// Flushing makes pending drawing visible in the data. Rows are stride bytes apart and each pixel
// is one native 32-bit word. For the opaque colours these tests use, that word equals the
// 0xAARRGGBB value written.
uint32_t pixelAt(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  const unsigned char* p = cairo_image_surface_get_data(s);
  return *reinterpret_cast<const uint32_t*>(p + y * cairo_image_surface_get_stride(s) + x * 4);
}

// A skin in a temporary folder: global.xml, one window folder "w" and tables.
class SmallSkinTest : public ::testing::Test {
 protected:
  // Each test gets its own folder, named by process id and test name, and any leftover folder is
  // removed first. The folder holds the theme with window folder "w", a language folder and a
  // global.xml. That global.xml defines a 13 px default font, an 11 px font "small" and the colour
  // "black".
  void SetUp() override {
    testing::ensureTestFonts();
    root_ = fs::path(::testing::TempDir()) /
            ("small_skin_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(theme() / "w");
    fs::create_directories(root_ / "resources/lang");
    write(theme() / "global.xml",
          "<Global><Font id=\"f\" name=\"system\" size=\"13\" default=\"true\"/>"
          "<Font id=\"small\" name=\"system\" size=\"11\"/>"
          "<TextColor name=\"black\" value=\"#FF000000\"/></Global>");
  }
  void TearDown() override {
    // The loop walks a copy of the window list, so changes that closing makes to the manager's
    // list cannot disturb it. Pending UI tasks then run, so the closes finish before the host
    // factory is cleared and the manager shut down.
    for (Window* w : std::vector<Window*>(GlobalManager::windows())) {
      if (auto* impl = dynamic_cast<WindowImplBase*>(w))
        impl->close(0);
    }
    runPendingUiTasks();
    GlobalManager::setHostFactory(nullptr);
    GlobalManager::shutdown();
    fs::remove_all(root_);
  }
  fs::path theme() const { return root_ / "resources/themes/default"; }
  static void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  // Restarts the manager at the given scale with the offscreen factory and opens window "w" from
  // w/skin.xml, shown and laid out. Tests write skin.xml before calling, because the layout is
  // read here. Returns null when create fails.
  RecordingWindow* openAt(int scale, const std::string& language = "en") {
    GlobalManager::shutdown();
    GlobalManager::setDpiScale(scale);
    GlobalManager::setHostFactory(&factory_);
    GlobalManager::startup((root_ / "resources").string(), "themes/default", language);
    auto* w = new RecordingWindow("w", "skin.xml", "w");
    if (!w->create(nullptr, "w")) {
      delete w;
      return nullptr;
    }
    w->showWindow(true, true);
    w->layoutIfNeeded();
    return w;
  }
  fs::path root_;
  OffscreenHostFactory factory_;
};

TEST_F(SmallSkinTest, DoubleDensityPicturesReplaceTheirNamesakeAboveFullSize) {
  writePicture(theme() / "w/pic.png", 10, 10, 0xFFFF0000);
  writePicture(theme() / "w/pic@2x.png", 20, 20, 0xFF0000FF);
  writePicture(theme() / "w/only1x.png", 10, 10, 0xFF00FF00);
  write(theme() / "w/skin.xml",
        "<Window size=\"100,40\"><HBox>"
        "<Control name=\"a\" width=\"auto\" height=\"auto\" bkimage=\"pic.png\"/>"
        "<Control name=\"b\" width=\"auto\" height=\"auto\" bkimage=\"only1x.png\"/>"
        "<Control name=\"c\" width=\"auto\" height=\"auto\" bkimage=\"file='pic.png' "
        "source='0,0,5,10'\"/>"
        "</HBox></Window>");
  struct Case {
    int scale;
    int display;  // the desktop's own scale factor, which does not change layout sizes
    uint32_t picColour;
    int size;
  };
  // Each size is 10 layout pixels scaled and rounded: 125 % gives 12.5 → 13, 175 % gives 17.5 → 18
  // and 75 % gives 7.5 → 8. The double picture is expected above 100 % or on a display of 2. The
  // full-size one is expected at 100 % and 50 % on a display of 1.
  for (Case c :
       {Case{100, 1, 0xFFFF0000, 10}, Case{125, 1, 0xFF0000FF, 13}, Case{150, 1, 0xFF0000FF, 15},
        Case{175, 1, 0xFF0000FF, 18}, Case{200, 1, 0xFF0000FF, 20}, Case{300, 1, 0xFF0000FF, 30},
        Case{100, 2, 0xFF0000FF, 10}, Case{75, 2, 0xFF0000FF, 8}, Case{50, 1, 0xFFFF0000, 5}}) {
    SCOPED_TRACE(std::to_string(c.scale) + " % on a display scaled " + std::to_string(c.display));
    GlobalManager::setDisplayScale(c.display);
    RecordingWindow* w = openAt(c.scale);
    ASSERT_NE(w, nullptr);
    // "auto" fits the picture's layout size, whichever density is drawn.
    UiRect a = w->findControl("a")->pos(), b = w->findControl("b")->pos(),
           cc = w->findControl("c")->pos();
    EXPECT_EQ(a.width(), c.size);
    EXPECT_EQ(a.height(), c.size);
    EXPECT_EQ(b.width(), c.size);
    // Control c's source is 5 layout pixels wide, so its width is 5 scaled and rounded: 150 %
    // gives 7.5 → 8, 125 % gives 6.25 → 6.
    EXPECT_EQ(cc.width(), static_cast<int>(std::lround(5 * c.scale / 100.0)));
    cairo_surface_t* s = TestDriver(w, factory_).render();
    EXPECT_EQ(pixelAt(s, a.left + 1, a.top + 1), c.picColour);
    EXPECT_EQ(pixelAt(s, a.right - 1, a.bottom - 1), c.picColour);
    // only1x.png has no double version, so it is drawn green at every scale.
    EXPECT_EQ(pixelAt(s, b.left + 1, b.top + 1), 0xFF00FF00u);
    // A source rectangle is in layout pixels: the left half of either picture.
    EXPECT_EQ(pixelAt(s, cc.right - 1, cc.bottom - 1), c.picColour);
    cairo_surface_destroy(s);
    w->close(0);
    runPendingUiTasks();
  }
  // The display scale is set outside startup, so it is put back to 1 for the tests that follow.
  GlobalManager::setDisplayScale(1);
}

TEST(DensityTest, NineGridCornersKeepTheirLayoutSizeAtDoubleDensity) {
  // 20 x 20 at density 2: a 4-pixel red border (2 layout pixels) around black.
  cairo_surface_t* src = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 20);
  cairo_t* cr = cairo_create(src);
  fillRect(cr, {0, 0, 20, 20}, 0xFFFF0000);
  fillRect(cr, {4, 4, 16, 16}, 0xFF000000);
  cairo_destroy(cr);
  // At density 2 the 20 x 20 pixels count as 10 x 10 layout pixels.
  Image img(src);
  img.setDensity(2);
  EXPECT_EQ(img.logicalSize(), (UiSize{10, 10}));
  ImageSpec cornered;
  ASSERT_TRUE(parseImageSpec("file='x.png' corner='2,2,2,2'", cornered));
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 60, 60);
  cr = cairo_create(out);
  // Only the middle of the picture stretches to fill 60 x 60. Pixel 5 lies past the 4-pixel
  // corner, inside the black centre.
  drawImage(cr, img, {0, 0, 60, 60}, cornered, 2.0);
  cairo_destroy(cr);
  // Corners of 2 layout pixels are 4 screen pixels at 200 %.
  EXPECT_EQ(pixelAt(out, 3, 3), 0xFFFF0000u);
  EXPECT_EQ(pixelAt(out, 56, 56), 0xFFFF0000u);
  EXPECT_EQ(pixelAt(out, 5, 5), 0xFF000000u);
  EXPECT_EQ(pixelAt(out, 30, 30), 0xFF000000u);
  cairo_surface_destroy(out);
}

TEST_F(SmallSkinTest, WrappingStretchLabelWithAutoHeightMeasuresAllItsLines) {
  write(theme() / "w/skin.xml",
        "<Window size=\"120,300\"><VBox>"
        "<Label name=\"wrap\" height=\"auto\" singleline=\"false\" text=\"one two three four "
        "five six seven eight nine ten eleven twelve\"/>"
        "<Control name=\"below\" height=\"10\"/>"
        "</VBox></Window>");
  RecordingWindow* w = openAt(100);
  ASSERT_NE(w, nullptr);
  // The label has no width, so the VBox stretches it to the window's 120. Its "auto" height must
  // count every wrapped line.
  UiRect r = w->findControl("wrap")->pos();
  EXPECT_EQ(r.width(), 120);
  // Several lines at 13 px: far more than one line's height, and nothing lost.
  EXPECT_GT(r.height(), 3 * 13);
  // "below" starting at the label's bottom shows the VBox used the measured height as it is.
  EXPECT_EQ(w->findControl("below")->pos().top, r.bottom);
  EXPECT_TRUE(checkTextFit(*w).empty());
}

struct FitCase {
  const char* what;
  const char* label;   // attributes and text of one Label in a 300 x 200 window
  const char* expect;  // "" when the text fits; else a part of the problem
};

// Each case runs once at every scale given by the instantiation below.
class TextFitTest : public SmallSkinTest, public ::testing::WithParamInterface<int> {};

TEST_P(TextFitTest, MeasuredTextAgainstTheControlRectangle) {
  const FitCase cases[] = {
      {"English that fits", "width=\"200\" height=\"30\" text=\"Start the game\"", ""},
      {"English cut", "width=\"40\" height=\"30\" text=\"Start the game\"", "cut: needs"},
      {"Thai that fits", "width=\"200\" height=\"30\" text=\"เริ่มเกม\"", ""},
      {"Thai cut", "width=\"30\" height=\"30\" text=\"ดาวน์โหลดทรัพยากรเกม\"", "cut: needs"},
      {"Arabic two lines that fit",
       "height=\"46\" font=\"small\" singleline=\"false\" "
       "text=\"السطر الأول من الأخبار&#10;السطر الثاني من الأخبار\"",
       ""},
      {"Arabic second line lost",
       "height=\"20\" font=\"small\" singleline=\"false\" "
       "text=\"السطر الأول من الأخبار&#10;السطر الثاني من الأخبار\"",
       "loses 1 of 2 lines"},
      {"Arabic single line fits a 24 px row",
       "width=\"200\" height=\"24\" text=\"التحديث التلقائي\"", ""},
      {"text too tall for its row", "width=\"200\" height=\"8\" text=\"Start\"", "overflows"},
      {"text padding leaves no room",
       "width=\"40\" height=\"30\" textpadding=\"20,0,20,0\" text=\"A\"", "no room"},
      {"a character no font draws",
       "width=\"200\" height=\"30\" text=\"\xF0\x9F\x84\x80\xEE\x80\x80\"", "empty boxes"},
  };
  // Each case rewrites skin.xml and opens a new window from it, so the cases do not share layout
  // state.
  int scale = GetParam();
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.what);
    write(theme() / "w/skin.xml", std::string("<Window size=\"300,200\"><VBox><Label name=\"t\" ") +
                                      c.label + "/></VBox></Window>");
    RecordingWindow* w = openAt(scale);
    ASSERT_NE(w, nullptr);
    std::vector<TextFitProblem> problems = checkTextFit(*w);
    // An empty expect means no problem at all. Otherwise only the first problem is judged: it must
    // name control "t" and contain the fragment.
    if (!*c.expect) {
      // The message after << is built only when the check fails, that is when the list is not
      // empty, so front() is never called on an empty list.
      EXPECT_TRUE(problems.empty()) << problems.front().what;
    } else {
      ASSERT_FALSE(problems.empty());
      EXPECT_EQ(problems.front().control, "t");
      EXPECT_NE(problems.front().what.find(c.expect), std::string::npos) << problems.front().what;
    }
    w->close(0);
    runPendingUiTasks();
  }
}

// Both scales run every case, 100 and 200.
INSTANTIATE_TEST_SUITE_P(Scales, TextFitTest, ::testing::Values(100, 200));

TEST_F(SmallSkinTest, TextClippedByItsContainerIsReported) {
  // The label is wide enough, but its row is not: the row clips it.
  write(theme() / "w/skin.xml",
        "<Window size=\"300,100\"><VBox><HBox width=\"60\" height=\"30\">"
        "<Label name=\"inner\" width=\"200\" text=\"Download speed\"/>"
        "</HBox></VBox></Window>");
  RecordingWindow* w = openAt(100);
  ASSERT_NE(w, nullptr);
  std::vector<TextFitProblem> problems = checkTextFit(*w);
  // Exactly one problem is expected, for the label. The report gives the 60 pixels of its row as
  // the room it has, not the label's own 200.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].control, "inner");
  EXPECT_NE(problems[0].what.find("has 60"), std::string::npos) << problems[0].what;
  // Hidden controls are not judged.
  w->findControl("inner")->setVisible(false);
  // The same window is checked again without reopening, so the check reads visibility as it is
  // now.
  EXPECT_TRUE(checkTextFit(*w).empty());
}

}  // namespace
}  // namespace ui
