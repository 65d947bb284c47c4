// The real web runtime (WebKitGTK) in a real window under Xvfb, with pages from a loopback
// HTTP server.

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "ui/toolkit/hosts/gtk_host.h"
#include "ui/toolkit/widgets/cef_control.h"
#include "ui/toolkit/widgets/web_view_gtk.h"
#include "ui_test_support.h"
#include "xvfb.h"

// The web runtime's JavaScript engine reserves address space in a way the leak checker cannot
// walk: it crashes at exit instead of reporting. Every other sanitizer check stays on.
extern "C" int __lsan_is_turned_off() {
  return 1;
}

namespace ui {
namespace {

using testing::RecordingWindow;
using testing::spinUntil;
using testing::Xvfb;

// A plain HTTP page server on loopback for the web view: "/" (with any query) is a page that is
// one big link opening a new window, anything else is a 404 page. Records the paths asked for.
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
  int port() const { return port_; }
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
      const bool page = path == "/" || path.rfind("/?", 0) == 0;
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

// The environments of the WebKit processes this process started, directly or through a sandbox.
std::vector<std::string> webProcessEnvironments() {
  std::vector<std::string> found;
  auto parentOf = [](const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
      return -1;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int ppid = -1;
    rest >> state >> ppid;
    return ppid;
  };
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("WebKitWebProces", 0) != 0)
      continue;
    const int parent = parentOf(pid);
    if (parent != getpid() && parentOf(std::to_string(parent)) != getpid())
      continue;
    std::ifstream env("/proc/" + pid + "/environ", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
    std::replace(text.begin(), text.end(), '\0', '\n');
    found.push_back("\n" + text);
  }
  return found;
}

bool webRuntimeMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libwebkit2gtk") != std::string::npos)
      return true;
  }
  return false;
}

// The runtime costs tens of megabytes and the first frame does not need it: a configured proxy
// waits for the first view instead of loading the runtime when the windows' factory is made.
TEST(WebViewTest, TheRuntimeLoadsWithTheFirstViewNotBefore) {
  if (webRuntimeMapped())
    GTEST_SKIP() << "the runtime is already loaded in this process";
  Xvfb x;
  ASSERT_TRUE(x.start());
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(GtkHostFactory::initGtk());
  GtkHostFactory factory("direct");
  GlobalManager::shutdown();
  GlobalManager::setHostFactory(&factory);
  GlobalManager::setChannel("CN");
  ASSERT_TRUE(GlobalManager::startup(testing::sampleResourceRoot(), "themes/default", "en"));
  EXPECT_FALSE(webRuntimeMapped());

  auto* w = new RecordingWindow("sample", "skin.xml");
  ASSERT_TRUE(w->create(nullptr, "Sample"));
  w->showWindow(true, true);
  auto* host = dynamic_cast<GtkHost*>(w->host());
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(host->gtkWindow()) != 0; }));
  auto* web = w->findControl<nim_comp::CefControl>("webview");
  ASSERT_NE(web, nullptr);
  // A page to show makes the view, and the view loads the runtime (asking whether it is
  // available would load it too). Nothing listens on the port; the load itself does not matter.
  EXPECT_TRUE(web->loadUrl("http://127.0.0.1:9/"));
  const bool loadedByTheView = webRuntimeMapped();
  if (!loadedByTheView && !webRuntimeAvailable())
    GTEST_SKIP() << "WebKitGTK 4.1 is not installed";
  EXPECT_TRUE(loadedByTheView);

  w->close();
  EXPECT_TRUE(spinUntil([&] { return GlobalManager::windows().empty(); }));
  GlobalManager::setHostFactory(nullptr);
  GlobalManager::shutdown();
  x.stop();
}

