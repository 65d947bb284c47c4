/*
 * Implements the base control. setAttribute parses layout attributes into size, alignment, colour
 * and image fields, scaling pixel values by the DPI factor. The state setters ask the window for a
 * new layout or a repaint as visibility, enabled, hot and pushed state change. paint draws the
 * background colour, background image, state image, text, border, children and focus ring in that
 * order, and renders into a group when alpha is below 255. Mouse and key input from the window
 * updates hot and pushed state and raises events through fireEvent, which runs the control's
 * handlers and then the window's. Opacity and hot-image fades go through the window's animate,
 * with callbacks writing alpha_ or hotAlpha_.
 */
#include "ui/toolkit/widgets/control.h"

#include <cmath>

#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/paint/render.h"
#include "ui/toolkit/widgets/box.h"
#include "ui/toolkit/widgets/messages.h"
#include "ui/toolkit/widgets/window.h"

namespace ui {

// Returns the lowercase name of each listed enumerator; any other value falls through to "?".
const char* eventTypeName(EventType type) {
  switch (type) {
    case EventType::kClick:
      return "click";
    case EventType::kSelect:
      return "select";
    case EventType::kUnSelect:
      return "unselect";
    case EventType::kTextChange:
      return "textchange";
    case EventType::kReturn:
      return "return";
    case EventType::kKillFocus:
      return "killfocus";
    case EventType::kSetFocus:
      return "setfocus";
    case EventType::kMouseEnter:
      return "mouseenter";
    case EventType::kMouseLeave:
      return "mouseleave";
    case EventType::kButtonDown:
      return "buttondown";
    case EventType::kButtonUp:
      return "buttonup";
    case EventType::kScrollChange:
      return "scrollchange";
    case EventType::kValueChange:
      return "valuechange";
  }
  return "?";
}

Control::Control() = default;

// Tells the owning window that this control is going away, as setWindow and setVisible(false) also
// do.
Control::~Control() {
  if (window_)
    window_->controlRemoved(this);
}

double Control::scale() const {
  return GlobalManager::dpiScale();
}

int Control::scaled(int px) const {
  return GlobalManager::scaled(px);
}

// Prefixes the message with the quoted control name, or with the type name when the control has
// none; a control named ok gives "\"ok\": bad value ...".
void Control::reportProblem(const std::string& message) const {
  GlobalManager::reportProblem((name_.empty() ? std::string(typeName()) : "\"" + name_ + "\"") +
                               ": " + message);
}

// Each helper lambda returns the result for its branch. Branches that fall through end in
// invalidate and true. Unknown names return false without any report.
bool Control::setAttribute(const std::string& n, const std::string& v) {
  auto bad = [&]() {
    reportProblem("bad value \"" + v + "\" for " + n);
    return false;
  };
  // Non-negative sizes are DPI-scaled. Negative results of parseSize are stored as they are, so
  // the special size rules compared against kSizeAuto are never scaled.
  auto size = [&](int& field) {
    int s = 0;
    if (!parseSize(v, s))
      return bad();
    field = s >= 0 ? scaled(s) : s;
    return true;
  };
  // Plain integers, scaled whatever their sign.
  auto pixels = [&](int& field) {
    int s = 0;
    if (!parseInt(v, s))
      return bad();
    field = scaled(s);
    return true;
  };
  auto flag = [&](bool& field) { return parseBool(v, field) ? true : bad(); };
  // An unresolvable colour is reported, but the name is still stored and true is returned. At
  // paint time resolveColor fails for it and nothing is drawn.
  auto color = [&](std::string& field) {
    uint32_t argb;
    if (!resolveColor(v, argb))
      reportProblem("unknown colour \"" + v + "\" for " + n);
    field = v;
    return true;
  };
  // The image spec must parse. On failure the parser's own message is reported and the field keeps
  // its old value.
  auto image = [&](std::string& field) {
    ImageSpec imageSpec;
    std::string err;
    if (!parseImageSpec(v, imageSpec, &err)) {
      reportProblem(err);
      return false;
    }
    field = v;
    return true;
  };
  if (n == "name") {
    name_ = v;
  } else if (n == "class") {
    // setClass does its own relayout and reporting.
    return setClass(v);
  } else if (n == "width") {
    if (!size(width_))
      return false;
    relayout();
  } else if (n == "height") {
    if (!size(height_))
      return false;
    relayout();
  } else if (n == "maxwidth") {
    return pixels(maxWidth_);
  } else if (n == "minwidth") {
    return pixels(minWidth_);
  } else if (n == "maxheight") {
    return pixels(maxHeight_);
  } else if (n == "minheight") {
    return pixels(minHeight_);
  } else if (n == "margin") {
    UiRect r;
    if (!parseRect(v, r))
      return bad();
    // Each margin side is scaled separately; setMargin then asks for a relayout.
    setMargin({scaled(r.left), scaled(r.top), scaled(r.right), scaled(r.bottom)});
  } else if (n == "halign") {
    // Alignment is stored as 0, 1 or 2, the codes hAlign() and vAlign() document.
    if (v == "left")
      hAlign_ = 0;
    else if (v == "center")
      hAlign_ = 1;
    else if (v == "right")
      hAlign_ = 2;
    else
      return bad();
  } else if (n == "valign") {
    if (v == "top")
      vAlign_ = 0;
    else if (v == "center")
      vAlign_ = 1;
    else if (v == "bottom")
      vAlign_ = 2;
    else
      return bad();
  } else if (n == "bkcolor") {
    return color(bkColor_);
  } else if (n == "bkimage") {
    return image(bkImage_);
  } else if (n == "bkimageadaptlanguage") {
    return flag(bkImageAdaptLanguage_);
  } else if (n == "channel") {
    // The control stays hidden unless one of the space-separated codes equals the running channel.
    // With the value "a b" and channel "b" it is shown. Empty pieces left by repeated spaces never
    // match.
    channelHidden_ = true;
    for (const std::string& code : splitOn(v, ' ')) {
      if (!code.empty() && code == GlobalManager::channel())
        channelHidden_ = false;
    }
  } else if (n == "mouse") {
    return flag(mouseEnabled_);
  } else if (n == "cursortype") {
    cursor_ = v;
  } else if (n == "normalimage") {
    return image(stateImages_[kStateNormal]);
  } else if (n == "hotimage") {
    return image(stateImages_[kStateHot]);
  } else if (n == "pushedimage") {
    return image(stateImages_[kStatePushed]);
  } else if (n == "disabledimage") {
    return image(stateImages_[kStateDisabled]);
  } else if (n == "focusedimage") {
    return image(focusedImage_);
  } else if (n == "normalcolor") {
    return color(stateColors_[kStateNormal]);
  } else if (n == "hotcolor") {
    return color(stateColors_[kStateHot]);
  } else if (n == "pushedcolor") {
    return color(stateColors_[kStatePushed]);
  } else if (n == "disabledcolor") {
    return color(stateColors_[kStateDisabled]);
  } else if (n == "bordercolor") {
    return color(borderColor_);
  } else if (n == "bordersize") {
    return pixels(borderSize_);
  } else if (n == "fadehot") {
    // Restarts the hot image at zero opacity, so its first fade starts from nothing.
    if (!flag(fadeHot_))
      return false;
    hotAlpha_ = 0;
  } else if (n == "fadealpha") {
    return flag(fadeAlpha_);
  } else if (n == "alpha") {
    int a;
    // Values outside 0..255 are rejected here, while setAlpha clamps them.
    if (!parseInt(v, a) || a < 0 || a > 255)
      return bad();
    alpha_ = a;
  } else if (n == "visible") {
    bool b;
    if (!parseBool(v, b))
      return bad();
    // Goes through setVisible, so a running fade-out is cancelled and a hidden control gives up
    // focus and mouse.
    setVisible(b);
  } else if (n == "enabled") {
    bool b;
    if (!parseBool(v, b))
      return bad();
    setEnabled(b);
  } else if (n == "tooltiptext") {
    toolTip_ = v;
  } else if (n == "tooltiptextid") {
    toolTipId_ = v;
  } else if (n == "accname") {
    accNameId_ = v;
  } else if (n == "userdata" || n == "dataid") {
    userData_ = v;
  } else {
    return false;
  }
  // Only branches that did not return early reach this repaint of the control's rectangle.
  invalidate();
  return true;
}

// Applies every attribute of the class in order and reports each one that fails without stopping.
// The result is false only when the class is unknown.
bool Control::setClass(const std::string& className, bool keepSize) {
  const AttributeList* attrs = GlobalManager::styles().classAttributes(className);
  if (!attrs) {
    reportProblem("unknown class \"" + className + "\"");
    return false;
  }
  int w = width_, h = height_;
  class_ = className;
  for (const auto& [an, av] : *attrs) {
    // Skipping "class" keeps a class from re-entering setClass through its own attribute list.
    if (an == "class")
      continue;
    if (!setAttribute(an, av))
      reportProblem("class \"" + className + "\": attribute " + an + " not applied");
  }
  // Restored after all attributes, so a class's width and height never replace the current ones;
  // the relayout below then covers the restored values.
  if (keepSize) {
    width_ = w;
    height_ = h;
  }
  relayout();
  return true;
}

void Control::setWindow(Window* window, Box* parent) {
  // Only a move to a different window notifies the old one; re-parenting within the same window
  // does not.
  if (window_ && window_ != window)
    window_->controlRemoved(this);
  window_ = window;
  parent_ = parent;
}

void Control::setText(const std::string& text) {
  // Returns early only when the literal is unchanged and no id is set. A literal always clears the
  // id, because the id would otherwise win in text().
  if (text_ == text && textId_.empty())
    return;
  text_ = text;
  textId_.clear();
  // An auto-sized control may change size with its text, so a layout pass is scheduled.
  if (width_ == kSizeAuto || height_ == kSizeAuto)
    relayoutOwnSize();
  invalidate();
}

void Control::setTextId(const std::string& id) {
  textId_ = id;
  if (width_ == kSizeAuto || height_ == kSizeAuto)
    relayoutOwnSize();
  invalidate();
}

std::string Control::text() const {
  // The id is looked up on every call, so a language switch shows without setting the text again.
  if (!textId_.empty())
    return GlobalManager::langText(textId_);
  return text_;
}

// A literal tooltip clears the id; setToolTipTextId keeps the literal, but the id takes precedence
// while set.
void Control::setToolTipText(const std::string& text) {
  toolTip_ = text;
  toolTipId_.clear();
}

void Control::setToolTipTextId(const std::string& id) {
  toolTipId_ = id;
}

std::string Control::toolTipText() const {
  if (!toolTipId_.empty())
    return GlobalManager::langText(toolTipId_);
  return toolTip_;
}

// Falls back from the text to the tooltip and then to the accname id. Each step is used only when
// the previous one resolves to an empty string.
std::string Control::accessibleName() const {
  std::string name = text();
  if (name.empty())
    name = toolTipText();
  if (name.empty() && !accNameId_.empty())
    name = GlobalManager::langText(accNameId_);
  return name;
}

bool Control::isVisible() const {
  // Walks up the parent chain; one hidden ancestor, or a channel-hidden one, makes the control
  // invisible.
  for (const Control* c = this; c; c = c->parent_) {
    if (!c->visibleFlag())
      return false;
  }
  return true;
}

void Control::setVisible(bool visible) {
  // Runs even when the flag does not change. A plain setVisible(true) during a fade-out therefore
  // stops the animation and restores full opacity.
  if (fadingOut_) {
    // A direct change wins over a fade-out still running.
    fadingOut_ = false;
    alpha_ = 255;
    if (window_)
      window_->stopAnimation(this, Window::AnimationKind::kAlpha);
  }
  if (visible_ == visible)
    return;
  visible_ = visible;
  // Notifies the window for this control and for each control forEach visits, so nothing hidden
  // keeps focus or hover.
  if (!visible && window_) {
    // Hidden controls cannot keep the focus or the mouse.
    forEach([this](Control* c) { window_->controlRemoved(c); });
  }
  relayout();
  invalidate();
}

// Fade durations scale with the opacity still to change. Fading out from 255 takes 250 ms and from
// 102 takes 100 ms. Turning a fade-out around at alpha 51 fades in over 250*(255-51)/255 = 200 ms.
void Control::setFadeVisible(bool visible) {
  if (!fadeAlpha_ || !window_) {
    setVisible(visible);
    return;
  }
  if (visible) {
    if (fadingOut_) {
      fadingOut_ = false;
      window_->animate(this, Window::AnimationKind::kAlpha, alpha_, 255, 250 * (255 - alpha_) / 255,
                       [this](int v) { setAlpha(v); });
      return;
    }
    if (visible_)
      return;  // already shown (or fading in): a refresh must not make it blink
    // Opacity is set to zero before the control becomes visible, so the first paint after showing
    // draws nothing.
    setAlpha(0);
    setVisible(true);
    window_->animate(this, Window::AnimationKind::kAlpha, 0, 255, 250,
                     [this](int v) { setAlpha(v); });
  } else if (visible_ && !fadingOut_) {
    // visible_ stays true for the whole fade-out; fadingOut_ marks that state for the show path
    // and for setVisible.
    fadingOut_ = true;
    window_->animate(
        this, Window::AnimationKind::kAlpha, alpha_, 0, 250 * alpha_ / 255,
        [this](int v) { setAlpha(v); },
        [this] {
          // Cleared before setVisible(false), so setVisible does not stop the animation that is
          // now completing. Opacity is then restored so a later plain show is opaque.
          fadingOut_ = false;
          setVisible(false);
          setAlpha(255);
        });
  }
}

void Control::setEnabled(bool enabled) {
  if (enabled_ == enabled)
    return;
  enabled_ = enabled;
  // Clearing pushed_ also means a button released after the disable sees wasPushed false and does
  // not activate.
  if (!enabled) {
    hot_ = false;
    pushed_ = false;
  }
  invalidate();
}

bool Control::isFocused() const {
  return window_ && window_->focusedControl() == this;
}

void Control::setFocus() {
  if (window_)
    window_->setFocusControl(this);
}

void Control::setAlpha(int alpha) {
  // Clamps to 0..255; 300 becomes 255 and -5 becomes 0.
  alpha_ = alpha < 0 ? 0 : (alpha > 255 ? 255 : alpha);
  invalidate();
}

void Control::setHot(bool hot) {
  if (hot_ != hot) {
    hot_ = hot;
    invalidate();
  }
}

void Control::setPushed(bool pushed) {
  if (pushed_ != pushed) {
    pushed_ = pushed;
    invalidate();
  }
}

void Control::setFixedWidth(int width) {
  width_ = width;
  relayout();
}

void Control::setFixedHeight(int height) {
  height_ = height;
  relayout();
}

void Control::setMargin(const UiRect& margin) {
  margin_ = margin;
  relayout();
}

void Control::setCenter() {
  hAlign_ = 1;
  vAlign_ = 1;
  relayout();
}

void Control::setBkColor(const std::string& color) {
  bkColor_ = color;
  invalidate();
}

void Control::setBkImage(const std::string& image) {
  bkImage_ = image;
  invalidate();
}

void Control::setStateImage(ControlState state, const std::string& image) {
  stateImages_[state] = image;
  invalidate();
}

void Control::setStateColor(ControlState state, const std::string& color) {
  stateColors_[state] = color;
  invalidate();
}

// Uses the background image, else the normal-state image. A declared destination rectangle gives
// the size directly from its right and bottom, multiplied by the DPI scale when destScale is set
// and rounded. At scale 1.25, a right of 40 gives 50.
UiSize Control::imageSize() const {
  const std::string& image = !bkImage_.empty() ? bkImage_ : stateImages_[kStateNormal];
  if (image.empty() || !window_)
    return {};
  ImageSpec declared;
  if (!parseImageSpec(image, declared) || declared.file.empty())
    return {};
  if (declared.hasDest) {
    double s = declared.destScale ? scale() : 1.0;
    return {static_cast<int>(std::lround(declared.dest.right * s)),
            static_cast<int>(std::lround(declared.dest.bottom * s))};
  }
  // Only the background image is swapped for its language variant; if that variant fails to parse,
  // the declared spec is used instead.
  std::string file = image == bkImage_ ? bkImageForLanguage() : image;
  ImageSpec shown;
  if (!parseImageSpec(file, shown) || shown.file.empty())
    shown = declared;
  std::shared_ptr<Image> img =
      GlobalManager::imageForScale(GlobalManager::skinPath(window_->skinFolder(), shown.file));
  if (!img)
    return {};
  UiSize logical = img->logicalSize();
  // A declared source rectangle takes precedence over the loaded image's logical size; either way
  // the result is DPI-scaled.
  if (declared.hasSource)
    logical = {declared.source.width(), declared.source.height()};
  return {scaled(logical.cx), scaled(logical.cy)};
}

UiSize Control::estimateSize(UiSize available) {
  // Non-negative fixed sizes are kept and anything else takes the available extent. Auto then
  // replaces that with the image size: width 80, auto height and a 32x24 image give 80x24.
  UiSize s{width_ >= 0 ? width_ : available.cx, height_ >= 0 ? height_ : available.cy};
  if (width_ == kSizeAuto || height_ == kSizeAuto) {
    // "auto" fits the picture (an image button without text has the size of its image).
    UiSize img = imageSize();
    if (width_ == kSizeAuto)
      s.cx = img.cx;
    if (height_ == kSizeAuto)
      s.cy = img.cy;
  }
  return s;
}

void Control::setPos(const UiRect& rc) {
  if (pos_ == rc)
    return;
  // Invalidates the old rectangle and then the new one, so both the vacated and the covered areas
  // repaint.
  invalidate();
  pos_ = rc;
  invalidate();
}

void Control::invalidate() {
  // Nothing is invalidated before the control has a window and a non-empty position.
  if (window_ && !pos_.empty())
    window_->invalidate(pos_);
}

void Control::relayout() {
  // A layout pass can move any control, so the whole window is invalidated rather than this
  // rectangle.
  if (window_) {
    window_->needLayout();
    window_->invalidateAll();
  }
}

void Control::relayoutOwnSize() {
  if (window_)
    window_->relayoutSoon();
}

void Control::paint(cairo_t* cr, const UiRect& dirty) {
  // Checks only the control's own flag, not its parents. Fully transparent controls and controls
  // outside the dirty area are skipped entirely.
  if (!visibleFlag() || alpha_ == 0 || pos_.intersect(dirty).empty())
    return;
  // With partial opacity every layer is drawn into a group and then composited once, so
  // overlapping layers do not add their alpha. Alpha 128 paints at about 0.502.
  if (alpha_ < 255)
    cairo_push_group(cr);
  paintBkColor(cr);
  paintBkImage(cr);
  paintStatusImage(cr);
  paintText(cr);
  uint32_t borderArgb;
  if (borderSize_ > 0 && resolveColor(borderColor_, borderArgb))
    strokeInside(cr, pos_, borderArgb, borderSize_);
  paintChildren(cr, dirty);
  if (window_ && window_->focusVisible() && isFocused())
    paintFocusRing(cr);
  if (alpha_ < 255) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, alpha_ / 255.0);
  }
}

