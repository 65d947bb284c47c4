/*
 * Implements container controls that own their children through unique_ptr in items_. Adding,
 * removing, moving and padding changes call relayout; setPos places the children and estimateSize
 * reports the size needed for auto dimensions. Box puts every visible child into the whole inner
 * rect, HBox and VBox divide the main axis between fixed or auto children and stretching ones, and
 * TabBox keeps current_ in step with inserts and removals and shows only that child. Hit tests
 * walk children last to first, the reverse of painting order.
 */
#include "ui/toolkit/widgets/box.h"

#include <algorithm>

#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/widgets/window.h"

namespace ui {

bool Box::setAttribute(const std::string& n, const std::string& v) {
  // Padding values are scaled like other sizes; a value that does not parse is reported and
  // rejected without changing the padding.
  if (n == "padding" || n == "inset") {
    UiRect r;
    if (!parseRect(v, r)) {
      reportProblem("bad value \"" + v + "\" for " + n);
      return false;
    }
    setPadding({scaled(r.left), scaled(r.top), scaled(r.right), scaled(r.bottom)});
    return true;
  }
  if (n == "childmargin") {
    int m;
    if (!parseInt(v, m)) {
      reportProblem("bad value \"" + v + "\" for " + n);
      return false;
    }
    childMargin_ = scaled(m);
    relayout();
    return true;
  }
  if (n == "mousechild") {
    // Returns the parse result directly and does not relayout, since hit testing alone reads this
    // flag.
    return parseBool(v, mouseChildren_);
  }
  return Control::setAttribute(n, v);
}

void Box::setWindow(Window* window, Box* parent) {
  // The window is pushed down the whole subtree so every descendant points at the same window.
  Control::setWindow(window, parent);
  for (auto& c : items_)
    c->setWindow(window, this);
}

bool Box::addAt(std::unique_ptr<Control> control, int index) {
  // index may equal count, which appends; the child gets its window and parent before it joins
  // items_.
  if (!control || index < 0 || index > count())
    return false;
  control->setWindow(window_, this);
  items_.insert(items_.begin() + index, std::move(control));
  relayout();
  return true;
}

Control* Box::itemAt(int index) const {
  if (index < 0 || index >= count())
    return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

int Box::indexOf(const Control* control) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].get() == control)
      return static_cast<int>(i);
  }
  return -1;
}

bool Box::removeAt(int index) {
  std::unique_ptr<Control> gone = detachAt(index);
  // The detached child is destroyed when gone leaves scope.
  return gone != nullptr;  // destroyed here
}

std::unique_ptr<Control> Box::detachAt(int index) {
  if (index < 0 || index >= count())
    return nullptr;
  std::unique_ptr<Control> out = std::move(items_[static_cast<size_t>(index)]);
  items_.erase(items_.begin() + index);
  // forEach visits the child itself and all its descendants, so the window hears of each removed
  // control while they still point at it; only then are their window pointers cleared.
  if (window_)
    out->forEach([this](Control* c) { window_->controlRemoved(c); });
  out->setWindow(nullptr, nullptr);
  relayout();
  return out;
}

bool Box::moveItem(int from, int to) {
  // The child is erased before being reinserted, so to is an index in the shortened list: [A,B,C]
  // with moveItem(0,2) gives [B,C,A].
  if (from < 0 || from >= count() || to < 0 || to >= count())
    return false;
  std::unique_ptr<Control> moving = std::move(items_[static_cast<size_t>(from)]);
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, std::move(moving));
  relayout();
  return true;
}

void Box::removeAll() {
  // Removing from the end keeps indices stable; removeAt is virtual, so a TabBox goes through its
  // own removal path.
  while (!items_.empty())
    removeAt(count() - 1);
}

void Box::setPadding(const UiRect& padding) {
  padding_ = padding;
  relayout();
}

