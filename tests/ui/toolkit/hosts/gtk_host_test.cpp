// A real window under Xvfb: shown by the GTK host, clicked through the X server, photographed.

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ui/toolkit/hosts/gtk_host.h"
#include "ui/toolkit/hosts/ui_task.h"
#include "ui/toolkit/paint/render.h"
#include "ui_test_support.h"
#include "xvfb.h"

// GTK and the accessibility bridge keep process-lifetime allocations that the sanitizer build's
// leak checker would report at exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libglib-2.0.so\nleak:libgtk-3.so\n"
         "leak:libgdk-3.so\n";
}

namespace ui {
namespace {

using testing::RecordingWindow;
using testing::spinUntil;
using testing::Xvfb;

TEST(GtkHostTest, RealWindowShowsTakesAClickAndCloses) {
  Xvfb x;
  ASSERT_TRUE(x.start());
  setenv("DISPLAY", x.display().c_str(), 1);
  // Events sent through the X server arrive as core events; let GDK read those.
  setenv("GDK_CORE_DEVICE_EVENTS", "1", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(GtkHostFactory::initGtk());
  GtkHostFactory factory;
  GlobalManager::shutdown();
  GlobalManager::setHostFactory(&factory);
  GlobalManager::setChannel("CN");
  ASSERT_TRUE(GlobalManager::startup(testing::sampleResourceRoot(), "themes/default", "en"));
  std::vector<std::string> log;
  auto* w = new RecordingWindow("sample", "skin.xml");
  w->log = &log;
  ASSERT_TRUE(w->create(nullptr, "Sample"));
  w->setScreenRect({40, 30, 680, 450});
  w->showWindow(true, true);
  auto* host = dynamic_cast<GtkHost*>(w->host());
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(host->gtkWindow()) != 0; }));
  spinUntil([] { return false; }, 200);  // let the first frame draw

  int clicks = 0;
  w->findControl("btn_game")->attachClick([&](EventArgs*) {
    ++clicks;
    return true;
  });
  UiRect r = w->findControl("btn_game")->pos();
  GdkWindow* gdkWin = gtk_widget_get_window(host->drawingArea());
  ASSERT_NE(gdkWin, nullptr);
  int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  ASSERT_TRUE(gdk_test_simulate_button(gdkWin, cx, cy, 1, GdkModifierType(0), GDK_BUTTON_PRESS));
  ASSERT_TRUE(gdk_test_simulate_button(gdkWin, cx, cy, 1, GdkModifierType(0), GDK_BUTTON_RELEASE));
  EXPECT_TRUE(spinUntil([&] { return clicks == 1; }));

  // Screenshot of the screen: the button's blue is where the layout put it.
  GdkWindow* rootWin = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(rootWin, 0, 0, 1024, 768);
  ASSERT_NE(shot, nullptr);
  std::string png = ::testing::TempDir() + "/gtk_smoke.png";
  EXPECT_TRUE(gdk_pixbuf_save(shot, png.c_str(), "png", nullptr, nullptr));
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  int stride = gdk_pixbuf_get_rowstride(shot), ch = gdk_pixbuf_get_n_channels(shot);
  int sx = 40 + r.left + 12, sy = 30 + cy;  // inside the button, left of its text
  const guchar* p = px + sy * stride + sx * ch;
  EXPECT_GT(p[2], 200);  // blue
  EXPECT_LT(p[0], 120);  // little red
  const guchar* bg = px + (30 + 200) * stride + (40 + 300) * ch;
  EXPECT_GT(bg[0], 200);  // the light window background around the controls
  g_object_unref(shot);

  // Title and icon come from the layout.
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(host->gtkWindow())), "Ardenvale sample");
  EXPECT_NE(gtk_window_get_icon(GTK_WINDOW(host->gtkWindow())), nullptr);

  // A dialog is a modal, transient window of its owner without a taskbar entry, and the window
  // manager's close never reaches the disabled owner.
  auto* dialog = new RecordingWindow("dialog", "skin.xml", "Dialog");
  dialog->log = &log;
  ASSERT_TRUE(dialog->create(w, "Dialog"));
  dialog->showModalFake(w);
  auto* dialogHost = dynamic_cast<GtkHost*>(dialog->host());
  ASSERT_NE(dialogHost, nullptr);
  GtkWindow* dw = GTK_WINDOW(dialogHost->gtkWindow());
  EXPECT_EQ(gtk_window_get_transient_for(dw), GTK_WINDOW(host->gtkWindow()));
  EXPECT_TRUE(gtk_window_get_modal(dw));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(dw));
  auto sendDelete = [](GtkWidget* widget) {
    GdkEvent* e = gdk_event_new(GDK_DELETE);
    e->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    gtk_main_do_event(e);
    gdk_event_free(e);
  };
  sendDelete(host->gtkWindow());
  spinUntil([] { return false; }, 100);
  EXPECT_EQ(std::find(log.begin(), log.end(), "Sample:onClose 0"), log.end());
  EXPECT_EQ(GlobalManager::windows().size(), 2u);
  sendDelete(dialogHost->gtkWindow());
  EXPECT_TRUE(spinUntil([&] { return GlobalManager::windows().size() == 1; }));
  EXPECT_TRUE(w->isEnabled());

  // The title-bar close request goes through the window's close hook.
  GdkEvent* del = gdk_event_new(GDK_DELETE);
  del->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(host->gtkWindow())));
  gtk_main_do_event(del);
  gdk_event_free(del);
  EXPECT_TRUE(spinUntil([&] { return GlobalManager::windows().empty(); }));
  EXPECT_NE(std::find(log.begin(), log.end(), "Sample:onClose 0"), log.end());
  GlobalManager::setHostFactory(nullptr);
  GlobalManager::shutdown();
  x.stop();
}