void Control::strokeInside(cairo_t* cr, const UiRect& rc, uint32_t argb, int width) const {
  if (width <= 0)
    return;
  cairo_save(cr);
  // The colour is unpacked as ARGB, with alpha in the top byte.
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, (argb >> 24) / 255.0);
  // Cairo centres a stroke on its path, so the path is inset by half the width and shrunk by the
  // full width. For a 100x50 rectangle and width 2, the path is 98x48 at (1,1), and the line
  // covers exactly the outer 2 pixels.
  double half = width / 2.0;
  cairo_set_line_width(cr, width);
  cairo_rectangle(cr, rc.left + half, rc.top + half, rc.width() - width, rc.height() - width);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void Control::paintFocusRing(cairo_t* cr) {
  // The skin's "focusring" class: its border colour and size, drawn inside the control so the
  // control's own redraw covers it.
  const AttributeList* attrs = GlobalManager::styles().classAttributes("focusring");
  if (!attrs)
    return;
  std::string color;
  // Defaults to 2 when bordersize is absent or does not parse. Without a resolvable bordercolor
  // nothing is drawn.
  int size = 2;
  for (const auto& [name, value] : *attrs) {
    if (name == "bordercolor")
      color = value;
    else if (name == "bordersize" && !parseInt(value, size))
      size = 2;
  }
  uint32_t argb;
  if (resolveColor(color, argb))
    strokeInside(cr, pos_, argb, scaled(size));
}

