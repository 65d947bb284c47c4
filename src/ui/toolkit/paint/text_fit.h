#pragma once

// Finds text that does not fit its control in a laid-out window: single-line text wider or taller
// than the room its control (and every container around it) leaves, lines of a wrapping label
// that fall below its bottom, and characters no font can draw. Measured with the text layout the
// toolkit draws with and compared with the control's rectangle, so it holds at any scale and in
// any script. UI thread only.

#include <string>
#include <vector>

namespace ui {

class Window;

class Control;

struct TextFitProblem {
  const Control* source = nullptr;
  std::string control;  // name, or type when unnamed
  std::string text;
  std::string what;  // e.g. "cut: needs 212 px, has 180"
};

// Lays the window out if needed and checks every visible text control (edit fields scroll and
// are left out).
std::vector<TextFitProblem> checkTextFit(Window& window);

}  // namespace ui