// Margins come off the available space, clamped at 0. A width of 0 or more is used as is,
// kSizeAuto takes the estimate, and any other negative value fills the space: 100 available with
// margins 5 and 5 gives 90. maxWidth limits width only.
UiSize Box::childSize(Control* child, UiSize available) {
  const UiRect& m = child->margin();
  UiSize avail{std::max(0, available.cx - m.left - m.right),
               std::max(0, available.cy - m.top - m.bottom)};
  UiSize want = child->estimateSize(avail);
  int w = child->fixedWidth() >= 0 ? child->fixedWidth()
                                   : (child->fixedWidth() == kSizeAuto ? want.cx : avail.cx);
  int h = child->fixedHeight() >= 0 ? child->fixedHeight()
                                    : (child->fixedHeight() == kSizeAuto ? want.cy : avail.cy);
  if (child->maxWidth() >= 0 && w > child->maxWidth())
    w = child->maxWidth();
  return {w, h};
}

// Alignment 1 centres and 2 uses the far edge; anything else uses the near edge. A 40-wide child
// in a 100-wide cell at 0 with no margins and hAlign 1 gets x = 30.
void Box::placeInCell(Control* child, const UiRect& cell) {
  const UiRect& m = child->margin();
  UiSize s = childSize(child, {cell.width(), cell.height()});
  int x = cell.left + m.left;
  if (child->hAlign() == 1)
    x = cell.left + m.left + (cell.width() - m.left - m.right - s.cx) / 2;
  else if (child->hAlign() == 2)
    x = cell.right - m.right - s.cx;
  int y = cell.top + m.top;
  if (child->vAlign() == 1)
    y = cell.top + m.top + (cell.height() - m.top - m.bottom - s.cy) / 2;
  else if (child->vAlign() == 2)
    y = cell.bottom - m.bottom - s.cy;
  child->setPos({x, y, x + s.cx, y + s.cy});
}

UiSize Box::estimateSize(UiSize available) {
  UiSize s = Control::estimateSize(available);
  // With both dimensions fixed the children are not measured; otherwise each auto dimension
  // becomes the largest child outer size plus padding.
  if (width_ != kSizeAuto && height_ != kSizeAuto)
    return s;
  UiSize inner{available.cx - padding_.left - padding_.right,
               available.cy - padding_.top - padding_.bottom};
  int w = 0, h = 0;
  for (auto& c : items_) {
    if (!c->visibleFlag())
      continue;
    UiSize cs = childSize(c.get(), inner);
    const UiRect& m = c->margin();
    w = std::max(w, cs.cx + m.left + m.right);
    h = std::max(h, cs.cy + m.top + m.bottom);
  }
  if (width_ == kSizeAuto)
    s.cx = w + padding_.left + padding_.right;
  if (height_ == kSizeAuto)
    s.cy = h + padding_.top + padding_.bottom;
  return s;
}

// Every visible child is placed in the full inner rect, so children overlap.
void Box::setPos(const UiRect& rc) {
  Control::setPos(rc);
  UiRect inner = innerRect();
  for (auto& c : items_) {
    if (c->visibleFlag())
      placeInCell(c.get(), inner);
  }
}

void Box::paintChildren(cairo_t* cr, const UiRect& dirty) {
  // Children are clipped to the inner rect within the dirty area and painted in list order, later
  // ones over earlier ones.
  UiRect clip = innerRect().intersect(dirty);
  if (clip.empty())
    return;
  cairo_save(cr);
  cairo_rectangle(cr, clip.left, clip.top, clip.width(), clip.height());
  cairo_clip(cr);
  for (auto& c : items_)
    c->paint(cr, clip);
  cairo_restore(cr);
}

// Children are tried last to first, so the one painted on top wins. With mousechild off they are
// never tried, and when nothing below is hit the box answers only if mouseEnabled_ is set.
Control* Box::findControlAt(int x, int y) {
  if (!visibleFlag() || !pos_.contains(x, y))
    return nullptr;
  if (mouseChildren_ && innerRect().contains(x, y)) {
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
      if (Control* hit = (*it)->findControlAt(x, y))
        return hit;
    }
  }
  return mouseEnabled_ ? this : nullptr;
}

// Depth first in child order; the first match wins.
Control* Box::findSubControl(std::string_view name) {
  if (name_ == name)
    return this;
  for (auto& c : items_) {
    if (Control* hit = c->findSubControl(name))
      return hit;
  }
  return nullptr;
}

void Box::forEach(const std::function<void(Control*)>& fn) {
  fn(this);
  for (auto& c : items_)
    c->forEach(fn);
}

