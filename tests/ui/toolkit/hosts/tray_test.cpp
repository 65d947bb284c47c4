// The desktop tray icon on a private session bus: a stand-in tray host (the StatusNotifierWatcher
// and the calls a panel makes) talks to the real item over D-Bus.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ui/toolkit/hosts/services.h"
#include "ui/toolkit/hosts/tray_status_notifier.h"
#include "ui/toolkit/hosts/ui_task.h"

namespace ui {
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

// Runs the main context (where the item answers and the UI tasks run) until done or 10 s.
bool spinUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// A tray host of its own connection: the watcher the item registers with, and the calls a
// panel makes on the item.
class StandInTrayHost {
 public:
  StandInTrayHost() {
    connection_ = g_dbus_connection_new_for_address_sync(
        PrivateBus::address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~StandInTrayHost() {
    if (layoutSignal_)
      g_dbus_connection_signal_unsubscribe(connection_, layoutSignal_);
    if (owner_)
      g_bus_unown_name(owner_);
    if (registration_)
      g_dbus_connection_unregister_object(connection_, registration_);
    if (node_)
      g_dbus_node_info_unref(node_);
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }

  // Becomes the desktop's StatusNotifierWatcher.
  bool startWatcher() {
    node_ = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable table = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
           GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
          const gchar* service = nullptr;
          g_variant_get(params, "(&s)", &service);
          static_cast<StandInTrayHost*>(self)->registered.push_back(service);
          static_cast<StandInTrayHost*>(self)->senders.push_back(sender);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    registration_ =
        g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                          node_->interfaces[0], &table, this, nullptr, nullptr);
    bool owned = false;
    owner_ = g_bus_own_name_on_connection(
        connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer flag) { *static_cast<bool*>(flag) = true; },
        nullptr, &owned, nullptr);
    return registration_ && spinUntil([&] { return owned; });
  }

  // Calls the item the way a panel does, answering nothing until the reply is in.
  GVariant* call(const std::string& service,
                 const char* path,
                 const char* interface,
                 const char* method,
                 GVariant* params,
                 std::string* error = nullptr) {
    struct Reply {
      bool done = false;
      GVariant* value = nullptr;
      std::string error;
    } reply;
    g_dbus_connection_call(
        connection_, service.c_str(), path, interface, method, params, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer p) {
          auto* r = static_cast<Reply*>(p);
          GError* err = nullptr;
          r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
          if (err) {
            r->error = err->message;
            g_error_free(err);
          }
          r->done = true;
        },
        &reply);
    spinUntil([&] { return reply.done; });
    if (error)
      *error = reply.error;
    return reply.value;
  }

  // Calls without waiting for the answer.
  void send(const std::string& service,
            const char* path,
            const char* interface,
            const char* method,
            GVariant* params) {
    g_dbus_connection_call(connection_, service.c_str(), path, interface, method, params, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
  }

  GVariant* property(const std::string& service, const char* name) {
    GVariant* reply = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply)
      return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  bool hasOwner(const std::string& name) {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", name.c_str()));
    gboolean owned = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    return owned;
  }

  // Counts the item's LayoutUpdated signals, as a panel redraws its menu on them.
  void watchLayout() {
    layoutSignal_ = g_dbus_connection_signal_subscribe(
        connection_, nullptr, "com.canonical.dbusmenu", "LayoutUpdated", "/MenuBar", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           gpointer self) { ++static_cast<StandInTrayHost*>(self)->layoutUpdates; },
        this, nullptr);
  }

  std::vector<std::string> registered;
  std::vector<std::string> senders;
  int layoutUpdates = 0;

 private:
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  guint layoutSignal_ = 0;
};

