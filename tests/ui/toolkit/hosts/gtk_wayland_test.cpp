// Real windows with GTK's Wayland backend on a private headless compositor: drawn as under X,
// dialogs attached to their owner, popups placed against it, and a doubled output.

#include <gtest/gtest.h>

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ui/toolkit/hosts/gtk_host.h"
#include "ui/toolkit/hosts/test_driver.h"
#include "ui/toolkit/hosts/ui_task.h"
#include "ui/toolkit/paint/render.h"
#include "ui_test_support.h"
#include "weston.h"
#include "xvfb.h"

// Runs the toolkit's GTK host on a Wayland compositor started for each test and checks what the
// windows draw and how the compositor places them. Each test calls startDesktop, which starts the
// compositor, points GTK at it and starts GlobalManager with a GtkHostFactory. showAndWaitForFrame
// then creates a RecordingWindow and spins the main loop until GTK has mapped and drawn it.
// drawnPicture repaints the host's drawing area into an image surface and expectLikeGolden
// compares it with a stored PNG. TearDown closes what is left, prints the compositor's log after a
// failure, and stops the compositor; the leak sanitizer suppressions returned here cover the
// system libraries loaded.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libglib-2.0.so\nleak:libgtk-3.so\n"
         "leak:libgdk-3.so\nleak:libwayland-client.so\n";
}

namespace ui {
namespace {

using testing::RecordingWindow;
using testing::spinUntil;
using testing::Weston;

class WaylandTest : public ::testing::Test {
 protected:
  // Starts the compositor, with GTK on it, and the toolkit on the sample skin.
  void startDesktop(const std::vector<std::string>& westonArgs = {}) {
    // useInThisProcess comes before initGtk so that GTK, which picks its display when it
    // initialises, opens this compositor; the check below confirms it.
    ASSERT_TRUE(weston_.start(westonArgs)) << "weston did not start";
    weston_.useInThisProcess();
    // GTK reads both variables when it initialises: NO_AT_BRIDGE keeps it off the accessibility
    // bus and GDK_GL=disable keeps GDK from OpenGL.
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_GL", "disable", 1);
    ASSERT_TRUE(GtkHostFactory::initGtk());
    ASSERT_TRUE(GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()));
    testing::ensureTestFonts();
    // Shutting down first keeps an earlier test's state out of this startup; the DPI scale must be
    // set before startup.
    GlobalManager::shutdown();
    GlobalManager::setDpiScale(GtkHostFactory::desktopTextScalePercent());
    factory_ = std::make_unique<GtkHostFactory>();
    GlobalManager::setHostFactory(factory_.get());
    GlobalManager::setChannel("CN");
    ASSERT_TRUE(GlobalManager::startup(testing::sampleResourceRoot(), "themes/default", "en"));
  }

  void TearDown() override {
    // An empty runtime directory means the compositor never started, so there is no log.
    if (HasFailure() && !weston_.runtimeDir().empty()) {
      std::ifstream log(weston_.runtimeDir() + "/weston.log");
      std::cerr << "weston's log:\n" << log.rdbuf() << "\n";
    }
    // Popups and dialogs go before the windows they are attached to.
    std::vector<Window*> left = GlobalManager::windows();
    for (auto it = left.rbegin(); it != left.rend(); ++it) {
      if (auto* impl = dynamic_cast<WindowImplBase*>(*it))
        impl->close(0);
    }
    // The predicate never holds, so spinUntil turns the main loop for its whole timeout, letting
    // GTK handle the closes before the factory is detached and the compositor stopped.
    runPendingUiTasks();
    spinUntil([] { return false; }, 100);
    GlobalManager::setHostFactory(nullptr);
    GlobalManager::shutdown();
    weston_.stop();
  }

