#include "ui/toolkit/paint/render.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <pango/pangocairo.h>
#include <png.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace ui {

Image::Image(cairo_surface_t* surface)
    : surface_(surface),
      width_(cairo_image_surface_get_width(surface)),
      height_(cairo_image_surface_get_height(surface)) {}

Image::~Image() {
  if (surface_)
    cairo_surface_destroy(surface_);
}

cairo_surface_t* Image::surfaceFor(cairo_t* cr) const {
  cairo_surface_t* target = cairo_get_target(cr);
  if (cairo_surface_get_type(surface_) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_XLIB)
    return surface_;
  // A scaled target would make the copy larger than the picture; those keep drawing from here.
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(target, &sx, &sy);
  if (sx != 1 || sy != 1)
    return surface_;
  cairo_surface_t* copy =
      cairo_surface_create_similar(target, CAIRO_CONTENT_COLOR_ALPHA, width_, height_);
  cairo_t* c = cairo_create(copy);
  cairo_set_operator(c, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(c, surface_, 0, 0);
  // cairo sends the pixels through shared memory that it keeps for the life of the connection,
  // and takes fresh memory for each picture the server has not finished reading. Sent in bands
  // the server has taken before the next one goes, a window's pictures pass through one band's
  // worth instead of through all of their sizes together (which stays resident in this process
  // and in the server). Small bands are left to go unhindered.
  constexpr int kBandBytes = 512 << 10;
  constexpr int kWaitBytes = 64 << 10;
  const int rows = std::max(1, kBandBytes / std::max(1, width_ * 4));
  for (int y = 0; y < height_; y += rows) {
    const int band = std::min(rows, height_ - y);
    cairo_save(c);
    cairo_rectangle(c, 0, y, width_, band);
    cairo_clip(c);
    cairo_paint(c);
    cairo_restore(c);
    GdkDisplay* display = gdk_display_get_default();
    if (display && width_ * band * 4 >= kWaitBytes) {
      cairo_surface_flush(copy);
      gdk_display_sync(display);
    }
  }
  const bool copied = cairo_status(c) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(c);
  if (!copied || cairo_surface_status(copy) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(copy);
    return surface_;
  }
  cairo_surface_flush(copy);
  cairo_surface_destroy(surface_);
  surface_ = copy;
  return surface_;
}

namespace {

uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint32_t le32(const unsigned char* p) {
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// The GIF decoder sizes its work by each frame's own rectangle, not by the logical screen: a
// 4 x 43 picture can carry a frame of 32,768 x 6,912. Every frame must fit the picture limits,
// and all frames together may not exceed one picture's worth of pixels. A stream that ends early
// is left to the decoder.
bool gifFramesFit(const unsigned char* b, size_t n, std::string& why) {
  auto tableSize = [](unsigned char packed) {
    return (packed & 0x80) ? size_t{3} << ((packed & 7) + 1) : size_t{0};
  };
  size_t at = 13 + tableSize(b[10]);
  auto skipSubBlocks = [&] {
    while (at < n && b[at] != 0)
      at += size_t{b[at]} + 1;
    ++at;
  };
  int64_t total = 0;
  while (at < n) {
    const unsigned char block = b[at];
    if (block == 0x3B)
      return true;
    if (block == 0x21) {
      at += 2;
      skipSubBlocks();
    } else if (block == 0x2C) {
      if (at + 10 > n)
        return true;
      const int64_t left = b[at + 1] | (b[at + 2] << 8), top = b[at + 3] | (b[at + 4] << 8);
      const int64_t w = b[at + 5] | (b[at + 6] << 8), h = b[at + 7] | (b[at + 8] << 8);
      total += w * h;
      if (left + w > kMaxImageSide || top + h > kMaxImageSide || total > kMaxImagePixels) {
        why = "GIF frame of " + std::to_string(w) + " x " + std::to_string(h) + " at " +
              std::to_string(left) + "," + std::to_string(top) + " is refused (frames must fit " +
              std::to_string(kMaxImageSide) + " on a side and " + std::to_string(kMaxImagePixels) +
              " pixels in all)";
        return false;
      }
      at += 10 + tableSize(b[at + 9]) + 1;  // descriptor, local colour table, LZW code size
      skipSubBlocks();
    } else {
      ++at;  // the decoder skips a byte that starts no block, and so does this scan
    }
  }
  return true;
}

// Width and height declared by the file's header, read before any decoder allocates pixels:
// a few bytes of a hostile package can declare gigapixel images. Only the formats a skin uses
// are accepted, so every accepted file has its size checked here.
bool declaredSize(std::string_view bytes,
                  int64_t& w,
                  int64_t& h,
                  const char*& type,
                  std::string& why) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  if (n >= 24 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) {
    if (std::memcmp(b + 12, "IHDR", 4) != 0) {
      why = "PNG without a header chunk";
      return false;
    }
    w = be32(b + 16);
    h = be32(b + 20);
    type = "png";
    return true;
  }
  if (n >= 10 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0)) {
    w = b[6] | (b[7] << 8);
    h = b[8] | (b[9] << 8);
    type = "gif";
    return n < 13 || gifFramesFit(b, n, why);
  }
  if (n >= 26 && b[0] == 'B' && b[1] == 'M') {
    // The decoder buffers up to the declared pixel offset and header size: both must lie
    // inside the file.
    uint32_t pixelOffset = le32(b + 10), infoSize = le32(b + 14);
    if (pixelOffset > n || infoSize < 12 || infoSize > 124 || 14 + infoSize > n) {
      why = "damaged BMP header";
      return false;
    }
    if (infoSize == 12) {
      // The old core header: 16-bit sizes, and the palette follows from the depth alone.
      w = b[18] | (b[19] << 8);
      h = b[20] | (b[21] << 8);
      uint16_t depth = b[24] | (b[25] << 8);
      if (depth != 1 && depth != 4 && depth != 8 && depth != 24) {
        why = "BMP of " + std::to_string(depth) + " bits per pixel";
        return false;
      }
      type = "bmp";
      return true;
    }
    w = static_cast<int32_t>(le32(b + 18));
    int32_t hh = static_cast<int32_t>(le32(b + 22));
    h = hh < 0 ? -static_cast<int64_t>(hh) : hh;
    uint16_t depth = b[28] | (b[29] << 8);
    if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) {
      why = "BMP of " + std::to_string(depth) + " bits per pixel";
      return false;
    }
    // The decoder sizes its palette buffer from the declared colour count: a few bytes could
    // make it take gigabytes.
    uint32_t colours = infoSize >= 40 && n >= 50 ? le32(b + 46) : 0;
    if (colours > 256 || (depth <= 8 && colours > (1u << depth))) {
      why = "BMP declaring " + std::to_string(colours) + " palette colours";
      return false;
    }
    type = "bmp";
    return true;
  }
  if (n >= 4 && b[0] == 0xFF && b[1] == 0xD8) {
    // JPEG: walk the segments to the first start-of-frame marker.
    size_t i = 2;
    while (i + 9 < n) {
      if (b[i] != 0xFF) {
        why = "damaged JPEG";
        return false;
      }
      unsigned char m = b[i + 1];
      if (m == 0xFF) {
        ++i;
        continue;
      }
      size_t len = (size_t{b[i + 2]} << 8) | b[i + 3];
      bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
      if (sof) {
        h = (b[i + 5] << 8) | b[i + 6];
        w = (b[i + 7] << 8) | b[i + 8];
        type = "jpeg";
        return true;
      }
      if (len < 2)
        break;
      i += 2 + len;
    }
    why = "JPEG without a frame header";
    return false;
  }
  why = "not a PNG, JPEG, GIF or BMP image";
  return false;
}