// Row and column layout share one rule: fixed and auto children take their size, the space left
// is shared by the stretching children (the last one takes the rounding remainder).

UiSize HBox::estimateSize(UiSize available) {
  // Stretching children add only their margins to the width. Children fixed at 50 and a stretcher,
  // no margins, childMargin 4, give width 54.
  UiSize s = Control::estimateSize(available);
  if (width_ != kSizeAuto && height_ != kSizeAuto)
    return s;
  UiSize inner{available.cx - padding_.left - padding_.right,
               available.cy - padding_.top - padding_.bottom};
  int w = 0, h = 0, n = 0;
  for (auto& c : items_) {
    if (!c->visibleFlag())
      continue;
    UiSize cs = childSize(c.get(), inner);
    const UiRect& m = c->margin();
    if (c->fixedWidth() != kSizeStretch)
      w += cs.cx;
    w += m.left + m.right;
    h = std::max(h, cs.cy + m.top + m.bottom);
    ++n;
  }
  if (n > 1)
    w += childMargin_ * (n - 1);
  if (width_ == kSizeAuto)
    s.cx = w + padding_.left + padding_.right;
  if (height_ == kSizeAuto)
    s.cy = h + padding_.top + padding_.bottom;
  return s;
}

// First pass sums margins, non-stretch widths and gaps; the rest is split between stretching
// children. Inner 100 with 30 used and three stretchers gives 23, 23 and 24. When used exceeds the
// width, left is 0 and stretchers get no width.
void HBox::setPos(const UiRect& rc) {
  Control::setPos(rc);
  UiRect inner = innerRect();
  std::vector<Control*> shown;
  for (auto& c : items_) {
    if (c->visibleFlag())
      shown.push_back(c.get());
  }
  int used = 0, stretch = 0;
  std::vector<int> widths(shown.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    Control* c = shown[i];
    const UiRect& m = c->margin();
    used += m.left + m.right;
    if (c->fixedWidth() == kSizeStretch) {
      ++stretch;
      continue;
    }
    // Non-stretch widths are measured against the whole inner width, not against the space still
    // free.
    widths[i] = childSize(c, {inner.width(), inner.height()}).cx;
    used += widths[i];
  }
  if (shown.size() > 1)
    used += childMargin_ * static_cast<int>(shown.size() - 1);
  int left = std::max(0, inner.width() - used);
  int share = stretch ? left / stretch : 0;
  int seen = 0;
  int x = inner.left;
  for (size_t i = 0; i < shown.size(); ++i) {
    Control* c = shown[i];
    const UiRect& m = c->margin();
    if (c->fixedWidth() == kSizeStretch) {
      ++seen;
      widths[i] = seen == stretch ? left - share * (stretch - 1) : share;
    }
    x += m.left;
    UiSize s = childSize(c, {inner.width(), inner.height()});
    int h = s.cy;
    int y = inner.top + m.top;
    if (c->vAlign() == 1)
      y = inner.top + m.top + (inner.height() - m.top - m.bottom - h) / 2;
    else if (c->vAlign() == 2)
      y = inner.bottom - m.bottom - h;
    c->setPos({x, y, x + widths[i], y + h});
    x += widths[i] + m.right + childMargin_;
  }
}

// Mirror of the HBox estimate on the vertical axis: stretching children add only their margins to
// the height.
UiSize VBox::estimateSize(UiSize available) {
  UiSize s = Control::estimateSize(available);
  if (width_ != kSizeAuto && height_ != kSizeAuto)
    return s;
  UiSize inner{available.cx - padding_.left - padding_.right,
               available.cy - padding_.top - padding_.bottom};
  int w = 0, h = 0, n = 0;
  for (auto& c : items_) {
    if (!c->visibleFlag())
      continue;
    UiSize cs = childSize(c.get(), inner);
    const UiRect& m = c->margin();
    if (c->fixedHeight() != kSizeStretch)
      h += cs.cy;
    h += m.top + m.bottom;
    w = std::max(w, cs.cx + m.left + m.right);
    ++n;
  }
  if (n > 1)
    h += childMargin_ * (n - 1);
  if (width_ == kSizeAuto)
    s.cx = w + padding_.left + padding_.right;
  if (height_ == kSizeAuto)
    s.cy = h + padding_.top + padding_.bottom;
  return s;
}

