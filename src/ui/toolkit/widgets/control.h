#pragma once

// Base of every element of a layout: position, size rules, state, background and state images,
// user data and events. Controls belong to one window and live on the UI thread; a container
// owns its children.

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/toolkit/layout/values.h"

namespace ui {

class Box;
class Window;

enum class EventType {
  kClick,
  kSelect,
  kUnSelect,
  kTextChange,
  kReturn,
  kKillFocus,
  kSetFocus,
  kMouseEnter,
  kMouseLeave,
  kButtonDown,
  kButtonUp,
  kScrollChange,
  kValueChange,
};

const char* eventTypeName(EventType type);

struct EventArgs {
  EventType type = EventType::kClick;
  class Control* sender = nullptr;
  int x = 0;
  int y = 0;
  uint32_t key = 0;
};

// A handler returns false to stop the handlers after it.
using EventCallback = std::function<bool(EventArgs*)>;

enum ControlState { kStateNormal = 0, kStateHot, kStatePushed, kStateDisabled, kStateCount };

class Control {
 public:
  Control();
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // Type name as it appears in layouts ("Button", "VBox", ...).
  virtual std::string_view typeName() const { return "Control"; }
  virtual bool isContainer() const { return false; }
  // Controls that act on clicks (buttons, options, edits) keep the caption strip from dragging.
  virtual bool isInteractive() const { return false; }

  // Applies one layout attribute. False when the name is unknown to this kind or the value does
  // not parse; a parse error is also reported through the window's problem list.
  virtual bool setAttribute(const std::string& name, const std::string& value);
  // Applies a class of global.xml (as with the "class" attribute). Keeps the current fixed size
  // when keepSize is set.
  bool setClass(const std::string& className, bool keepSize = false);
  const std::string& className() const { return class_; }

  const std::string& name() const { return name_; }
  void setName(const std::string& name) { name_ = name; }
  Window* window() const { return window_; }
  Box* parent() const { return parent_; }
  virtual void setWindow(Window* window, Box* parent);

  // Text by literal or language id; the id wins while set and is looked up at every draw.
  virtual void setText(const std::string& text);
  void setUTF8Text(const std::string& text) { setText(text); }
  virtual void setTextId(const std::string& id);
  const std::string& textId() const { return textId_; }
  // The literal text and tooltip, without looking up ids.
  const std::string& literalText() const { return text_; }
  const std::string& literalToolTip() const { return toolTip_; }
  const std::string& toolTipId() const { return toolTipId_; }
  // The shown text: the id's current text, else the literal.
  std::string text() const;
  void setToolTipText(const std::string& text);
  void setToolTipTextId(const std::string& id);
  std::string toolTipText() const;
  // Language id of the name assistive technologies read when there is neither text nor tooltip
  // ("accname" in layouts).
  void setAccessibleNameId(const std::string& id) { accNameId_ = id; }
  const std::string& accessibleNameId() const { return accNameId_; }
  // What a screen reader announces: the text, else the tooltip, else the "accname" text.
  std::string accessibleName() const;

  bool isVisible() const;  // own flag, channel and every parent
  bool visibleFlag() const { return visible_ && !channelHidden_; }
  virtual void setVisible(bool visible);
  // Shows or hides with a 250 ms opacity animation when "fadealpha" is set, else at once. Showing
  // a control that is already shown changes nothing; showing it while it fades out turns the
  // fade around from the current opacity.
  void setFadeVisible(bool visible);
  // "fadehot": the hot-state image fades in and out over 200 ms as the pointer enters and leaves.
  void setFadeHot(bool on) { fadeHot_ = on; }
  bool fadeHot() const { return fadeHot_; }
  int hotAlpha() const { return hotAlpha_; }
  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool enabled);
  bool isMouseEnabled() const { return mouseEnabled_; }
  void setMouseEnabled(bool on) { mouseEnabled_ = on; }
  virtual bool isFocusable() const { return false; }
  bool isFocused() const;
  void setFocus();

  int alpha() const { return alpha_; }
  void setAlpha(int alpha);
  bool isHot() const { return hot_; }
  void setHot(bool hot);
  bool isPushed() const { return pushed_; }
  void setPushed(bool pushed);

  void setUserDataText(const std::string& data) { userData_ = data; }
  const std::string& userDataText() const { return userData_; }

  // Size rules: pixels (already DPI-scaled), kSizeStretch or kSizeAuto.
  int fixedWidth() const { return width_; }
  int fixedHeight() const { return height_; }
  void setFixedWidth(int width);
  void setFixedHeight(int height);
  int maxWidth() const { return maxWidth_; }
  const UiRect& margin() const { return margin_; }
  void setMargin(const UiRect& margin);
  int hAlign() const { return hAlign_; }  // 0 left, 1 center, 2 right
  int vAlign() const { return vAlign_; }  // 0 top, 1 center, 2 bottom
  // Centres the control in its parent cell both ways.
  void setCenter();