  // Shows a window of the sample skin and waits until the compositor has had GTK draw it.
  RecordingWindow* showAndWaitForFrame(const std::string& folder, Window* owner) {
    auto* w = new RecordingWindow(folder, "skin.xml", folder);
    if (!w->create(owner, folder))
      return nullptr;
    auto* host = dynamic_cast<GtkHost*>(w->host());
    if (!host)
      return nullptr;
    // The counter is on the heap because the handler can fire after this function returns; the
    // destroy notify frees it. Returning FALSE lets normal drawing continue.
    int* draws = new int(0);
    g_signal_connect_data(
        host->gtkWindow(), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer n) {
          ++*static_cast<int*>(n);
          return FALSE;
        }),
        draws, [](gpointer n, GClosure*) { delete static_cast<int*>(n); }, GConnectFlags(0));
    if (owner)
      w->showModalFake(owner);
    else
      w->showWindow(true, true);
    // Both are required: a mapped window has not necessarily been painted yet.
    const bool drawn =
        spinUntil([&] { return gtk_widget_get_mapped(host->gtkWindow()) && *draws > 0; }, 20000);
    if (!drawn)
      ADD_FAILURE() << folder << ": mapped " << gtk_widget_get_mapped(host->gtkWindow())
                    << ", visible " << gtk_widget_get_visible(host->gtkWindow()) << ", drawn "
                    << *draws << " times";
    return drawn ? w : nullptr;
  }

  // The window as GTK draws it, at the output's scale.
  static cairo_surface_t* drawnPicture(Window* w) {
    auto* host = dynamic_cast<GtkHost*>(w->host());
    // A 400 by 300 client area at scale 2 gives an 800 by 600 surface with device scale 2, so the
    // widget draws in logical units at full resolution.
    const int f = gtk_widget_get_scale_factor(host->gtkWindow());
    const UiSize s = w->clientSize();
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.cx * f, s.cy * f);
    cairo_surface_set_device_scale(out, f, f);
    cairo_t* cr = cairo_create(out);
    // Only the drawing area is drawn, not the toplevel; the flush makes the pixels readable before
    // comparison.
    gtk_widget_draw(host->drawingArea(), cr);
    cairo_destroy(cr);
    cairo_surface_flush(out);
    return out;
  }

  static void expectLikeGolden(cairo_surface_t* actual, const std::string& name) {
    const std::string golden = std::string(ARDEN_TEST_DATA) + "/ui/golden/" + name + ".png";
    cairo_surface_t* expected = cairo_image_surface_create_from_png(golden.c_str());
    ASSERT_EQ(cairo_surface_status(expected), CAIRO_STATUS_SUCCESS) << golden;
    // The actual picture is saved whatever the outcome, so a failed comparison can be inspected
    // against the golden.
    const std::string saved = ::testing::TempDir() + "/" + name + "_wayland.png";
    writePng(actual, saved);
    const ImageDiff diff = compareSurfaces(actual, expected, 64);
    EXPECT_TRUE(diff.sameSize) << saved;
    // The tolerance of the X pictures: text rasterisation varies between font library versions.
    EXPECT_LT(diff.differingShare, 0.02) << "compare " << saved << " with " << golden;
    cairo_surface_destroy(expected);
  }

  Weston weston_;
  std::unique_ptr<GtkHostFactory> factory_;
};

TEST_F(WaylandTest, MainWindowAndDialogDrawAsUnderXAndTheDialogIsAttachedToItsOwner) {
  startDesktop();
  RecordingWindow* main = showAndWaitForFrame("sample", nullptr);
  ASSERT_NE(main, nullptr);
  cairo_surface_t* mainPicture = drawnPicture(main);
  expectLikeGolden(mainPicture, "sample_en");
  cairo_surface_destroy(mainPicture);

  RecordingWindow* dialog = showAndWaitForFrame("dialog", main);
  ASSERT_NE(dialog, nullptr);
  auto* dialogHost = dynamic_cast<GtkHost*>(dialog->host());
  auto* mainHost = dynamic_cast<GtkHost*>(main->host());
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialogHost->gtkWindow())),
            GTK_WINDOW(mainHost->gtkWindow()));
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialogHost->gtkWindow())));
  cairo_surface_t* dialogPicture = drawnPicture(dialog);
  expectLikeGolden(dialogPicture, "dialog_en");
  cairo_surface_destroy(dialogPicture);
}