Control* Control::findControlAt(int x, int y) {
  // Hidden controls and points outside the rectangle give nullptr. A control with mouse input
  // turned off also gives nullptr, since the base has no children to offer instead.
  if (!visibleFlag() || !pos_.contains(x, y))
    return nullptr;
  return mouseEnabled_ ? this : nullptr;
}

Control* Control::findSubControl(std::string_view name) {
  // The base matches only itself by name, and forEach below visits only itself.
  return name_ == name ? this : nullptr;
}

void Control::forEach(const std::function<void(Control*)>& fn) {
  fn(this);
}

void Control::attachEvent(EventType type, EventCallback callback) {
  // Handlers are appended and run in the order they were attached.
  handlers_[type].push_back(std::move(callback));
}

void Control::detachEvents(EventType type) {
  handlers_.erase(type);
}

bool Control::fireEvent(EventType type, int x, int y, uint32_t key) {
  EventArgs args{type, this, x, y, key};
  // A handler may destroy this control (a click rebuilding its own container): run copies of
  // the handlers and stop as soon as the control is gone. The window is kept from before, with
  // its own flag, so its handlers still hear about the event.
  std::weak_ptr<bool> alive = alive_;
  Window* window = window_;
  std::weak_ptr<bool> windowAlive = window ? window->aliveFlag() : std::weak_ptr<bool>();
  auto it = handlers_.find(type);
  if (it != handlers_.end()) {
    // Because the handlers run from a copy, handlers attached or detached during the event take
    // effect from the next one. A handler returning false also keeps the window's handlers from
    // running.
    std::vector<EventCallback> copy = it->second;
    for (auto& cb : copy) {
      if (cb && !cb(&args))
        return false;
      if (alive.expired())
        return false;
    }
  }
  // The window's handlers run only if the window outlived the control's handlers. The result is
  // also false if they destroyed the control.
  if (window && !windowAlive.expired())
    return window->fireWindowEvent(&args) && !alive.expired();
  return !alive.expired();
}

