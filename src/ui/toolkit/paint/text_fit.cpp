/*
 * Walks every control of a laid-out window and reports labels whose text cannot show in full. For
 * each visible, non-empty label that is not an edit field, it counts the characters no font
 * covers. It then shrinks the label's padded rectangle to what its ancestors and the client area
 * leave, and measures the text with inspectText in that room. Single-line text is judged by width
 * and height, wrapping text by how many of its lines fit. The findings come back as a list, and
 * nothing is drawn or changed.
 */
#include "ui/toolkit/paint/text_fit.h"

#include "ui/toolkit/paint/render.h"
#include "ui/toolkit/widgets/box.h"
#include "ui/toolkit/widgets/label.h"
#include "ui/toolkit/widgets/rich_edit.h"
#include "ui/toolkit/widgets/window.h"

namespace ui {

namespace {

// The part of the rectangle that can show: containers clip their children to their content
// area, the window to its client area.
UiRect visiblePart(const Control* c, UiRect rc, const Window& window) {
  // Each ancestor up to the root narrows the rectangle by its content area, so a label that spills
  // out of a smaller box is judged only by what is left.
  for (const Box* p = c->parent(); p; p = p->parent())
    rc = rc.intersect(p->contentRect());
  UiSize client = window.clientSize();
  return rc.intersect({0, 0, client.cx, client.cy});
}

}  // namespace

std::vector<TextFitProblem> checkTextFit(Window& window) {
  std::vector<TextFitProblem> problems;
  window.layoutIfNeeded();
  if (!window.root())
    return problems;
  window.root()->forEach([&](Control* c) {
    auto* label = dynamic_cast<Label*>(c);
    // RichEdit is a Label that scrolls its text, so it is skipped, and so are hidden controls.
    if (!label || dynamic_cast<RichEdit*>(c) || !c->isVisible())
      return;
    std::string text = label->text();
    if (text.empty())
      return;
    auto report = [&](std::string what) {
      problems.push_back(
          {c, c->name().empty() ? std::string(c->typeName()) : c->name(), text, std::move(what)});
    };
    TextStyle style = label->normalTextStyle();
    if (int boxes = unknownGlyphs(text, style); boxes > 0)
      report(std::to_string(boxes) + " character(s) draw as empty boxes");
    // For example, a label spanning 0..200 with 10 px padding on each side, inside a box whose
    // content ends at 150, leaves room from 10 to 150, 140 px wide.
    UiRect room = visiblePart(c, c->pos().deflate(label->textPadding()), window);
    // Once the room is empty, the width and line checks would only repeat this one finding.
    if (room.empty()) {
      report("no room for the text");
      return;
    }
    TextFit fit = inspectText(text, style, room.width(), room.height());
    if (label->singleLine()) {
      if (fit.size.cx > room.width())
        report("cut: needs " + std::to_string(fit.size.cx) + " px wide, has " +
               std::to_string(room.width()));
      if (fit.size.cy > room.height())
        report("overflows: needs " + std::to_string(fit.size.cy) + " px high, has " +
               std::to_string(room.height()));
    } else if (fit.linesFitting < fit.lines) {
      report("loses " + std::to_string(fit.lines - fit.linesFitting) + " of " +
             std::to_string(fit.lines) + " lines: needs " + std::to_string(fit.size.cy) +
             " px high, has " + std::to_string(room.height()));
    }
  });
  return problems;
}

}  // namespace ui