// Pixels of a large picture live in pages of their own, given back to the system when the surface
// goes (once the picture is in the X server), however malloc's thresholds have moved meanwhile.
constexpr size_t kOwnPagesBytes = 256 << 10;

struct OwnPages {
  void* memory;
  size_t bytes;
};

void releaseOwnPages(void* data) {
  auto* pages = static_cast<OwnPages*>(data);
  ::munmap(pages->memory, pages->bytes);
  delete pages;
}

}  // namespace

cairo_surface_t* createPictureSurface(int w, int h) {
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w);
  const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(h);
  if (stride <= 0 || bytes < kOwnPagesBytes)
    return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  // The decoder writes every pixel at once: the pages are mapped in one call rather than by a
  // fault on each of them, which costs the key art a few milliseconds before the first frame.
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (memory == MAP_FAILED)
    return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_surface_t* surf = cairo_image_surface_create_for_data(static_cast<unsigned char*>(memory),
                                                              CAIRO_FORMAT_ARGB32, w, h, stride);
  static cairo_user_data_key_t key;
  auto* pages = new OwnPages{memory, bytes};
  if (cairo_surface_status(surf) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(surf, &key, pages, releaseOwnPages) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surf);
    releaseOwnPages(pages);
    return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  }
  return surf;
}

namespace {

// PNG, the format of every skin picture, goes straight into the surface: no intermediate picture
// to clear and then copy. libpng's simplified reader refuses damaged files by itself.
cairo_surface_t* decodePng(std::string_view bytes,
                           int64_t declaredW,
                           int64_t declaredH,
                           std::string& why) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    why = image.message[0] ? image.message : "undecodable image";
    return nullptr;
  }
  if (image.width != declaredW || image.height != declaredH) {
    png_image_free(&image);
    why = "damaged PNG header";
    return nullptr;
  }
  // cairo's ARGB32 is a native-endian word: B, G, R, A in memory on a little-endian machine.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  image.format = PNG_FORMAT_BGRA;
