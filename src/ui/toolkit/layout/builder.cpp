/*
 * Builds a control tree from layout XML. build reads a skin file through GlobalManager, and
 * buildFromText parses it with pugixml and applies the root Window element's attributes. It then
 * passes the Window's single element child to buildElement, which creates each control (known
 * names first, then the factory), applies class and attributes, and adds element children to Box
 * containers. Failures are reported through GlobalManager::reportProblem and the bad part is
 * skipped. A parse error, a wrong root or a failed top element yields nullptr.
 */
#include "ui/toolkit/layout/builder.h"

#include <pugixml.hpp>

#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/widgets/box.h"
#include "ui/toolkit/widgets/label.h"
#include "ui/toolkit/widgets/list_box.h"
#include "ui/toolkit/widgets/rich_edit.h"
#include "ui/toolkit/widgets/window.h"

namespace ui {

// Exact, case-sensitive match where several names are aliases, e.g. "HorizontalLayout" gives the
// same HBox as "HBox"; unlisted names return nullptr so buildElement can ask the factory.
std::unique_ptr<Control> WindowBuilder::createKnownControl(std::string_view n) {
  if (n == "Control")
    return std::make_unique<Control>();
  if (n == "Box")
    return std::make_unique<Box>();
  if (n == "HBox" || n == "HorizontalLayout")
    return std::make_unique<HBox>();
  if (n == "VBox" || n == "VerticalLayout")
    return std::make_unique<VBox>();
  if (n == "TabBox")
    return std::make_unique<TabBox>();
  if (n == "VListBox" || n == "ListBox")
    return std::make_unique<ListBox>();
  // HListBox is a ListBox constructed with true, while VListBox and ListBox use the default
  // constructor.
  if (n == "HListBox")
    return std::make_unique<ListBox>(true);
  if (n == "ListContainerElement")
    return std::make_unique<ListContainerElement>();
  if (n == "Label")
    return std::make_unique<Label>();
  if (n == "Button")
    return std::make_unique<Button>();
  if (n == "Option")
    return std::make_unique<Option>();
  if (n == "CheckBox")
    return std::make_unique<CheckBox>();
  if (n == "Progress")
    return std::make_unique<Progress>();
  if (n == "RichEdit")
    return std::make_unique<RichEdit>();
  if (n == "Combo")
    return std::make_unique<Combo>();
  return nullptr;
}

namespace {

// depth is 1 for the Window's child; nullptr means the element was dropped, and the caller then
// leaves it out.
std::unique_ptr<Control> buildElement(const pugi::xml_node& node,
                                      const ControlFactory& factory,
                                      std::string_view what,
                                      Window* window,
                                      int depth) {
  std::string type = node.name();
  // With kMaxDepth 64, an element at depth 65 is dropped together with its whole subtree, because
  // recursion stops here.
  if (depth > WindowBuilder::kMaxDepth) {
    // Layout, measuring and drawing all recurse over the tree; a hostile package must not be
    // able to exhaust the stack with deep nesting.
    GlobalManager::reportProblem(std::string(what) + ": elements nested deeper than " +
                                 std::to_string(WindowBuilder::kMaxDepth) + " levels are dropped");
    return nullptr;
  }
  std::unique_ptr<Control> control = WindowBuilder::createKnownControl(type);
  // The factory's raw pointer is taken into ownership by the unique_ptr; a factory returning
  // nullptr leaves the element unknown.
  if (!control && factory)
    control.reset(factory(type));
  if (!control) {
    GlobalManager::reportProblem(std::string(what) + ": unknown element " + type);
    return nullptr;
  }
  // The window is known while attributes apply, so images and classes resolve against it.
  control->setWindow(window, nullptr);
  // A class applies first, then the element's own attributes in order.
  if (pugi::xml_attribute cls = node.attribute("class"))
    control->setClass(cls.value());
  // Each failing attribute is reported but the rest still apply, so one bad value does not drop
  // the control.
  for (pugi::xml_attribute a : node.attributes()) {
    std::string an = a.name();
    if (an == "class")
      continue;
    if (!control->setAttribute(an, a.value()))
      GlobalManager::reportProblem(std::string(what) + ": " + type + " \"" + control->name() +
                                   "\": attribute " + an + "=\"" + a.value() +
                                   "\" is unknown or invalid");
  }
  // Only Box-derived controls take children; for any other the first element child ends the loop
  // with a single report, dropping all of its children.
  auto* box = dynamic_cast<Box*>(control.get());
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element)
      continue;
    if (!box) {
      GlobalManager::reportProblem(std::string(what) + ": " + type + " cannot hold child elements");
      break;
    }
    std::unique_ptr<Control> c = buildElement(child, factory, what, window, depth + 1);
    // A child that failed to build is left out while its siblings are still added.
    if (c)
      box->add(std::move(c));
  }
  return control;
}

}  // namespace

std::unique_ptr<Control> WindowBuilder::buildFromText(std::string_view xml,
                                                      std::string_view what,
                                                      Window* window,
                                                      const ControlFactory& factory,
                                                      bool windowAttributes) {
  pugi::xml_document doc;
  pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size());
  if (!r) {
    GlobalManager::reportProblem(std::string(what) + ": " + r.description() + " at offset " +
                                 std::to_string(r.offset));
    return nullptr;
  }
  pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "Window") {
    GlobalManager::reportProblem(std::string(what) + ": root element is " + root.name() +
                                 ", not Window");
    return nullptr;
  }
  // With windowAttributes false (as buildInto passes), the target window's own size, caption and
  // other attributes stay untouched.
  if (window && windowAttributes) {
    for (pugi::xml_attribute a : root.attributes()) {
      if (!window->setWindowAttribute(a.name(), a.value()))
        GlobalManager::reportProblem(std::string(what) + ": Window attribute " + a.name() + "=\"" +
                                     a.value() + "\" is unknown or invalid");
    }
  }
  std::unique_ptr<Control> result;
  for (pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element)
      continue;
    // A second element child is reported and ignored; the first one built is kept.
    if (result) {
      GlobalManager::reportProblem(std::string(what) + ": Window holds more than one element");
      break;
    }
    result = buildElement(child, factory, what, window, 1);
    // If the only root element fails, the whole build fails instead of returning an empty tree.
    if (!result)
      return nullptr;
  }
  if (!result)
    GlobalManager::reportProblem(std::string(what) + ": Window holds no element");
  return result;
}

std::unique_ptr<Control> WindowBuilder::build(std::string_view skinFolder,
                                              std::string_view file,
                                              Window* window,
                                              const ControlFactory& factory,
                                              bool windowAttributes) {
  std::string xml;
  std::string what = GlobalManager::skinPath(skinFolder, file);
  // what, the normalised skin path, labels every problem reported for this layout.
  if (!GlobalManager::readSkinFile(skinFolder, file, xml, true)) {
    GlobalManager::reportProblem(what + ": layout file not found");
    return nullptr;
  }
  return buildFromText(xml, what, window, factory, windowAttributes);
}

bool WindowBuilder::buildInto(Box* box,
                              std::string_view skinFolder,
                              std::string_view file,
                              const ControlFactory& factory) {
  if (!box)
    return false;
  // box->window() lets images and classes resolve against the box's window; false keeps the
  // layout's Window attributes off it.
  std::unique_ptr<Control> c = build(skinFolder, file, box->window(), factory, false);
  if (!c)
    return false;
  // The result of add is passed on, so a box refusing the control also yields false.
  return box->add(std::move(c));
}

}  // namespace ui
