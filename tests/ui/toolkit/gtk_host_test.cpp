// A real window under Xvfb: shown by the GTK host, clicked through the X server, photographed.

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>

#include "ui/toolkit/gtk_host.h"
#include "ui/toolkit/ui_task.h"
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

}  // namespace
}  // namespace ui
