// The main window as the launcher shows it: the GTK host under a private Xvfb, opened through the
// shell's entry, clicked through the X server, photographed and closed by the window manager.

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <filesystem>

#include "base/framework_thread.h"
#include "context/launcher_context.h"
#include "ui/main/main_form.h"
#include "ui/main/main_form_entry.h"
#include "ui/toolkit/hosts/gtk_host.h"
#include "ui/toolkit/hosts/services.h"
#include "ui/toolkit/layout/global_manager.h"
#include "xvfb.h"

// Extends the fixture's fontconfig suppression to the D-Bus, GLib, GTK and GDK libraries this test
// loads through the real GTK host.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libglib-2.0.so\nleak:libgtk-3.so\n"
         "leak:libgdk-3.so\n";
}

namespace arden {
namespace {

using ui::testing::spinUntil;
using ui::testing::Xvfb;

// The same UI-thread runner as the fixture's, here built alone because this test uses no fixture.
class UiThread : public nbase::FrameworkThread {
 public:
  explicit UiThread(std::function<void()> body)
      : FrameworkThread("MainThread", nbase::kThreadUI), body_(std::move(body)) {}

 protected:
  // The body drives the loop itself; the thread ends with it, failed or not.
  void init() override {
    body_();
    quit();
  }

 private:
  std::function<void()> body_;
};

TEST(MainFormGtkTest, TheRealWindowOffersTheGameAndClosesFromTheWindowManager) {
  Xvfb x;
  // The screen size must match the 1440x900 area captured below.
  ASSERT_TRUE(x.start("1440x900x24", 140));
  // Set before initGtk, since GTK reads these when it starts; DISPLAY points it at the private X
  // server instead of the user's.
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("GDK_CORE_DEVICE_EVENTS", "1", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(ui::GtkHostFactory::initGtk());

  const std::filesystem::path root =
      std::filesystem::path(::testing::TempDir()) / ("arden_main_gtk_" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "run/bus");
  std::filesystem::create_directories(root / "save");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(root);
  ContextOptions options;
  options.executablePath = root / "launcher.exe";
  options.launcherConfigPath = root / "launcher_config.json";
  options.runtimeFolder = root / "run";
  options.autostartFolder = root / "autostart";
  options.userProfile = root;
  // The context lives on this test's stack, so the instance pointer set below is cleared before
  // the test returns.
  LauncherContext context(options);
  UserSettings settings = context.userSettings();
  settings.gamePath = (root / "game").string();
  settings.languageType = 0;
  settings.languageCode = "en";
  context.setUserSettings(settings);
  // openMainForm is given no context, so the context is installed as the process instance before
  // the shell's entry is called.
  LauncherContext::setInstanceForTesting(&context);
  auto tray = std::make_shared<ui::RecordingTrayIcon::Log>();
  ui::Services::setTrayFactory([tray] { return std::make_unique<ui::RecordingTrayIcon>(tray); });

  ui::GtkHostFactory factory;
  ui::GlobalManager::shutdown();
  ui::GlobalManager::setHostFactory(&factory);
  ui::GlobalManager::setChannel("CN");
  ASSERT_TRUE(ui::GlobalManager::startup(std::string(ARDEN_TEST_DATA) + "/ui/main/resources/",
                                         "themes/default", "en"));

  // A failed ASSERT only leaves the lambda, so this flag proves the body ran to its end.
  bool loopEnded = false;
  UiThread ui([&] {
    ASSERT_TRUE(MainComponents::openMainForm());
    auto* form = dynamic_cast<MainForm*>(ui::GlobalManager::findWindow("Launcher"));
    ASSERT_NE(form, nullptr);
    auto* host = dynamic_cast<ui::GtkHost*>(form->host());
    ASSERT_NE(host, nullptr);
    // Messages and clicks are sent only after the X server has mapped the window.
    ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(host->gtkWindow()) != 0; }, 10000));
    form->handleWindowMessage(kMsgRefreshAll, 0, 0, {});
    EXPECT_EQ(form->gameButton()->textId(), "STRING_GET_GAME");
    spinUntil([] { return false; }, 300);  // let a frame draw

    // Captures the whole root window of the X server, so the screenshot includes the window
    // manager's frame.
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0, 1440, 900);
    ASSERT_NE(shot, nullptr);
    EXPECT_TRUE(gdk_pixbuf_save(shot, (root / "main_window.png").c_str(), "png", nullptr, nullptr));
    // When ARDEN_KEEP_SCREENSHOT names a path, the image is also saved there, outside the folder
    // that gets deleted.
    if (const char* keep = getenv("ARDEN_KEEP_SCREENSHOT"))
      gdk_pixbuf_save(shot, keep, "png", nullptr, nullptr);
    g_object_unref(shot);

    // The window manager's close: not a first run, nothing running, close means exit.
    GdkEvent* del = gdk_event_new(GDK_DELETE);
    // The extra reference matters because gdk_event_free releases the event's window.
    del->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(host->gtkWindow())));
    gtk_main_do_event(del);
    gdk_event_free(del);
    // After the window manager's close, every window is destroyed, the context forgets its main
    // window, and the tray icon is removed.
    EXPECT_TRUE(spinUntil([] { return ui::GlobalManager::windows().empty(); }, 10000));
    EXPECT_EQ(context.mainWindow(), nullptr);
    EXPECT_TRUE(tray->removed);
    loopEnded = true;
  });
  ui.runOnCurrentThread();
  EXPECT_TRUE(loopEnded);
  EXPECT_TRUE(std::filesystem::exists(root / "main_window.png"));

  // Undoes the process-wide setup in reverse order before the folder is deleted.
  ui::Services::setTrayFactory(nullptr);
  ui::GlobalManager::setHostFactory(nullptr);
  ui::GlobalManager::shutdown();
  LauncherContext::setInstanceForTesting(nullptr);
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace arden