// Pictures drawn onto a window are handed to the X server on the first draw: this process keeps
// no second copy of their pixels, and every later draw comes from the server's copy unchanged.
TEST(GtkHostTest, PicturesMoveIntoTheXServerAndDrawTheSameFromThere) {
  Xvfb x;
  ASSERT_TRUE(x.start());
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(GtkHostFactory::initGtk());
  GtkHostFactory factory;
  GlobalManager::shutdown();
  GlobalManager::setHostFactory(&factory);
  GlobalManager::setChannel("CN");
  ASSERT_TRUE(GlobalManager::startup(testing::sampleResourceRoot(), "themes/default", "en"));
  auto* w = new RecordingWindow("sample", "skin.xml");
  ASSERT_TRUE(w->create(nullptr, "Sample"));
  const UiRect at{20, 20, 660, 440};
  w->setScreenRect(at);
  w->showWindow(true, true);
  auto* host = dynamic_cast<GtkHost*>(w->host());
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(host->gtkWindow()) != 0; }));
  const std::shared_ptr<Image> logo =
      GlobalManager::imageForScale(GlobalManager::skinPath(w->skinFolder(), "logo.png"));
  ASSERT_NE(logo, nullptr);
  const int width = logo->width(), height = logo->height();
  ASSERT_TRUE(spinUntil(
      [&] { return cairo_surface_get_type(logo->surface()) == CAIRO_SURFACE_TYPE_XLIB; }));
  EXPECT_EQ(logo->width(), width);
  EXPECT_EQ(logo->height(), height);

  // What the file holds, drawn offscreen, against what the window shows.
  std::ifstream in(testing::sampleResourceRoot() + "/themes/default/sample/logo.png",
                   std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::shared_ptr<Image> decoded = Image::decode(bytes);
  ASSERT_NE(decoded, nullptr);
  const UiRect r = w->findControl("logo")->pos();
  auto shot = [&] {
    GdkPixbuf* pb = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), at.left + r.left,
                                               at.top + r.top, r.width(), r.height());
    std::vector<guchar> px;
    if (pb) {
      const guchar* p = gdk_pixbuf_read_pixels(pb);
      const int stride = gdk_pixbuf_get_rowstride(pb), ch = gdk_pixbuf_get_n_channels(pb);
      for (int y = 0; y < r.height(); ++y)
        px.insert(px.end(), p + y * stride, p + y * stride + r.width() * ch);
      g_object_unref(pb);
    }
    return px;
  };
  spinUntil([] { return false; }, 200);
  const std::vector<guchar> first = shot();
  ASSERT_EQ(first.size(), size_t(r.width() * r.height() * 3));
  // An opaque pixel of the picture where it lands on screen.
  cairo_surface_t* ref = decoded->surface();
  cairo_surface_flush(ref);
  const auto* src = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(ref));
  const int refStride = cairo_image_surface_get_stride(ref) / 4;
  int checked = 0;
  for (int y = 0; y < std::min(height, r.height()); ++y) {
    for (int xx = 0; xx < std::min(width, r.width()); ++xx) {
      const uint32_t argb = src[y * refStride + xx];
      if ((argb >> 24) != 0xFF)
        continue;
      const guchar* p = first.data() + (y * r.width() + xx) * 3;
      EXPECT_NEAR(p[0], (argb >> 16) & 0xFF, 2) << xx << "," << y;
      EXPECT_NEAR(p[2], argb & 0xFF, 2) << xx << "," << y;
      if (++checked == 50)
        break;
    }
    if (checked == 50)
      break;
  }
  EXPECT_GT(checked, 0);

  // A full redraw draws from the server's copy: the same pixels.
  gtk_widget_queue_draw(host->drawingArea());
  spinUntil([] { return false; }, 200);
  EXPECT_EQ(shot(), first);

  GlobalManager::setHostFactory(nullptr);
  GlobalManager::shutdown();
  x.stop();
}