// A desktop notification service that takes every call and never answers, as a hung one does.
class SilentNotificationService {
 public:
  SilentNotificationService() {
    connection_ = g_dbus_connection_new_for_address_sync(
        PrivateBus::address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    node_ = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
        "<arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable table = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
          auto* service = static_cast<SilentNotificationService*>(self);
          const gchar* summary = nullptr;
          const gchar* body = nullptr;
          GVariant* hints = nullptr;
          g_variant_get(params, "(&su&s&s&sas@a{sv}i)", nullptr, nullptr, nullptr, &summary, &body,
                        nullptr, &hints, nullptr);
          const gchar* sound = nullptr;
          g_variant_lookup(hints, "sound-file", "&s", &sound);
          gboolean silent = FALSE;
          g_variant_lookup(hints, "suppress-sound", "b", &silent);
          service->calls.push_back(std::string(summary) + "|" + body + "|" +
                                   (silent ? "silent" : (sound ? sound : "sound")));
          g_variant_unref(hints);
          service->unanswered.push_back(invocation);  // held, never answered
        },
        nullptr,
        nullptr,
        {}};
    registration_ =
        g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                          node_->interfaces[0], &table, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(
        connection_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer flag) { *static_cast<bool*>(flag) = true; },
        nullptr, &owned, nullptr);
  }
  ~SilentNotificationService() {
    for (GDBusMethodInvocation* invocation : unanswered)
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_node_info_unref(node_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  bool owned = false;
  std::vector<std::string> calls;
  std::vector<GDBusMethodInvocation*> unanswered;

 private:
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
};

// The menu's entries as "id:label" from GetLayout.
std::vector<std::string> menuEntries(StandInTrayHost& host, const std::string& service) {
  std::vector<std::string> out;
  GVariant* reply = host.call(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (!reply)
    return out;
  guint32 revision = 0;
  gint32 rootId = -1;
  GVariantIter* children = nullptr;
  g_variant_get(reply, "(u(ia{sv}av))", &revision, &rootId, nullptr, &children);
  GVariant* child = nullptr;
  while (g_variant_iter_loop(children, "v", &child)) {
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &id, &props, nullptr);
    const gchar* label = "";
    g_variant_lookup(props, "label", "&s", &label);
    out.push_back(std::to_string(id) + ":" + label);
    g_variant_unref(props);
  }
  g_variant_iter_free(children);
  g_variant_unref(reply);
  return out;
}

void sendEvent(StandInTrayHost& host, const std::string& service, int id, const char* event) {
  GVariant* reply = host.call(service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                              g_variant_new("(isvu)", id, event, g_variant_new_int32(0), 0u));
  if (reply)
    g_variant_unref(reply);
}

struct Calls {
  int activations = 0;
  std::vector<unsigned> commands;
};

void listen(TrayIcon& tray, Calls& calls) {
  tray.onActivate = [&calls] { ++calls.activations; };
  tray.onCommand = [&calls](unsigned id) { calls.commands.push_back(id); };
}

constexpr unsigned kOpen = 2026;
constexpr unsigned kExit = 2027;
// The icon as the launcher hands it over: picture bytes, never a file on the disk.
std::vector<std::string> iconPictures() {
  std::ifstream in(ARDEN_TEST_DATA "/ui/tray/tray_icon.png", std::ios::binary);
  return {std::string(std::istreambuf_iterator<char>(in), {})};
}

// Shows the icon with its menu and waits until the host has it registered.
::testing::AssertionResult shown(StandInTrayHost& host,
                                 StatusNotifierTray& tray,
                                 const std::vector<TrayMenuItem>& menu,
                                 const std::string& title = "") {
  if (!tray.create(iconPictures(), title))
    return ::testing::AssertionFailure() << "create failed";
  if (!tray.setMenu(menu))
    return ::testing::AssertionFailure() << "setMenu failed";
  if (!spinUntil([&] { return !host.registered.empty(); }))
    return ::testing::AssertionFailure() << "never registered";
  if (host.registered.back() != tray.busName())
    return ::testing::AssertionFailure() << "registered " << host.registered.back();
  return ::testing::AssertionSuccess();
}

TEST(TrayTest, ActivatingTheIconIsNotTheMenusFirstItem) {
  StandInTrayHost host;
  ASSERT_TRUE(host.startWatcher());
  StatusNotifierTray tray;
  Calls calls;
  listen(tray, calls);
  ASSERT_TRUE(shown(host, tray, {{kOpen, "Open"}, {kExit, "E_xit"}}, "Ardenvale"));
  const std::string item = tray.busName();

  // What a panel reads to draw the icon.
  GVariant* menu = host.property(item, "Menu");
  ASSERT_NE(menu, nullptr);
  EXPECT_STREQ(g_variant_get_string(menu, nullptr), "/MenuBar");
  g_variant_unref(menu);
  GVariant* title = host.property(item, "Title");
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(g_variant_get_string(title, nullptr), "Ardenvale");
  g_variant_unref(title);
  GVariant* isMenu = host.property(item, "ItemIsMenu");
  ASSERT_NE(isMenu, nullptr);
  EXPECT_FALSE(g_variant_get_boolean(isMenu));  // a click activates, not opens the menu
  g_variant_unref(isMenu);
  GVariant* pixmaps = host.property(item, "IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);  // one picture given, one pixmap
  gint32 w = 0;
  gint32 h = 0;
  GVariant* argb = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &argb);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 2);
  ASSERT_EQ(g_variant_n_children(argb), 4u * 2u * 4u);
  // The first pixel is opaque pure red: A, R, G, B in that order on the wire.
  const auto* bytes = static_cast<const guint8*>(g_variant_get_data(argb));
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(bytes[2], 0x00);
  EXPECT_EQ(bytes[3], 0x00);
  g_variant_unref(argb);
  g_variant_unref(pixmaps);

  // A click on the icon itself.
  GVariant* r = host.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                          g_variant_new("(ii)", 10, 10));
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);
  ASSERT_TRUE(spinUntil([&] { return calls.activations == 1; }));
  EXPECT_TRUE(calls.commands.empty());

  // The menu as the panel draws it, the mnemonic mark escaped; a choice reaches onCommand.
  EXPECT_EQ(menuEntries(host, item), (std::vector<std::string>{"1:Open", "2:E__xit"}));
  sendEvent(host, item, 2, "clicked");
  ASSERT_TRUE(spinUntil([&] { return calls.commands.size() == 1; }));
  EXPECT_EQ(calls.commands[0], kExit);
  EXPECT_EQ(calls.activations, 1);
}

