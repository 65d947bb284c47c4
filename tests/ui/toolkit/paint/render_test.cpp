// Drawing: nine-grid images, state pictures and golden pictures of the sample window.

#include <gtest/gtest.h>
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "ui/toolkit/hosts/ui_task.h"
#include "ui/toolkit/paint/render.h"
#include "ui_test_support.h"

namespace ui {
namespace {

using testing::RecordingWindow;

// Reads one pixel as a native 32-bit word, which for CAIRO_FORMAT_ARGB32 is premultiplied ARGB
// with alpha in the top byte. The flush first makes cairo's pending drawing visible in the memory
// read here.
uint32_t pixel(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  const unsigned char* p = cairo_image_surface_get_data(s);
  return *reinterpret_cast<const uint32_t*>(p + y * cairo_image_surface_get_stride(s) + x * 4);
}

// A cairo write callback that appends each chunk to the std::string passed as the closure, so a
// surface can be encoded to PNG in memory. It never reports failure.
cairo_status_t appendBytes(void* out, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The window's key art and shade are written whole by the decoder right after this: their pages
// are mapped at once, not one fault at a time, and read as transparent black until then.
TEST(ImageDecodeTest, ALargePicturesPagesAreInPlaceBeforeTheDecoderWritesThem) {
  struct Case {
    int w, h;
  } cases[] = {{1340, 750}, {2680, 1500}, {512, 512}};
  // mincore needs a page-aligned start address, hence the alignment assertion. It fills one byte
  // per page, with the low bit set when that page is resident.
  const long page = ::sysconf(_SC_PAGESIZE);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    cairo_surface_t* surf = createPictureSurface(c.w, c.h);
    ASSERT_EQ(cairo_surface_status(surf), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(surf), c.w);
    ASSERT_EQ(cairo_image_surface_get_height(surf), c.h);
    unsigned char* data = cairo_image_surface_get_data(surf);
    const size_t bytes =
        static_cast<size_t>(cairo_image_surface_get_stride(surf)) * static_cast<size_t>(c.h);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(data) % static_cast<uintptr_t>(page), 0u);
    // Rounds up to whole pages. For example, 1340 x 750 has a stride of 5360 and 4,020,000 bytes,
    // which with 4096-byte pages is 982 entries.
    std::vector<unsigned char> resident((bytes + page - 1) / page);
    ASSERT_EQ(::mincore(data, bytes, resident.data()), 0) << std::strerror(errno);
    const auto absent = std::count_if(resident.begin(), resident.end(),
                                      [](unsigned char r) { return (r & 1) == 0; });
    EXPECT_EQ(absent, 0) << "of " << resident.size() << " pages";
    // The first and last pixels of a fresh surface both read as transparent black, so having its
    // pages in place shows no other content.
    EXPECT_EQ(pixel(surf, 0, 0), 0u);
    EXPECT_EQ(pixel(surf, c.w - 1, c.h - 1), 0u);
    cairo_surface_destroy(surf);
  }
}

TEST(ImageDecodeTest, PngPixelsArePremultipliedWhateverTheirAlpha) {
  struct Case {
    const char* what;
    uint32_t argb;  // premultiplied, exactly representable after a PNG round trip
  };
  const Case cases[] = {{"opaque", 0xFF336699},
                        {"clear", 0x00000000},
                        {"half", 0x80402010},
                        {"faint", 0x01010101},
                        {"nearly opaque", 0xFEFE0080}};
  // The premultiplied words are written straight into a one-row surface. The flush before and
  // mark_dirty after tell cairo its memory was changed outside its own drawing calls.
  const int n = static_cast<int>(std::size(cases));
  cairo_surface_t* src = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, n, 1);
  cairo_surface_flush(src);
  auto* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(src));
  for (int i = 0; i < n; ++i)
    row[i] = cases[i].argb;
  cairo_surface_mark_dirty(src);
  std::string png;
  // The PNG written here goes through libpng and back through Image::decode. The cases are chosen
  // so that premultiplied values survive this round trip exactly, which makes any skipped or
  // doubled premultiply visible.
  ASSERT_EQ(cairo_surface_write_to_png_stream(src, appendBytes, &png), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(src);
  std::shared_ptr<Image> img = Image::decode(png);
  ASSERT_NE(img, nullptr);
  ASSERT_EQ(img->width(), n);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(pixel(img->surface(), i, 0), cases[i].argb);
  }
}

