// The main window with the real tray icon on a private session bus: on a desktop without a tray
// host, closing to the tray and the game's hide request minimise the window, since a hidden
// window could not be brought back; once a host appears, the window hides into the tray.

#include <gio/gio.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "main_form_fixture.h"
#include "ui/toolkit/hosts/ui_task.h"
#include "ui/toolkit/layout/global_manager.h"
#include "workflow/workflow.h"

namespace arden::testing {
namespace {

// One private bus per test program: GLib keeps its session connection for the process.
class PrivateBus : public ::testing::Environment {
 public:
  void SetUp() override {
    FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    ASSERT_NE(out, nullptr);
    char line[512] = {};
    if (fgets(line, sizeof line, out))
      address_ = line;
    if (fgets(line, sizeof line, out))
      pid_ = atoi(line);
    pclose(out);
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r'))
      address_.pop_back();
    ASSERT_FALSE(address_.empty()) << "dbus-daemon gave no address";
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  void TearDown() override {
    if (pid_ > 0)
      kill(pid_, SIGTERM);
  }
  static const std::string& address() { return address_; }

 private:
  static inline std::string address_;
  int pid_ = 0;
};

const auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

// Runs the UI thread's main context until done or 10 s.
bool spinUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// A desktop's StatusNotifierWatcher on a connection of its own, counting the items it is given.
class StandInWatcher {
 public:
  StandInWatcher() {
    connection_ = g_dbus_connection_new_for_address_sync(
        PrivateBus::address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    node_ = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable table = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
          const gchar* service = nullptr;
          g_variant_get(params, "(&s)", &service);
          static_cast<StandInWatcher*>(self)->item = service;
          ++static_cast<StandInWatcher*>(self)->registrations;
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    registration_ =
        g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                          node_->interfaces[0], &table, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(
        connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer flag) { *static_cast<bool*>(flag) = true; },
        nullptr, &owned, nullptr);
  }
  ~StandInWatcher() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_node_info_unref(node_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  // The tray icon's pixmaps as a panel reads them: "WxH:AARRGGBB of the first pixel" each.
  std::vector<std::string> iconPixmaps() {
    std::vector<std::string> out;
    // Asked without blocking: the item answers on this thread's main context.
    struct Reply {
      bool done = false;
      GVariant* value = nullptr;
    } answer;
    g_dbus_connection_call(
        connection_, item.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer p) {
          auto* r = static_cast<Reply*>(p);
          r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          r->done = true;
        },
        &answer);
    spinUntil([&] { return answer.done; });
    GVariant* reply = answer.value;
    if (!reply)
      return out;
    GVariant* pixmaps = nullptr;
    g_variant_get(reply, "(v)", &pixmaps);
    for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
      gint32 w = 0;
      gint32 h = 0;
      GVariant* argb = nullptr;
      g_variant_get_child(pixmaps, i, "(ii@ay)", &w, &h, &argb);
      char first[16] = {};
      if (g_variant_n_children(argb) == static_cast<gsize>(w) * h * 4) {
        const auto* b = static_cast<const guint8*>(g_variant_get_data(argb));
        std::snprintf(first, sizeof first, "%02X%02X%02X%02X", b[0], b[1], b[2], b[3]);
      }
      out.push_back(std::to_string(w) + "x" + std::to_string(h) + ":" + first);
      g_variant_unref(argb);
    }
    g_variant_unref(pixmaps);
    g_variant_unref(reply);
    return out;
  }

  bool owned = false;
  int registrations = 0;
  std::string item;  // the last item registered