void Control::onMouseEnter() {
  // Disabled controls do not become hot but still raise mouseenter. The hot fade starts from the
  // current hotAlpha_, so at 127 it lasts 200*(255-127)/255 = 100 ms.
  if (enabled_) {
    setHot(true);
    if (fadeHot_ && window_ && !stateImages_[kStateHot].empty())
      window_->animate(this, Window::AnimationKind::kHot, hotAlpha_, 255,
                       200 * (255 - hotAlpha_) / 255, [this](int v) {
                         hotAlpha_ = v;
                         invalidate();
                       });
  }
  fireEvent(EventType::kMouseEnter);
}

void Control::onMouseLeave() {
  // Hot is cleared even for disabled controls. The fade-out runs only when part of the hot image
  // is still showing.
  setHot(false);
  if (fadeHot_ && window_ && hotAlpha_ > 0)
    window_->animate(this, Window::AnimationKind::kHot, hotAlpha_, 0, 200 * hotAlpha_ / 255,
                     [this](int v) {
                       hotAlpha_ = v;
                       invalidate();
                     });
  fireEvent(EventType::kMouseLeave);
}

void Control::onButtonDown(int x, int y) {
  if (!enabled_)
    return;
  setPushed(true);
  fireEvent(EventType::kButtonDown, x, y);
}

