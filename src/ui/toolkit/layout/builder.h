#pragma once

// Turns layout XML into controls. Element names the toolkit does not know go to the control
// factory (the window's createControl hook). UI thread only.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ui/toolkit/widgets/control.h"

namespace ui {

class Box;
class Window;

using ControlFactory = std::function<Control*(const std::string& elementName)>;

class WindowBuilder {
 public:
  // Deepest element nesting a layout may use; deeper elements are dropped with a problem.
  static constexpr int kMaxDepth = 64;

  // A new control for a known element name; nullptr otherwise.
  static std::unique_ptr<Control> createKnownControl(std::string_view elementName);

  // Reads a layout file of the skin folder and builds its one root element. With a window, the
  // root "Window" element's attributes are applied to it unless windowAttributes is false (an
  // element layout going into a container of a window that already has its size and caption).
  // nullptr (and a problem reported) when the file is missing or malformed.
  static std::unique_ptr<Control> build(std::string_view skinFolder,
                                        std::string_view file,
                                        Window* window,
                                        const ControlFactory& factory,
                                        bool windowAttributes = true);
  static std::unique_ptr<Control> buildFromText(std::string_view xml,
                                                std::string_view what,
                                                Window* window,
                                                const ControlFactory& factory,
                                                bool windowAttributes = true);
  // Builds an element layout and adds its root to the box, leaving the window's own attributes
  // alone; false when nothing was built.
  static bool buildInto(Box* box,
                        std::string_view skinFolder,
                        std::string_view file,
                        const ControlFactory& factory = {});
};

}  // namespace ui
