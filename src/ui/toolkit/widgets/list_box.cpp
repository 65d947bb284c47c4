/*
 * Implements a scroll bar and a list box that lays its items out as a vertical column, or as a
 * horizontal row of pages, with scrolling and keyboard navigation. The list owns at most one
 * vertical ScrollBar outside its items, places it in layoutContent, and receives the user's drags
 * and track clicks through the bar's onUserScroll callback. Selection is held both in the list's
 * current_ and in each item's selected_. ListBox::selectItem and ListContainerElement::selected
 * call each other to keep these in step, and equality checks end the recursion. Items pass arrow,
 * Home, End and page keys to moveByKey, and setPos runs several layout passes to find the scroll
 * range.
 */
#include "ui/toolkit/widgets/list_box.h"

#include <algorithm>

#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/paint/render.h"
#include "ui/toolkit/widgets/label.h"
#include "ui/toolkit/widgets/messages.h"
#include "ui/toolkit/widgets/window.h"

namespace ui {

namespace {

// Whether a control inside takes the pointer itself, so that clicks there are not the item's.
bool holdsOwnControls(const Control& c) {
  // Recurses through nested boxes and skips hidden children. A child counts if it is interactive
  // and mouse-enabled, or if it holds such a child itself.
  auto* box = dynamic_cast<const Box*>(&c);
  if (!box)
    return false;
  for (int i = 0; i < box->count(); ++i) {
    const Control* child = box->itemAt(i);
    if (!child || !child->visibleFlag())
      continue;
    if ((child->isInteractive() && child->isMouseEnabled()) || holdsOwnControls(*child))
      return true;
  }
  return false;
}

// Only visible, focusable list items are keyboard stops; other kinds of children are skipped.
bool takesFocus(const Control* c) {
  auto* item = dynamic_cast<const ListContainerElement*>(c);
  return item && item->isFocusable() && item->isVisible();
}

}  // namespace

ScrollBar::ScrollBar(bool horizontal) : horizontal_(horizontal) {
  // Only the cross-axis thickness is fixed, and the length comes from layout.
  if (horizontal)
    height_ = scaled(14);
  else
    width_ = scaled(14);
}

bool ScrollBar::setAttribute(const std::string& n, const std::string& v) {
  if (n == "thumbnormalimage") {
    thumbImages_[kStateNormal] = v;
  } else if (n == "thumbhotimage") {
    thumbImages_[kStateHot] = v;
  } else if (n == "thumbpushedimage") {
    thumbImages_[kStatePushed] = v;
  } else if (n == "bkhotimage") {
    bkHotImage_ = v;
  } else if (n == "showbutton1" || n == "showbutton2" || n == "autohidescroll") {
    // These names are accepted when the value is a valid bool, but the value is not used.
    bool b;
    return parseBool(v, b);
  } else {
    return Control::setAttribute(n, v);
  }
  return true;
}

void ScrollBar::setRange(int range, int page) {
  // A page of at least 1 keeps page_ + range_ nonzero for the division in thumbRect.
  range_ = std::max(0, range);
  page_ = std::max(1, page);
  invalidate();
}

UiRect ScrollBar::thumbRect() const {
  UiRect r = Control::pos();
  int length = horizontal_ ? r.width() : r.height();
  if (range_ <= 0 || length <= 0)
    return r;
  // The thumb length is proportional to page/(page+range), at least 20 scaled pixels and at most
  // the track. For example, length 200, page 100 and range 300 give 50. At position 150 the offset
  // is 150*150/300 = 75, and the 64-bit product avoids overflow.
  int thumb = std::max(scaled(20), length * page_ / (page_ + range_));
  thumb = std::min(thumb, length);
  int offset = static_cast<int>(static_cast<int64_t>(length - thumb) * pos_value_ / range_);
  if (horizontal_)
    return {r.left + offset, r.top, r.left + offset + thumb, r.bottom};
  return {r.left, r.top + offset, r.right, r.top + offset + thumb};
}

// A press on the thumb starts a drag. A press anywhere else cancels any drag and requests a
// one-page move. The bar never moves itself: the owner's onUserScroll decides, and the list later
// pushes the position back.
void ScrollBar::onButtonDown(int x, int y) {
  Control::onButtonDown(x, y);
  UiRect t = thumbRect();
  if (t.contains(x, y)) {
    dragStart_ = horizontal_ ? x : y;
    dragStartPos_ = pos_value_;
    return;
  }
  dragStart_ = -1;
  // A click on the track moves by a page towards the click.
  int target = pos_value_ + ((horizontal_ ? x < t.left : y < t.top) ? -page_ : page_);
  if (onUserScroll)
    onUserScroll(std::clamp(target, 0, range_));
}

void ScrollBar::onMouseDrag(int x, int y) {
  if (dragStart_ < 0 || range_ <= 0)
    return;
  UiRect r = Control::pos();
  UiRect t = thumbRect();
  int track = horizontal_ ? r.width() - t.width() : r.height() - t.height();
  if (track <= 0)
    return;
  int moved = (horizontal_ ? x : y) - dragStart_;
  // Pixel movement is mapped over the free track. For example, track 150, range 300 and 30 pixels
  // moved give +60.
  int target = dragStartPos_ + static_cast<int>(static_cast<int64_t>(moved) * range_ / track);
  if (onUserScroll)
    onUserScroll(std::clamp(target, 0, range_));
}

void ScrollBar::paintBkImage(cairo_t* cr) {
  if (hot_ && !bkHotImage_.empty())
    drawImageString(cr, bkHotImage_, Control::pos());
  else
    Control::paintBkImage(cr);
}

void ScrollBar::paintStatusImage(cairo_t* cr) {
  ControlState st = currentState();
  if (thumbImages_[st].empty())
    st = kStateNormal;
  UiRect t = thumbRect();
  // When no image is drawn, the thumb is filled with grey inset by 2 pixels, more opaque while
  // hot.
  if (!drawImageString(cr, thumbImages_[st], t))
    fillRect(cr, t.deflate({2, 2, 2, 2}), hot_ ? 0xC0808080 : 0x80808080);
}

ListBox::ListBox(bool horizontal) : horizontal_(horizontal), hScrollUnit_(scaled(30)) {}
ListBox::~ListBox() = default;

// "vscrollbar" creates or removes the owned bar. "hscrollbar" only records a flag and keeps the
// vertical state as it is. "itemshowhtml" and "multiexpanding" are accepted and ignored.
bool ListBox::setAttribute(const std::string& n, const std::string& v) {
  bool b;
  if (n == "vscrollbar") {
    if (!parseBool(v, b))
      return false;
    enableScrollBar(b, hScrollEnabled_);
    return true;
  }
  if (n == "hscrollbar") {
    if (!parseBool(v, b))
      return false;
    enableScrollBar(vScroll_ != nullptr, b);
    return true;
  }
  if (n == "scrollwheel" || n == "mousewheel") {
    return parseBool(v, wheelEnabled_);
  }
  if (n == "itemshowhtml" || n == "multiexpanding")
    return true;
  if (n == "hscrollunit") {
    int unit = 0;
    if (!parseInt(v, unit) || unit <= 0)
      return false;
    hScrollUnit_ = scaled(unit);
    return true;
  }
  return VBox::setAttribute(n, v);
}

void ListBox::setWindow(Window* window, Box* parent) {
  // The bar is not among the items, so it has to be given the window separately.
  VBox::setWindow(window, parent);
  if (vScroll_)
    vScroll_->setWindow(window, this);
}

// The bar is created lazily, takes the "vscrollbar" class only when styles define it, and feeds
// setScrollPos. On removal, the window is told before the bar is destroyed.
void ListBox::enableScrollBar(bool vertical, bool horizontal) {
  hScrollEnabled_ = horizontal;
  if (vertical && !vScroll_) {
    vScroll_ = std::make_unique<ScrollBar>(false);
    vScroll_->setWindow(window_, this);
    if (GlobalManager::styles().classAttributes("vscrollbar"))
      vScroll_->setClass("vscrollbar");
    vScroll_->onUserScroll = [this](int y) { setScrollPos(y); };
  } else if (!vertical && vScroll_) {
    if (window_)
      window_->controlRemoved(vScroll_.get());
    vScroll_.reset();
  }
  relayout();
}

// Returns false for a bad index, or when a handler destroyed the list. The old item is deselected
// silently.
bool ListBox::selectItem(int index, bool takeFocus, bool trigger) {
  Control* item = itemAt(index);
  if (!item)
    return false;
  if (current_ >= 0 && current_ != index) {
    if (auto* old = dynamic_cast<ListContainerElement*>(itemAt(current_)))
      old->selected(false, false);
  }
  // Setting current_ first makes ListContainerElement::selected find getCurSel() equal to its
  // index, so it does not call back into selectItem.
  current_ = index;
  std::weak_ptr<bool> itemAlive = item->aliveFlag();
  std::weak_ptr<bool> listAlive = alive_;
  if (auto* e = dynamic_cast<ListContainerElement*>(item)) {
    e->selected(true, trigger);  // raises the list's select too
  } else {
    if (auto* o = dynamic_cast<Option*>(item))
      o->selected(true, trigger);
    // Items that are not ListContainerElements do not raise the list's select themselves, so the
    // list raises it here.
    if (trigger && !listAlive.expired())
      fireEvent(EventType::kSelect);
  }
  if (takeFocus && !itemAlive.expired())
    item->setFocus();
  return !listAlive.expired();
}

// Returns the focused item if it is a stop, otherwise the selected one, otherwise the first stop.
Control* ListBox::focusEntry() const {
  Control* focused = window_ ? window_->focusedControl() : nullptr;
  Control* first = nullptr;
  Control* selected = nullptr;
  for (int i = 0; i < count(); ++i) {
    Control* c = itemAt(i);
    if (!takesFocus(c))
      continue;
    if (c == focused)
      return c;
    // A row's first item in reading order is its rightmost in Arabic.
    if (!first || (horizontal_ && GlobalManager::language() == "ar"))
      first = c;
    if (i == current_)
      selected = c;
  }
  return selected ? selected : first;
}

// Returns false when from is not a stop or the key is not handled, so the item falls back to
// Box::onKeyDown. Left and Right step by position, while Up and Down follow reading order.
bool ListBox::moveByKey(ListContainerElement* from, uint32_t key) {
  std::vector<int> stops;
  for (int i = 0; i < count(); ++i) {
    if (takesFocus(itemAt(i)))
      stops.push_back(i);
  }
  auto it = std::find(stops.begin(), stops.end(), indexOf(from));
  if (it == stops.end())
    return false;
  const int at = static_cast<int>(it - stops.begin());
  const int last = static_cast<int>(stops.size()) - 1;
  // A row is read from the right in Arabic: there Left moves on and Home is the rightmost item.
  const bool reversed = horizontal_ && GlobalManager::language() == "ar";
  const int first = reversed ? last : 0;
  const int end = reversed ? 0 : last;
  const int forward = reversed ? -1 : 1;
  int target = -1;
  if (key == kKeyHome) {
    target = first;
  } else if (key == kKeyEnd) {
    target = end;
  } else if (horizontal_ && (key == kKeyRight || key == kKeyLeft)) {
    target = at + (key == kKeyRight ? 1 : -1);
  } else if (key == kKeyDown || key == kKeyUp) {
    // Up and Down also walk a row, in its reading order.
    target = at + (key == kKeyDown ? forward : -forward);
  } else if (!horizontal_ && (key == kKeyPageDown || key == kKeyPageUp)) {
    // As many items as the view shows, at least one.
    const int itemHeight = std::max(1, from->pos().height() + childMargin_);
    // For example, a view 300 high with items 40 high and a margin of 10 gives a page of 6 items.
    const int page = std::max(1, innerRect().height() / itemHeight);
    target = at + (key == kKeyPageDown ? page : -page);
  } else {
    return false;
  }
  // Navigation stops at the ends instead of wrapping. At an end, target equals at, so the item is
  // only scrolled into view and not reselected.
  target = std::clamp(target, 0, last);
  const int index = stops[static_cast<size_t>(target)];
  ensureVisible(index);
  if (target != at)
    selectItem(index, true, true);  // the item's and the list's select, as a click raises
  return true;
}

void ListBox::ensureVisible(int index) {
  Control* item = itemAt(index);
  if (!item)
    return;
  // Layout runs first so that item positions match the current content.
  if (window_)
    window_->layoutIfNeeded();
  const UiRect inner = innerRect();
  const UiRect& r = item->pos();
  if (horizontal_) {
    if (r.left < inner.left)
      setScrollPosX(scrollX_ - (inner.left - r.left));
    else if (r.right > inner.right && r.width() <= inner.width())
      setScrollPosX(scrollX_ + (r.right - inner.right));
    return;
  }
  if (r.top < inner.top)
    setScrollPos(scrollY_ - (inner.top - r.top));
  else if (r.bottom > inner.bottom)
    setScrollPos(scrollY_ + std::min(r.bottom - inner.bottom, r.top - inner.top));
}

void ListBox::setScrollPos(int y) {
  // Clamps to the range and repositions children at once; an unchanged position fires no scroll
  // event.
  int clamped = std::clamp(y, 0, scrollRange_);
  if (clamped == scrollY_)
    return;
  scrollY_ = clamped;
  layoutContent();
  invalidate();
  fireEvent(EventType::kScrollChange);
}

void ListBox::scrollBy(int dy, bool animated) {
  // The target is clamped when the scroll starts. The animation calls setScrollPos for each step.
  int target = std::clamp(scrollY_ + dy, 0, scrollRange_);
  if (!animated || !window_) {
    setScrollPos(target);
    return;
  }
  window_->animate(this, Window::AnimationKind::kScroll, scrollY_, target, 200,
                   [this](int v) { setScrollPos(v); });
}

void ListBox::setScrollPosX(int x) {
  int clamped = std::clamp(x, 0, scrollRangeX_);
  if (clamped == scrollX_)
    return;
  scrollX_ = clamped;
  layoutContent();
  invalidate();
  fireEvent(EventType::kScrollChange);
}

void ListBox::scrollByX(int dx, bool animated) {
  // Pages may have been added since the last layout; the range must count them.
  measureRow();
  int target = std::clamp(scrollX_ + dx, 0, scrollRangeX_);
  if (!animated || !window_) {
    setScrollPosX(target);
    return;
  }
  window_->animate(this, Window::AnimationKind::kScroll, scrollX_, target, 200,
                   [this](int v) { setScrollPosX(v); });
}

// Besides computing the width and range, this places every child through layoutRow.
void ListBox::measureRow() {
  UiRect inner = innerRect();
  contentWidth_ = layoutRow(inner, inner.left - scrollX_);
  scrollRangeX_ = std::max(0, contentWidth_ - inner.width());
}

// Returns the row's width from left, counting margins and the gaps between items. For example, a
// view 300 wide with two stretching pages and a gap of 10 places them at 0–300 and 310–610, so the
// width is 610 and the range 310.
int ListBox::layoutRow(const UiRect& inner, int left) {
  int x = left;
  bool first = true;
  for (auto& item : items_) {
    Control* c = item.get();
    if (!c->visibleFlag())
      continue;
    if (!first)
      x += childMargin_;
    first = false;
    const UiRect& m = c->margin();
    // A page without a width of its own fills the view.
    UiSize s = childSize(c, {inner.width(), inner.height() - m.top - m.bottom});
    if (c->fixedWidth() == kSizeStretch)
      s.cx = inner.width() - m.left - m.right;
    x += m.left;
    c->setPos({x, inner.top + m.top, x + s.cx, inner.top + m.top + s.cy});
    x += s.cx + m.right;
  }
  return x - left;
}

int ListBox::itemTopOffset(int index) const {
  Control* item = itemAt(index);
  if (!item)
    return -1;
  // The offset is relative to the start of the content, so it does not depend on scrolling; it is
  // -1 for a bad index.
  return item->pos().top - item->margin().top - (innerRect().top - scrollY_);
}

void ListBox::layoutContent() {
  UiRect inner = innerRect();
  if (horizontal_) {
    contentWidth_ = layoutRow(inner, inner.left - scrollX_);
    return;
  }
  int barWidth = 0;
  if (vScroll_ && vScroll_->fixedWidth() > 0)
    barWidth = vScroll_->fixedWidth();
  UiRect content = inner;
  // The column is narrowed only while there is something to scroll, and a bar that has no fixed
  // positive width takes no space.
  if (vScroll_ && scrollRange_ > 0)
    content.right -= barWidth;
  contentHeight_ = layoutColumn(content, inner.top - scrollY_);
  if (vScroll_) {
    vScroll_->setVisible(scrollRange_ > 0);
    vScroll_->setPos({inner.right - barWidth, inner.top, inner.right, inner.bottom});
    vScroll_->setRange(scrollRange_, inner.height());
    vScroll_->setScrollPos(scrollY_);
  }
}

// A horizontal list measures at offset 0 and then restores the saved offset, clamped. A vertical
// list first lays out at full width. If the content overflows and a bar exists, it lays out again
// narrower, since wrapped items may grow taller, and recomputes the range. A final pass restores
// the clamped scroll position.
void ListBox::setPos(const UiRect& rc) {
  Control::setPos(rc);
  UiRect inner = innerRect();
  if (horizontal_) {
    const int saved = scrollX_;
    scrollX_ = 0;
    measureRow();
    scrollX_ = std::clamp(saved, 0, scrollRangeX_);
    layoutContent();
    return;
  }
  // First pass measures the content, the second lays out with the bar if one is needed.
  scrollRange_ = 0;
  int saved = scrollY_;
  scrollY_ = 0;
  layoutContent();
  scrollRange_ = std::max(0, contentHeight_ - inner.height());
  if (scrollRange_ > 0 && vScroll_) {
    layoutContent();
    scrollRange_ = std::max(0, contentHeight_ - inner.height());
  }
  scrollY_ = std::clamp(saved, 0, scrollRange_);
  layoutContent();
}

Control* ListBox::findControlAt(int x, int y) {
  if (!visibleFlag() || !pos_.contains(x, y))
    return nullptr;
  // The visible bar is hit-tested before the items.
  if (vScroll_ && vScroll_->visibleFlag() && vScroll_->pos().contains(x, y))
    return vScroll_.get();
  return VBox::findControlAt(x, y);
}

// One wheel step moves 60 scaled pixels, with positive deltas scrolling up or left. Returns false
// when the wheel is disabled or there is nothing to scroll.
bool ListBox::onScroll(int delta) {
  if (horizontal_) {
    if (!wheelEnabled_ || scrollRangeX_ <= 0)
      return false;
    scrollByX(-delta * scaled(60), false);
    return true;
  }
  if (!wheelEnabled_ || scrollRange_ <= 0)
    return false;
  scrollBy(-delta * scaled(60), false);
  return true;
}

void ListBox::forEach(const std::function<void(Control*)>& fn) {
  VBox::forEach(fn);
  // The owned bar is not in items_, so it is visited explicitly.
  if (vScroll_)
    fn(vScroll_.get());
}

void ListBox::paintChildren(cairo_t* cr, const UiRect& dirty) {
  VBox::paintChildren(cr, dirty);
  // The bar is painted after the items so it lies on top.
  if (vScroll_)
    vScroll_->paint(cr, dirty);
}

bool ListContainerElement::setAttribute(const std::string& n, const std::string& v) {
  if (n == "selectednormalcolor" || n == "selectedbkcolor") {
    selectedColor_ = v;
    uint32_t argb;
    if (!resolveColor(v, argb))
      reportProblem("unknown colour \"" + v + "\" for " + n);
    return true;
  }
  if (n == "selected") {
    bool b;
    if (!parseBool(v, b))
      return false;
    // Sets the flag directly, without updating the list's current_.
    selected_ = b;
    return true;
  }
  return Box::setAttribute(n, v);
}

// Keeps the list's current selection in step without events, then raises the item's event. The
// weak flag keeps the list's select from firing on a list that the item's handler destroyed.
void ListContainerElement::selected(bool select, bool trigger) {
  if (selected_ == select)
    return;
  selected_ = select;
  invalidate();
  ListBox* list = dynamic_cast<ListBox*>(parent_);
  if (select && list) {
    int idx = list->indexOf(this);
    if (list->getCurSel() != idx)
      list->selectItem(idx, false, false);
  }
  if (!trigger)
    return;
  // The item's select, then the list's own (handlers on the list read its current selection).
  std::weak_ptr<bool> listAlive = list ? list->aliveFlag() : std::weak_ptr<bool>();
  fireEvent(select ? EventType::kSelect : EventType::kUnSelect);
  if (select && list && !listAlive.expired())
    list->fireEvent(EventType::kSelect);
}

bool ListContainerElement::isFocusable() const {
  // Items containing their own interactive controls are not focus stops, so focusEntry and
  // moveByKey skip them.
  return isEnabled() && !holdsOwnControls(*this);
}

bool ListContainerElement::onKeyDown(uint32_t key) {
  auto* list = dynamic_cast<ListBox*>(parent_);
  // List navigation gets the key first, and unhandled keys go to Box.
  if (list && isEnabled() && list->moveByKey(this, key))
    return true;
  return Box::onKeyDown(key);
}

void ListContainerElement::activate() {
  if (!isEnabled())
    return;
  std::weak_ptr<bool> alive = alive_;
  selected(true, true);
  // The click follows the select events, and only if the item survived them.
  if (!alive.expired())
    fireEvent(EventType::kClick);
}

void ListContainerElement::paintBkColor(cairo_t* cr) {
  uint32_t argb;
  // The selected colour fills the item only when it resolves.
  if (selected_ && resolveColor(selectedColor_, argb)) {
    fillRect(cr, pos_, argb);
    return;
  }
  Box::paintBkColor(cr);
}

}  // namespace ui
