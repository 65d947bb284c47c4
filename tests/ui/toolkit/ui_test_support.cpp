/*
 * Shared helpers for the toolkit tests: paths into the sample skin, an in-memory ZIP builder and a
 * folder reader for package fixtures, a window subclass that logs its hooks, and the UiTest
 * fixture. UiTest::SetUp restarts GlobalManager on the sample resources with the offscreen host
 * factory. TearDown closes leftover windows, drains queued UI tasks and detaches the factory
 * before shutting down. open() creates RecordingWindows that append "class:hook" lines to the
 * fixture's log_, and fonts are registered once per process before the first startup.
 */
#include "ui_test_support.h"

#include <minizip/zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ui/toolkit/hosts/ui_task.h"
#include "ui/toolkit/paint/fonts.h"
#include "ui/toolkit/widgets/cef_control.h"

namespace ui::testing {

std::string sampleSkinFolder() {
  return std::string(ARDEN_TEST_DATA) + "/ui/skin";
}

std::string sampleResourceRoot() {
  return sampleSkinFolder() + "/resources/";
}

std::string makeZip(const std::map<std::string, std::string>& entries) {
  // minizip writes only to a path, so the archive goes to a temporary file named by pid, is read
  // back and then deleted. Two overlapping calls in one process would share that file.
  std::string path = ::testing::TempDir() + "/arden_ui_zip_" + std::to_string(::getpid()) + ".zip";
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  EXPECT_NE(zf, nullptr);
  for (const auto& [name, data] : entries) {
    zip_fileinfo info{};
    // The final flag asks for zip64 records only for entries larger than 0xFFFFFFF bytes. A failed
    // step is reported with EXPECT, but the function still returns whatever bytes were written.
    EXPECT_EQ(zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    Z_DEFLATED, Z_DEFAULT_COMPRESSION, data.size() > 0xFFFFFFF),
              ZIP_OK);
    // The size is narrowed to unsigned, so a single entry must stay below 4 GiB.
    EXPECT_EQ(zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
    zipCloseFileInZip(zf);
  }
  // The archive's central directory is written on close, so this call must come before the file is
  // read back.
  zipClose(zf, nullptr);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  std::remove(path.c_str());
  return ss.str();
}

std::map<std::string, std::string> readTree(const std::string& folder) {
  std::map<std::string, std::string> out;
  // Directories and other non-regular entries are skipped. Names are relative to folder with
  // forward slashes (for example resources/lang/th.ini), matching ZIP entry names, and the map
  // keeps them sorted, so makeZip writes entries in name order.
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file())
      continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    out[std::filesystem::relative(e.path(), folder).generic_string()] = ss.str();
  }
  return out;
}

RecordingWindow::RecordingWindow(std::string folder, std::string file, std::string className)
    : folder_(std::move(folder)), file_(std::move(file)), className_(std::move(className)) {}

RecordingWindow::~RecordingWindow() {
  // Logging "destroyed" lets a test observe the moment the toolkit deletes the window.
  record("destroyed");
}

void RecordingWindow::record(const std::string& what) {
  // With no log pointer set, the hooks still run but nothing is recorded.
  if (log)
    log->push_back(className_ + ":" + what);
}

void RecordingWindow::initWindow() {
  record("initWindow");
}

Control* RecordingWindow::createControl(const std::string& element) {
  record("createControl " + element);
  // The window supplies only the CefControl element and returns null for every other name.
  return element == "CefControl" ? new nim_comp::CefControl : nullptr;
}

int64_t RecordingWindow::onClose(uint32_t, uint64_t wParam, int64_t, bool& handled) {
  record("onClose " + std::to_string(wParam));
  // Copying vetoClose into handled lets a test keep the window open after a close request. The
  // return value is 0 either way.
  handled = vetoClose;
  return 0;
}

int64_t RecordingWindow::onKeyDown(uint32_t, uint64_t key, int64_t, bool& handled) {
  record("onKeyDown " + std::to_string(key));
  handled = false;
  // Escape closes the window with code 0, but only when closeOnEsc is set; every other key is left
  // unhandled.
  if (key == kKeyEscape && closeOnEsc) {
    close(0);
    handled = true;
  }
  return 0;
}

int64_t RecordingWindow::handleMessage(uint32_t msg,
                                       uint64_t wParam,
                                       int64_t lParam,
                                       bool& handled) {
  // Only messages numbered 2000 or higher are logged, which keeps lower-numbered traffic out of
  // the log. Every message still goes to the base class.
  if (msg >= 2000)
    record("message " + std::to_string(msg));
  return WindowImplBase::handleMessage(msg, wParam, lParam, handled);
}

void ensureTestFonts() {
  // A function-local static is initialised once per process, even with concurrent callers, so
  // repeated SetUps do not register the fonts again.
  static bool fonts = [] {
    registerLauncherFonts(::testing::TempDir() + "/arden_ui_fonts");
    return true;
  }();
  (void)fonts;
}

void UiTest::SetUp() {
  ensureTestFonts();
  // Shutting down first clears whatever an earlier test left running. DPI, channel and host
  // factory are set before startup is called.
  GlobalManager::shutdown();
  GlobalManager::setDpiScale(100);
  GlobalManager::setChannel("CN");
  GlobalManager::setHostFactory(&factory_);
  ASSERT_TRUE(GlobalManager::startup(sampleResourceRoot(), "themes/default", "en"));
  // Problems collected during startup are taken here and ignored.
  GlobalManager::takeProblems();
}

void UiTest::TearDown() {
  // Close what the test left open so no window outlives the factory.
  std::vector<Window*> left = GlobalManager::windows();
  // close may change the toolkit's window list, so the loop walks the copy taken beforehand.
  // Windows that are not WindowImplBase are not closed here.
  for (Window* w : left) {
    if (auto* impl = dynamic_cast<WindowImplBase*>(w))
      impl->close(0);
  }
  // Queued tasks are run while the host factory is still attached, so the windows closed above are
  // finished off before it goes away.
  runPendingUiTasks();
  GlobalManager::setHostFactory(nullptr);
  GlobalManager::shutdown();
}

RecordingWindow* UiTest::open(const std::string& folder, const std::string& file, Window* owner) {
  // The folder name doubles as the window class name, so log lines read like "sample:initWindow".
  auto* w = new RecordingWindow(folder, file, folder);
  w->log = &log_;
  // If creation fails, the window is deleted here and the caller gets null.
  if (!w->create(owner, folder)) {
    delete w;
    return nullptr;
  }
  w->showWindow(true, true);
  return w;
}

}  // namespace ui::testing