// Every PNG colour type and depth a skin or a downloaded picture may use decodes to the same
// premultiplied pixels; a file cut short is refused with a message.
TEST(ImageDecodeTest, EveryPngColourTypeAndDepthDecodesAlike) {
  // Two pixels: half-transparent orange, opaque blue (grey types: their luminance).
  const unsigned char rgba[] = {0xFF, 0x80, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF};
  // first and second are the decoded premultiplied ARGB of the two source pixels. For example,
  // orange FF,80,00 at alpha 0x80 gives red 0x80 and green 0x40, so 0x80804000.
  struct Case {
    const char* what;
    png_uint_32 format;
    uint32_t first, second;  // premultiplied ARGB
  } cases[] = {
      {"rgba 8", PNG_FORMAT_RGBA, 0x80804000, 0xFF0000FF},
      {"rgb 8", PNG_FORMAT_RGB, 0xFFFF8000, 0xFF0000FF},
      {"grey 8", PNG_FORMAT_GRAY, 0xFFFFFFFF, 0xFF000000},
      {"grey alpha 8", PNG_FORMAT_GA, 0x80808080, 0xFF000000},
      {"rgba palette", PNG_FORMAT_RGBA_COLORMAP, 0x80804000, 0xFF0000FF},
      {"rgba 16", PNG_FORMAT_LINEAR_RGB_ALPHA, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 1;
    image.format = c.format;
    // Sized for the widest input: two pixels of four 16-bit components, 16 bytes. Narrower formats
    // copy their own bytes in, and rgba 8 uses the rgba array directly.
    std::vector<unsigned char> pixels(8 * 2), colourMap;
    const void* buffer = rgba;
    if (c.format == PNG_FORMAT_RGB) {
      const unsigned char rgb[] = {0xFF, 0x80, 0x00, 0x00, 0x00, 0xFF};
      std::memcpy(pixels.data(), rgb, sizeof rgb);
      buffer = pixels.data();
    } else if (c.format == PNG_FORMAT_GRAY) {
      const unsigned char grey[] = {0xFF, 0x00};
      std::memcpy(pixels.data(), grey, sizeof grey);
      buffer = pixels.data();
    } else if (c.format == PNG_FORMAT_GA) {
      const unsigned char ga[] = {0xFF, 0x80, 0x00, 0xFF};
      std::memcpy(pixels.data(), ga, sizeof ga);
      buffer = pixels.data();
    } else if (c.format == PNG_FORMAT_RGBA_COLORMAP) {
      colourMap.assign(rgba, rgba + sizeof rgba);
      image.colormap_entries = 2;
      pixels = {0, 1};
      buffer = pixels.data();
    } else if (c.format == PNG_FORMAT_LINEAR_RGB_ALPHA) {
      // 16 bits a component, written linear; compare with the 8-bit picture read back.
      const uint16_t wide[] = {0xFFFF, 0x0000, 0x0000, 0xFFFF, 0x0000, 0x0000, 0xFFFF, 0xFFFF};
      std::memcpy(pixels.data(), wide, sizeof wide);
      buffer = pixels.data();
    }
    // libpng's simplified API is used twice. The first call learns the encoded size, the second
    // encodes into a buffer of that size, and the resize then trims to the length actually
    // written.
    png_alloc_size_t size = 0;
    ASSERT_TRUE(png_image_write_get_memory_size(image, size, 0, buffer, 0,
                                                colourMap.empty() ? nullptr : colourMap.data()));
    std::string png(size, '\0');
    ASSERT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, buffer, 0,
                                          colourMap.empty() ? nullptr : colourMap.data()));
    png.resize(size);
    std::string error;
    std::shared_ptr<Image> img = Image::decode(png, &error);
    ASSERT_NE(img, nullptr) << error;
    ASSERT_EQ(img->width(), 2);
    ASSERT_EQ(img->height(), 1);
    // The 16-bit input is opaque red then opaque blue, so this case has its own expectations, and
    // its first and second fields go unused.
    if (c.format == PNG_FORMAT_LINEAR_RGB_ALPHA) {
      EXPECT_EQ(pixel(img->surface(), 0, 0), 0xFFFF0000u);
      EXPECT_EQ(pixel(img->surface(), 1, 0), 0xFF0000FFu);
    } else {
      EXPECT_EQ(pixel(img->surface(), 0, 0), c.first);
      EXPECT_EQ(pixel(img->surface(), 1, 0), c.second);
    }

    // Cut inside its picture data, the file is refused, with a reason.
    const size_t data = png.find("IDAT");
    ASSERT_NE(data, std::string::npos);
    // Keeping 8 bytes from the IDAT tag leaves the chunk's type and only four bytes of its
    // compressed data. Decoding must then return null and fill in a reason.
    std::string cut = png.substr(0, data + 8);
    error.clear();
    EXPECT_EQ(Image::decode(cut, &error), nullptr);
    EXPECT_FALSE(error.empty());
  }
}

