#pragma once

// Shared set-up for the toolkit tests: the sample skin on the offscreen host, a window class with
// recording hooks, and a small ZIP writer for package fixtures.

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "ui/toolkit/hosts/offscreen_host.h"
#include "ui/toolkit/hosts/test_driver.h"
#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/widgets/window_impl_base.h"

namespace ui {
// Readable rectangles in failure messages.
inline void PrintTo(const UiRect& r, std::ostream* os) {
  *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}
}  // namespace ui

namespace ui::testing {

std::string sampleSkinFolder();  // tests/data/ui/skin
// Registers the launcher's fonts for this process (once).
void ensureTestFonts();
std::string sampleResourceRoot();

// Writes entries (name -> bytes) as a deflated ZIP; returns the archive bytes.
std::string makeZip(const std::map<std::string, std::string>& entries);
// Every file below folder as entries named relative to folder.
std::map<std::string, std::string> readTree(const std::string& folder);

class RecordingWindow : public WindowImplBase {
 public:
  RecordingWindow(std::string folder, std::string file, std::string className = "Sample");
  ~RecordingWindow() override;

  std::string getSkinFolder() override { return folder_; }
  std::string getSkinFile() override { return file_; }
  std::string getWindowClassName() const override { return className_; }

  std::vector<std::string>* log = nullptr;  // records hooks and messages, outlives the window
  bool vetoClose = false;
  bool closeOnEsc = false;
  int64_t handleMessage(uint32_t msg, uint64_t wParam, int64_t lParam, bool& handled) override;

 protected:
  void initWindow() override;
  Control* createControl(const std::string& element) override;
  int64_t onClose(uint32_t msg, uint64_t wParam, int64_t lParam, bool& handled) override;
  int64_t onKeyDown(uint32_t msg, uint64_t key, int64_t lParam, bool& handled) override;

 private:
  void record(const std::string& what);
  std::string folder_;
  std::string file_;
  std::string className_;
};

// Starts the toolkit on the sample skin (folder tree, English, channel CN, 100 %).
class UiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Creates and shows a window of the sample skin; owned by the toolkit.
  RecordingWindow* open(const std::string& folder = "sample",
                        const std::string& file = "skin.xml",
                        Window* owner = nullptr);
  TestDriver driver(Window* w) { return TestDriver(w, factory_); }

  OffscreenHostFactory factory_;
  std::vector<std::string> log_;
};

}  // namespace ui::testing
