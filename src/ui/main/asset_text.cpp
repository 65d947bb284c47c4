#include "ui/main/asset_text.h"

#include <cstdio>

namespace arden {

std::string sizeText(int64_t bytes) {
  if (bytes < 0)
    bytes = 0;
  char buf[32];
  const float n = static_cast<float>(bytes);
  if (bytes < 1048576)
    std::snprintf(buf, sizeof buf, "%5.2fKB", static_cast<double>(n * (1.0f / 1024.0f)));
  else if (bytes < 1073741824)
    std::snprintf(buf, sizeof buf, "%5.2fM", static_cast<double>(n * (1.0f / 1048576.0f)));
  else
    std::snprintf(buf, sizeof buf, "%5.2fG", static_cast<double>(n * (1.0f / 1073741824.0f)));
  return buf;
}

std::string timeText(int64_t seconds) {
  if (seconds < 0)
    seconds = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds % 3600 / 60), static_cast<long long>(seconds % 60));
  return buf;
}

std::string downloadPercentText(float percent,
                                const std::string& done,
                                const std::string& all,
                                bool turkish) {
  char number[32];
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
  return "(" + std::to_string(bits & 0xFFFF) + "/" + std::to_string((bits >> 16) & 0xFFFF) + ")";
}

std::string fillTemplate(const std::string& templ, const std::string& arg) {
  std::string out;
  bool used = false;
  for (size_t i = 0; i < templ.size(); ++i) {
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
  if (done < 0 || done > total)
    return -1.0f;
  if (total < 1)
    return 100.0f;
  return static_cast<float>(done) / static_cast<float>(total) * 100.0f;
}

}  // namespace arden