  void setBkColor(const std::string& color);
  void setBkImage(const std::string& image);
  const std::string& bkImage() const { return bkImage_; }
  // The skin path of the picture the background is drawn from (in the window's language where
  // the control adapts it); empty when there is none or the control is in no window.
  std::string bkImagePath() const;
  void setStateImage(ControlState state, const std::string& image);
  const std::string& stateImage(ControlState state) const { return stateImages_[state]; }
  void setStateColor(ControlState state, const std::string& color);
  const std::string& stateColor(ControlState state) const { return stateColors_[state]; }
  const std::string& cursor() const { return cursor_; }

  // The size the control wants inside an area of the given size (auto sizes measured).
  virtual UiSize estimateSize(UiSize available);
  // Natural size of the background (else normal-state) image, DPI-scaled; 0 x 0 without one.
  UiSize imageSize() const;
  const UiRect& pos() const { return pos_; }
  virtual void setPos(const UiRect& rc);
  void invalidate();
  void relayout();  // asks the window for a new layout pass
  // This control's own size may change: lay out soon and redraw only what moves.
  void relayoutOwnSize();

  virtual void paint(cairo_t* cr, const UiRect& dirty);
  // Deepest visible control at the point that takes mouse input; nullptr when none.
  virtual Control* findControlAt(int x, int y);
  virtual Control* findSubControl(std::string_view name);
  // Visits this control and every descendant.
  virtual void forEach(const std::function<void(Control*)>& fn);

  void attachEvent(EventType type, EventCallback callback);
  void attachClick(EventCallback cb) { attachEvent(EventType::kClick, std::move(cb)); }
  void attachSelect(EventCallback cb) { attachEvent(EventType::kSelect, std::move(cb)); }
  void attachUnSelect(EventCallback cb) { attachEvent(EventType::kUnSelect, std::move(cb)); }
  void detachEvents(EventType type);
  // Runs this control's handlers, then the window's handlers for the type. False when a handler
  // stopped the event or the control was destroyed by one (then it must not be touched again).
  bool fireEvent(EventType type, int x = 0, int y = 0, uint32_t key = 0);
  // Expires when the control is destroyed: a handler may delete the control that raised it.
  std::weak_ptr<bool> aliveFlag() const { return alive_; }

  // Input from the window; the defaults only track hot and pushed states.
  virtual void onMouseEnter();
  virtual void onMouseLeave();
  virtual void onButtonDown(int x, int y);
  virtual void onButtonUp(int x, int y, bool inside);
  // Mouse moves while this control holds the pressed button.
  virtual void onMouseDrag(int x, int y);
  virtual bool onKeyDown(uint32_t key);
  virtual bool onChar(const std::string& utf8);
  virtual bool onScroll(int delta);
  virtual void onFocusChanged(bool focused);
  // Clicked with the mouse or activated with the keyboard.
  virtual void activate();

 protected:
  ControlState currentState() const;
  bool resolveColor(const std::string& name, uint32_t& argb) const;
  // Draws an image string in a rectangle; missing images draw nothing.
  bool drawImageString(cairo_t* cr, const std::string& image, const UiRect& rc, double alpha = 1.0);
  virtual void paintBkColor(cairo_t* cr);
  virtual void paintBkImage(cairo_t* cr);
  virtual void paintStatusImage(cairo_t* cr);
  virtual void paintText(cairo_t* cr);
  virtual void paintChildren(cairo_t* cr, const UiRect& dirty);
  // The keyboard focus ring of the skin's "focusring" class.
  void paintFocusRing(cairo_t* cr);
  // A frame of the given width just inside the rectangle.
  void strokeInside(cairo_t* cr, const UiRect& rc, uint32_t argb, int width) const;
  double scale() const;
  int scaled(int px) const;
  void reportProblem(const std::string& message) const;
  std::string bkImageForLanguage() const;

  Window* window_ = nullptr;
  Box* parent_ = nullptr;
  std::string name_;
  std::string class_;
  std::string text_;
  std::string textId_;
  std::string toolTip_;
  std::string toolTipId_;
  std::string accNameId_;
  std::string userData_;
  std::string cursor_;
  bool visible_ = true;
  bool channelHidden_ = false;
  bool enabled_ = true;
  bool mouseEnabled_ = true;
  bool hot_ = false;
  bool pushed_ = false;
  bool fadeAlpha_ = false;
  bool fadeHot_ = false;
  bool fadingOut_ = false;
  int hotAlpha_ = 0;  // opacity of the hot image while "fadehot" animates it
  bool bkImageAdaptLanguage_ = false;
  int alpha_ = 255;
  int width_ = kSizeStretch;
  int height_ = kSizeStretch;
  int maxWidth_ = -1;
  int minWidth_ = -1;
  int maxHeight_ = -1;
  int minHeight_ = -1;
  UiRect margin_;
  int hAlign_ = 0;
  int vAlign_ = 0;
  UiRect pos_;
  std::string bkColor_;
  std::string bkImage_;
  std::string borderColor_;
  int borderSize_ = 0;
  std::string stateImages_[kStateCount];
  std::string stateColors_[kStateCount];
  std::string focusedImage_;
  std::map<EventType, std::vector<EventCallback>> handlers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
