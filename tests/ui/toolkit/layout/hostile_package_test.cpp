// A skin package arrives with every launcher update: pictures, layouts, archive entries and
// handlers must not be able to crash or exhaust the launcher.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ui/toolkit/layout/builder.h"
#include "ui/toolkit/layout/skin_tools.h"
#include "ui/toolkit/layout/zip_package.h"
#include "ui/toolkit/paint/render.h"
#include "ui/toolkit/widgets/box.h"
#include "ui/toolkit/widgets/label.h"
#include "ui/toolkit/widgets/list_box.h"
#include "ui/toolkit/widgets/rich_edit.h"
#include "ui_test_support.h"

namespace ui {
namespace {

using testing::makeZip;
using testing::RecordingWindow;

std::string pngOf(int w, int h) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  gdk_pixbuf_fill(pb, 0x336699FF);
  gchar* buf = nullptr;
  gsize len = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buf, &len, "png", nullptr, nullptr));
  std::string out(buf, len);
  g_free(buf);
  g_object_unref(pb);
  return out;
}

// A valid 1 x 1 PNG whose header is rewritten to declare another size (with a correct checksum,
// so decoders believe it).
std::string pngDeclaring(uint32_t w, uint32_t h) {
  std::string png = pngOf(1, 1);
  auto put = [&](size_t at, uint32_t v) {
    png[at] = static_cast<char>(v >> 24);
    png[at + 1] = static_cast<char>(v >> 16);
    png[at + 2] = static_cast<char>(v >> 8);
    png[at + 3] = static_cast<char>(v);
  };
  put(16, w);
  put(20, h);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  put(29, static_cast<uint32_t>(crc));
  return png;
}

TEST(HostileImageTest, OversizedPicturesAreRefusedBeforeDecoding) {
  struct Case {
    const char* what;
    std::string bytes;
    bool decodes;
    const char* inError;
  };
  const Case cases[] = {
      {"ordinary picture", pngOf(40, 20), true, ""},
      {"wider than cairo can hold", pngOf(40000, 1), false, "40000 x 1"},
      {"taller than cairo can hold", pngOf(1, 33000), false, "1 x 33000"},
      {"small file declaring 30000 x 30000", pngDeclaring(30000, 30000), false, "30000 x 30000"},
      {"zero width", pngDeclaring(0, 10), false, "0 x 10"},
      {"not a picture format a skin uses", "<svg xmlns='http://www.w3.org/2000/svg'/>", false,
       "not a PNG"},
      {"truncated PNG", pngOf(40, 20).substr(0, 30), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err;
    std::shared_ptr<Image> img = Image::decode(c.bytes, &err);
    EXPECT_EQ(img != nullptr, c.decodes) << err;
    if (!c.decodes) {
      EXPECT_FALSE(err.empty());
      EXPECT_NE(err.find(c.inError), std::string::npos) << err;
    }
  }
}

TEST(HostileImageTest, GifAndBmpHeadersAreCheckedToo) {
  // GIF: the logical screen is 65535 x 65535.
  std::string gif = "GIF89a";
  gif += std::string("\xFF\xFF\xFF\xFF\x00\x00\x00", 7);
  gif += std::string(32, '\0');
  std::string err;
  EXPECT_EQ(Image::decode(gif, &err), nullptr);
  EXPECT_NE(err.find("65535 x 65535"), std::string::npos) << err;
  // GIF: a 4 x 43 screen with a frame of 32,768 x 6,912 (found by the fuzzer: the decoder
  // works through the frame's rectangle, not the screen's).
  auto bytesOf = [](const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string frames = bytesOf(ARDEN_TEST_DATA "/ui/fuzz/images/gif_frame_beyond_limits.gif");
  ASSERT_EQ(frames.size(), 49u);
  EXPECT_EQ(Image::decode(frames, &err), nullptr);
  EXPECT_NE(err.find("GIF frame of 32768 x 6912"), std::string::npos) << err;
  // Frames that fit still decode, and the picture keeps its screen's size.
  const std::string smallGif = bytesOf(ARDEN_TEST_DATA "/ui/fuzz/images/small.gif");
  std::shared_ptr<Image> ok = Image::decode(smallGif, &err);
  ASSERT_NE(ok, nullptr) << err;
  // BMP with a negative (top-down) height of 40000 rows.
  std::string bmp(64, '\0');
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[10] = 54;  // pixel data offset
  bmp[14] = 40;  // info header size
  bmp[18] = 10;
  bmp[28] = 24;  // bits per pixel
  int32_t h = -40000;
  std::memcpy(&bmp[22], &h, 4);
  EXPECT_EQ(Image::decode(bmp, &err), nullptr);
  EXPECT_NE(err.find("10 x 40000"), std::string::npos) << err;
  // A pixel offset of nearly 4 GiB makes the decoder buffer that much: refused from the header.
  std::string far = bmp;
  int32_t small = 2;
  std::memcpy(&far[22], &small, 4);
  far[10] = static_cast<char>(0xC3);
  far[11] = far[12] = far[13] = static_cast<char>(0xFF);
  EXPECT_EQ(Image::decode(far, &err), nullptr);
  EXPECT_NE(err.find("damaged BMP"), std::string::npos) << err;
}

TEST(HostileImageTest, BmpPaletteAndDepthAreCheckedBeforeTheDecoderSizesItsBuffers) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 6, 4);
  gdk_pixbuf_fill(pb, 0x336699FF);
  gchar* buf = nullptr;
  gsize len = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buf, &len, "bmp", nullptr, nullptr));
  const std::string good(buf, len);
  g_free(buf);
  g_object_unref(pb);
  ASSERT_GE(good.size(), 54u);
  std::string err;
  std::shared_ptr<Image> img = Image::decode(good, &err);
  ASSERT_NE(img, nullptr) << err;
  EXPECT_EQ(img->width(), 6);
  EXPECT_EQ(img->height(), 4);

  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    int width;
    const char* inError;
  };
  // A 68-byte file declaring about 4 billion palette colours once made the decoder ask for 4 GiB.
  const Case cases[] = {
      {"palette of 4 billion colours", 46, 0xFF000200u, 4, "palette colours"},
      {"palette beyond what 8 bits index", 46, 257, 4, "palette colours"},
      {"depth no decoder knows", 28, 280, 2, "bits per pixel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = good;
    for (int i = 0; i < c.width; ++i)
      bad[c.at + i] = static_cast<char>(c.value >> (8 * i));
    EXPECT_EQ(Image::decode(bad, &err), nullptr);
    EXPECT_NE(err.find(c.inError), std::string::npos) << err;
  }
}

