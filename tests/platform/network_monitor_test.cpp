// The metered flag as GLib's network monitor reads it from NetworkManager: a stand-in
// NetworkManager on a private system bus, with the monitor's NetworkManager backend forced.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/network_monitor.h"

namespace arden {
namespace {

// NetworkManager's values for its "Metered", "State" and "Connectivity" properties.
constexpr guint32 kMeteredYes = 1;
constexpr guint32 kMeteredNo = 2;
constexpr guint32 kConnectivityFull = 4;
constexpr guint32 kStateConnectedGlobal = 70;

// One private bus per test program: GLib keeps its system connection and its default monitor for
// the process.
class PrivateSystemBus : public ::testing::Environment {
 public:
  // Starts a separate dbus-daemon and reads its address and pid from the first two output lines.
  // It then points the system-bus address at that daemon before any test asks GLib for the bus.
  void SetUp() override {
    FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    ASSERT_NE(out, nullptr);
    char line[512] = {};
    if (fgets(line, sizeof line, out))
      address_ = line;
    if (fgets(line, sizeof line, out))
      pid_ = atoi(line);
    pclose(out);
    // fgets keeps the line ending, and the address goes into an environment variable verbatim, so
    // trailing newline and carriage return are stripped.
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r'))
      address_.pop_back();
    ASSERT_FALSE(address_.empty()) << "dbus-daemon gave no address";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    setenv("GIO_USE_NETWORK_MONITOR", "networkmanager", 1);
  }
  // Only a daemon whose pid was read is signalled. pid_ stays 0 when the second line was missing.
  void TearDown() override {
    if (pid_ > 0)
      kill(pid_, SIGTERM);
  }
  static const std::string& address() { return address_; }

 private:
  // Static so StandInNetworkManager can reach the address without a handle to the environment
  // object.
  static inline std::string address_;
  int pid_ = 0;
};

// gtest takes ownership and runs SetUp before the first test. The variable only makes the
// registration happen during static initialisation.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateSystemBus);

// NetworkManager's main object with the two properties the monitor reads, served from its own
// thread and main context so the monitor's blocking start-up gets its answers.
class StandInNetworkManager {
 public:
  // Starts serve on its own thread and polls started_ every 2 ms for up to 20 s. started_ is set
  // even when connecting or owning the name fails, so callers check ready() afterwards.
  explicit StandInNetworkManager(guint32 metered) : metered_(metered) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] { serve(); });
    // Waits until the name is owned (or owning failed).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!started_ && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~StandInNetworkManager() {
    // Unowning, unregistering and closing run on the serving thread, where the connection was
    // created with its context as thread default. Only then is the loop quit, the thread joined
    // and the references dropped.
    runOnThread([this] {
      if (ownerId_)
        g_bus_unown_name(ownerId_);
      if (registration_)
        g_dbus_connection_unregister_object(connection_, registration_);
      if (connection_)
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    });
    g_main_loop_quit(loop_);
    thread_.join();
    if (connection_)
      g_object_unref(connection_);
    if (node_)
      g_dbus_node_info_unref(node_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool ready() const { return named_.load(); }

  // Changes "Metered" and announces it as NetworkManager does.
  void setMetered(guint32 metered) {
    // metered_ changes on the serving thread, the same thread whose property callback reads it.
    runOnThread([this, metered] {
      metered_ = metered;
      GVariantBuilder changed;
      g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&changed, "{sv}", "Metered", g_variant_new_uint32(metered));
      g_dbus_connection_emit_signal(
          connection_, nullptr, "/org/freedesktop/NetworkManager",
          "org.freedesktop.DBus.Properties", "PropertiesChanged",
          g_variant_new("(sa{sv}as)", "org.freedesktop.NetworkManager", &changed, nullptr),
          nullptr);
      // Flushing sends the signal before setMetered returns, so a spin started afterwards can see
      // it.
      g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    });
  }

 private:
  void serve() {
    // The private context becomes this thread's default before connecting, so the connection, the
    // object and the name ownership dispatch their callbacks here.
    g_main_context_push_thread_default(context_);
    connection_ = g_dbus_connection_new_for_address_sync(
        PrivateSystemBus::address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection_) {
      node_ = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.NetworkManager'>"
          "<property name='Metered' type='u' access='read'/>"
          "<property name='Connectivity' type='u' access='read'/>"
          "<property name='State' type='u' access='read'/>"
          "</interface></node>",
          nullptr);
      static const GDBusInterfaceVTable vtable = {
          nullptr, &StandInNetworkManager::property, nullptr, {}};
      registration_ =
          g_dbus_connection_register_object(connection_, "/org/freedesktop/NetworkManager",
                                            node_->interfaces[0], &vtable, this, nullptr, nullptr);
      ownerId_ = g_bus_own_name_on_connection(
          connection_, "org.freedesktop.NetworkManager", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer self) {
            static_cast<StandInNetworkManager*>(self)->named_ = true;
          },
          nullptr, this, nullptr);
      // Let the name request finish before the constructor returns.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!named_ && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(context_, TRUE);
    }
    // Set whether or not the name was gained, so the constructor stops waiting either way.
    started_ = true;
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  }

  static GVariant* property(GDBusConnection*,
                            const gchar*,
                            const gchar*,
                            const gchar*,
                            const gchar* name,
                            GError**,
                            gpointer self) {
    auto* nm = static_cast<StandInNetworkManager*>(self);
    if (g_strcmp0(name, "Metered") == 0)
      return g_variant_new_uint32(nm->metered_);
    if (g_strcmp0(name, "State") == 0)
      return g_variant_new_uint32(kStateConnectedGlobal);
    // Any property other than Metered or State gets the connectivity value, which covers
    // Connectivity, the only other one the interface declares.
    return g_variant_new_uint32(kConnectivityFull);
  }

  // Runs fn on the stand-in's thread and waits for it.
  void runOnThread(std::function<void()> fn) {
    struct Job {
      std::function<void()> fn;
      std::atomic<bool> done{false};
    } job{std::move(fn)};
    // g_main_context_invoke runs the callback at once if the calling thread already owns the
    // context, otherwise the serving loop runs it. Meanwhile done is polled every 2 ms for up to
    // 20 s.
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          auto* j = static_cast<Job*>(data);
          j->fn();
          j->done = true;
          return G_SOURCE_REMOVE;
        },
        &job);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!job.done && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  guint ownerId_ = 0;
  // named_ is set by the name-acquired callback and read by ready(). started_ tells the
  // constructor that serve has finished its start-up.
  std::atomic<bool> named_{false};
  std::atomic<bool> started_{false};
  // Set by the constructor, then read and written only on the serving thread.
  guint32 metered_;
};

// Runs this thread's main context, where the monitor hears NetworkManager's changes, until the
// condition holds or 20 s pass.
bool spinUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    // Iterates the default context without blocking. When nothing was ready it sleeps 2 ms instead
    // of spinning.
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Checked once more so that a condition met on the last iteration still counts.
  return done();
}

TEST(NetworkMonitorTest, MeteredAsNetworkManagerReportsIt) {
  StandInNetworkManager nm(kMeteredNo);
  ASSERT_TRUE(nm.ready());
  // The first read should give kMeteredNo. After each setMetered, the monitor's value is awaited
  // by spinning this thread's default context.
  EXPECT_FALSE(connectionMetered());

  nm.setMetered(kMeteredYes);
  EXPECT_TRUE(spinUntil([] { return connectionMetered(); }));

  nm.setMetered(kMeteredNo);
  EXPECT_TRUE(spinUntil([] { return !connectionMetered(); }));
}

}  // namespace
}  // namespace arden
