#pragma once

// The theme configuration of the skin package: titles, links and jump buttons per language, and
// texts that replace entries of the language table. Outside input; never throws.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace arden {

struct JumpItem {
  std::string normalImage;
  std::string hotImage;
  std::string tooltipId;  // a language id
  std::string linkKey;    // key into ThemeTexts::links
  bool operator==(const JumpItem&) const = default;
};

struct ThemeTexts {
  std::map<std::string, std::string> titles;  // "title_main", "title_sub"
  std::map<std::string, std::string> links;   // "Privacy", "Service", "Forum_<name>", "FAQ"
  std::vector<JumpItem> jumpItems;
  // "OverwriteStrings": language id -> text, in file order (later ones win when applied).
  std::vector<std::pair<std::string, std::string>> overwriteStrings;
};

// Parses the theme file for a language code (falling back to "en" per section). False for a
// syntax error or a root that is not an object; out is replaced only on success. A member
// missing from a Forum element is empty, not carried over from the previous element.
bool parseThemeConfig(std::string_view text, const std::string& languageCode, ThemeTexts& out);

}  // namespace arden