// A 30 x 30 picture: 10-pixel corners red, green, blue, white around a black middle; grey edges.
std::shared_ptr<Image> gridImage() {
  // fillRect takes left, top, right, bottom, as the 10..20 middle shows. Later fills paint over
  // earlier ones, so the grey background survives only on the four edge strips.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 30, 30);
  cairo_t* cr = cairo_create(s);
  fillRect(cr, {0, 0, 30, 30}, 0xFF808080);
  fillRect(cr, {10, 10, 20, 20}, 0xFF000000);
  fillRect(cr, {0, 0, 10, 10}, 0xFFFF0000);
  fillRect(cr, {20, 0, 30, 10}, 0xFF00FF00);
  fillRect(cr, {0, 20, 10, 30}, 0xFF0000FF);
  fillRect(cr, {20, 20, 30, 30}, 0xFFFFFFFF);
  cairo_destroy(cr);
  return std::make_shared<Image>(s);
}

TEST(RenderTest, NineGridKeepsCornersAndStretchesTheRest) {
  auto img = gridImage();
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, 80);
  cairo_t* cr = cairo_create(out);
  ImageSpec imageSpec;
  ASSERT_TRUE(parseImageSpec("file='x.png' corner='10,10,10,10'", imageSpec));
  drawImage(cr, *img, {0, 0, 120, 80}, imageSpec, 1.0);
  cairo_destroy(cr);
  struct Case {
    int x, y;
    uint32_t argb;
  };
  // In a 120 x 80 box the 10-pixel corners keep their size, so (117,77) is the white corner and
  // (9,9) is still red. The middle stretches to 100 x 60. The edges stretch along one axis only:
  // (60,3) lands on the top grey strip and (3,40) on the left one.
  const Case cases[] = {{2, 2, 0xFFFF0000},   {9, 9, 0xFFFF0000},    {117, 2, 0xFF00FF00},
                        {2, 77, 0xFF0000FF},  {117, 77, 0xFFFFFFFF}, {60, 40, 0xFF000000},
                        {15, 40, 0xFF000000}, {60, 3, 0xFF808080},   {3, 40, 0xFF808080}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(pixel(out, c.x, c.y), c.argb);
  }
  cairo_surface_destroy(out);
}