#else
  image.format = PNG_FORMAT_ARGB;
#endif
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  cairo_surface_t* surf = createPictureSurface(w, h);
  if (cairo_surface_status(surf) != CAIRO_STATUS_SUCCESS) {
    // An error surface has no pixel memory; never write through it.
    cairo_surface_destroy(surf);
    png_image_free(&image);
    why = "image of " + std::to_string(w) + " x " + std::to_string(h) + " cannot be drawn";
    return nullptr;
  }
  cairo_surface_flush(surf);
  unsigned char* data = cairo_image_surface_get_data(surf);
  const int stride = cairo_image_surface_get_stride(surf);
  // The row stride counts components, one byte each in an 8-bit format.
  if (!png_image_finish_read(&image, nullptr, data, stride, nullptr)) {
    why = image.message[0] ? image.message : "undecodable image";
    cairo_surface_destroy(surf);
    return nullptr;
  }
  for (int y = 0; y < h; ++y) {
    auto* d = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      const uint32_t p = d[x], a = p >> 24;
      // Most pixels of a skin are opaque or fully clear; only the rest need premultiplying.
      if (a == 255)
        continue;
      if (a == 0) {
        d[x] = 0;
        continue;
      }
      const uint32_t r = (((p >> 16) & 0xFF) * a + 127) / 255;
      const uint32_t g = (((p >> 8) & 0xFF) * a + 127) / 255;
      const uint32_t b = ((p & 0xFF) * a + 127) / 255;
      d[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surf);
  return surf;
}

}  // namespace

