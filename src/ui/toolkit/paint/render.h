#pragma once

// Drawing helpers on cairo and pango: decoded images, nine-grid image drawing, colours and text.
// UI thread only (pango contexts are not shared across threads).

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ui/toolkit/layout/global_styles.h"
#include "ui/toolkit/layout/values.h"

namespace ui {

// Largest picture a skin may hold: cairo's limit on a side, and a pixel budget (128 MiB decoded)
// far above any window background at 2x.
constexpr int64_t kMaxImageSide = 32767;
constexpr int64_t kMaxImagePixels = int64_t{32} << 20;

// A decoded picture as a premultiplied ARGB32 cairo surface.
class Image {
 public:
  explicit Image(cairo_surface_t* surface);
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // PNG, JPEG, GIF or BMP. nullptr (with a message) when undecodable, of another format, or
  // declaring a size beyond the limits above (refused before any pixel memory is taken).
  static std::shared_ptr<Image> decode(std::string_view bytes, std::string* error = nullptr);

  cairo_surface_t* surface() const { return surface_; }
  // The surface to draw onto cr's target with. On an X window the pixels move, on the first
  // draw, into a picture of the X server: drawn from there without being sent again, and not
  // kept a second time in this process. UI thread.
  cairo_surface_t* surfaceFor(cairo_t* cr) const;
  int width() const { return width_; }
  int height() const { return height_; }
  // Pixels per layout pixel: 2 for a "name@2x.png" picture standing in for "name.png" on a
  // screen scaled above 150 %. Source rectangles and corners of image strings are given in
  // layout pixels and multiplied by it.
  int density() const { return density_; }
  void setDensity(int density) { density_ = density < 1 ? 1 : density; }
  // Size in layout pixels (before the DPI scale).
  UiSize logicalSize() const { return {width() / density_, height() / density_}; }

 private:
  mutable cairo_surface_t* surface_;
  int width_;
  int height_;
  int density_ = 1;
};

// An ARGB32 surface for a decoded picture of w x h pixels. A large one gets pages of its own,
// mapped before it is returned and given back to the system when the surface goes.
cairo_surface_t* createPictureSurface(int w, int h);

void fillRect(cairo_t* cr, const UiRect& rc, uint32_t argb);
// Draws the image into the control rectangle by its image string: source part, nine-grid corners,
// dest rectangle (already scaled), tiling, fade. alpha multiplies the fade.
void drawImage(cairo_t* cr,
               const Image& image,
               const UiRect& controlRect,
               const ImageSpec& imageSpec,
               double dpiScale,
               double alpha = 1.0);

enum TextAlign : unsigned {
  kAlignLeft = 0,
  kAlignHCenter = 1,
  kAlignRight = 2,
  kAlignTop = 0,
  kAlignVCenter = 4,
  kAlignBottom = 8,
};

// Distance between the baselines of wrapped lines, in font sizes; also the height of one line.
constexpr double kLinePitch = 1.5;

struct TextStyle {
  const FontDef* font = nullptr;  // nullptr: the launcher family at 12 px
  uint32_t color = 0xFF000000;
  unsigned align = kAlignLeft | kAlignVCenter;
  bool singleLine = true;
  bool ellipsis = true;
  double dpiScale = 1.0;
};

// Families tried in order for the logical names "system" and "button": the launcher's own fonts
// first, then faces that cover the scripts they lack.
const char* launcherFontFamilies();
// Pango family list for a font name of global.xml.
std::string fontFamilyList(std::string_view fontName);

// The text anti-alias switch: on (the default) text is drawn smoothed; off it is drawn with
// whole pixels only, for players who asked for that on the command line. Any thread.
void setTextAntiAlias(bool on);
bool textAntiAlias();

void drawText(cairo_t* cr,
              std::string_view text,
              const UiRect& rc,
              const TextStyle& style,
              double alpha = 1.0);
// Pixel size of the text laid out within maxWidth (unbounded when <= 0).
UiSize measureText(std::string_view text, const TextStyle& style, int maxWidth);
// Characters of the text that no available font can draw (shown as empty boxes).
int unknownGlyphs(std::string_view text, const TextStyle& style);

// How a text lays out in a box, measured with the same layout rules drawing uses (without
// ellipsis): its natural extent, its lines, and how many of them fit wholly in maxHeight.
struct TextFit {
  UiSize size;
  int lines = 0;
  int linesFitting = 0;
};
TextFit inspectText(std::string_view text, const TextStyle& style, int maxWidth, int maxHeight);

}  // namespace ui
