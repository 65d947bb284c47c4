// Layout XML, image strings and colours from a skin package are outside input: they must never
// crash the builder, the layout pass or drawing.

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/toolkit/layout/builder.h"
#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/widgets/window.h"

// Fontconfig keeps the patterns of fonts pango looked up for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static bool styles = [] {
    ui::GlobalManager::mutableStyles().load(
        "<Global><Font id=\"f\" name=\"system\" size=\"12\" default=\"true\"/>"
        "<TextColor name=\"black\" value=\"#FF000000\"/>"
        "<Class name=\"c\" width=\"20\" _value=\"5\"/></Global>");
    return true;
  }();
  (void)styles;
  ui::Window window;
  auto root = ui::WindowBuilder::buildFromText(text, "fuzz.xml", &window, {});
  if (root) {
    window.attachRoot(std::move(root));
    window.setClientSize(200, 120);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 120);
    cairo_t* cr = cairo_create(s);
    window.paint(cr, {0, 0, 200, 120});
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  }
  ui::GlobalStyles styles2;
  styles2.load(text);
  ui::GlobalManager::takeProblems();
  return 0;
}