TEST(TrayTest, EventsOtherThanAClickOnAKnownEntryDoNothing) {
  StandInTrayHost host;
  ASSERT_TRUE(host.startWatcher());
  StatusNotifierTray tray;
  Calls calls;
  listen(tray, calls);
  ASSERT_TRUE(shown(host, tray, {{kOpen, "Open"}, {kExit, "Exit"}}));
  const std::string item = tray.busName();
  sendEvent(host, item, 1, "hovered");
  sendEvent(host, item, 0, "clicked");   // the root
  sendEvent(host, item, 3, "clicked");   // past the last entry
  sendEvent(host, item, -1, "clicked");  // never an entry
  std::string error;
  GVariant* none =
      host.call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                g_variant_new("(ii@as)", 9, -1, g_variant_new_strv(nullptr, 0)), &error);
  EXPECT_EQ(none, nullptr);
  EXPECT_NE(error.find("no menu entry 9"), std::string::npos) << error;
  // A click sent after the others proves they were handled and dropped, not pending.
  sendEvent(host, item, 1, "clicked");
  ASSERT_TRUE(spinUntil([&] { return !calls.commands.empty(); }));
  EXPECT_EQ(calls.commands, (std::vector<unsigned>{kOpen}));
  EXPECT_EQ(calls.activations, 0);
}

TEST(TrayTest, ATrayHostStartedLaterStillGetsTheIcon) {
  StatusNotifierTray tray;
  ASSERT_TRUE(tray.create(iconPictures(), ""));
  for (int i = 0; i < 20; ++i)
    g_main_context_iteration(nullptr, FALSE);
  StandInTrayHost host;
  ASSERT_TRUE(host.startWatcher());
  ASSERT_TRUE(spinUntil([&] { return !host.registered.empty(); }));
  EXPECT_EQ(host.registered[0], tray.busName());
}