void Control::onButtonUp(int x, int y, bool inside) {
  // Pushed is cleared before the enabled check, so a control disabled while held does not stay
  // pushed.
  bool wasPushed = pushed_;
  setPushed(false);
  if (!enabled_)
    return;
  std::weak_ptr<bool> alive = alive_;
  fireEvent(EventType::kButtonUp, x, y);
  // Activates only when the press started on this control, the release was inside it and the
  // buttonup handlers did not destroy it.
  if (!alive.expired() && wasPushed && inside)
    activate();
}

void Control::onMouseDrag(int, int) {}

bool Control::onKeyDown(uint32_t key) {
  // Return and Space activate enabled interactive controls and are consumed; other keys are left
  // to the caller.
  if ((key == kKeyReturn || key == kKeySpace) && isInteractive() && enabled_) {
    activate();
    return true;
  }
  return false;
}

bool Control::onChar(const std::string&) {
  return false;
}

bool Control::onScroll(int) {
  return false;
}

void Control::onFocusChanged(bool focused) {
  invalidate();
  fireEvent(focused ? EventType::kSetFocus : EventType::kKillFocus);
}

void Control::activate() {
  // Plain controls and containers raise click as well (a banner, a hint box).
  if (enabled_)
    fireEvent(EventType::kClick);
}

