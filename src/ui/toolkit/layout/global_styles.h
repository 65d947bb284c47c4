#pragma once

// Fonts, named colours and attribute classes of "global.xml". UI thread only.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui {

struct FontDef {
  std::string id;
  std::string name;
  int size = 12;  // pixels before DPI scaling
  bool bold = false;
  bool underline = false;
  bool italic = false;
};

using AttributeList = std::vector<std::pair<std::string, std::string>>;

class GlobalStyles {
 public:
  // Adds the definitions of a "Global" document to those already held. False (with messages in
  // problems) when the XML does not parse or the root is not "Global"; bad entries are reported
  // in problems and skipped.
  bool load(std::string_view xml, std::vector<std::string>* problems = nullptr);
  void clear();

  // The font of the id; the default font for an empty or unknown id (nullptr: built-in default).
  const FontDef* font(std::string_view id) const;
  bool hasFont(std::string_view id) const { return fonts_.count(std::string(id)) > 0; }
  // A colour given by name, or literally as "#AARRGGBB". False when neither.
  bool color(std::string_view nameOrValue, uint32_t& argb) const;
  const AttributeList* classAttributes(std::string_view name) const;
  void addClass(const std::string& name, AttributeList attrs) { classes_[name] = std::move(attrs); }
  void addColor(const std::string& name, uint32_t argb) { colors_[name] = argb; }

 private:
  std::map<std::string, FontDef> fonts_;
  std::string defaultFontId_;
  bool explicitDefault_ = false;
  std::map<std::string, uint32_t, std::less<>> colors_;
  std::map<std::string, AttributeList, std::less<>> classes_;
};

}  // namespace ui
