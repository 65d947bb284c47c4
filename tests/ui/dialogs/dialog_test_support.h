#pragma once

// The dialog tests' set-up: the toolkit on the dialog fixture skin, on the offscreen host, with
// an owner window to put boxes on.

#include <gtest/gtest.h>

#include <string>

#include "ui/toolkit/hosts/offscreen_host.h"
#include "ui/toolkit/hosts/test_driver.h"
#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/widgets/window_impl_base.h"

namespace arden::testing {

class OwnerWindow : public ui::WindowImplBase {
 public:
  std::string getSkinFolder() override { return "owner"; }
  std::string getSkinFile() override { return "skin.xml"; }
  std::string getWindowClassName() const override { return "Owner"; }
};

// The main window as the pre-download popup looks for it.
class LauncherWindow : public OwnerWindow {
 public:
  std::string getWindowClassName() const override { return "Launcher"; }
};

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  ui::TestDriver driver(ui::Window* w) { return ui::TestDriver(w, factory_); }
  // The open window of a class, or null.
  static ui::WindowImplBase* openWindow(const std::string& className);
  // Runs queued UI tasks (closes, posted callbacks) until none is left.
  static void settle();

  ui::OffscreenHostFactory factory_;
  OwnerWindow* owner_ = nullptr;
  std::string home_;  // the test's launcher folder, the current folder while it runs
  std::string previousFolder_;
};

}  // namespace arden::testing