// Disabled takes precedence over pushed, and pushed over hot.
ControlState Control::currentState() const {
  if (!enabled_)
    return kStateDisabled;
  if (pushed_)
    return kStatePushed;
  if (hot_)
    return kStateHot;
  return kStateNormal;
}

bool Control::resolveColor(const std::string& name, uint32_t& argb) const {
  // Empty names never reach the style lookup and never resolve.
  return !name.empty() && GlobalManager::styles().color(name, argb);
}

bool Control::drawImageString(cairo_t* cr,
                              const std::string& image,
                              const UiRect& rc,
                              double alpha) {
  // Returns false whenever nothing was drawn: an empty string, no window, a spec without a file,
  // or an image that did not load.
  if (image.empty() || !window_)
    return false;
  ImageSpec imageSpec;
  if (!parseImageSpec(image, imageSpec) || imageSpec.file.empty())
    return false;
  std::string path = GlobalManager::skinPath(window_->skinFolder(), imageSpec.file);
  std::shared_ptr<Image> img = GlobalManager::imageForScale(path);
  if (!img)
    return false;
  drawImage(cr, *img, rc, imageSpec, scale(), alpha);
  return true;
}

std::string Control::bkImageForLanguage() const {
  if (!bkImageAdaptLanguage_ || bkImage_.empty() || !window_)
    return bkImage_;
  ImageSpec imageSpec;
  if (!parseImageSpec(bkImage_, imageSpec) || imageSpec.file.empty())
    return bkImage_;
  // "logo.png" -> "logo_ja.png": the part before the first "." of the file name, "_", code.
  size_t slash = imageSpec.file.find_last_of("/\\");
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = imageSpec.file.find('.', nameStart);
  std::string variant = dot == std::string::npos
                            ? imageSpec.file + "_" + GlobalManager::language()
                            : imageSpec.file.substr(0, dot) + "_" + GlobalManager::language() +
                                  imageSpec.file.substr(dot);
  // Without that variant in the skin folder, the original string is kept.
  if (!GlobalManager::skinFileExists(window_->skinFolder(), variant))
    return bkImage_;
  std::string out = bkImage_;
  // Only the file part of the full image string is replaced, so the other settings in the spec are
  // kept.
  size_t at = out.find(imageSpec.file);
  out.replace(at, imageSpec.file.size(), variant);
  return out;
}