std::shared_ptr<Image> Image::decode(std::string_view bytes, std::string* error) {
  int64_t declaredW = 0, declaredH = 0;
  const char* type = nullptr;
  std::string why;
  if (!declaredSize(bytes, declaredW, declaredH, type, why)) {
    if (error)
      *error = why;
    return nullptr;
  }
  if (declaredW <= 0 || declaredH <= 0 || declaredW > kMaxImageSide || declaredH > kMaxImageSide ||
      declaredW * declaredH > kMaxImagePixels) {
    if (error)
      *error = "image of " + std::to_string(declaredW) + " x " + std::to_string(declaredH) +
               " pixels is refused (at most " + std::to_string(kMaxImageSide) + " on a side and " +
               std::to_string(kMaxImagePixels) + " pixels)";
    return nullptr;
  }
  if (std::strcmp(type, "png") == 0) {
    cairo_surface_t* surf = decodePng(bytes, declaredW, declaredH, why);
    if (!surf) {
      if (error)
        *error = why;
      return nullptr;
    }
    return std::make_shared<Image>(surf);
  }
  // The loader is pinned to the format whose header was checked; left to sniff, it could hand
  // the bytes to a decoder whose sizes nobody looked at.
  GError* err = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &err);
  if (!loader) {
    if (error)
      *error = err ? err->message : "no decoder for the image";
    if (err)
      g_error_free(err);
    return nullptr;
  }
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                    bytes.size(), &err) &&
            gdk_pixbuf_loader_close(loader, &err);
  if (!ok) {
    if (error)
      *error = err ? err->message : "undecodable image";
    if (err)
      g_error_free(err);
    if (!ok)
      gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return nullptr;
  }
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!pb) {
    if (error)
      *error = "undecodable image";
    g_object_unref(loader);
    return nullptr;
  }
  int w = gdk_pixbuf_get_width(pb);
  int h = gdk_pixbuf_get_height(pb);
  int channels = gdk_pixbuf_get_n_channels(pb);
  int srcStride = gdk_pixbuf_get_rowstride(pb);
  const guchar* src = gdk_pixbuf_read_pixels(pb);
  cairo_surface_t* surf = nullptr;
  if (w > 0 && h > 0 && w <= kMaxImageSide && h <= kMaxImageSide &&
      (channels == 3 || channels == 4))
    surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (!surf || cairo_surface_status(surf) != CAIRO_STATUS_SUCCESS) {
    // cairo hands back an error surface without pixel memory; never write through it.
    if (surf)
      cairo_surface_destroy(surf);
    if (error)
      *error = "image of " + std::to_string(w) + " x " + std::to_string(h) + " cannot be drawn";
    g_object_unref(loader);
    return nullptr;
  }
  cairo_surface_flush(surf);
  unsigned char* dst = cairo_image_surface_get_data(surf);
  int dstStride = cairo_image_surface_get_stride(surf);
  for (int y = 0; y < h; ++y) {
    const guchar* s = src + static_cast<ptrdiff_t>(y) * srcStride;
    auto* d = reinterpret_cast<uint32_t*>(dst + static_cast<ptrdiff_t>(y) * dstStride);
    for (int x = 0; x < w; ++x) {
      uint32_t r = s[0], g = s[1], b = s[2];
      uint32_t a = channels == 4 ? s[3] : 255;
      s += channels;
      // Most pixels of a skin are opaque or fully clear; only the rest need premultiplying.
      if (a == 255) {
        d[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        continue;
      }
      if (a == 0) {
        d[x] = 0;
        continue;
      }
      r = (r * a + 127) / 255;
      g = (g * a + 127) / 255;
      b = (b * a + 127) / 255;
      d[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surf);
  g_object_unref(loader);
  return std::make_shared<Image>(surf);
}

void fillRect(cairo_t* cr, const UiRect& rc, uint32_t argb) {
  if (rc.empty() || (argb >> 24) == 0)
    return;
  cairo_save(cr);
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, (argb >> 24) / 255.0);
  cairo_rectangle(cr, rc.left, rc.top, rc.width(), rc.height());
  cairo_fill(cr);
  cairo_restore(cr);
}

namespace {

void drawPiece(cairo_t* cr,
               cairo_surface_t* img,
               const UiRect& src,
               const UiRect& dst,
               bool xtiled,
               bool ytiled,
               double alpha) {
  if (src.empty() || dst.empty())
    return;
  cairo_surface_t* part =
      cairo_surface_create_for_rectangle(img, src.left, src.top, src.width(), src.height());
  cairo_pattern_t* pat = cairo_pattern_create_for_surface(part);
  cairo_matrix_t m;
  double sx = xtiled ? 1.0 : static_cast<double>(src.width()) / dst.width();
  double sy = ytiled ? 1.0 : static_cast<double>(src.height()) / dst.height();
  cairo_matrix_init_scale(&m, sx, sy);
  cairo_matrix_translate(&m, -dst.left, -dst.top);
  cairo_pattern_set_matrix(pat, &m);
  cairo_pattern_set_extend(pat, (xtiled || ytiled) ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(pat, CAIRO_FILTER_GOOD);
  cairo_save(cr);
  cairo_rectangle(cr, dst.left, dst.top, dst.width(), dst.height());
  cairo_clip(cr);
  cairo_set_source(cr, pat);
  cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
  cairo_pattern_destroy(pat);
  cairo_surface_destroy(part);
}

int scaled(int v, double s) {
  return static_cast<int>(std::lround(v * s));
}

}  // namespace

void drawImage(cairo_t* cr,
               const Image& image,
               const UiRect& controlRect,
               const ImageSpec& imageSpec,
               double dpiScale,
               double alpha) {
  UiRect full{0, 0, image.width(), image.height()};
  const int d = image.density();
  UiRect src = full;
  if (imageSpec.hasSource) {
    const UiRect& s = imageSpec.source;
    src = UiRect{s.left * d, s.top * d, s.right * d, s.bottom * d}.intersect(full);
  }
  UiRect dst = controlRect;
  if (imageSpec.hasDest) {
    double s = imageSpec.destScale ? dpiScale : 1.0;
    dst = {controlRect.left + scaled(imageSpec.dest.left, s),
           controlRect.top + scaled(imageSpec.dest.top, s),
           controlRect.left + scaled(imageSpec.dest.right, s),
           controlRect.top + scaled(imageSpec.dest.bottom, s)};
  }
  if (src.empty() || dst.empty())
    return;
  double a = alpha * imageSpec.fade / 255.0;
  const UiRect& c = imageSpec.corner;
  if (c.left == 0 && c.top == 0 && c.right == 0 && c.bottom == 0) {
    drawPiece(cr, image.surfaceFor(cr), src, dst, imageSpec.xtiled, imageSpec.ytiled, a);
    return;
  }
  // Nine-grid: corners keep their size (scaled by DPI), edges stretch along one axis, the
  // middle along both (or tiles).
  // Corners are given in layout pixels: d source pixels each, drawn dpiScale screen pixels.
  int sl = std::min(c.left * d, src.width()), sr = std::min(c.right * d, src.width() - sl);
  int st = std::min(c.top * d, src.height()), sb = std::min(c.bottom * d, src.height() - st);
  double ds = dpiScale / d;
  int dl = std::min(scaled(sl, ds), dst.width()), dr = std::min(scaled(sr, ds), dst.width() - dl);
  int dt = std::min(scaled(st, ds), dst.height()), db = std::min(scaled(sb, ds), dst.height() - dt);
  int sx[4] = {src.left, src.left + sl, src.right - sr, src.right};
  int sy[4] = {src.top, src.top + st, src.bottom - sb, src.bottom};
  int dx[4] = {dst.left, dst.left + dl, dst.right - dr, dst.right};
  int dy[4] = {dst.top, dst.top + dt, dst.bottom - db, dst.bottom};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      bool middle = row == 1 && col == 1;
      drawPiece(cr, image.surfaceFor(cr), {sx[col], sy[row], sx[col + 1], sy[row + 1]},
                {dx[col], dy[row], dx[col + 1], dy[row + 1]}, middle && imageSpec.xtiled,
                middle && imageSpec.ytiled, a);
    }
  }
}