TEST(RenderTest, DestSourceAndFade) {
  auto img = gridImage();
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 100);
  cairo_t* cr = cairo_create(out);
  ImageSpec imageSpec;
  // The red corner only, into a 20 x 20 box at (10,10) of the control, DPI 200 %: 40 x 40 at 20.
  ASSERT_TRUE(parseImageSpec("file='x.png' source='0,0,10,10' dest='10,10,30,30'", imageSpec));
  drawImage(cr, *img, {0, 0, 100, 100}, imageSpec, 2.0);
  cairo_destroy(cr);
  // With scale 2, the dest box 10..30 becomes device pixels 20..60. Pixels 19 and 61 lie outside
  // it and stay clear, while 21 and 58 lie inside and show the red source corner.
  EXPECT_EQ(pixel(out, 19, 19), 0u);
  EXPECT_EQ(pixel(out, 21, 21), 0xFFFF0000u);
  EXPECT_EQ(pixel(out, 58, 58), 0xFFFF0000u);
  EXPECT_EQ(pixel(out, 61, 61), 0u);
  cairo_surface_destroy(out);

  out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 30, 30);
  cr = cairo_create(out);
  // destscale='false' keeps dest in device pixels despite the scale of 2, so the picture covers
  // the whole 30 x 30 output. fade='128' halves the alpha, with one step allowed for rounding.
  ASSERT_TRUE(
      parseImageSpec("file='x.png' fade='128' destscale='false' dest='0,0,30,30'", imageSpec));
  drawImage(cr, *img, {0, 0, 30, 30}, imageSpec, 2.0);
  cairo_destroy(cr);
  EXPECT_NEAR(static_cast<int>(pixel(out, 2, 2) >> 24), 128, 1);
  EXPECT_EQ(pixel(out, 29, 29) >> 24, pixel(out, 2, 2) >> 24);  // not scaled: fills 30 x 30
  cairo_surface_destroy(out);
}

TEST(RenderTest, EveryLanguageNameDrawsWithoutEmptyBoxes) {
  // The native names of the 18 languages cover every script the tables use.
  const char* names[] = {"English",   "简体中文",  "日本語",   "한국어",  "繁體中文", "Tiếng Việt",
                         "Français",  "Indonesia", "Italiano", "Español", "Türkçe",   "ไทย",
                         "Português", "العربية",   "Русский",  "Deutsch", "Polski",   "Melayu"};
  // Each name is measured and checked in both regular and bold weights.
  for (bool bold : {false, true}) {
    FontDef font{"f", "system", 14, bold, false, false};
    TextStyle st;
    st.font = &font;
    for (const char* text : names) {
      SCOPED_TRACE(text);
      // unknownGlyphs counts characters that would be drawn as missing-glyph boxes. The width
      // check keeps a name that measures as almost nothing from passing.
      EXPECT_EQ(unknownGlyphs(text, st), 0);
      EXPECT_GT(measureText(text, st, -1).cx, 10);
    }
  }
  TextStyle st;
  EXPECT_GT(unknownGlyphs("\xf4\x8f\xbf\xbd", st), 0);  // U+10FFFD: no font has it
}

// With the switch off, glyph edges are whole pixels: only the text and the background colours.
TEST(RenderTest, TextAntiAliasSwitchDecidesWhetherEdgesAreSmoothed) {
  struct Case {
    bool antiAlias;
    bool expectGreys;
  } cases[] = {{true, true}, {false, false}};
  FontDef font{"f", "system", 18, false, false, false};
  TextStyle st;
  st.font = &font;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.antiAlias ? "anti-aliased" : "whole pixels");
    // The switch is process-wide, so it is turned back on after the loop for the tests that
    // follow.
    setTextAntiAlias(c.antiAlias);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 240, 40);
    cairo_t* cr = cairo_create(s);
    fillRect(cr, {0, 0, 240, 40}, 0xFFFFFFFF);
    drawText(cr, "Ardenvale 下载 ไทย", {0, 0, 240, 40}, st);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    int black = 0, greys = 0;
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    // Pure black counts as text and pure white as background. Every other value is an edge shade,
    // which only anti-aliasing should produce.
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 240; ++x) {
        uint32_t px;
        // memcpy reads the pixel without casting the byte pointer to a word pointer.
        std::memcpy(&px, data + y * stride + x * 4, 4);
        if (px == 0xFF000000)
          ++black;
        else if (px != 0xFFFFFFFF)
          ++greys;
      }
    }
    cairo_surface_destroy(s);
    // Requiring over 50 black pixels shows that text was drawn at all, so the absence of greys
    // cannot come from an empty picture.
    EXPECT_GT(black, 50);
    EXPECT_EQ(greys > 0, c.expectGreys) << greys << " pixels between text and background";
  }
  setTextAntiAlias(true);
}

