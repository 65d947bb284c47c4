/*
 * Parses the value syntaxes of layout attributes and does small rectangle and path arithmetic. The
 * parsers share trimBlanks and splitOn. All but parseImageSpec write their output only on success,
 * while parseImageSpec resets its output first and builds its items on parseRect, parseInt and
 * parseBool.
 */
#include "ui/toolkit/layout/values.h"

#include <algorithm>
#include <charconv>

namespace ui {

UiRect UiRect::intersect(const UiRect& o) const {
  // Without overlap the result is clamped to zero size at the larger left and top instead of going
  // negative: {0,0,10,10} with {20,20,30,30} gives {20,20,20,20}, which empty() reports.
  UiRect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
           std::min(bottom, o.bottom)};
  if (r.right < r.left)
    r.right = r.left;
  if (r.bottom < r.top)
    r.bottom = r.top;
  return r;
}

UiRect UiRect::unite(const UiRect& o) const {
  // Empty rectangles add nothing, so uniting with a zero-size rectangle at the origin does not
  // stretch the result out to the origin.
  if (empty())
    return o;
  if (o.empty())
    return *this;
  return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right),
          std::max(bottom, o.bottom)};
}

std::string trimBlanks(std::string_view text) {
  size_t b = 0;
  size_t e = text.size();
  // Only space, tab, CR and LF count as blanks.
  while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\r' || text[b] == '\n'))
    ++b;
  while (e > b &&
         (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r' || text[e - 1] == '\n'))
    --e;
  return std::string(text.substr(b, e - b));
}

std::vector<std::string> splitOn(std::string_view text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Every separator ends a part, empty ones included: "a,,b" → ["a","","b"], and "" gives one
  // empty part.
  while (true) {
    size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

bool parseInt(std::string_view text, int& out) {
  std::string t = trimBlanks(text);
  if (t.empty())
    return false;
  const char* b = t.data();
  // One leading "+" is skipped, since from_chars does not accept a plus sign.
  if (*b == '+')
    ++b;
  int v = 0;
  auto [p, ec] = std::from_chars(b, t.data() + t.size(), v);
  // The whole trimmed text must be consumed, so "12px" fails; a value beyond int range fails with
  // result_out_of_range.
  if (ec != std::errc() || p != t.data() + t.size())
    return false;
  out = v;
  return true;
}

bool parseSize(std::string_view text, int& out) {
  std::string t = trimBlanks(text);
  if (t == "stretch") {
    out = kSizeStretch;
    return true;
  }
  if (t == "auto") {
    out = kSizeAuto;
    return true;
  }
  int v = 0;
  // Negative numbers are refused, so the values -1 and -2 come only from the words.
  if (!parseInt(t, v) || v < 0)
    return false;
  out = v;
  return true;
}

bool parseRect(std::string_view text, UiRect& out) {
  std::vector<std::string> parts = splitOn(text, ',');
  if (parts.size() > 4)
    return false;
  int v[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < parts.size(); ++i) {
    // A blank text is the one case left as all zeros; " , " has two parts and fails on the blank
    // one, while "1,2" gives {1,2,0,0}.
    if (parts.size() == 1 && trimBlanks(parts[0]).empty())
      break;
    if (!parseInt(parts[i], v[i]))
      return false;
  }
  out = {v[0], v[1], v[2], v[3]};
  return true;
}

bool parseSizePair(std::string_view text, UiSize& out) {
  std::vector<std::string> parts = splitOn(text, ',');
  if (parts.size() != 2)
    return false;
  UiSize s;
  if (!parseInt(parts[0], s.cx) || !parseInt(parts[1], s.cy))
    return false;
  out = s;
  return true;
}

bool parseBool(std::string_view text, bool& out) {
  std::string t = trimBlanks(text);
  if (t == "true") {
    out = true;
    return true;
  }
  if (t == "false") {
    out = false;
    return true;
  }
  return false;
}

bool parseColorValue(std::string_view text, uint32_t& argb) {
  std::string t = trimBlanks(text);
  if (t.size() != 9 && t.size() != 7)
    return false;
  if (t[0] != '#')
    return false;
  uint32_t v = 0;
  for (size_t i = 1; i < t.size(); ++i) {
    char c = t[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  // Six digits get full alpha: "#336699" → 0xFF336699; eight digits keep their own alpha.
  if (t.size() == 7)
    v |= 0xFF000000u;
  argb = v;
  return true;
}

bool parseImageSpec(std::string_view text, ImageSpec& out, std::string* error) {
  auto fail = [&](std::string msg) {
    if (error)
      *error = std::move(msg);
    return false;
  };
  out = ImageSpec{};
  std::string t = trimBlanks(text);
  // Without both an '=' and a quote the whole text is a file name, e.g. "bk.png" or even
  // "a=b.png".
  if (t.find('=') == std::string::npos || t.find('\'') == std::string::npos) {
    out.file = t;
    return true;
  }
  size_t i = 0;
  while (i < t.size()) {
    // Items are separated by spaces only, each as key='value', e.g. "file='bk.png'
    // corner='4,4,4,4'" sets file and corner.
    while (i < t.size() && t[i] == ' ')
      ++i;
    if (i >= t.size())
      break;
    size_t eq = t.find('=', i);
    if (eq == std::string::npos)
      return fail("image \"" + t + "\": item without '='");
    std::string key = trimBlanks(std::string_view(t).substr(i, eq - i));
    if (eq + 1 >= t.size() || t[eq + 1] != '\'')
      return fail("image \"" + t + "\": value of " + key + " is not quoted");
    // The value ends at the next quote, so a value cannot itself contain one.
    size_t close = t.find('\'', eq + 2);
    if (close == std::string::npos)
      return fail("image \"" + t + "\": value of " + key + " has no closing quote");
    std::string value = t.substr(eq + 2, close - eq - 2);
    i = close + 1;
    bool ok = true;
    if (key == "file" || key == "res") {
      out.file = value;
    } else if (key == "corner") {
      ok = parseRect(value, out.corner);
    } else if (key == "dest") {
      ok = parseRect(value, out.dest);
      // hasDest and hasSource follow whether their rectangle parsed; a bad value fails the whole
      // call right after.
      out.hasDest = ok;
    } else if (key == "source") {
      ok = parseRect(value, out.source);
      out.hasSource = ok;
    } else if (key == "fade") {
      // fade must parse and lie in 0..255.
      ok = parseInt(value, out.fade) && out.fade >= 0 && out.fade <= 255;
    } else if (key == "xtiled") {
      ok = parseBool(value, out.xtiled);
    } else if (key == "ytiled") {
      ok = parseBool(value, out.ytiled);
    } else if (key == "destscale") {
      ok = parseBool(value, out.destScale);
    } else if (key == "playcount") {
      ok = parseInt(value, out.playCount);
    } else {
      return fail("image \"" + t + "\": unknown item " + key);
    }
    if (!ok)
      return fail("image \"" + t + "\": bad value '" + value + "' for " + key);
  }
  return true;
}

std::string normaliseEntryName(std::string_view path) {
  std::vector<std::string> segments;
  std::string cur;
  // Empty and "." segments vanish, and ".." pops the last kept segment, e.g. "a\b/../c//./d.png" →
  // "a/c/d.png".
  auto flush = [&] {
    if (cur.empty() || cur == ".") {
    } else if (cur == "..") {
      if (!segments.empty())
        segments.pop_back();
    } else {
      segments.push_back(cur);
    }
    cur.clear();
  };
  for (char c : path) {
    if (c == '/' || c == '\\')
      flush();
    else
      cur.push_back(c);
  }
  flush();
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i)
      out.push_back('/');
    out += segments[i];
  }
  return out;
}

}  // namespace ui