// Wayland gives clients no screen coordinates: the popup is attached to its owner's surface at the
// offset the program chose, and the compositor reports where it put it.
TEST_F(WaylandTest, PopupIsPlacedAgainstItsOwner) {
  startDesktop();
  RecordingWindow* main = showAndWaitForFrame("sample", nullptr);
  ASSERT_NE(main, nullptr);
  auto* popup = new RecordingWindow("dialog", "skin.xml", "popup");
  ASSERT_TRUE(popup->create(nullptr, "popup"));
  auto* host = dynamic_cast<GtkHost*>(popup->host());
  ASSERT_NE(host, nullptr);
  // Owner and popup role are set before realizing; realizing creates the GdkWindow that
  // moved-to-rect is connected to before showing.
  host->setOwner(main->host(), false);
  host->setPopup(true);
  gtk_widget_realize(host->gtkWindow());
  struct Placed {
    bool seen = false;
    GdkRectangle rect{};
  } placed;
  g_signal_connect(
      gtk_widget_get_window(host->gtkWindow()), "moved-to-rect",
      G_CALLBACK(+[](GdkWindow*, gpointer, gpointer finalRect, gboolean, gboolean, gpointer out) {
        auto* p = static_cast<Placed*>(out);
        p->seen = true;
        p->rect = *static_cast<GdkRectangle*>(finalRect);
      }),
      &placed);
  // An owner at (300, 200) puts the popup at (420, 260); the compositor should report it at (120,
  // 60), relative to the owner.
  const UiRect owner = main->screenRect();
  const UiRect mine = popup->screenRect();
  struct Offset {
    int x, y;
  } const want{120, 60};
  popup->setScreenRect({owner.left + want.x, owner.top + want.y, owner.left + want.x + mine.width(),
                        owner.top + want.y + mine.height()});
  popup->showWindow(true, false);
  ASSERT_TRUE(spinUntil([&] { return placed.seen; }, 20000)) << "the compositor placed no popup";
  EXPECT_EQ(placed.rect.x, want.x);
  EXPECT_EQ(placed.rect.y, want.y);
  EXPECT_TRUE(gtk_widget_get_mapped(host->gtkWindow()));
  // The handler writes into a local struct, and the window lives on until TearDown, so it is
  // disconnected here.
  g_signal_handlers_disconnect_by_data(gtk_widget_get_window(host->gtkWindow()), &placed);
}

// An output scaled by 2 with text at 75 %: 150 %, drawn at the device's resolution.
TEST_F(WaylandTest, ScaledOutputDrawsTheWindowAt150Percent) {
  // Set before GTK initialises; text scale 0.75 times output scale 2 gives the 150 % of the
  // golden.
  setenv("GDK_DPI_SCALE", "0.75", 1);
  startDesktop({"--scale=2"});
  EXPECT_EQ(GlobalManager::dpiScale(), 0.75);
  RecordingWindow* main = showAndWaitForFrame("sample", nullptr);
  ASSERT_NE(main, nullptr);
  auto* host = dynamic_cast<GtkHost*>(main->host());
  // The scale factor becomes 2 only once the surface is on the scaled output, so it is awaited
  // before drawing.
  ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_scale_factor(host->gtkWindow()) == 2; }));
  EXPECT_EQ(GlobalManager::displayScale(), 2);
  cairo_surface_t* picture = drawnPicture(main);
  expectLikeGolden(picture, "sample_en_150_x2");
  cairo_surface_destroy(picture);
}

}  // namespace
}  // namespace ui
