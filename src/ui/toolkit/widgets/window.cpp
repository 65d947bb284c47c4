/*
 * Holds one window's control tree and routes host input to it. Mouse moves update the hot control
 * and the chain of entered containers. A button press captures the control as pushed_ until
 * release. Keys go first to handleMessage, then to the focused control, then to Tab navigation.
 * Layout runs lazily before input and painting, and tick steps the animations. Handlers may
 * destroy the window, so each path that runs them holds a weak copy of alive_ and stops once it
 * expires.
 */
#include "ui/toolkit/widgets/window.h"

#include <glib.h>

#include <algorithm>

#include "ui/toolkit/hosts/ui_task.h"
#include "ui/toolkit/hosts/window_host.h"
#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/widgets/box.h"
#include "ui/toolkit/widgets/list_box.h"
#include "ui/toolkit/widgets/messages.h"

namespace ui {

Window::Window() = default;

// Clearing *alive_ first makes posted layout tasks that still lock the flag see false. The control
// pointers, entered_ and animations_ are emptied before root_ is destroyed, so controlRemoved
// calls made during teardown find nothing to update. The host goes last.
Window::~Window() {
  *alive_ = false;
  // Controls tell the window when they go; forget them before they do.
  hot_ = pushed_ = focus_ = nullptr;
  entered_.clear();
  animations_.clear();
  root_.reset();
  if (host_)
    host_->destroy();
}

void Window::attachRoot(std::unique_ptr<Control> root) {
  // The hot, pushed, focused and entered pointers refer to the old tree, which root_ is about to
  // destroy.
  hot_ = pushed_ = focus_ = nullptr;
  entered_.clear();
  root_ = std::move(root);
  if (root_)
    root_->setWindow(this, nullptr);
  // The new tree has no positions yet, so a full layout and repaint are requested.
  needLayout();
  invalidateAll();
}

bool Window::setWindowAttribute(const std::string& n, const std::string& v) {
  // Pixel values in the layout are scaled by GlobalManager::scaled. "expand" below is stored as
  // written, without scaling.
  auto scaledRect = [](const UiRect& r) {
    return UiRect{GlobalManager::scaled(r.left), GlobalManager::scaled(r.top),
                  GlobalManager::scaled(r.right), GlobalManager::scaled(r.bottom)};
  };
  if (n == "size") {
    UiSize s;
    if (!parseSizePair(v, s) || s.cx < 0 || s.cy < 0)
      return false;
    initialSize_ = {GlobalManager::scaled(s.cx), GlobalManager::scaled(s.cy)};
    return true;
  }
  if (n == "caption") {
    UiRect r;
    if (!parseRect(v, r))
      return false;
    caption_ = scaledRect(r);
    return true;
  }
  if (n == "edging") {
    UiRect r;
    if (!parseRect(v, r))
      return false;
    edging_ = scaledRect(r);
    return true;
  }
  if (n == "shadowattached")
    return parseBool(v, shadowAttached_);
  if (n == "expand") {
    UiSize s;
    if (!parseSizePair(v, s))
      return false;
    hasExpand_ = true;
    expand_ = s;
    return true;
  }
  // These keys are only checked for well-formed values. They return true without storing anything.
  if (n == "mininfo" || n == "maxinfo") {
    UiSize s;
    return parseSizePair(v, s);
  }
  if (n == "sizebox" || n == "roundcorner") {
    UiRect r;
    return parseRect(v, r);
  }
  if (n == "title" || n == "text") {
    title_ = v;
    return true;
  }
  if (n == "icon") {
    iconFile_ = v;
    return true;
  }
  return false;
}

Control* Window::findControl(std::string_view name) const {
  if (!root_ || name.empty())
    return nullptr;
  return root_->findSubControl(name);
}

void Window::attachEvent(EventType type, EventCallback callback) {
  handlers_[type].push_back(std::move(callback));
}

bool Window::fireWindowEvent(EventArgs* args) {
  auto it = handlers_.find(args->type);
  if (it == handlers_.end())
    return true;
  // The copy lets a handler attach more handlers without invalidating the loop. The first callback
  // that returns false stops the rest and makes the result false. Empty callbacks are skipped, and
  // a type with no handlers yields true.
  std::vector<EventCallback> copy = it->second;
  for (auto& cb : copy) {
    if (cb && !cb(args))
      return false;
  }
  return true;
}

namespace {

// Clicks on a label inside a button or a list item act on the button or item.
Control* interactiveTarget(Control* hit) {
  // When no ancestor is interactive, the control that was hit is returned unchanged.
  for (Control* c = hit; c; c = c->parent()) {
    if (c->isInteractive())
      return c;
  }
  return hit;
}

}  // namespace

void Window::handleMouseMove(int x, int y) {
  layoutIfNeeded();
  // While a button is held, every move goes to the pressed control as a drag, and hover tracking
  // pauses.
  if (pushed_) {
    pushed_->onMouseDrag(x, y);
    return;
  }
  Control* hit = root_ ? root_->findControlAt(x, y) : nullptr;
  Control* target = hit ? interactiveTarget(hit) : nullptr;
  if (target == hot_)
    return;
  hot_ = target;
  updateEntered(target);
  // Enter and leave handlers run in updateEntered and may move hot_; the cursor and tooltip are
  // only set when the target is still hot.
  if (host_ && hot_ == target) {
    host_->setCursor(hot_ ? hot_->cursor() : std::string());
    host_->setToolTip(hot_ ? hot_->toolTipText() : std::string());
  }
}

void Window::updateEntered(Control* target) {
  // The pointer is inside the target and every container around it that takes mouse input:
  // moving onto a child does not leave its container, and leaving the child for the container
  // does not enter the container again.
  std::vector<Control*> chain;
  for (Control* c = target; c; c = c->parent()) {
    if (c == target || c->isMouseEnabled())
      chain.push_back(c);
  }
  std::reverse(chain.begin(), chain.end());  // outermost first
  // The alive flags are captured before any handler runs, so a control destroyed by a leave
  // handler is not entered afterwards. Example: entered_ [A,B,C] and new chain [A,B,D] leave C and
  // enter D; A and B get no events.
  std::vector<std::pair<Control*, std::weak_ptr<bool>>> chainAlive;
  for (Control* c : chain)
    chainAlive.emplace_back(c, c->aliveFlag());
  std::weak_ptr<bool> alive = alive_;
  // Leave, deepest first, what the pointer is no longer in.
  std::vector<Control*> leaving;
  for (Control* c : entered_) {
    if (std::find(chain.begin(), chain.end(), c) == chain.end())
      leaving.push_back(c);
  }
  for (auto it = leaving.rbegin(); it != leaving.rend(); ++it) {
    // A handler may have removed it (controlRemoved drops it from entered_).
    if (std::find(entered_.begin(), entered_.end(), *it) == entered_.end())
      continue;
    entered_.erase(std::find(entered_.begin(), entered_.end(), *it));
    (*it)->onMouseLeave();
    if (alive.expired())
      return;
  }
  for (auto& [c, flag] : chainAlive) {
    if (flag.expired() || std::find(entered_.begin(), entered_.end(), c) != entered_.end())
      continue;
    entered_.push_back(c);
    c->onMouseEnter();
    if (alive.expired())
      return;
  }
}

void Window::handleMouseLeave() {
  // A held button keeps the capture, so leaving the window mid-drag neither clears hot_ nor sends
  // leave events.
  if (pushed_)
    return;
  hot_ = nullptr;
  updateEntered(nullptr);
}

void Window::handleButtonDown(int x, int y) {
  layoutIfNeeded();
  // A click hides the focus ring until the keyboard is used again.
  setFocusVisible(false);
  Control* hit = root_ ? root_->findControlAt(x, y) : nullptr;
  Control* target = hit ? interactiveTarget(hit) : nullptr;
  // Only positive caption values turn the strip on. Example: caption {0,0,0,30} in an 800-wide
  // client gives strip {0,0,800,30}, where a click that hits no interactive control starts a
  // window move.
  if (caption_.bottom > 0 || caption_.top > 0 || caption_.left > 0 || caption_.right > 0) {
    // The caption strip: top caption.bottom pixels, less caption.left/right at the sides.
    UiRect strip{caption_.left, caption_.top, clientSize_.cx - caption_.right, caption_.bottom};
    if (strip.contains(x, y) && (!target || !target->isInteractive())) {
      if (onCaptionDrag(x, y))
        return;
    }
  }
  if (!target)
    return;
  if (target->isFocusable() && target->isEnabled())
    setFocusControl(target);
  // The pressed control then receives every drag until handleButtonUp clears pushed_.
  pushed_ = target;
  target->onButtonDown(x, y);
}

void Window::handleButtonUp(int x, int y) {
  Control* target = pushed_;
  // pushed_ is cleared before the handler runs, so the handleMouseMove below does hover tracking
  // again instead of sending a drag.
  pushed_ = nullptr;
  if (!target)
    return;
  Control* hit = root_ ? root_->findControlAt(x, y) : nullptr;
  // inside is true only when the release lands on the same interactive control that was pressed,
  // which lets a button ignore a press dragged off it.
  bool inside = hit && interactiveTarget(hit) == target;
  std::weak_ptr<bool> alive = alive_;
  target->onButtonUp(x, y, inside);
  if (!alive.expired())
    handleMouseMove(x, y);
}

void Window::handleWheel(int x, int y, int delta) {
  layoutIfNeeded();
  Control* hit = root_ ? root_->findControlAt(x, y) : nullptr;
  // The wheel bubbles from the deepest control outward until one consumes it.
  for (Control* c = hit; c; c = c->parent()) {
    if (c->onScroll(delta))
      return;
  }
}

bool Window::handleKeyDown(uint32_t key) {
  std::weak_ptr<bool> alive = alive_;
  setFocusVisible(true);
  bool handled = false;
  // Subclasses see the key first through handleMessage. A handler may close the window, hence the
  // alive check before focus_ is touched.
  handleMessage(kWmKeyDown, key, 0, handled);
  if (handled || alive.expired())
    return true;
  if (focus_ && focus_->onKeyDown(key))
    return true;
  // Masking only Shift means Tab and Shift+Tab match, while Tab with any other modifier bit does
  // not.
  if ((key & ~kModShift) == kKeyTab) {
    // Tab and Shift+Tab walk the focusable controls in layout order.
    moveFocus((key & kModShift) == 0);
    return true;
  }
  return false;
}

void Window::handleChar(const std::string& utf8) {
  if (focus_)
    focus_->onChar(utf8);
}

void Window::setFocusControl(Control* control) {
  if (control == focus_)
    return;
  // A null control is allowed and clears the focus. Hidden or unfocusable controls are ignored.
  if (control && (!control->isFocusable() || !control->isVisible()))
    return;
  Control* old = focus_;
  focus_ = control;
  std::weak_ptr<bool> alive = alive_;
  if (old)
    old->onFocusChanged(false);
  // The old control is told first. The new one is told only if the window survived and that
  // handler did not move the focus elsewhere.
  if (!alive.expired() && focus_ == control && control)
    control->onFocusChanged(true);
}

void Window::setFocusVisible(bool visible) {
  if (visible == focusVisible_)
    return;
  focusVisible_ = visible;
  if (focus_)
    focus_->invalidate();
}

namespace {

void collectFocusable(Control* c, bool mirrorRows, std::vector<Control*>& out) {
  const bool focusable = c->isFocusable() && c->isEnabled() && c->isVisible();
  // A focusable list item is a leaf: nothing inside it is collected. Of a ListBox's items, only
  // its focusEntry is a stop.
  if (auto* item = dynamic_cast<ListContainerElement*>(c); item && focusable) {
    // A list is one stop: its entry item; the arrows move through the rest. What is drawn
    // inside an item acts through the item.
    auto* list = dynamic_cast<ListBox*>(item->parent());
    if (!list || list->focusEntry() == item)
      out.push_back(c);
    return;
  }
  if (focusable)
    out.push_back(c);
  auto* box = dynamic_cast<Box*>(c);
  if (!box)
    return;
  auto* list = dynamic_cast<ListBox*>(box);
  // Only the children of HBoxes and horizontal ListBoxes are reversed when mirroring. Vertical
  // boxes keep their order.
  const bool row = dynamic_cast<HBox*>(box) != nullptr || (list && list->isHorizontal());
  const bool reversed = mirrorRows && row;
  for (int i = 0; i < box->count(); ++i) {
    Control* child = box->itemAt(reversed ? box->count() - 1 - i : i);
    if (child)
      collectFocusable(child, mirrorRows, out);
  }
}

}  // namespace

std::vector<Control*> Window::focusOrder() const {
  std::vector<Control*> order;
  // Arabic is read from the right; the layouts are not mirrored, so the rows' order is.
  if (root_)
    collectFocusable(root_.get(), GlobalManager::language() == "ar", order);
  return order;
}

void Window::moveFocus(bool forward) {
  std::vector<Control*> order = focusOrder();
  if (order.empty())
    return;
  auto it = std::find(order.begin(), order.end(), focus_);
  // Focus outside the order starts at the first control going forward, or at the last going back.
  // Example with 5 stops: forward from index 4 gives (4+1)%5 = 0, and backward from 0 gives
  // (0+5-1)%5 = 4.
  size_t idx = forward ? 0 : order.size() - 1;
  if (it != order.end()) {
    size_t cur = static_cast<size_t>(it - order.begin());
    idx = forward ? (cur + 1) % order.size() : (cur + order.size() - 1) % order.size();
  }
  setFocusControl(order[idx]);
}

void Window::controlRemoved(Control* control) {
  if (hot_ == control)
    hot_ = nullptr;
  // Animations of the control are dropped without running apply or done, since they would touch a
  // control that is leaving.
  entered_.erase(std::remove(entered_.begin(), entered_.end(), control), entered_.end());
  if (pushed_ == control)
    pushed_ = nullptr;
  if (focus_ == control)
    focus_ = nullptr;
  animations_.erase(std::remove_if(animations_.begin(), animations_.end(),
                                   [&](const Animation& a) { return a.control == control; }),
                    animations_.end());
}

void Window::setClientSize(int width, int height) {
  // An unchanged size does nothing, which avoids a relayout and full repaint.
  if (clientSize_.cx == width && clientSize_.cy == height)
    return;
  clientSize_ = {width, height};
  needLayout();
  invalidateAll();
}

void Window::relayoutSoon() {
  layoutPending_ = true;
  // Repeated calls before the task runs share one posted task.
  if (layoutTaskPosted_)
    return;
  layoutTaskPosted_ = true;
  std::weak_ptr<bool> alive = alive_;
  postUiTask([this, alive] {
    auto flag = alive.lock();
    if (!flag || !*flag)
      return;
    layoutTaskPosted_ = false;
    layoutIfNeeded();
  });
}

void Window::layoutIfNeeded() {
  // Layout may ask for another pass (a scroll bar appearing); a few passes settle it.
  for (int pass = 0; pass < 4 && layoutPending_; ++pass) {
    layoutPending_ = false;
    if (root_)
      root_->setPos({0, 0, clientSize_.cx, clientSize_.cy});
  }
  layoutPending_ = false;
}

void Window::paint(cairo_t* cr, const UiRect& dirty) {
  layoutIfNeeded();
  if (root_)
    root_->paint(cr, dirty);
}

// Without a host there is nothing to repaint, and the call is dropped.
void Window::invalidate(const UiRect& rect) {
  if (host_)
    host_->invalidate(rect);
}

void Window::invalidateAll() {
  invalidate({0, 0, clientSize_.cx, clientSize_.cy});
}

void Window::animate(Control* control,
                     AnimationKind kind,
                     int from,
                     int to,
                     int durationMs,
                     std::function<void(int)> apply,
                     std::function<void()> done) {
  // The replaced animation's done callback never runs.
  animations_.erase(
      std::remove_if(animations_.begin(), animations_.end(),
                     [&](const Animation& a) { return a.control == control && a.kind == kind; }),
      animations_.end());
  animations_.push_back(
      {control, kind, from, to, durationMs, nowMs(), std::move(apply), std::move(done)});
  // The start value is applied at once, so the first frame already shows from rather than the
  // control's old value.
  animations_.back().apply(from);
  if (host_)
    host_->startAnimationClock();
}

void Window::stopAnimation(Control* control, AnimationKind kind) {
  animations_.erase(
      std::remove_if(animations_.begin(), animations_.end(),
                     [&](const Animation& a) { return a.control == control && a.kind == kind; }),
      animations_.end());
}

void Window::tick(int64_t now) {
  std::weak_ptr<bool> alive = alive_;
  std::vector<Animation> finished;
  // Steps may start or stop animations; work on a snapshot of the keys.
  std::vector<std::pair<Control*, AnimationKind>> keys;
  // Finished animations are erased and steps may start new ones, so each key is looked up again.
  // Keys added during this tick are not stepped until the next one.
  for (const Animation& a : animations_)
    keys.emplace_back(a.control, a.kind);
  for (const auto& key : keys) {
    Control* control = key.first;
    AnimationKind kind = key.second;
    auto it = std::find_if(animations_.begin(), animations_.end(), [&](const Animation& a) {
      return a.control == control && a.kind == kind;
    });
    if (it == animations_.end())
      continue;
    int64_t elapsed = now - it->start;
    // A durationMs of 0 or less ends on the first tick. Finishing applies to exactly and then runs
    // done, with the entry removed first so done may start a new animation of the same kind.
    if (elapsed >= it->durationMs) {
      Animation a = std::move(*it);
      animations_.erase(it);
      a.apply(a.to);
      if (alive.expired())
        return;
      if (a.done)
        a.done();
      if (alive.expired())
        return;
    } else {
      // Example: from 0, to 255, duration 200 and 50 ms elapsed give f 0.25, and the cast
      // truncates 63.75 to 63.
      double f = it->durationMs > 0 ? static_cast<double>(elapsed) / it->durationMs : 1.0;
      it->apply(it->from + static_cast<int>((it->to - it->from) * f));
      if (alive.expired())
        return;
    }
  }
}

int64_t Window::nowMs() const {
  if (host_)
    return host_->nowMs();
  // Without a host, the monotonic clock is used, converted from microseconds to milliseconds.
  return g_get_monotonic_time() / 1000;
}

int64_t Window::handleMessage(uint32_t, uint64_t, int64_t, bool& handled) {
  // The base window handles no messages, so keys fall through to the focused control.
  handled = false;
  return 0;
}

int64_t Window::sendMessage(uint32_t msg, uint64_t wParam, int64_t lParam) {
  bool handled = false;
  return handleMessage(msg, wParam, lParam, handled);
}

void Window::postMessage(uint32_t msg, uint64_t wParam, int64_t lParam) {
  std::weak_ptr<bool> alive = alive_;
  // The message is dropped when the window has been destroyed before the task runs.
  postUiTask([alive, this, msg, wParam, lParam] {
    if (!alive.expired())
      sendMessage(msg, wParam, lParam);
  });
}

void Window::setHost(std::unique_ptr<WindowHost> host) {
  host_ = std::move(host);
}

std::unique_ptr<WindowHost> Window::releaseHost() {
  // host_ is left null afterwards, so isWindow() turns false.
  return std::move(host_);
}

bool Window::onCaptionDrag(int x, int y) {
  // Returning false lets the press reach the control under it.
  if (!host_)
    return false;
  host_->beginMoveDrag(x, y);
  return true;
}

}  // namespace ui
