#include "dialog_test_support.h"

#include <vector>

#include "ui/toolkit/ui_task.h"

namespace arden::testing {

void DialogTest::SetUp() {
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
  for (ui::Window* w : left) {
    if (auto* impl = dynamic_cast<ui::WindowImplBase*>(w))
      impl->close(0);
  }
  settle();
  ui::GlobalManager::setHostFactory(nullptr);
  ui::GlobalManager::shutdown();
}

ui::WindowImplBase* DialogTest::openWindow(const std::string& className) {
  return dynamic_cast<ui::WindowImplBase*>(ui::GlobalManager::findWindow(className));
}

void DialogTest::settle() {
  for (int i = 0; i < 10; ++i)
    ui::runPendingUiTasks();
}

}  // namespace arden::testing
