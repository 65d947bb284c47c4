#pragma once

// Native side of a window. The GTK host shows a real undecorated window; the offscreen host draws
// into an image and takes synthetic input. UI thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "ui/toolkit/layout/values.h"

namespace ui {

class Window;

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Screen rectangle of the window (client area; the windows are undecorated).
  virtual UiRect screenRect() const = 0;
  virtual void setScreenRect(const UiRect& rect) = 0;
  // Work area of the screen the window is on.
  virtual UiRect workArea() const = 0;
  virtual void show(bool activate) = 0;
  virtual void hide() = 0;
  virtual bool isVisible() const = 0;
  virtual void minimize() = 0;
  virtual void restore() = 0;
  virtual bool isMinimized() const = 0;
  virtual void setEnabled(bool enabled) = 0;
  virtual bool isEnabled() const = 0;
  virtual void activate() = 0;
  virtual void setTitle(const std::string& title) = 0;
  // The window's icon, from PNG (or other picture) bytes; ignored when they do not decode.
  virtual void setIcon(const std::string& pictureBytes) = 0;
  // The application's icon at each size it comes in; the desktop picks the size it shows.
  virtual void setIcons(const std::vector<std::string>& pictures) = 0;
  // Makes the window a dialog of the owner: kept above it, without a taskbar entry of its own;
  // nullptr undoes it.
  virtual void setOwner(WindowHost* owner, bool modal) = 0;
  // The desktop's clipboard (text only).
  virtual void setClipboardText(const std::string& text) = 0;
  virtual std::string clipboardText() = 0;
  // A popup: no taskbar entry, no decorations, placed by the program.
  virtual void setPopup(bool popup) = 0;
  virtual void invalidate(const UiRect& rect) = 0;
  // The window has animations running; the host calls Window::tick until they end.
  virtual void startAnimationClock() = 0;
  virtual int64_t nowMs() const = 0;
  virtual void beginMoveDrag(int x, int y) = 0;
  virtual void setCursor(const std::string& cursor) = 0;
  virtual void setToolTip(const std::string& text) = 0;
  // Destroys the native window; no more input arrives afterwards.
  virtual void destroy() = 0;
};

}  // namespace ui