// Compares rendered windows with stored PNGs under ARDEN_TEST_DATA. compareSurfaces is given 64,
// and fewer than 2 % of pixels may differ. The actual picture is written to the temp folder before
// the expectations, so a failure can be inspected.
class GoldenTest : public testing::UiTest {
 protected:
  void compareWithGolden(const std::string& lang) {
    // The language is switched before open(), so the window is built with that table.
    GlobalManager::switchLanguage(lang);
    RecordingWindow* w = open();
    ASSERT_NE(w, nullptr);
    TestDriver d = driver(w);
    cairo_surface_t* actual = d.render();
    std::string golden = std::string(ARDEN_TEST_DATA) + "/ui/golden/sample_" + lang + ".png";
    cairo_surface_t* expected = cairo_image_surface_create_from_png(golden.c_str());
    ASSERT_EQ(cairo_surface_status(expected), CAIRO_STATUS_SUCCESS) << golden;
    ImageDiff diff = compareSurfaces(actual, expected, 64);
    std::string saved = ::testing::TempDir() + "/sample_" + lang + "_actual.png";
    writePng(actual, saved);
    EXPECT_TRUE(diff.sameSize);
    // Text rasterisation may differ slightly between font library versions.
    EXPECT_LT(diff.differingShare, 0.02) << "compare " << saved << " with " << golden;
    cairo_surface_destroy(actual);
    cairo_surface_destroy(expected);
  }
};

TEST_F(GoldenTest, SampleWindowInEnglish) {
  compareWithGolden("en");
}

TEST_F(GoldenTest, SampleWindowInChinese) {
  compareWithGolden("zh_CN");
}

// The dialog over its owner; other hosts (the Wayland one) compare their drawing with it too.
TEST_F(GoldenTest, DialogInEnglish) {
  RecordingWindow* owner = open();
  ASSERT_NE(owner, nullptr);
  auto* dialog = new RecordingWindow("dialog", "skin.xml", "dialog");
  ASSERT_TRUE(dialog->create(owner, "dialog"));
  dialog->showModalFake(owner);
  // Only the dialog's own surface is rendered and compared with its golden picture.
  cairo_surface_t* actual = driver(dialog).render();
  const std::string golden = std::string(ARDEN_TEST_DATA) + "/ui/golden/dialog_en.png";
  cairo_surface_t* expected = cairo_image_surface_create_from_png(golden.c_str());
  ASSERT_EQ(cairo_surface_status(expected), CAIRO_STATUS_SUCCESS) << golden;
  const std::string saved = ::testing::TempDir() + "/dialog_en_actual.png";
  writePng(actual, saved);
  ImageDiff diff = compareSurfaces(actual, expected, 64);
  EXPECT_TRUE(diff.sameSize);
  EXPECT_LT(diff.differingShare, 0.02) << "compare " << saved << " with " << golden;
  cairo_surface_destroy(actual);
  cairo_surface_destroy(expected);
}