// Whether a hidden window can come back through the icon depends on a tray host being there.
TEST(TrayTest, TheIconKnowsWhetherATrayHostIsThere) {
  StatusNotifierTray tray;
  std::vector<bool> changes;
  tray.onHostChange = [&changes](bool present) { changes.push_back(present); };
  ASSERT_TRUE(tray.create(iconPictures(), ""));
  ui::runPendingUiTasks();
  for (int i = 0; i < 20; ++i)
    g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(tray.hostPresent());
  EXPECT_TRUE(changes.empty());
  {
    StandInTrayHost host;
    ASSERT_TRUE(host.startWatcher());
    ASSERT_TRUE(spinUntil([&] { return tray.hostPresent() && !changes.empty(); }));
    EXPECT_EQ(changes, std::vector<bool>{true});
  }
  // The host went away (a panel that crashed or was removed).
  ASSERT_TRUE(spinUntil([&] { return !tray.hostPresent() && changes.size() == 2; }));
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
  // And came back.
  StandInTrayHost again;
  ASSERT_TRUE(again.startWatcher());
  ASSERT_TRUE(spinUntil([&] { return tray.hostPresent() && changes.size() == 3; }));
  ASSERT_TRUE(spinUntil([&] { return !again.registered.empty(); }));
  tray.remove();
  EXPECT_FALSE(tray.hostPresent());
}

TEST(TrayTest, RemovingTheIconLeavesTheBusAndDropsPendingClicks) {
  StandInTrayHost host;
  ASSERT_TRUE(host.startWatcher());
  StatusNotifierTray tray;
  Calls calls;
  listen(tray, calls);
  ASSERT_TRUE(shown(host, tray, {{kOpen, "Open"}}));
  const std::string item = tray.busName();
  ASSERT_TRUE(host.hasOwner(item));

  // Two clicks in a row, the first of which removes the icon (as "exit" does): the second
  // click's callback, queued or never dispatched, must not reach the removed icon.
  tray.onActivate = [&] {
    ++calls.activations;
    tray.remove();
  };
  for (int i = 0; i < 2; ++i)
    host.send(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
              g_variant_new("(ii)", 0, 0));
  ASSERT_TRUE(spinUntil([&] { return calls.activations > 0; }));
  EXPECT_TRUE(spinUntil([&] { return !host.hasOwner(item); }));
  for (int i = 0; i < 50; ++i)
    g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(calls.activations, 1);

  // Shown again: a new registration with the same host.
  ASSERT_TRUE(tray.create(iconPictures(), ""));
  ASSERT_TRUE(spinUntil([&] { return host.registered.size() == 2; }));
}

TEST(TrayTest, ANewMenuIsAnnouncedAndServed) {
  StandInTrayHost host;
  ASSERT_TRUE(host.startWatcher());
  StatusNotifierTray tray;
  ASSERT_TRUE(shown(host, tray, {{kOpen, "Open"}, {kExit, "Exit"}}));
  const std::string item = tray.busName();
  EXPECT_EQ(menuEntries(host, item), (std::vector<std::string>{"1:Open", "2:Exit"}));
  host.watchLayout();
  // The language changed: the same two items in Arabic.
  ASSERT_TRUE(tray.setMenu({{kOpen, "فتح"}, {kExit, "خروج"}}));
  EXPECT_TRUE(spinUntil([&] { return host.layoutUpdates == 1; }));
  EXPECT_EQ(menuEntries(host, item), (std::vector<std::string>{"1:فتح", "2:خروج"}));
}

// A hung notification service must not hold the UI thread: a waiting call blocks for 25 s
// per balloon, while a game may ask for one at any time.
TEST(TrayTest, BalloonsGoOutWithoutWaitingForTheNotificationService) {
  SilentNotificationService service;
  ASSERT_TRUE(spinUntil([&] { return service.owned; }));
  StatusNotifierTray tray;
  ASSERT_TRUE(tray.showBalloon("Ardenvale", "Your download is done", ""));
  ASSERT_TRUE(tray.showBalloon("Ardenvale", "Patch applied", "/usr/share/sounds/done.oga"));
  // Both calls reach the service although it has answered neither.
  ASSERT_TRUE(spinUntil([&] { return service.calls.size() == 2; }));
  EXPECT_EQ(service.calls, (std::vector<std::string>{"Ardenvale|Your download is done|sound",
                                                     "Ardenvale|Patch applied|"
                                                     "/usr/share/sounds/done.oga"}));
}

TEST(TrayTest, TheDesktopServiceIsThisTray) {
  std::unique_ptr<TrayIcon> tray = createDesktopTrayIcon();
  ASSERT_NE(dynamic_cast<StatusNotifierTray*>(tray.get()), nullptr);
}

}  // namespace
}  // namespace ui
