#pragma once

// Finds the controls of a layout a person can click but a screen reader could not name: neither
// text, tooltip nor "accname" in a given language.

#include <string>
#include <vector>

namespace ui {
class Control;
class LangTable;
}  // namespace ui

namespace ui::a11y {

// Where a clickable control's name may come from, taken from a built layout.
struct NameSources {
  std::string control;  // its name, else its type
  bool edit = false;    // an edit's or a drop-down list's text is its value, never its name
  std::string text;
  std::string textId;
  std::string toolTip;
  std::string toolTipId;
  std::string accNameId;
};

// The clickable controls under root (buttons, options, check boxes, edits, drop-down lists).
std::vector<NameSources> clickableControls(Control& root);

// Whether the control has a name in the table's language.
bool hasName(const NameSources& sources, const LangTable& table);

}  // namespace ui::a11y
