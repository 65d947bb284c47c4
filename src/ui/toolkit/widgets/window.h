#pragma once

// A window's content: the root control, input routing (hot, pushed and focused controls),
// layout, painting, animations and window-wide event handlers. The native side is a WindowHost.
// UI thread only.

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/toolkit/layout/values.h"
#include "ui/toolkit/widgets/control.h"

namespace ui {

class WindowHost;

class Window {
 public:
  Window();
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  virtual std::string getWindowClassName() const { return "Window"; }

  Control* root() const { return root_.get(); }
  void attachRoot(std::unique_ptr<Control> root);
  // Skin folder whose files the window's images are named relative to.
  const std::string& skinFolder() const { return skinFolder_; }
  void setSkinFolder(const std::string& folder) { skinFolder_ = folder; }

  // Attributes of the layout's root "Window" element. False when unknown or malformed.
  bool setWindowAttribute(const std::string& name, const std::string& value);
  UiSize initialSize() const { return initialSize_; }
  const UiRect& caption() const { return caption_; }
  const UiRect& edging() const { return edging_; }
  bool shadowAttached() const { return shadowAttached_; }
  bool hasExpand() const { return hasExpand_; }
  // "title" of the layout (shown by the desktop for the window) and "icon" (a picture file of
  // the skin folder).
  const std::string& title() const { return title_; }
  const std::string& iconFile() const { return iconFile_; }
  UiSize expand() const { return expand_; }

  Control* findControl(std::string_view name) const;
  template <typename T>
  T* findControl(std::string_view name) const {
    return dynamic_cast<T*>(findControl(name));
  }

  // Handlers for every control of the window, run after the control's own.
  void attachEvent(EventType type, EventCallback callback);
  bool fireWindowEvent(EventArgs* args);

  // Input from the host, in client coordinates.
  void handleMouseMove(int x, int y);
  void handleMouseLeave();
  void handleButtonDown(int x, int y);
  void handleButtonUp(int x, int y);
  void handleWheel(int x, int y, int delta);
  // True when the key was used. Goes to the window's messages first, then the focused control.
  bool handleKeyDown(uint32_t key);
  void handleChar(const std::string& utf8);

  Control* hotControl() const { return hot_; }
  Control* focusedControl() const { return focus_; }
  void setFocusControl(Control* control);
  void moveFocus(bool forward);
  // The focusable controls in reading order: layout order, rows (and lists of items side by
  // side) mirrored for right-to-left languages. A list is one stop, its ListBox::focusEntry.
  std::vector<Control*> focusOrder() const;
  // The focus ring shows once the keyboard was used, until the next mouse click.
  bool focusVisible() const { return focusVisible_; }
  void setFocusVisible(bool visible);
  // A control leaving the window: forget it as hot, pushed or focused.
  void controlRemoved(Control* control);

  UiSize clientSize() const { return clientSize_; }
  void setClientSize(int width, int height);
  void needLayout() { layoutPending_ = true; }
  // A layout pass soon, before the next frame: the controls it moves invalidate their own old and
  // new rectangles, so the rest of the window is not redrawn.
  void relayoutSoon();
  void layoutIfNeeded();
  virtual void paint(cairo_t* cr, const UiRect& dirty);
  void invalidate(const UiRect& rect);
  void invalidateAll();

  // Animates an integer from one value to another over the duration; a new animation of the same
  // control and kind replaces the old one. apply runs at every step, done at the end.
  enum class AnimationKind { kAlpha, kScroll, kHot };
  void animate(Control* control,
               AnimationKind kind,
               int from,
               int to,
               int durationMs,
               std::function<void(int)> apply,
               std::function<void()> done = {});
  bool hasAnimations() const { return !animations_.empty(); }
  // Drops the control's animation of that kind without running its end.
  void stopAnimation(Control* control, AnimationKind kind);
  void tick(int64_t nowMs);
  int64_t nowMs() const;

  // Window messages: handled synchronously by handleMessage.
  virtual int64_t handleMessage(uint32_t msg, uint64_t wParam, int64_t lParam, bool& handled);
  int64_t sendMessage(uint32_t msg, uint64_t wParam = 0, int64_t lParam = 0);
  // Queues the message on the UI thread; dropped when the window is gone by then.
  void postMessage(uint32_t msg, uint64_t wParam = 0, int64_t lParam = 0);

  WindowHost* host() const { return host_.get(); }
  std::weak_ptr<bool> aliveFlag() const { return alive_; }
  bool isWindow() const { return host_ != nullptr; }

 protected:
  void setHost(std::unique_ptr<WindowHost> host);
  std::unique_ptr<WindowHost> releaseHost();
  // Mouse down on the caption strip where no interactive control is: start moving the window.
  virtual bool onCaptionDrag(int x, int y);
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 private:
  struct Animation {
    Control* control;
    AnimationKind kind;
    int from;
    int to;
    int durationMs;
    int64_t start;
    std::function<void(int)> apply;
    std::function<void()> done;
  };

  std::unique_ptr<Control> root_;
  std::unique_ptr<WindowHost> host_;
  std::string skinFolder_;
  UiSize initialSize_;
  UiRect caption_;
  UiRect edging_;
  bool shadowAttached_ = true;
  bool hasExpand_ = false;
  UiSize expand_;
  std::string title_;
  std::string iconFile_;
  UiSize clientSize_;
  bool layoutPending_ = true;
  bool layoutTaskPosted_ = false;
  void updateEntered(Control* target);
  Control* hot_ = nullptr;
  // Controls the pointer is inside, outermost first: the hot control and its containers.
  std::vector<Control*> entered_;
  Control* pushed_ = nullptr;
  Control* focus_ = nullptr;
  bool focusVisible_ = false;
  std::map<EventType, std::vector<EventCallback>> handlers_;
  std::vector<Animation> animations_;
};

}  // namespace ui