void Control::paintBkColor(cairo_t* cr) {
  ControlState st = currentState();
  const std::string* name = &bkColor_;
  // In hot, pushed or disabled state a set state colour overrides bkcolor. normalcolor is used
  // only when bkcolor is empty. A hot control without hotcolor keeps bkcolor.
  if (st != kStateNormal && !stateColors_[st].empty())
    name = &stateColors_[st];
  else if (st == kStateNormal && !stateColors_[kStateNormal].empty() && bkColor_.empty())
    name = &stateColors_[kStateNormal];
  uint32_t argb;
  if (resolveColor(*name, argb))
    fillRect(cr, pos_, argb);
}

std::string Control::bkImagePath() const {
  // Uses the language variant, so the path names the file actually drawn.
  ImageSpec imageSpec;
  const std::string image = bkImageForLanguage();
  if (!window_ || image.empty() || !parseImageSpec(image, imageSpec) || imageSpec.file.empty())
    return {};
  return GlobalManager::skinPath(window_->skinFolder(), imageSpec.file);
}

void Control::paintBkImage(cairo_t* cr) {
  drawImageString(cr, bkImageForLanguage(), pos_);
}

void Control::paintStatusImage(cairo_t* cr) {
  ControlState st = currentState();
  // Crossfades while a fadehot animation is mid-way: the normal image is drawn fully and the hot
  // image over it at hotAlpha_. At full hot opacity this branch is skipped and the plain state
  // path below draws the hot image.
  if (fadeHot_ && enabled_ && !pushed_ && !stateImages_[kStateHot].empty() &&
      (hot_ || hotAlpha_ > 0) && hotAlpha_ < 255) {
    // Fading between the normal and the hot picture.
    drawImageString(cr, stateImages_[kStateNormal], pos_);
    drawImageString(cr, stateImages_[kStateHot], pos_, hotAlpha_ / 255.0);
    return;
  }
  // A normal-state control whose hot image is still fading out keeps showing the hot image.
  if (fadeHot_ && st == kStateNormal && hotAlpha_ > 0 && !stateImages_[kStateHot].empty())
    st = kStateHot;
  // Fallbacks: pushed without an image uses hot, and any state without an image uses normal. A
  // pushed control with only a normal image goes pushed, hot, normal.
  if (st == kStatePushed && stateImages_[kStatePushed].empty())
    st = kStateHot;
  if (stateImages_[st].empty())
    st = kStateNormal;
  drawImageString(cr, stateImages_[st], pos_);
  if (isFocused())
    drawImageString(cr, focusedImage_, pos_);
}

// Empty in the base; paint calls this and paintChildren at fixed points in its layer order.
void Control::paintText(cairo_t*) {}

void Control::paintChildren(cairo_t*, const UiRect&) {}

}  // namespace ui
