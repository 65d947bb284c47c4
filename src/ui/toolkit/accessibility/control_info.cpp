#include "ui/toolkit/accessibility/control_info.h"

#include <cstdlib>
#include <string_view>

#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/widgets/box.h"
#include "ui/toolkit/widgets/cef_control.h"
#include "ui/toolkit/widgets/label.h"
#include "ui/toolkit/widgets/list_box.h"
#include "ui/toolkit/widgets/rich_edit.h"
#include "ui/toolkit/widgets/window.h"

namespace ui::a11y {

namespace {

bool isList(const Control& c) {
  return dynamic_cast<const ListBox*>(&c) != nullptr;
}

void replaceAll(std::string& text, std::string_view from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// A name such as "Poster {p1} of {p2}" reads the place of the control's list item in its list:
// items made alike from one layout differ only by where they stand.
std::string withPlaceInList(std::string name, const Control& c) {
  if (name.find("{p1}") == std::string::npos && name.find("{p2}") == std::string::npos)
    return name;
  for (const Control* item = &c; item; item = item->parent()) {
    Box* list = item->parent();
    if (dynamic_cast<const ListContainerElement*>(item) && list && isList(*list)) {
      replaceAll(name, "{p1}", std::to_string(list->indexOf(item) + 1));
      replaceAll(name, "{p2}", std::to_string(list->count()));
      return name;
    }
  }
  return name;
}

}  // namespace

bool isExposed(const Control& c) {
  if (!c.isVisible() || dynamic_cast<const nim_comp::CefControl*>(&c) ||
      dynamic_cast<const ScrollBar*>(&c))
    return false;
  if (isList(c) || dynamic_cast<const ListContainerElement*>(&c))
    return true;
  if (c.isContainer())
    return false;
  if (c.isInteractive() || c.isFocusable() || dynamic_cast<const Progress*>(&c))
    return true;
  // Labels and pictures only when they carry words.
  return !nameOf(c).empty();
}

std::string nameOf(const Control& c) {
  if (dynamic_cast<const RichEdit*>(&c) || dynamic_cast<const Combo*>(&c)) {
    // An edit's or a drop-down list's text is its value; what it is for comes from the tooltip
    // or the layout.
    std::string name = c.toolTipText();
    if (name.empty() && !c.accessibleNameId().empty())
      name = GlobalManager::langText(c.accessibleNameId());
    return name;
  }
  std::string name = withPlaceInList(c.accessibleName(), c);
  // A list item made of words (a settings section, a news headline) is read by its first words,
  // as a person sees it.
  if (name.empty() && dynamic_cast<const ListContainerElement*>(&c))
    name = firstLabelText(const_cast<Control&>(c));
  return name;
}

std::string firstLabelText(Control& root) {
  for (Control* child : exposedChildren(root)) {
    if (roleOf(*child) == ATK_ROLE_LABEL) {
      if (std::string name = nameOf(*child); !name.empty())
        return name;
    }
    if (std::string inner = firstLabelText(*child); !inner.empty())
      return inner;
  }
  return std::string();
}

std::vector<Control*> exposedChildren(Control& control) {
  std::vector<Control*> out;
  auto* box = dynamic_cast<Box*>(&control);
  if (!box)
    return out;
  for (int i = 0; i < box->count(); ++i) {
    Control* child = box->itemAt(i);
    if (!child || !child->isVisible())
      continue;
    if (isExposed(*child)) {
      out.push_back(child);
    } else if (child->isContainer()) {
      std::vector<Control*> inner = exposedChildren(*child);
      out.insert(out.end(), inner.begin(), inner.end());
    }
  }
  return out;
}

AtkRole roleOf(const Control& c) {
  if (dynamic_cast<const CheckBox*>(&c))
    return ATK_ROLE_CHECK_BOX;
  if (auto* o = dynamic_cast<const Option*>(&c))
    return o->group().empty() ? ATK_ROLE_TOGGLE_BUTTON : ATK_ROLE_RADIO_BUTTON;
  if (dynamic_cast<const Button*>(&c))
    return ATK_ROLE_PUSH_BUTTON;
  if (dynamic_cast<const Progress*>(&c))
    return ATK_ROLE_PROGRESS_BAR;
  if (dynamic_cast<const RichEdit*>(&c))
    return ATK_ROLE_ENTRY;
  if (dynamic_cast<const Combo*>(&c))
    return ATK_ROLE_COMBO_BOX;
  if (isList(c))
    return ATK_ROLE_LIST;
  if (dynamic_cast<const ListContainerElement*>(&c))
    return ATK_ROLE_LIST_ITEM;
  if (dynamic_cast<const Label*>(&c))
    return c.isInteractive() ? ATK_ROLE_LINK : ATK_ROLE_LABEL;
  // A plain control with words is a picture with a text, or a link when it takes clicks.
  return c.text().empty() ? ATK_ROLE_IMAGE : ATK_ROLE_LABEL;
}

std::string descriptionOf(const Control& c) {
  std::string tip = c.toolTipText();
  return tip == nameOf(c) ? std::string() : tip;
}

ValueInfo valueOf(const Control& c) {
  ValueInfo v;
  if (auto* p = dynamic_cast<const Progress*>(&c)) {
    v.present = true;
    v.value = p->value();
    v.minimum = p->minValue();
    v.maximum = p->maxValue();
  } else if (auto* e = dynamic_cast<const RichEdit*>(&c); e && e->numberOnly()) {
    // Number edits (the speed limits) read as values.
    const std::string t = e->getText();
    v.present = true;
    v.value = t.empty() ? 0 : std::strtod(t.c_str(), nullptr);
    v.maximum = 1e9;
  }
  return v;
}

std::vector<AtkStateType> statesOf(const Control& c, bool windowEnabled) {
  std::vector<AtkStateType> s;
  if (c.isVisible()) {
    s.push_back(ATK_STATE_VISIBLE);
    s.push_back(ATK_STATE_SHOWING);
  }
  if (c.isEnabled() && windowEnabled) {
    s.push_back(ATK_STATE_ENABLED);
    s.push_back(ATK_STATE_SENSITIVE);
  }
  if (c.isFocusable())
    s.push_back(ATK_STATE_FOCUSABLE);
  if (c.isFocused())
    s.push_back(ATK_STATE_FOCUSED);
  if (auto* o = dynamic_cast<const Option*>(&c)) {
    s.push_back(ATK_STATE_CHECKABLE);
    if (o->isSelected())
      s.push_back(ATK_STATE_CHECKED);
  }
  if (auto* item = dynamic_cast<const ListContainerElement*>(&c)) {
    s.push_back(ATK_STATE_SELECTABLE);
    if (item->isSelected())
      s.push_back(ATK_STATE_SELECTED);
  }
  if (auto* e = dynamic_cast<const RichEdit*>(&c)) {
    s.push_back(ATK_STATE_SINGLE_LINE);
    if (e->isFocusable())
      s.push_back(ATK_STATE_EDITABLE);
  }
  if (auto* p = dynamic_cast<const Progress*>(&c)) {
    // A paused transfer's bar is disabled: it stands still and is not busy.
    if (p->isEnabled() && p->value() > p->minValue() && p->value() < p->maxValue())
      s.push_back(ATK_STATE_BUSY);
  }
  return s;
}

const char* actionNameOf(const Control& c) {
  if (dynamic_cast<const Option*>(&c) || dynamic_cast<const Button*>(&c) ||
      dynamic_cast<const Combo*>(&c))
    return "press";
  if (dynamic_cast<const RichEdit*>(&c))
    return "activate";
  if (c.isInteractive())
    return "click";
  return nullptr;
}

}  // namespace ui::a11y
