/*
 * Parses layout attributes, measures and paints text controls, and implements option groups,
 * checkbox toggling and progress bars. Each setAttribute handles its own names and passes the rest
 * to its base, from Progress or Option through Label to Control. Label::textStyle gathers font,
 * colour, alignment and wrapping for both estimateSize and paintText, and Option overrides the
 * virtual textColorFor to supply its selected colour. Options that share a group name exclude each
 * other by searching the window's control tree. A weak_ptr taken from alive_ is checked after any
 * call that can run handlers, so no event fires on a destroyed control.
 */
#include "ui/toolkit/widgets/label.h"

#include <algorithm>

#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/widgets/messages.h"
#include "ui/toolkit/widgets/window.h"

namespace ui {

// Returns false only when align, textpadding, singleline or ellipsis fail to parse. Unknown
// colours, fonts and language ids are reported but still stored, and the call returns true.
bool Label::setAttribute(const std::string& n, const std::string& v) {
  auto bad = [&]() {
    reportProblem("bad value \"" + v + "\" for " + n);
    return false;
  };
  // A colour that resolveColor rejects is reported, yet it is stored and accepted anyway.
  auto color = [&](ControlState st) {
    uint32_t argb;
    if (!resolveColor(v, argb))
      reportProblem("unknown colour \"" + v + "\" for " + n);
    textColors_[st] = v;
    invalidate();
    return true;
  };
  if (n == "text") {
    setText(v);
  } else if (n == "textid") {
    setTextId(v);
    // The check runs only when a language table is loaded, so with an empty table any id passes
    // without a report.
    if (!GlobalManager::langTable().empty() && !GlobalManager::langTable().contains(v))
      reportProblem("language id " + v + " is not in the table");
  } else if (n == "font") {
    if (!GlobalManager::styles().hasFont(v))
      reportProblem("unknown font \"" + v + "\"");
    setFont(v);
  } else if (n == "normaltextcolor" || n == "textcolor") {
    return color(kStateNormal);
  } else if (n == "hottextcolor") {
    return color(kStateHot);
  } else if (n == "pushedtextcolor") {
    return color(kStatePushed);
  } else if (n == "disabledtextcolor") {
    return color(kStateDisabled);
  } else if (n == "align") {
    // "left" and "top" add no bit of their own. For example, "right,bottom" gives
    // kAlignRight|kAlignBottom, and "right" alone gives kAlignRight|kAlignVCenter. An unknown part
    // returns before align_ is assigned, so the old alignment stays.
    unsigned a = 0;
    bool vertical = false;
    for (const std::string& part : splitOn(v, ',')) {
      std::string p = trimBlanks(part);
      if (p == "left") {
      } else if (p == "center" || p == "hcenter") {
        a |= kAlignHCenter;
      } else if (p == "right") {
        a |= kAlignRight;
      } else if (p == "vcenter") {
        a |= kAlignVCenter;
        vertical = true;
      } else if (p == "top") {
        vertical = true;
      } else if (p == "bottom") {
        a |= kAlignBottom;
        vertical = true;
      } else {
        return bad();
      }
    }
    // A list with no vertical part is centred vertically, while "top" marks a vertical part so
    // that centring is not added.
    if (!vertical)
      a |= kAlignVCenter;
    align_ = a;
    invalidate();
  } else if (n == "valign" && (v == "vcenter")) {
    align_ |= kAlignVCenter;
  } else if (n == "textpadding") {
    UiRect r;
    if (!parseRect(v, r))
      return bad();
    // Padding from the layout is scaled for DPI before it is stored.
    setTextPadding({scaled(r.left), scaled(r.top), scaled(r.right), scaled(r.bottom)});
  } else if (n == "singleline") {
    bool b;
    if (!parseBool(v, b))
      return bad();
    setSingleLine(b);
  } else if (n == "endellipsis" || n == "ellipsis") {
    // The value is parsed straight into ellipsis_, with no relayout or repaint requested.
    return parseBool(v, ellipsis_) ? true : bad();
  } else {
    return Control::setAttribute(n, v);
  }
  return true;
}

void Label::setFont(const std::string& fontId) {
  font_ = fontId;
  relayout();
}

// A colour change does not alter the measured size, so a repaint is enough, whereas the font,
// padding and single-line setters relayout.
void Label::setStateTextColor(ControlState state, const std::string& color) {
  textColors_[state] = color;
  invalidate();
}

void Label::setTextPadding(const UiRect& padding) {
  textPadding_ = padding;
  relayout();
}

void Label::setSingleLine(bool on) {
  singleLine_ = on;
  relayout();
}

// An empty state colour falls back to the normal colour, which may itself be empty.
std::string Label::textColorFor(ControlState state) const {
  if (!textColors_[state].empty())
    return textColors_[state];
  return textColors_[kStateNormal];
}

TextStyle Label::textStyle(ControlState state) const {
  TextStyle st;
  st.font = GlobalManager::styles().font(font_);
  // Stays at this default when the state has no colour at all.
  uint32_t argb = 0xFF000000;
  std::string c = textColorFor(state);
  if (!c.empty())
    resolveColor(c, argb);
  st.color = argb;
  st.align = align_;
  st.singleLine = singleLine_;
  st.ellipsis = ellipsis_;
  st.dpiScale = scale();
  return st;
}

// Auto dimensions grow to fit the text plus padding. For example, an auto width with maxWidth_ 200
// and padding 5+5 wraps the text at 190. A single-line text 300 wide then gives 310, which the cap
// cuts to 200.
UiSize Label::estimateSize(UiSize available) {
  UiSize s = Control::estimateSize(available);
  if (width_ != kSizeAuto && height_ != kSizeAuto)
    return s;
  // A wrapping label wraps at its own width: fixed, the width its parent gives a stretching
  // label, or the upper bound of an auto width.
  int limit = width_ >= 0
                  ? width_
                  : (width_ == kSizeStretch ? available.cx : (maxWidth_ >= 0 ? maxWidth_ : -1));
  // std::max keeps the wrap width at least 1 when the padding exceeds the limit, for example limit
  // 8 with padding 5+5 gives 1. Without it the width would be zero or negative; -1 is kept for "no
  // limit".
  int textLimit = limit > 0 ? std::max(1, limit - textPadding_.left - textPadding_.right) : -1;
  UiSize t = measureText(text(), textStyle(kStateNormal), singleLine_ ? -1 : textLimit);
  if (width_ == kSizeAuto) {
    s.cx = std::max(s.cx, t.cx + textPadding_.left + textPadding_.right);
    if (maxWidth_ >= 0)
      s.cx = std::min(s.cx, maxWidth_);
  }
  if (height_ == kSizeAuto)
    s.cy = std::max(s.cy, t.cy + textPadding_.top + textPadding_.bottom);
  return s;
}

void Label::paintText(cairo_t* cr) {
  std::string t = text();
  if (t.empty())
    return;
  // Text is drawn inside the position shrunk by the text padding, in the current state's style.
  drawText(cr, t, pos_.deflate(textPadding_), textStyle(currentState()));
}

Button::Button() {
  // Unlike a Label, which starts left-aligned, a Button centres its text both ways.
  align_ = kAlignHCenter | kAlignVCenter;
}

void Button::activate() {
  if (!isEnabled())
    return;
  fireEvent(EventType::kClick);
}

// Image specs are checked with parseImageSpec, and an invalid one is reported and not stored. The
// selected text and background colours are stored without checks.
bool Option::setAttribute(const std::string& n, const std::string& v) {
  auto image = [&](ControlState st) {
    ImageSpec imageSpec;
    std::string err;
    if (!parseImageSpec(v, imageSpec, &err)) {
      reportProblem(err);
      return false;
    }
    selectedImages_[st] = v;
    invalidate();
    return true;
  };
  if (n == "group") {
    group_ = v;
  } else if (n == "selected") {
    bool b;
    if (!parseBool(v, b))
      return false;
    // Sets the state without events. Until the option has a window, peers are not cleared here;
    // setWindow repeats the exclusion once it is attached.
    selected(b, false);
  } else if (n == "selectednormalimage") {
    return image(kStateNormal);
  } else if (n == "selectedhotimage") {
    return image(kStateHot);
  } else if (n == "selectedpushedimage") {
    return image(kStatePushed);
  } else if (n == "selecteddisabledimage") {
    return image(kStateDisabled);
  } else if (n == "selectedtextcolor" || n == "selectednormaltextcolor") {
    selectedTextColor_ = v;
  } else if (n == "selectedbkcolor" || n == "selectednormalcolor") {
    selectedBkColor_ = v;
  } else {
    return Button::setAttribute(n, v);
  }
  return true;
}

void Option::setWindow(Window* window, Box* parent) {
  // The base attaches first so that window_ is set before peers are searched.
  Button::setWindow(window, parent);
  if (selected_)
    deselectGroupPeers(false);  // the first option selected in layout order wins
}

// Does nothing for an ungrouped option or one without a window or root. Peers are collected first
// and deselected afterwards, so handlers run by deselection do not change the tree while forEach
// walks it.
void Option::deselectGroupPeers(bool triggerEvent) {
  if (!window_ || group_.empty() || !window_->root())
    return;
  std::vector<Option*> others;
  window_->root()->forEach([&](Control* c) {
    auto* o = dynamic_cast<Option*>(c);
    if (o && o != this && o->group_ == group_ && o->selected_)
      others.push_back(o);
  });
  for (Option* o : others)
    o->selected(false, triggerEvent);
}

void Option::selected(bool select, bool triggerEvent) {
  // An unchanged state returns early, so no duplicate events fire.
  if (selected_ == select)
    return;
  selected_ = select;
  invalidate();
  std::weak_ptr<bool> alive = alive_;
  if (select)
    deselectGroupPeers(triggerEvent);  // a peer's unselect handler may remove this option
  // Peers' unselect events fire before this option's select event.
  if (triggerEvent && !alive.expired())
    fireEvent(select ? EventType::kSelect : EventType::kUnSelect);
}

void Option::activate() {
  if (!isEnabled())
    return;
  std::weak_ptr<bool> alive = alive_;
  // A grouped option only ever selects, so clicking the selected radio keeps it selected, while an
  // ungrouped one toggles. The click event follows the selection events.
  if (!group_.empty())
    selected(true);
  else
    selected(!selected_);
  if (!alive.expired() && window_)
    fireEvent(EventType::kClick);
}

bool Option::onKeyDown(uint32_t key) {
  // The focus order runs from the right in Arabic, so there Left moves on.
  const bool rtl = GlobalManager::language() == "ar";
  const bool next = key == kKeyDown || key == (rtl ? kKeyLeft : kKeyRight);
  const bool previous = key == kKeyUp || key == (rtl ? kKeyRight : kKeyLeft);
  // Ungrouped options and keys other than the four arrows go to Button.
  if (group_.empty() || !window_ || (!next && !previous))
    return Button::onKeyDown(key);
  std::vector<Control*> order = window_->focusOrder();
  std::vector<Option*> peers;
  for (Control* c : order) {
    auto* o = dynamic_cast<Option*>(c);
    if (o && o->group_ == group_)
      peers.push_back(o);
  }
  auto it = std::find(peers.begin(), peers.end(), this);
  // The key is consumed even when this option is not in the focus order or has no peers.
  if (it == peers.end() || peers.size() < 2)
    return true;
  size_t cur = static_cast<size_t>(it - peers.begin());
  // The index wraps in both directions. For example, with 3 peers and cur 0, previous gives
  // (0+3-1)%3 = 2, the last peer.
  Option* target = peers[next ? (cur + 1) % peers.size() : (cur + peers.size() - 1) % peers.size()];
  window_->setFocusControl(target);
  target->activate();
  return true;
}

// A selected option uses its state's selected image, then the normal selected image, then the
// ordinary status image.
void Option::paintStatusImage(cairo_t* cr) {
  if (!selected_) {
    Button::paintStatusImage(cr);
    return;
  }
  ControlState st = currentState();
  if (selectedImages_[st].empty())
    st = kStateNormal;
  if (selectedImages_[st].empty()) {
    Button::paintStatusImage(cr);
    return;
  }
  drawImageString(cr, selectedImages_[st], pos_);
}

void Option::paintBkColor(cairo_t* cr) {
  uint32_t argb;
  // The selected background replaces the base one only when it resolves to a colour.
  if (selected_ && resolveColor(selectedBkColor_, argb)) {
    fillRect(cr, pos_, argb);
    return;
  }
  Button::paintBkColor(cr);
}

std::string Option::textColorFor(ControlState state) const {
  // When set, the selected colour applies to every state.
  if (selected_ && !selectedTextColor_.empty())
    return selectedTextColor_;
  return Button::textColorFor(state);
}

// Toggles even when grouped, unlike Option::activate. Selecting still clears group peers through
// selected().
void CheckBox::activate() {
  if (!isEnabled())
    return;
  std::weak_ptr<bool> alive = alive_;
  selected(!selected_);
  if (!alive.expired())
    fireEvent(EventType::kClick);
}

// Integer parse failures return false without a report. An unknown progress colour is reported but
// kept.
bool Progress::setAttribute(const std::string& n, const std::string& v) {
  int i;
  if (n == "value") {
    if (!parseInt(v, i))
      return false;
    setValue(i);
  } else if (n == "max") {
    if (!parseInt(v, i))
      return false;
    setMaxValue(i);
  } else if (n == "min") {
    if (!parseInt(v, i))
      return false;
    setMinValue(i);
  } else if (n == "hor") {
    return parseBool(v, horizontal_);
  } else if (n == "progresscolor") {
    progressColor_ = v;
    uint32_t argb;
    if (!resolveColor(v, argb))
      reportProblem("unknown colour \"" + v + "\" for " + n);
  } else if (n == "foreimage" || n == "progressimage") {
    foreImage_ = v;
  } else {
    return Label::setAttribute(n, v);
  }
  return true;
}

void Progress::setValue(int value) {
  // Kept as given and clamped where it is used, so "value" may come before "max" in a layout.
  if (value_ == value)
    return;
  value_ = value;
  invalidate();
}

int Progress::value() const {
  // Using max(min_, max_) as the upper bound keeps the bounds ordered when max_ < min_. For
  // example, min 10, max 5 and value 7 give clamp(7, 10, 10) = 10.
  return std::clamp(value_, min_, std::max(min_, max_));
}

void Progress::setMaxValue(int max) {
  max_ = max;
  setValue(value_);
}

void Progress::setMinValue(int min) {
  min_ = min;
  setValue(value_);
}

// An empty range yields an empty rectangle at the top-left. The fill grows from the left edge, or
// from the bottom when vertical, and is rounded. For example, min 0, max 100, value 25 and width
// 200 fill 50 pixels.
UiRect Progress::filledRect() const {
  UiRect r = pos_;
  int range = max_ - min_;
  if (range <= 0)
    return {r.left, r.top, r.left, r.top};
  double f = static_cast<double>(value() - min_) / range;
  if (horizontal_)
    r.right = r.left + static_cast<int>(r.width() * f + 0.5);
  else
    r.top = r.bottom - static_cast<int>(r.height() * f + 0.5);
  return r;
}

void Progress::paintStatusImage(cairo_t* cr) {
  Label::paintStatusImage(cr);
  UiRect filled = filledRect();
  if (filled.empty())
    return;
  uint32_t argb;
  if (resolveColor(progressColor_, argb))
    fillRect(cr, filled, argb);
  // The fore image is laid out over the whole control and only clipped to the filled part, so it
  // reveals rather than stretches. The save and restore keep the clip from reaching later
  // painting.
  if (!foreImage_.empty()) {
    cairo_save(cr);
    cairo_rectangle(cr, filled.left, filled.top, filled.width(), filled.height());
    cairo_clip(cr);
    drawImageString(cr, foreImage_, pos_);
    cairo_restore(cr);
  }
}

}  // namespace ui