 private:
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
};

class MainFormTrayTest : public MainFormTest {
 protected:
  void SetUp() override {
    MainFormTest::SetUp();
    ui::Services::setTrayFactory([] { return ui::createDesktopTrayIcon(); });
  }
  // Lets the icon's bus calls and their answers run.
  void spinBus() {
    for (int i = 0; i < 50; ++i) {
      g_main_context_iteration(nullptr, FALSE);
      ui::runPendingUiTasks();
    }
  }
  bool minimisedNotHidden() const { return form_->isVisible() && form_->isMinimized(); }
};

TEST_F(MainFormTrayTest, WithoutATrayHostHidingMinimisesUntilAHostAppears) {
  setSettings([](UserSettings& s) { s.closeToHide = true; });
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    spinBus();
    EXPECT_FALSE(context_->trayHostPresent);
    // The game started (2027) and the close button, on a desktop without a tray host.
    send(kMsgHide);
    EXPECT_TRUE(minimisedNotHidden());
    send(kMsgShow);
    EXPECT_FALSE(form_->isMinimized());
    ASSERT_TRUE(driver().click("btn_close"));
    EXPECT_TRUE(minimisedNotHidden());
    EXPECT_FALSE(workflow::quitRequested());
    send(kMsgShow);

    {
      // A tray host started later takes the icon; hiding now goes into the tray.
      StandInWatcher watcher;
      ASSERT_TRUE(spinUntil([&] { return watcher.owned && watcher.registrations == 1; }));
      ui::runPendingUiTasks();
      EXPECT_TRUE(context_->trayHostPresent);
      send(kMsgHide);
      EXPECT_FALSE(form_->isVisible());
      send(kMsgShow);
      EXPECT_TRUE(form_->isVisible());
      ASSERT_TRUE(driver().click("btn_close"));
      EXPECT_FALSE(form_->isVisible());
    }
    // The host went away while the window was in the tray: the window comes back minimised.
    ASSERT_TRUE(spinUntil([&] {
      ui::runPendingUiTasks();
      return form_->isVisible();
    }));
    EXPECT_TRUE(form_->isMinimized());
    EXPECT_FALSE(context_->trayHostPresent);
  });
}

TEST_F(MainFormTrayTest, TheFirstRunQuestionOffersTheTaskbarWithoutATrayHost) {
  context_->firstRun = true;
  context_->firstRunPending = true;
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    spinBus();
    ASSERT_TRUE(driver().click("btn_close"));
    ASSERT_EQ(dialogs_.options.size(), 1u);
    EXPECT_EQ(dialogs_.options[0].optionIds,
              (std::vector<std::string>{"STRING_SHUT_OPTION_MINIMIZE", "STRING_SHUT_OPTION_EXIT"}));
    dialogs_.options[0].onAnswer(0);
    EXPECT_TRUE(context_->userSettings().closeToHide);
    EXPECT_TRUE(minimisedNotHidden());
  });
}

TEST_F(MainFormTrayTest, TheFirstRunQuestionOffersTheTrayWithATrayHost) {
  context_->firstRun = true;
  context_->firstRunPending = true;
  StandInWatcher watcher;
  ASSERT_TRUE(spinUntil([&] { return watcher.owned; }));
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return watcher.registrations == 1; }));
    ASSERT_TRUE(driver().click("btn_close"));
    ASSERT_EQ(dialogs_.options.size(), 1u);
    EXPECT_EQ(dialogs_.options[0].optionIds,
              (std::vector<std::string>{"STRING_SHUT_OPTION_TRAYICON", "STRING_SHUT_OPTION_EXIT"}));
    dialogs_.options[0].onAnswer(0);
    EXPECT_FALSE(form_->isVisible());
  });
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The program's icon reaches the window and the tray icon as the pictures it was given, at each
// size: nothing is looked up on the disk.
TEST_F(MainFormTrayTest, TheWindowAndTheTrayShowTheProgramsIcon) {
  const std::string small = readFile(ARDEN_TEST_DATA "/ui/tray/tray_icon.png");
  const std::string large =
      readFile(ARDEN_TEST_DATA "/ui/main/resources/themes/default/public/link.png");
  ASSERT_FALSE(small.empty());
  ASSERT_FALSE(large.empty());
  ui::GlobalManager::setApplicationIcon({small, large});
  StandInWatcher watcher;
  ASSERT_TRUE(spinUntil([&] { return watcher.owned; }));
  runUi([&] {
    ASSERT_NE(openForm(), nullptr);
    EXPECT_EQ(factory_.hostOf(form_)->icons(), (std::vector<std::string>{small, large}));
    ASSERT_TRUE(spinUntil([&] { return watcher.registrations == 1; }));
    const std::vector<std::string> pixmaps = watcher.iconPixmaps();
    ASSERT_EQ(pixmaps.size(), 2u);
    // The small picture is 4 x 2 and starts with an opaque pure red pixel.
    EXPECT_EQ(pixmaps[0], "4x2:FFFF0000");
    EXPECT_EQ(pixmaps[1].rfind("4x2", 0), std::string::npos) << pixmaps[1];
  });
  ui::GlobalManager::setApplicationIcon({});
}

}  // namespace
}  // namespace arden::testing