const char* launcherFontFamilies() {
  return "Source Han Sans CN,Noto Sans CJK SC,Loma,Noto Sans Arabic,DejaVu Sans";
}

std::string fontFamilyList(std::string_view fontName) {
  if (fontName.empty() || fontName == "system" || fontName == "button")
    return launcherFontFamilies();
  return std::string(fontName) + "," + launcherFontFamilies();
}

namespace {

std::atomic<bool> textAntiAliasOn{true};

PangoContext* makeContext(cairo_antialias_t antialias) {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* c = pango_font_map_create_context(map);
  cairo_font_options_t* opts = cairo_font_options_create();
  cairo_font_options_set_antialias(opts, antialias);
  cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(c, opts);
  cairo_font_options_destroy(opts);
  return c;
}

// One context per switch position: a layout keeps the options of the context it was made in.
PangoContext* sharedContext() {
  static PangoContext* smooth = makeContext(CAIRO_ANTIALIAS_GRAY);
  static PangoContext* sharp = makeContext(CAIRO_ANTIALIAS_NONE);
  return textAntiAliasOn.load() ? smooth : sharp;
}

PangoLayout* makeLayout(std::string_view text, const TextStyle& style, int width, int height) {
  PangoLayout* layout = pango_layout_new(sharedContext());
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  PangoFontDescription* fd = pango_font_description_new();
  std::string families = fontFamilyList(style.font ? style.font->name : std::string());
  pango_font_description_set_family(fd, families.c_str());
  int px = style.font ? style.font->size : 12;
  pango_font_description_set_absolute_size(fd, std::max(1.0, px * style.dpiScale) * PANGO_SCALE);
  if (style.font && style.font->bold)
    pango_font_description_set_weight(fd, PANGO_WEIGHT_BOLD);
  if (style.font && style.font->italic)
    pango_font_description_set_style(fd, PANGO_STYLE_ITALIC);
  pango_layout_set_font_description(layout, fd);
  pango_font_description_free(fd);
  PangoAttrList* attrs = pango_attr_list_new();
  if (style.font && style.font->underline)
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  // One line pitch for every script. Fonts for scripts with stacked marks (Arabic) declare line
  // boxes over twice their size, which would push the second line of a label sized for the
  // design out of its control; their glyphs fit the common pitch.
  double pitch = std::round(std::max(1.0, px * style.dpiScale) * kLinePitch);
  pango_attr_list_insert(
      attrs, pango_attr_line_height_new_absolute(static_cast<int>(pitch) * PANGO_SCALE));
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
  if (width > 0)
    pango_layout_set_width(layout, width * PANGO_SCALE);
  if (style.singleLine) {
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    if (style.ellipsis && width > 0)
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  } else {
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    if (style.ellipsis && width > 0 && height > 0) {
      pango_layout_set_height(layout, height * PANGO_SCALE);
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
  }
  PangoAlignment al = PANGO_ALIGN_LEFT;
  if (style.align & kAlignHCenter)
    al = PANGO_ALIGN_CENTER;
  else if (style.align & kAlignRight)
    al = PANGO_ALIGN_RIGHT;
  // A right-to-left paragraph needs its own base direction, or numbers and paths inside it are
  // ordered wrongly; pango then mirrors the alignment, so mirror it first to keep the control's.
  // Deprecated without a replacement in pango itself; it is the same first-strong-character rule
  // pango applies with auto direction on.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const PangoDirection dir = pango_find_base_dir(text.data(), static_cast<int>(text.size()));
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (dir == PANGO_DIRECTION_RTL && al != PANGO_ALIGN_CENTER)
    al = al == PANGO_ALIGN_LEFT ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT;
  pango_layout_set_auto_dir(layout, TRUE);
  pango_layout_set_alignment(layout, al);
  return layout;
}

}  // namespace

void setTextAntiAlias(bool on) {
  textAntiAliasOn.store(on);
}

bool textAntiAlias() {
  return textAntiAliasOn.load();
}

void drawText(cairo_t* cr,
              std::string_view text,
              const UiRect& rc,
              const TextStyle& style,
              double alpha) {
  if (text.empty() || rc.empty())
    return;
  PangoLayout* layout = makeLayout(text, style, rc.width(), rc.height());
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  double y = rc.top;
  if (style.align & kAlignVCenter)
    y = rc.top + (rc.height() - h) / 2.0;
  else if (style.align & kAlignBottom)
    y = rc.bottom - h;
  uint32_t c = style.color;
  cairo_save(cr);
  cairo_rectangle(cr, rc.left, rc.top, rc.width(), rc.height());
  cairo_clip(cr);
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                        (c & 0xFF) / 255.0, (c >> 24) / 255.0 * alpha);
  cairo_move_to(cr, rc.left, std::round(y));
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

UiSize measureText(std::string_view text, const TextStyle& style, int maxWidth) {
  if (text.empty())
    return {};
  TextStyle s = style;
  s.ellipsis = false;
  PangoLayout* layout = makeLayout(text, s, maxWidth, 0);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return {w, h};
}

int unknownGlyphs(std::string_view text, const TextStyle& style) {
  PangoLayout* layout = makeLayout(text, style, -1, 0);
  int n = pango_layout_get_unknown_glyphs_count(layout);
  g_object_unref(layout);
  return n;
}

TextFit inspectText(std::string_view text, const TextStyle& style, int maxWidth, int maxHeight) {
  TextFit fit;
  if (text.empty())
    return fit;
  TextStyle s = style;
  s.ellipsis = false;
  PangoLayout* layout = makeLayout(text, s, s.singleLine ? -1 : maxWidth, 0);
  pango_layout_get_pixel_size(layout, &fit.size.cx, &fit.size.cy);
  fit.lines = pango_layout_get_line_count(layout);
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    // A line fits when its bottom (rounded to the pixel it ends in) is inside the box.
    int bottom = (logical.y + logical.height + PANGO_SCALE - 1) / PANGO_SCALE;
    if (bottom <= maxHeight)
      ++fit.linesFitting;
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  g_object_unref(layout);
  return fit;
}

}  // namespace ui
