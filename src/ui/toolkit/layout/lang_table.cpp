/*
 * Holds per-language UI texts parsed from "id=text" lines, plus helpers that map language indexes
 * to codes, repair and cut UTF-8, and fill printf-like placeholders. load() first splits the
 * content into lines, then makes each line valid UTF-8 and trims it. It keeps only lines with
 * exactly one '=' and an id without ';'. lookup() expands the escapes at read time, so the stored
 * text and entries() keep them as written.
 */
#include "ui/toolkit/layout/lang_table.h"

#include <glib.h>

#include <array>

namespace ui {

namespace {

constexpr std::array<const char*, 18> kCodes = {"en",    "zh_CN", "ja", "ko", "zh_TW", "vi",
                                                "fr",    "id",    "it", "es", "tr",    "th",
                                                "pt_BR", "ar",    "ru", "de", "pl",    "ms"};

// A blank or any character below 30 (tabs, control characters) is trimmed. Multi-byte UTF-8
// sequences never contain such bytes, so trimming bytes trims characters.
bool trimmable(unsigned char c) {
  return c == ' ' || c < 30;
}

std::string_view trimLine(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && trimmable(static_cast<unsigned char>(s[b])))
    ++b;
  while (e > b && trimmable(static_cast<unsigned char>(s[e - 1])))
    --e;
  return s.substr(b, e - b);
}

}  // namespace

std::string validUtf8(std::string_view text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

std::string cutUtf8(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes)
    return std::string(text);
  // Backs up over continuation bytes (10xxxxxx) so the cut falls before a character's lead byte.
  // For "aé" (61 C3 A9) with maxBytes 2, text[2] is A9, so n drops to 1 and the result is "a".
  size_t n = maxBytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
    --n;
  return std::string(text.substr(0, n));
}

std::string LangTable::codeForIndex(int index) {
  if (index < 0 || index >= static_cast<int>(kCodes.size()))
    return "en";
  return kCodes[static_cast<size_t>(index)];
}

int LangTable::indexForCode(std::string_view code) {
  for (size_t i = 0; i < kCodes.size(); ++i) {
    if (code == kCodes[i])
      return static_cast<int>(i);
  }
  return -1;
}

void LangTable::load(std::string_view content, bool fromDisk) {
  texts_.clear();
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t nl = content.find('\n', start);
    // Each line keeps its newline, and a last line without one still counts. Empty content gives
    // no lines.
    size_t end = nl == std::string_view::npos ? content.size() : nl + 1;
    std::string_view line = content.substr(start, end - start);
    if (fromDisk) {
      // A reader with a 4,096-byte buffer returns at most 4,095 bytes (newline included).
      while (line.size() > 4095) {
        // Chunks are cut at raw byte offsets, so a multi-byte character split across two chunks
        // turns into U+FFFD replacement characters once each chunk is validated on its own.
        lines.push_back(line.substr(0, 4095));
        line.remove_prefix(4095);
      }
    }
    lines.push_back(line);
    start = end;
  }
  for (std::string_view raw : lines) {
    std::string line = validUtf8(raw);
    // Trimming removes the newline and any carriage return that each line keeps from the split
    // above.
    std::string_view t = trimLine(line);
    if (t.empty())
      continue;
    size_t eq = t.find('=');
    // A line with no '=' or with a second '=' is dropped whole, so no stored text contains '='.
    // Later lines with the same id overwrite earlier ones.
    if (eq == std::string_view::npos || t.find('=', eq + 1) != std::string_view::npos)
      continue;
    std::string_view id = trimLine(t.substr(0, eq));
    std::string_view text = trimLine(t.substr(eq + 1));
    // Only the id is checked for ';'; the text after '=' may contain it.
    if (id.find(';') != std::string_view::npos)
      continue;
    texts_[std::string(id)] = std::string(text);
  }
}

std::string LangTable::lookup(std::string_view id) const {
  auto it = texts_.find(id);
  if (it == texts_.end())
    return {};
  const std::string& s = it->second;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Only a backslash followed by n or r is an escape. "a\nb" (backslash, n) becomes a, newline,
    // b, while a lone trailing backslash or "\t" is copied as is.
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 'n' || s[i + 1] == 'r')) {
      out.push_back(s[i + 1] == 'n' ? '\n' : '\r');
      ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool LangTable::contains(std::string_view id) const {
  return texts_.find(id) != texts_.end();
}

std::string formatText(std::string_view format,
                       const std::vector<std::string>& args,
                       size_t maxBytes) {
  std::string out;
  size_t next = 0;
  // Copying stops as soon as out grows past maxBytes, so a long argument cannot build far beyond
  // the limit, and cutUtf8 then trims the overshoot. For example, "%s of %s%%" with {"3","5"}
  // gives "3 of 5%".
  for (size_t i = 0; i < format.size() && out.size() <= maxBytes; ++i) {
    char c = format[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (format.substr(i, 3) == "%ls") {
      if (next < args.size())
        out += args[next];
      ++next;
      i += 2;
    } else if (format.substr(i, 2) == "%s") {
      if (next < args.size())
        out += args[next];
      ++next;
      i += 1;
    } else if (format.substr(i, 2) == "%%") {
      out.push_back('%');
      i += 1;
    } else {
      // A '%' followed by anything else, or standing at the end, is copied alone. The character
      // after it is handled on the next pass.
      out.push_back('%');
    }
  }
  return cutUtf8(out, maxBytes);
}

}  // namespace ui
