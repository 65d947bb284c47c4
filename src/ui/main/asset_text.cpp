/*
 * Turns raw counts into label text for the main window. The size and time helpers clamp negative
 * input to zero before calling the shared formatters. The percent, count and template helpers
 * build their strings here. Text that could grow from translated templates passes through cutText,
 * which keeps it within kMaxLabelText.
 */
#include "ui/main/asset_text.h"

#include <cstdio>

#include "manifest/file_util.h"

namespace arden {

std::string sizeText(int64_t bytes) {
  return formatSize(bytes < 0 ? 0 : bytes);
}

std::string timeText(int64_t seconds) {
  return formatDuration(seconds < 0 ? 0 : seconds);
}

std::string downloadPercentText(float percent,
                                const std::string& done,
                                const std::string& all,
                                bool turkish) {
  char number[32];
  // The field is five characters wide, so 7.5 gives " 7.50" and 100 gives "100.00".
  std::snprintf(number, sizeof number, "%5.2f", static_cast<double>(percent));
  std::string text = turkish ? "%" + std::string(number) : std::string(number) + "%";
  return cutText(text + " (" + done + "/" + all + ")", kMaxLabelText);
}

std::string wholePercentText(int percent, bool turkish) {
  const std::string number = std::to_string(percent);
  return turkish ? "%" + number : number + "%";
}

std::string countsText(int64_t packed) {
  if (packed == 0)
    return {};
  const uint64_t bits = static_cast<uint64_t>(packed);
  // The low 16 bits come first, then the next 16; for example, 0x00030002 gives "(2/3)".
  return "(" + std::to_string(bits & 0xFFFF) + "/" + std::to_string((bits >> 16) & 0xFFFF) + ")";
}

std::string fillTemplate(const std::string& templ, const std::string& arg) {
  std::string out;
  bool used = false;
  for (size_t i = 0; i < templ.size(); ++i) {
    // A '%' that is the last character is copied as it is.
    if (templ[i] != '%' || i + 1 >= templ.size()) {
      out += templ[i];
      continue;
    }
    if (templ[i + 1] == '%') {
      out += '%';
      ++i;
    } else if (!used && templ.compare(i, 3, "%ls") == 0) {
      out += arg;
      used = true;
      i += 2;
    } else if (!used && templ[i + 1] == 's') {
      out += arg;
      used = true;
      ++i;
    } else {
      out += templ[i];
    }
  }
  return cutText(out, kMaxLabelText);
}

std::string cutText(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes)
    return text;
  size_t end = maxBytes;
  // Step back over continuation bytes so no character is split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

float progressPercent(int64_t total, int64_t done) {
  // Example: total 200 and done 50 give 25. Done 300 gives -1. Because done must lie between 0 and
  // total, the total < 1 case is reached only for 0 of 0.
  if (done < 0 || done > total)
    return -1.0f;
  if (total < 1)
    return 100.0f;
  return static_cast<float>(done) / static_cast<float>(total) * 100.0f;
}

}  // namespace arden
