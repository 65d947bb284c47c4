#pragma once

// The accessible object of one control of a toolkit window (an AtkObject with the component,
// action and, for progress bars and number edits, value interfaces). The window's canvas
// accessible creates and owns them, keeps their children in step with the control tree and
// announces changes. The control may go away first: the object then reports itself defunct.
// UI thread only.

#include <atk/atk.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

namespace ui {
class Control;
}

namespace ui::a11y {

// What the canvas keeps for each accessible object: the control it stands for, its exposed
// children, and what was last announced about it (to announce only changes).
struct ControlNode {
  Control* control = nullptr;
  std::weak_ptr<bool> alive;
  GtkWidget* canvas = nullptr;  // borrowed; the canvas outlives every node it made
  AtkObject* self = nullptr;
  ControlNode* parent = nullptr;
  std::vector<AtkObject*> children;  // borrowed from the canvas's table
  std::string name;                  // last announced
  std::string nameBuffer;            // what get_name handed out last
  std::vector<AtkStateType> states;
  double value = 0;

  // The control while it exists, else nullptr.
  Control* live() const { return alive.expired() ? nullptr : control; }
};

// A new accessible object (one reference, owned by the caller) for the control.
AtkObject* newControlAccessible(Control& control, GtkWidget* canvas, ControlNode* parent);
ControlNode* nodeOf(AtkObject* object);
// The control is gone: the object answers as defunct from now on.
void markDefunct(AtkObject* object);

}  // namespace ui::a11y