// A screen scaled to 200 %: the window keeps its layout size in layout pixels, so it covers
// twice the device pixels, and pictures are taken at twice the density.
TEST(GtkHostTest, AScreenScaledTwiceShowsTheWindowAtFullSize) {
  Xvfb x;
  ASSERT_TRUE(x.start());
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("GDK_SCALE", "2", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(GtkHostFactory::initGtk());
  GtkHostFactory factory;
  GlobalManager::shutdown();
  GlobalManager::setHostFactory(&factory);
  GlobalManager::setChannel("CN");
  ASSERT_TRUE(GlobalManager::startup(testing::sampleResourceRoot(), "themes/default", "en"));
  auto* w = new RecordingWindow("sample", "skin.xml");
  ASSERT_TRUE(w->create(nullptr, "Sample"));
  const UiRect at{10, 10, 490, 370};
  w->setScreenRect(at);
  w->showWindow(true, true);
  auto* host = dynamic_cast<GtkHost*>(w->host());
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(host->gtkWindow()) != 0; }));
  spinUntil([] { return false; }, 300);  // let the first frame draw
  EXPECT_EQ(gtk_widget_get_scale_factor(host->gtkWindow()), 2);
  EXPECT_EQ(GlobalManager::displayScale(), 2);
  // The layout is not scaled a second time by the toolkit.
  EXPECT_EQ(GlobalManager::dpiScale(), 1.0);

  GdkWindow* rootWin = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(rootWin, 0, 0, 512, 384);
  ASSERT_NE(shot, nullptr);
  ASSERT_EQ(gdk_pixbuf_get_width(shot), 1024);  // device pixels
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot), ch = gdk_pixbuf_get_n_channels(shot);
  const UiRect r = w->findControl("btn_game")->pos();
  // Inside the button, above its text, at twice its layout coordinates.
  const int sx = 2 * (at.left + (r.left + r.right) / 2), sy = 2 * (at.top + r.top + 3);
  const guchar* p = px + sy * stride + sx * ch;
  EXPECT_GT(p[2], 200);  // blue
  EXPECT_LT(p[0], 120);  // little red
  // Where the button would be unscaled, the light window background shows instead.
  const guchar* unscaled = px + (at.top + r.top + 2) * stride + (at.left + r.left + 12) * ch;
  EXPECT_GT(unscaled[0], 200);
  g_object_unref(shot);

  GlobalManager::setHostFactory(nullptr);
  GlobalManager::shutdown();
  x.stop();
}

// Under X the popup placed against its owner lands where the program put it on the screen.
TEST(GtkHostTest, PopupLandsAtItsOffsetFromItsOwner) {
  Xvfb x;
  ASSERT_TRUE(x.start());
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(GtkHostFactory::initGtk());
  GtkHostFactory factory;
  GlobalManager::shutdown();
  GlobalManager::setHostFactory(&factory);
  GlobalManager::setChannel("CN");
  ASSERT_TRUE(GlobalManager::startup(testing::sampleResourceRoot(), "themes/default", "en"));
  auto* main = new RecordingWindow("sample", "skin.xml");
  ASSERT_TRUE(main->create(nullptr, "Sample"));
  main->setScreenRect({40, 30, 680, 450});
  main->showWindow(true, true);
  auto* mainHost = dynamic_cast<GtkHost*>(main->host());
  ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(mainHost->gtkWindow()) != 0; }));
  auto* popup = new RecordingWindow("dialog", "skin.xml", "popup");
  ASSERT_TRUE(popup->create(nullptr, "popup"));
  auto* host = dynamic_cast<GtkHost*>(popup->host());
  host->setOwner(mainHost, false);
  host->setPopup(true);
  const UiRect mine = popup->screenRect();
  popup->setScreenRect({160, 90, 160 + mine.width(), 90 + mine.height()});
  popup->showWindow(true, false);
  int px = -1, py = -1;
  EXPECT_TRUE(spinUntil([&] {
    GdkWindow* g = gtk_widget_get_window(host->gtkWindow());
    if (!g || !gtk_widget_get_mapped(host->gtkWindow()))
      return false;
    gdk_window_get_origin(g, &px, &py);
    return px == 160 && py == 90;
  })) << "the popup is at "
      << px << "," << py;
  popup->close(0);
  main->close(0);
  runPendingUiTasks();
  GlobalManager::setHostFactory(nullptr);
  GlobalManager::shutdown();
  x.stop();
}

// A desktop that scales text alone sets Xft.dpi (144 for 150 %); the launcher lays out at that
// scale on an unscaled screen.
TEST(GtkHostTest, TheDesktopsTextScaleComesFromItsResolution) {
  Xvfb x;
  ASSERT_TRUE(x.start("1024x768x24", 90, {"-noreset"}));
  gchar* argv[] = {const_cast<gchar*>("xprop"),
                   const_cast<gchar*>("-display"),
                   const_cast<gchar*>(x.display().c_str()),
                   const_cast<gchar*>("-root"),
                   const_cast<gchar*>("-f"),
                   const_cast<gchar*>("RESOURCE_MANAGER"),
                   const_cast<gchar*>("8s"),
                   const_cast<gchar*>("-set"),
                   const_cast<gchar*>("RESOURCE_MANAGER"),
                   const_cast<gchar*>("Xft.dpi:\t144\n"),
                   nullptr};
  gint status = -1;
  ASSERT_TRUE(g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                           nullptr, &status, nullptr));
  ASSERT_EQ(status, 0);
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(GtkHostFactory::initGtk());
  EXPECT_EQ(GtkHostFactory::desktopTextScalePercent(), 150);
  x.stop();
}

}  // namespace
}  // namespace ui