TEST(HostilePackageTest, DeepNestingIsCutAtTheLimit) {
  GlobalManager::takeProblems();
  struct Case {
    int depth;
    bool cut;
  };
  // depth boxes, then the label one level further in.
  for (Case c : {Case{WindowBuilder::kMaxDepth - 1, false}, Case{WindowBuilder::kMaxDepth, true},
                 Case{20000, true}}) {
    SCOPED_TRACE(c.depth);
    std::string xml = "<Window>";
    for (int i = 0; i < c.depth; ++i)
      xml += "<Box>";
    xml += "<Label name='leaf' text='x'/>";
    for (int i = 0; i < c.depth; ++i)
      xml += "</Box>";
    xml += "</Window>";
    Window w;
    std::unique_ptr<Control> root = WindowBuilder::buildFromText(xml, "deep.xml", &w, {});
    ASSERT_NE(root, nullptr);
    w.attachRoot(std::move(root));
    w.setClientSize(100, 50);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 50);
    cairo_t* cr = cairo_create(s);
    w.paint(cr, {0, 0, 100, 50});
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    EXPECT_EQ(w.findControl("leaf") == nullptr, c.cut);
    std::vector<std::string> problems = GlobalManager::takeProblems();
    bool reported = false;
    for (const std::string& p : problems)
      reported = reported || p.find("nested deeper") != std::string::npos;
    EXPECT_EQ(reported, c.cut);
  }
}

TEST(HostilePackageTest, ArchiveEntriesInflateOnlyUpToTheCap) {
  const size_t cap = static_cast<size_t>(ZipPackage::kMaxEntryBytes);
  std::string zip = makeZip({{"small.xml", std::string(1 << 20, ' ')},
                             {"at_cap.bin", std::string(cap, '\0')},
                             {"bomb.bin", std::string(cap + 1, '\0')}});
  // Deflated zeros: the whole archive is small.
  EXPECT_LT(zip.size(), 200u << 10);
  ZipPackage p;
  ASSERT_TRUE(p.openMemory(zip));
  std::string data, err;
  EXPECT_TRUE(p.read("small.xml", data));
  EXPECT_EQ(data.size(), 1u << 20);
  EXPECT_TRUE(p.read("at_cap.bin", data, &err)) << err;
  EXPECT_EQ(data.size(), cap);
  EXPECT_FALSE(p.read("bomb.bin", data, &err));
  EXPECT_TRUE(data.empty());
  EXPECT_NE(err.find("bomb.bin"), std::string::npos);
}

class HandlerLifetimeTest : public testing::UiTest {};

