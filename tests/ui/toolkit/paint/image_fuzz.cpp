// Pictures come from the skin package: decoding and drawing them (stretched, nine-grid, tiled,
// at any scale) must never crash or take memory beyond the picture limits.

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/toolkit/paint/render.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::shared_ptr<ui::Image> img = ui::Image::decode(bytes);
  if (!img)
    return 0;
  // The drawing parameters come from the picture's own last bytes, so the fuzzer varies them.
  auto at = [&](size_t back) { return size > back ? data[size - 1 - back] : 0; };
  ui::ImageSpec drawn;
  drawn.file = "x.png";
  drawn.corner = {at(0) % 40, at(1) % 40, at(2) % 40, at(3) % 40};
  drawn.hasSource = at(4) & 1;
  drawn.source = {at(5) - 20, at(6) - 20, at(7) * 2, at(8) * 2};
  drawn.xtiled = at(9) & 1;
  drawn.ytiled = at(9) & 2;
  drawn.fade = at(10);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 160, 90);
  cairo_t* cr = cairo_create(s);
  for (double scale : {1.0, 2.0})
    ui::drawImage(cr, *img, {3, 2, 150, 85}, drawn, scale, (at(11) % 2) ? 2.0 : 1.0);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return 0;
}
