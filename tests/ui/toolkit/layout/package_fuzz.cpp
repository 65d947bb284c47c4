// A whole skin package from outside: the archive, every layout in it with its styles, tables
// and pictures, built, laid out and drawn as a window would be.

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/toolkit/layout/builder.h"
#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/widgets/window.h"

// LeakSanitizer reads these suppressions at exit, so leaks whose stack passes through the named
// shared library are not reported for any input.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each input starts from a shut-down manager, so no package or window state from the previous
  // input carries over. Bytes that do not open as a package end the run with 0.
  ui::GlobalManager::shutdown();
  if (!ui::GlobalManager::openPackageMemory(std::string(reinterpret_cast<const char*>(data), size)))
    return 0;
  // This is set before startup, so startup already runs with package-only lookup under
  // "resources/".
  ui::GlobalManager::setPackageOnly(true);
  ui::GlobalManager::startup("resources/", "themes/default", "en");
  const std::string prefix = "resources/themes/default/";
  for (const std::string& entry : ui::GlobalManager::package().entryNames()) {
    // Only ".xml" entries under the default theme are built. The size check comes first because
    // compare with a start past the end throws, and for names shorter than 4 characters size() - 4
    // would wrap.
    if (entry.rfind(prefix, 0) != 0 || entry.size() < 4 ||
        entry.compare(entry.size() - 4, 4, ".xml") != 0)
      continue;
    std::string rel = entry.substr(prefix.size());
    size_t slash = rel.rfind('/');
    // For example, "resources/themes/default/main/skin.xml" gives folder "main" and file
    // "skin.xml", while "resources/themes/default/global.xml" gives an empty folder.
    std::string folder = slash == std::string::npos ? "" : rel.substr(0, slash);
    std::string file = slash == std::string::npos ? rel : rel.substr(slash + 1);
    ui::Window window;
    window.setSkinFolder(folder);
    auto root = ui::WindowBuilder::build(folder, file, &window, {});
    if (!root)
      continue;
    window.attachRoot(std::move(root));
    window.setClientSize(240, 160);
    // The 240 x 160 surface matches the client size, so every laid-out control is painted. The
    // context and surface are freed before the next entry.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 240, 160);
    cairo_t* cr = cairo_create(s);
    window.paint(cr, {0, 0, 240, 160});
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  }
  // These calls run once per input even when no layout built, so they reach the language table and
  // problem-report code.
  ui::GlobalManager::langText("STRING_A");
  ui::GlobalManager::takeProblems();
  return 0;
}
