#pragma once

// Value syntaxes of the layout format: sizes, rectangles, colours, booleans and image strings.
// Pure functions; safe on any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

struct UiRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool operator==(const UiRect&) const = default;
  UiRect intersect(const UiRect& o) const;
  UiRect unite(const UiRect& o) const;
  UiRect deflate(const UiRect& by) const {
    return {left + by.left, top + by.top, right - by.right, bottom - by.bottom};
  }
  UiRect offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
};

struct UiSize {
  int cx = 0;
  int cy = 0;
  bool operator==(const UiSize&) const = default;
};

// Size values: a number of pixels, or one of these.
constexpr int kSizeStretch = -1;
constexpr int kSizeAuto = -2;

// "stretch", "auto" or a decimal number of pixels (not negative). False for anything else.
bool parseSize(std::string_view text, int& out);
// Up to four decimal integers separated by ","; missing trailing numbers are 0. False when a part
// is not an integer or there are more than four.
bool parseRect(std::string_view text, UiRect& out);
// "w,h" or "dx,dy".
bool parseSizePair(std::string_view text, UiSize& out);
// "true" / "false" only.
bool parseBool(std::string_view text, bool& out);
// "#AARRGGBB" (also "#RRGGBB", taken as opaque). False for other forms.
bool parseColorValue(std::string_view text, uint32_t& argb);
bool parseInt(std::string_view text, int& out);

// One image string: a bare file name, or blank-separated key='value' items.
struct ImageSpec {
  std::string file;
  UiRect corner;
  UiRect dest;
  UiRect source;
  bool hasDest = false;
  bool hasSource = false;
  bool destScale = true;
  int fade = 255;
  bool xtiled = false;
  bool ytiled = false;
  int playCount = -1;

  bool empty() const { return file.empty(); }
};
// False (with a message) when an item's key is unknown, a quote is missing or a value is bad;
// items that parsed stay in out.
bool parseImageSpec(std::string_view text, ImageSpec& out, std::string* error = nullptr);

// Path helpers for skin files: "\" -> "/", doubled "/" collapsed, "." dropped and ".." removed
// together with the segment before it (a leading ".." has nothing to remove and is dropped).
std::string normaliseEntryName(std::string_view path);

std::string trimBlanks(std::string_view text);
std::vector<std::string> splitOn(std::string_view text, char sep);

}  // namespace ui
