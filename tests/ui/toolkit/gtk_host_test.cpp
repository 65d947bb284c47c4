// A real window under Xvfb: shown by the GTK host, clicked through the X server, photographed.

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "ui/toolkit/cef_control.h"
#include "ui/toolkit/gtk_host.h"
#include "ui/toolkit/ui_task.h"
#include "ui/toolkit/web_view_gtk.h"
#include "ui_test_support.h"

extern char** environ;

// GTK, the accessibility bridge and the web runtime keep process-lifetime allocations that the
// sanitizer build's leak checker would report at exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libglib-2.0.so\nleak:libgtk-3.so\n"
         "leak:libgdk-3.so\nleak:libwebkit2gtk-4.1.so\nleak:libjavascriptcoregtk-4.1.so\n"
         "leak:libsoup-3.0.so\n";
}

namespace ui {
namespace {

using testing::RecordingWindow;

// Starts Xvfb on a free display number and stops it again, each in bounded time.
class Xvfb {
 public:
  bool start() {
    for (int n = 90 + ::getpid() % 50; n < 400; ++n) {
      std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
      if (std::filesystem::exists(lock) || std::filesystem::exists(sock))
        continue;
      display_ = ":" + std::to_string(n);
      std::vector<std::string> args = {"Xvfb",    display_, "-nolisten",  "tcp",
                                       "-screen", "0",      "1024x768x24"};
      std::vector<char*> argv;
      for (auto& a : args)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      if (posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
      for (int i = 0; i < 100; ++i) {
        if (std::filesystem::exists(sock))
          return true;
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          break;  // lost a race for this number; try the next
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      stop();
    }
    return false;
  }
  void stop() {
    if (pid_ <= 0)
      return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 60; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  ~Xvfb() { stop(); }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Runs the main loop until the condition holds or the time is up.
bool spinUntil(const std::function<bool()>& done, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A plain HTTP page server on loopback for the web view: "/" is a page that is one big link
// opening a new window, anything else is a 404 page. Records the paths asked for.
class PageServer {
 public:
  bool start() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len))
      return false;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
    return true;
  }
  ~PageServer() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    if (fd_ >= 0)
      ::close(fd_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> paths() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0)
        continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0)
        continue;
      std::string request;
      char buf[2048];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 2000) <= 0)
          break;
        ssize_t n = ::read(c, buf, sizeof(buf));
        if (n <= 0)
          break;
        request.append(buf, size_t(n));
      }
      const size_t a = request.find(' '), b = request.find(' ', a + 1);
      const std::string path = a == std::string::npos || b == std::string::npos
                                   ? std::string()
                                   : request.substr(a + 1, b - a - 1);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        paths_.push_back(path);
      }
      const bool page = path == "/";
      const std::string body =
          page ? "<html><body style='margin:0'><a target='_blank' href='" + url("/popup") +
                     "' style='display:block;width:100vw;height:100vh;background:#3366cc'>"
                     "news</a></body></html>"
               : "<html><body>gone</body></html>";
      const std::string response =
          std::string(page ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
          "\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
      for (size_t done = 0; done < response.size();) {
        ssize_t n = ::write(c, response.data() + done, response.size() - done);
        if (n <= 0)
          break;
        done += size_t(n);
      }
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
};

// The real web runtime: the page's load is reported with its status, and a link that opens a new
// window goes to the popup callback instead of a window or the view itself.
TEST(GtkHostTest, RealWebViewReportsLoadsAndHandsPopupsOver) {
  Xvfb x;
  ASSERT_TRUE(x.start());
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("GDK_CORE_DEVICE_EVENTS", "1", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(GtkHostFactory::initGtk());
  if (!webRuntimeAvailable())
    GTEST_SKIP() << "WebKitGTK 4.1 is not installed";
  PageServer server;
  ASSERT_TRUE(server.start());
  GtkHostFactory factory;
  GlobalManager::shutdown();
  GlobalManager::setHostFactory(&factory);
  GlobalManager::setChannel("CN");
  ASSERT_TRUE(GlobalManager::startup(testing::sampleResourceRoot(), "themes/default", "en"));
  auto* w = new RecordingWindow("sample", "skin.xml");
  ASSERT_TRUE(w->create(nullptr, "Sample"));
  w->setScreenRect({40, 30, 680, 450});
  w->showWindow(true, true);
  auto* host = dynamic_cast<GtkHost*>(w->host());
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(host->gtkWindow()) != 0; }));

  auto* web = w->findControl<nim_comp::CefControl>("webview");
  ASSERT_NE(web, nullptr);
  std::vector<int> statuses;
  std::vector<std::string> popups;
  bool navigateItself = false;
  web->attachLoadFinished([&](int status) { statuses.push_back(status); });
  web->attachBeforePopup([&](const std::string& url) {
    popups.push_back(url);
    return navigateItself;
  });
  ASSERT_TRUE(web->loadUrl(server.url("/")));
  ASSERT_TRUE(web->hasRuntime());
  ASSERT_TRUE(spinUntil([&] { return statuses.size() == 1; }, 60000));
  EXPECT_EQ(statuses[0], 200);
  spinUntil([] { return false; }, 300);  // let the page draw

  // A real click on the link: the popup's address is handed over, no window opens and the view
  // stays on its page.
  const UiRect r = web->pos();
  GdkWindow* gdkWin = gtk_widget_get_window(host->drawingArea());
  const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  auto click = [&] {
    gdk_test_simulate_button(gdkWin, cx, cy, 1, GdkModifierType(0), GDK_BUTTON_PRESS);
    gdk_test_simulate_button(gdkWin, cx, cy, 1, GdkModifierType(0), GDK_BUTTON_RELEASE);
  };
  click();
  ASSERT_TRUE(spinUntil([&] { return popups.size() == 1; }, 30000));
  EXPECT_EQ(popups[0], server.url("/popup"));
  EXPECT_EQ(web->getUrl(), server.url("/"));
  EXPECT_EQ(GlobalManager::windows().size(), 1u);

  // A callback that lets the view go there: it loads the address itself, and a failed page is
  // reported with its status too.
  navigateItself = true;
  click();
  ASSERT_TRUE(spinUntil([&] { return statuses.size() == 2; }, 30000));
  EXPECT_EQ(statuses[1], 404);
  EXPECT_EQ(web->getUrl(), server.url("/popup"));
  const std::vector<std::string> paths = server.paths();
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/popup"), paths.end());

  w->close();
  EXPECT_TRUE(spinUntil([&] { return GlobalManager::windows().empty(); }));
  GlobalManager::setHostFactory(nullptr);
  GlobalManager::shutdown();
  x.stop();
}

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

}  // namespace
}  // namespace ui