// The real web runtime: the page's load is reported with its status, and a link that opens a new
// window goes to the popup callback instead of a window or the view itself.
TEST(WebViewTest, RealViewReportsLoadsAndHandsPopupsOver) {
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
  // The web process that drew it runs without the DMA-BUF renderer.
  const std::vector<std::string> webEnvironments = webProcessEnvironments();
  ASSERT_FALSE(webEnvironments.empty());
  for (const std::string& environ : webEnvironments)
    EXPECT_NE(environ.find("WEBKIT_DISABLE_DMABUF_RENDERER=1"), std::string::npos);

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

// The proxy of the launcher's configuration reaches the web view: a proxy URI is used for its
// pages, and "direct" means none, both over a desktop and an environment whose proxy is down.
TEST(WebViewTest, TheConfiguredProxyOrDirectWinsOverTheDesktops) {
  arden::test::TempDir dir;
  const std::string dead = "127.0.0.1:" + std::to_string(arden::test::freeLoopbackPort());
  // GNOME's proxy settings as GLib reads them, from a key file; loopback is not ignored. The web
  // runtime's processes inherit this environment.
  std::filesystem::create_directories(dir.sub("config/glib-2.0/settings"));
  ASSERT_TRUE(arden::test::writeFile(
      dir.sub("config/glib-2.0/settings/keyfile"),
      "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n[system/proxy/http]\nhost='" +
          dead.substr(0, dead.find(':')) + "'\nport=" + dead.substr(dead.find(':') + 1) + "\n"));
  for (const char* name :
       {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    unsetenv(name);
  setenv("GSETTINGS_BACKEND", "keyfile", 1);
  setenv("XDG_CONFIG_HOME", dir.sub("config").c_str(), 1);
  setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  setenv("http_proxy", ("http://" + dead).c_str(), 1);

  arden::test::ChildProcess forward;
  const std::string tunnels = dir.sub("tunnels.log");
  ASSERT_TRUE(forward.start(
      {"python3", std::string(ARDEN_SOURCE_DIR) + "/tools/testservers/forward_proxy.py", "--log",
       tunnels, "--port-file", dir.sub("proxy.port")},
      dir.sub("proxy.out")));
  ASSERT_TRUE(spinUntil(
      [&] { return std::atoi(arden::test::readFile(dir.sub("proxy.port")).c_str()) > 0; }, 10000));
  const int proxyPort = std::atoi(arden::test::readFile(dir.sub("proxy.port")).c_str());
  ASSERT_TRUE(arden::test::waitForPort(proxyPort, 5000));

  Xvfb x;
  ASSERT_TRUE(x.start());
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(GtkHostFactory::initGtk());
  if (!webRuntimeAvailable())
    GTEST_SKIP() << "WebKitGTK 4.1 is not installed";
  PageServer server;
  ASSERT_TRUE(server.start());
  const std::string target = "127.0.0.1:" + std::to_string(server.port());

  struct Case {
    const char* name;
    std::string proxy;   // the configured value
    std::string tunnel;  // what the proxy logs, or "" when it must see nothing
  };
  const Case cases[] = {
      {"a configured SOCKS5 proxy", "socks5h://127.0.0.1:" + std::to_string(proxyPort),
       "SOCKS5 " + target},
      {"configured direct", "direct", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    arden::test::writeFile(tunnels, "");
    GtkHostFactory factory(c.proxy);
    GlobalManager::shutdown();
    GlobalManager::setHostFactory(&factory);
    ASSERT_TRUE(GlobalManager::startup(testing::sampleResourceRoot(), "themes/default", "en"));
    auto* w = new RecordingWindow("sample", "skin.xml");
    ASSERT_TRUE(w->create(nullptr, "Sample"));
    w->setScreenRect({40, 30, 680, 450});
    w->showWindow(true, true);
    auto* web = w->findControl<nim_comp::CefControl>("webview");
    ASSERT_NE(web, nullptr);
    std::vector<int> statuses;
    web->attachLoadFinished([&](int status) { statuses.push_back(status); });
    ASSERT_TRUE(web->loadUrl(server.url("/?case=" + std::to_string(++n))));
    ASSERT_TRUE(spinUntil([&] { return !statuses.empty(); }, 60000));
    EXPECT_EQ(statuses[0], 200);
    const std::string seen = arden::test::readFile(tunnels);
    if (c.tunnel.empty())
      EXPECT_EQ(seen, "");
    else
      EXPECT_NE(seen.find(c.tunnel), std::string::npos) << seen;
    w->close();
    EXPECT_TRUE(spinUntil([&] { return GlobalManager::windows().empty(); }));
    GlobalManager::setHostFactory(nullptr);
    GlobalManager::shutdown();
  }
  x.stop();
}

}  // namespace
}  // namespace ui