// Same split as HBox::setPos on the vertical axis, starting at top; the gap is added only between
// children, so the returned height has no trailing gap.
int VBox::layoutColumn(const UiRect& inner, int top) {
  std::vector<Control*> shown;
  for (auto& c : items_) {
    if (c->visibleFlag())
      shown.push_back(c.get());
  }
  int used = 0, stretch = 0;
  std::vector<int> heights(shown.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    Control* c = shown[i];
    const UiRect& m = c->margin();
    used += m.top + m.bottom;
    if (c->fixedHeight() == kSizeStretch) {
      ++stretch;
      continue;
    }
    heights[i] = childSize(c, {inner.width(), inner.height()}).cy;
    used += heights[i];
  }
  if (shown.size() > 1)
    used += childMargin_ * static_cast<int>(shown.size() - 1);
  int left = std::max(0, inner.height() - used);
  int share = stretch ? left / stretch : 0;
  int seen = 0;
  int y = top;
  for (size_t i = 0; i < shown.size(); ++i) {
    Control* c = shown[i];
    const UiRect& m = c->margin();
    if (c->fixedHeight() == kSizeStretch) {
      ++seen;
      // The last stretching child takes the rounding remainder: 70 left over three gives 23, 23
      // and 24.
      heights[i] = seen == stretch ? left - share * (stretch - 1) : share;
    }
    y += m.top;
    UiSize s = childSize(c, {inner.width(), inner.height()});
    int w = s.cx;
    int x = inner.left + m.left;
    if (c->hAlign() == 1)
      x = inner.left + m.left + (inner.width() - m.left - m.right - w) / 2;
    else if (c->hAlign() == 2)
      x = inner.right - m.right - w;
    c->setPos({x, y, x + w, y + heights[i]});
    y += heights[i] + m.bottom + (i + 1 < shown.size() ? childMargin_ : 0);
  }
  return y - top;
}

void VBox::setPos(const UiRect& rc) {
  Control::setPos(rc);
  UiRect inner = innerRect();
  layoutColumn(inner, inner.top);
}

bool TabBox::setAttribute(const std::string& n, const std::string& v) {
  // The index is kept in initialSel_ as well: if that child does not exist yet, selectItem fails
  // here and addAt applies the selection once it does.
  if (n == "selectedid") {
    if (!parseInt(v, initialSel_))
      return false;
    selectItem(initialSel_);
    return true;
  }
  // Accepted and ignored.
  if (n == "fadeswitch")
    return true;
  return Box::setAttribute(n, v);
}

bool TabBox::addAt(std::unique_ptr<Control> control, int index) {
  if (!Box::addAt(std::move(control), index))
    return false;
  // current_ stays -1 until the child at initialSel_ exists; with initialSel_ 2 the third child
  // added becomes current. Inserting at or before the selection moves current_ up so the same
  // child stays selected.
  if (current_ < 0 && count() - 1 >= initialSel_) {
    current_ = initialSel_;
  } else if (index <= current_) {
    ++current_;
  }
  applySelection();
  return true;
}

bool TabBox::removeAt(int index) {
  return detachAt(index) != nullptr;
}

std::unique_ptr<Control> TabBox::detachAt(int index) {
  std::unique_ptr<Control> out = Box::detachAt(index);
  if (!out)
    return nullptr;
  // Removing the current child selects the one now at that index, or the new last one: removing
  // index 2 of 3 selects 1. The detached child is made visible again so it shows wherever it is
  // added next.
  if (index == current_)
    current_ = count() > 0 ? std::min(index, count() - 1) : -1;
  else if (index < current_)
    --current_;
  applySelection();
  out->setVisible(true);
  return out;
}

void TabBox::removeAll() {
  // Box::removeAll goes through TabBox::removeAt, which already ends at -1; current_ is set
  // explicitly as well.
  Box::removeAll();
  current_ = -1;
}

bool TabBox::selectItem(int index) {
  if (index < 0 || index >= count())
    return false;
  current_ = index;
  applySelection();
  return true;
}

// Every child is hidden when current_ is -1.
void TabBox::applySelection() {
  for (int i = 0; i < count(); ++i)
    itemAt(i)->setVisible(i == current_);
}

}  // namespace ui
