#pragma once

// What assistive technologies are told about a control: whether it has an accessible object of
// its own, its role, name, states and value. Pure queries of the control tree; UI thread only.

#include <atk/atk.h>

#include <string>
#include <vector>

namespace ui {
class Control;
}

namespace ui::a11y {

// Whether the control gets an accessible object: controls a person reads or uses, and lists.
// Layout boxes are not exposed; their exposed descendants belong to the nearest exposed ancestor.
bool isExposed(const Control& control);

// The exposed controls directly below control (through unexposed boxes), in layout order.
std::vector<Control*> exposedChildren(Control& control);

// What a screen reader announces for the control (see Control::accessibleName; an edit is named
// by its tooltip or "accname", as its text is what the person typed).
std::string nameOf(const Control& control);

// The text of the first label below root in reading order; empty when there is none. A
// window is named by it (its title), as is a list item without a name of its own.
std::string firstLabelText(Control& root);

AtkRole roleOf(const Control& control);
// The tooltip when it adds to the name; empty otherwise.
std::string descriptionOf(const Control& control);

struct ValueInfo {
  bool present = false;
  double value = 0;
  double minimum = 0;
  double maximum = 0;
};
ValueInfo valueOf(const Control& control);

// The states as ATK state types; windowEnabled is false while a dialog blocks the window.
std::vector<AtkStateType> statesOf(const Control& control, bool windowEnabled);

// The name of the default action, or nullptr when the control has none.
const char* actionNameOf(const Control& control);

}  // namespace ui::a11y
