// demo_rects: where the named controls of a skin window lie, so that the demo can click them on
// a real screen. Lays the window out on the offscreen host, optionally with element layouts
// placed into their tab boxes as the launcher places them, and prints one JSON object:
//   {"window": [w, h], "controls": {"name": [x, y, w, h], ...}}
// with rectangles in window pixels. A control that is missing or has no area is left out.

#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ui/toolkit/hosts/offscreen_host.h"
#include "ui/toolkit/hosts/ui_task.h"
#include "ui/toolkit/layout/builder.h"
#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/paint/fonts.h"
#include "ui/toolkit/widgets/box.h"
#include "ui/toolkit/widgets/cef_control.h"
#include "ui/toolkit/widgets/window_impl_base.h"

namespace {

// Shown on stderr for every command-line error; the tool has no --help of its own.
constexpr const char* kUsage =
    "usage: demo_rects PACKAGE WINDOW [--lang CODE] [--scale PERCENT]\n"
    "                  [--page TABBOX=LAYOUT ...] NAME...\n"
    "PACKAGE is the skin ZIP, WINDOW a layout below the theme folder (main/skin.xml); each\n"
    "--page builds an element layout (main/tab_asset_setup.xml) into the named tab box and\n"
    "shows it.\n";

// The window class the builder lays out: it supplies the layout's folder and file, creates a
// CefControl for "CefControl" elements, and returns null for every other element name.
class LayoutWindow : public ui::WindowImplBase {
 public:
  LayoutWindow(std::string folder, std::string file)
      : folder_(std::move(folder)), file_(std::move(file)) {}
  std::string getSkinFolder() override { return folder_; }
  std::string getSkinFile() override { return file_; }
  std::string getWindowClassName() const override { return "DemoRects"; }

 protected:
  ui::Control* createControl(const std::string& element) override {
    return element == "CefControl" ? new nim_comp::CefControl : nullptr;
  }

 private:
  std::string folder_, file_;
};

// Splits at the last '/': "main/skin.xml" gives "main" and "skin.xml", "a/b/c.xml" gives "a/b" and
// "c.xml", and a path with no slash gives an empty folder and the whole path as the file.
void splitLayout(const std::string& path, std::string& folder, std::string& file) {
  const size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  file = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Escapes quotes and backslashes and drops characters below 0x20 instead of escaping them. Bytes
// from 0x80 up pass through, because the cast to unsigned char keeps them from looking negative.
// For example, a"b becomes "a\"b".
std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\')
      out += '\\';
    if (static_cast<unsigned char>(c) >= 0x20)
      out += c;
  }
  return out + "\"";
}

// Lays the window out again by rendering it.
bool relayout(ui::OffscreenHost* host) {
  // The rendered surface is only a way to force layout, so it is destroyed at once; a null surface
  // means the layout failed.
  cairo_surface_t* surface = host->render();
  if (!surface)
    return false;
  cairo_surface_destroy(surface);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string language = "zh_CN";
  int scale = 100;
  std::vector<std::pair<std::string, std::string>> pages;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option written as the last word has no value; it reaches the "--" branch and prints the
    // usage.
    const bool hasValue = i + 1 < args.size();
    if (a == "--lang" && hasValue) {
      language = args[++i];
    } else if (a == "--scale" && hasValue) {
      // atoi gives 0 for text that is not a number, and that 0 is rejected below by scale <= 0.
      scale = std::atoi(args[++i].c_str());
    } else if (a == "--page" && hasValue) {
      const std::string value = args[++i];
      const size_t eq = value.find('=');
      // "--page box=main/x.xml" needs an '=' with a tab-box name before it; "=x.xml" and "box"
      // alone are rejected.
      if (eq == std::string::npos || eq == 0) {
        std::fputs(kUsage, stderr);
        return 2;
      }
      pages.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else if (a.rfind("--", 0) == 0) {
      std::fputs(kUsage, stderr);
      return 2;
    } else {
      positional.push_back(a);
    }
  }
  // Needs the package, the window and at least one control name to report.
  if (positional.size() < 3 || scale <= 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  static ui::OffscreenHostFactory factory;
  std::string error;
  // The package is opened, and fonts, scale, channel and host factory are set, before startup
  // loads the resources with the chosen language.
  if (!ui::GlobalManager::openPackageFile(positional[0], &error)) {
    std::fprintf(stderr, "demo_rects: %s: %s\n", positional[0].c_str(), error.c_str());
    return 1;
  }
  ui::GlobalManager::setPackageOnly(true);
  ui::registerLauncherFonts(ui::defaultFontFolder());
  ui::GlobalManager::setDpiScale(scale);
  ui::GlobalManager::setChannel("CN");
  ui::GlobalManager::setHostFactory(&factory);
  ui::GlobalManager::startup("resources/", "themes/default", language);

  std::string folder, file;
  splitLayout(positional[1], folder, file);
  // Created with new and deleted here only when creation fails; a window that was created is
  // closed at the end instead.
  auto* window = new LayoutWindow(folder, file);
  if (!window->create(nullptr, "DemoRects")) {
    delete window;
    std::fprintf(stderr, "demo_rects: cannot create the window\n");
    return 1;
  }
  window->showWindow(true, false);
  ui::OffscreenHost* host = factory.hostOf(window);
  // The host exists only once the window is shown, and the first relayout gives the tab boxes
  // their controls before pages are built into them.
  if (!host || !relayout(host)) {
    std::fprintf(stderr, "demo_rects: cannot lay out %s\n", positional[1].c_str());
    return 1;
  }
  for (const auto& [boxName, layout] : pages) {
    auto* box = window->findControl<ui::TabBox>(boxName);
    std::string pageFolder, pageFile;
    splitLayout(layout, pageFolder, pageFile);
    if (!box || !ui::WindowBuilder::buildInto(box, pageFolder, pageFile)) {
      std::fprintf(stderr, "demo_rects: cannot build %s into %s\n", layout.c_str(),
                   boxName.c_str());
      return 1;
    }
    // The newly built page is the box's last item; selecting it makes its controls visible, so
    // they can be measured.
    box->selectItem(box->count() - 1);
  }
  // Built pages change the tree after the first layout, so layout runs again before positions are
  // read; the result of this second render is not checked.
  window->needLayout();
  relayout(host);

  const ui::UiRect screen = host->screenRect();
  std::printf("{\"window\": [%d, %d], \"controls\": {", screen.width(), screen.height());
  bool first = true;
  // Names start at the third plain word. Missing, hidden and zero-sized controls are skipped, and
  // first decides whether a comma goes before the next entry.
  for (size_t i = 2; i < positional.size(); ++i) {
    ui::Control* c = window->findControl(positional[i]);
    if (!c || !c->isVisible())
      continue;
    const ui::UiRect& r = c->pos();
    if (r.width() <= 0 || r.height() <= 0)
      continue;
    std::printf("%s%s: [%d, %d, %d, %d]", first ? "" : ", ", jsonString(positional[i]).c_str(),
                r.left, r.top, r.width(), r.height());
    first = false;
  }
  std::printf("}}\n");
  // The window is closed and the queued UI tasks run before the host factory is unset.
  window->close();
  ui::runPendingUiTasks();
  ui::GlobalManager::setHostFactory(nullptr);
  return 0;
}