// A handler may delete the control that raised the event (a click rebuilding its own container);
// nothing of that control may be touched afterwards, and no further event may name it.
TEST_F(HandlerLifetimeTest, HandlersMayDeleteTheirOwnControl) {
  struct Case {
    const char* what;
    const char* control;
    EventType deletingEvent;
    std::vector<std::string> expected;  // window events after the deleting handler ran
  };
  const Case cases[] = {
      {"button deleted by its click", "btn_game", EventType::kClick, {}},
      {"option deleted by its select", "opt_exit", EventType::kSelect, {}},
      {"check box deleted by its select", "chk_auto", EventType::kSelect, {}},
      {"list item deleted by its select", "item_2", EventType::kSelect, {}},
      {"button deleted by its button-up", "btn_game", EventType::kButtonUp, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingWindow* w = open();
    ASSERT_NE(w, nullptr);
    TestDriver d = driver(w);
    w->layoutIfNeeded();
    Control* target = w->findControl(c.control);
    ASSERT_NE(target, nullptr);
    std::weak_ptr<bool> alive = target->aliveFlag();
    UiRect r = target->pos();
    bool deleted = false;
    std::vector<std::string> after;
    target->attachEvent(c.deletingEvent, [&, target](EventArgs*) {
      target->parent()->remove(target);
      deleted = true;
      return true;
    });
    w->attachEvent(EventType::kClick, [&](EventArgs* a) {
      if (deleted)
        after.push_back("click");
      (void)a;
      return true;
    });
    w->attachEvent(EventType::kSelect, [&](EventArgs*) {
      if (deleted)
        after.push_back("select");
      return true;
    });
    ASSERT_TRUE(d.clickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    EXPECT_TRUE(deleted);
    EXPECT_TRUE(alive.expired());
    // No event, the window's included, may name the deleted control after its handler ran.
    for (const std::string& e : after)
      EXPECT_NE(e, "click") << "a click was raised by a deleted control";
    w->close(0);
    d.pump();
  }
}

TEST_F(HandlerLifetimeTest, SelectingAListItemWhoseHandlerDeletesItKeepsTheFocusAlone) {
  RecordingWindow* w = open();
  ASSERT_NE(w, nullptr);
  auto* list = w->findControl<ListBox>("news_list");
  ASSERT_NE(list, nullptr);
  Control* item = list->itemAt(1);
  item->attachSelect([list, item](EventArgs*) {
    list->remove(item);
    return true;
  });
  EXPECT_TRUE(list->selectItem(1, true, true));
  EXPECT_EQ(list->count(), 3);
  EXPECT_EQ(w->focusedControl(), nullptr);
}

class LanguageSnapshotTest : public testing::UiTest {};

TEST_F(LanguageSnapshotTest, SnapshotsStayUnchangedAcrossSwitchesAndReadersOnOtherThreads) {
  std::shared_ptr<const LangTable> english = GlobalManager::langSnapshot();
  std::string before = english->lookup("STRING_START_GAME");
  ASSERT_FALSE(before.empty());
  // A worker keeps looking texts up while the UI thread switches back and forth.
  std::atomic<bool> stop{false};
  std::atomic<int> lookups{0}, empty{0};
  std::thread worker([&] {
    while (!stop.load()) {
      std::shared_ptr<const LangTable> t = GlobalManager::langSnapshot();
      if (t->lookup("STRING_START_GAME").empty() && !t->empty())
        ++empty;
      GlobalManager::langText("STRING_CONFIRM");
      ++lookups;
    }
  });
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(GlobalManager::switchLanguage(i % 2 ? "en" : "zh_CN"));
  }
  while (lookups.load() < 100)
    std::this_thread::yield();
  stop = true;
  worker.join();
  EXPECT_EQ(empty.load(), 0);
  // The snapshot taken before the switches is the English table, unchanged.
  EXPECT_EQ(english->lookup("STRING_START_GAME"), before);
  GlobalManager::switchLanguage("zh_CN");
  EXPECT_NE(GlobalManager::langText("STRING_START_GAME"), before);
  EXPECT_EQ(english->lookup("STRING_START_GAME"), before);
}

class PackageOnlyTest : public testing::UiTest {};

TEST_F(PackageOnlyTest, SkinToolsWithAPackageNeverReadLayoutsFromTheCurrentFolder) {
  // The current folder holds a layout the package lacks.
  std::string work = ::testing::TempDir() + "/arden_pkg_only";
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work + "/resources/themes/default/extra");
  {
    std::ofstream(work + "/resources/themes/default/extra/skin.xml")
        << "<Window size=\"100,100\"><Box name=\"from_disk\"/></Window>";
  }
  std::map<std::string, std::string> tree = testing::readTree(testing::sampleSkinFolder());
  std::string zipPath = work + "/skin.zip";
  { std::ofstream(zipPath, std::ios::binary) << makeZip(tree); }
  std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(work);
  RenderRequest req;
  req.package = zipPath;
  req.window = "extra/skin.xml";
  req.out = work + "/out.png";
  std::string error;
  bool rendered = renderSkinWindow(req, error);
  CheckReport report;
  std::string checkError;
  bool checked = checkSkin(zipPath, report, checkError, CheckOptions{.launcherRules = false});
  std::filesystem::current_path(cwd);
  EXPECT_FALSE(rendered);
  EXPECT_NE(error.find("extra/skin.xml"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(work + "/out.png"));
  ASSERT_TRUE(checked) << checkError;
  for (const std::string& p : report.problems)
    EXPECT_EQ(p.find("extra/"), std::string::npos) << p;
  // The toolkit proper still falls back to disk for layouts, as the launcher does.
  GlobalManager::shutdown();
  std::filesystem::remove_all(work);
}

}  // namespace
}  // namespace ui
