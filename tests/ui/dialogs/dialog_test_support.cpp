/*
 * Sets up and tears down the UI toolkit around each dialog test. A fresh temporary folder with a
 * save subfolder becomes the current folder. The toolkit is restarted on the offscreen host
 * factory with the test resources, and an owner window is created and shown. Teardown closes every
 * window still open and runs queued tasks so the closes finish. It then shuts the toolkit down,
 * returns to the previous folder and deletes the temporary one.
 */
#include "dialog_test_support.h"

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "ui/toolkit/hosts/ui_task.h"

namespace arden::testing {

void DialogTest::SetUp() {
  char here[4096];
  // If getcwd fails, teardown returns to the root folder instead.
  previousFolder_ = getcwd(here, sizeof here) ? here : "/";
  std::string pattern = ::testing::TempDir() + "/arden_dialogs_XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  // home_ holds the resolved form of the new folder's path, the same form the current folder
  // reports after the chdir below.
  home_ = std::filesystem::canonical(pattern).string();
  std::filesystem::create_directories(home_ + "/save");
  ASSERT_EQ(chdir(home_.c_str()), 0);
  // Shutting down first clears whatever state an earlier test left in the process-wide manager
  // before the scale, channel, host factory and resources are set for this one.
  ui::GlobalManager::shutdown();
  ui::GlobalManager::setDpiScale(100);
  ui::GlobalManager::setChannel("CN");
  ui::GlobalManager::setHostFactory(&factory_);
  ASSERT_TRUE(ui::GlobalManager::startup(std::string(ARDEN_TEST_DATA) + "/ui/dialogs/resources/",
                                         "themes/default", "en"));
  owner_ = new OwnerWindow();
  ASSERT_TRUE(owner_->create(nullptr, "Owner"));
  owner_->showWindow();
}

void DialogTest::TearDown() {
  std::vector<ui::Window*> left = ui::GlobalManager::windows();
  // Only windows derived from WindowImplBase are closed here; any others are left to the toolkit
  // shutdown.
  for (ui::Window* w : left) {
    if (auto* impl = dynamic_cast<ui::WindowImplBase*>(w))
      impl->close(0);
  }
  settle();
  ui::GlobalManager::setHostFactory(nullptr);
  ui::GlobalManager::shutdown();
  ASSERT_EQ(chdir(previousFolder_.c_str()), 0);
  std::error_code ec;
  // Removal errors are collected in ec and ignored, so a leftover file does not fail the test.
  std::filesystem::remove_all(home_, ec);
}

ui::WindowImplBase* DialogTest::openWindow(const std::string& className) {
  return dynamic_cast<ui::WindowImplBase*>(ui::GlobalManager::findWindow(className));
}

void DialogTest::settle() {
  // Ten rounds let tasks queued by earlier tasks run too; anything still queued after the tenth
  // round stays queued.
  for (int i = 0; i < 10; ++i)
    ui::runPendingUiTasks();
}

}  // namespace arden::testing

// Fonts fontconfig loads stay in its process-wide cache until exit; the leak checker of sanitizer
// builds would report that cache as a leak of this program.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