// 150 %, reached the two ways desktops have: text scaled alone on an unscaled screen, or a screen
// doubled with text at 75 %. Either way the picture has the device's resolution: pictures come
// from the double-density files (the sample's @2x logo has a green box where the 1x one has a
// dark blue one) and text is laid out at the device's size, not a 100 % picture enlarged. The
// doubled screen lays out in whole layout pixels of two device pixels each, so its controls sit
// up to a pixel apart from the other's: each has its picture.
TEST_F(GoldenTest, SampleWindowAt150PercentIsDrawnAtTheDevicesResolution) {
  struct Case {
    const char* what;
    int dpiPercent;
    int displayScale;
    const char* golden;
  };
  const Case cases[] = {{"text at 150 %", 150, 1, "sample_en_150"},
                        {"screen doubled, text at 75 %", 75, 2, "sample_en_150_x2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string golden = std::string(ARDEN_TEST_DATA) + "/ui/golden/" + c.golden + ".png";
    cairo_surface_t* expected = cairo_image_surface_create_from_png(golden.c_str());
    ASSERT_EQ(cairo_surface_status(expected), CAIRO_STATUS_SUCCESS) << golden;
    // Both scales are global and set before open(), so the window lays out with them. They are put
    // back to 1 and 100 % after the loop.
    GlobalManager::setDpiScale(c.dpiPercent);
    GlobalManager::setDisplayScale(c.displayScale);
    RecordingWindow* w = open();
    ASSERT_NE(w, nullptr);
    driver(w).pump();
    OffscreenHost* host = factory_.hostOf(w);
    ASSERT_NE(host, nullptr);
    // render takes the display scale, so the surface is in device pixels. 640 layout pixels at 1.5
    // give 960 wide either way, from 150 x 1 or 75 x 2, as the width check below computes.
    cairo_surface_t* actual = host->render(c.displayScale);
    std::string saved =
        ::testing::TempDir() + "/sample_en_150_x" + std::to_string(c.displayScale) + ".png";
    writePng(actual, saved);
    ImageDiff diff = compareSurfaces(actual, expected, 64);
    EXPECT_TRUE(diff.sameSize) << saved;
    EXPECT_LT(diff.differingShare, 0.02) << "compare " << saved << " with " << golden;

    const UiRect logo = w->findControl("logo")->pos();
    const double device = c.dpiPercent * c.displayScale / 100.0;
    // Probes a fifth across and half down the logo. The position is multiplied by displayScale to
    // reach device pixels, and a green byte of 0x60 there marks the double-density logo.
    const uint32_t box =
        pixel(actual, static_cast<int>((logo.left + logo.width() / 5) * c.displayScale),
              static_cast<int>((logo.top + logo.height() / 2) * c.displayScale));
    EXPECT_EQ((box >> 8) & 0xFF, 0x60u) << "the double-density logo";
    EXPECT_EQ(cairo_image_surface_get_width(actual), static_cast<int>(std::lround(640 * device)));
    cairo_surface_destroy(actual);
    cairo_surface_destroy(expected);
    // Closing the window and running pending UI tasks tears it down before the next case opens one
    // with other scales.
    w->close(0);
    runPendingUiTasks();
  }
  GlobalManager::setDisplayScale(1);
  GlobalManager::setDpiScale(100);
}

TEST_F(GoldenTest, HoverAndDisabledStatesChangeTheButtonPicture) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  TestDriver d = driver(w);
  w->layoutIfNeeded();
  UiRect r = w->findControl("btn_game")->pos();
  // 10 pixels inside the button's left edge at its vertical middle, so the probe lands on the
  // button fill in every state.
  int x = r.left + 10, y = (r.top + r.bottom) / 2;
  cairo_surface_t* normal = d.render();
  EXPECT_EQ(pixel(normal, x, y), 0xFF2D7FF9u);
  ASSERT_TRUE(d.hover("btn_game"));
  cairo_surface_t* hot = d.render();
  EXPECT_EQ(pixel(hot, x, y), 0xFF4A93FFu);
  // Disabling comes after the hover, so while the pointer is still over the button the disabled
  // picture must replace the hot one.
  w->findControl("btn_game")->setEnabled(false);
  cairo_surface_t* disabled = d.render();
  EXPECT_EQ(pixel(disabled, x, y), 0xFF9AA3ADu);
  cairo_surface_destroy(normal);
  cairo_surface_destroy(hot);
  cairo_surface_destroy(disabled);
}

TEST_F(GoldenTest, ExpandedDialogShowsItsOwnerDimmed) {
  RecordingWindow* owner = open();
  ASSERT_NE(owner, nullptr);
  auto* dialog = new RecordingWindow("dialog", "skin.xml", "dialog");
  ASSERT_TRUE(dialog->create(owner, "dialog"));
  dialog->showModalFake(owner);
  TestDriver od = driver(owner), dd = driver(dialog);
  cairo_surface_t* under = od.render();
  cairo_surface_t* over = dd.render();
  // Outside the panel: the owner's light background at half brightness.
  uint32_t before = pixel(under, 300, 200), after = pixel(over, 20, 200);
  uint32_t ownerBg = pixel(under, 20, 200);
  EXPECT_EQ(before, pixel(under, 300, 200));
  // Only the low, blue byte is compared. The dialog's pixel must be about half the owner's
  // background there, within 2, and its alpha stays 0xFF, so the dimming is a darker blend rather
  // than transparency.
  EXPECT_NEAR(static_cast<int>(after & 0xFF), static_cast<int>(ownerBg & 0xFF) / 2, 2);
  EXPECT_EQ(after >> 24, 0xFFu);
  cairo_surface_destroy(under);
  cairo_surface_destroy(over);
}

}  // namespace
}  // namespace ui
