#pragma once

// Base of the launcher's windows: names a skin folder, a layout file and a class name, builds the
// layout on create, and offers the hooks window classes override. Once created, a window belongs
// to the toolkit: closing destroys it (onFinalMessage deletes it). UI thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "base/weak_callback.h"
#include "ui/toolkit/widgets/messages.h"
#include "ui/toolkit/widgets/window.h"

namespace ui {

class WindowImplBase : public Window, public nbase::SupportWeakCallback {
 public:
  WindowImplBase();
  ~WindowImplBase() override;

  virtual std::string getSkinFolder() = 0;
  virtual std::string getSkinFile() = 0;
  std::string getWindowClassName() const override = 0;

  // Builds the layout, makes the native window (hidden) and runs initWindow. False when there is
  // no host factory or the native window cannot be made; a missing layout leaves the window
  // empty but still creates it.
  bool create(Window* parent, const std::string& className, uint32_t style = kDefaultWindowStyle);
  void centerWindow();
  void showWindow(bool show = true, bool takeFocus = true);
  bool isVisible() const;
  void minimize();
  void restore();
  bool isMinimized() const;
  void activateWindow();
  // The window takes input only while enabled and no modal dialog of it is open.
  void setEnabled(bool enabled);
  bool isEnabled() const;
  int openModalDialogs() const { return modalDisables_; }
  void setTitle(const std::string& title);
  // The desktop's icon for the window, from picture bytes (the icon resource).
  void setIcon(const std::string& pictureBytes);
  // Makes the window a popup (no taskbar entry) and places its top-left corner at the screen
  // point, moved as little as needed to keep the whole window on the work area.
  void showPopupAt(int screenX, int screenY);
  // Asks the window to close with a result; the close hook runs on the next turn of the loop and
  // may keep the window open by marking the close handled.
  void close(int result = 0);
  int closeResult() const { return closeResult_; }
  // Modal protocol: disables the owner, centres over it and shows, as a dialog of the owner
  // (kept above it, no taskbar entry). Closing enables the owner again, once the last dialog
  // open on it has closed, and gives it the focus.
  void showModalFake(Window* owner);
  Window* owner() const;

  UiRect screenRect() const;
  void setScreenRect(const UiRect& rect);

  int64_t handleMessage(uint32_t msg, uint64_t wParam, int64_t lParam, bool& handled) override;
  void paint(cairo_t* cr, const UiRect& dirty) override;

 protected:
  // Hooks.
  virtual void initWindow() {}
  virtual Control* createControl(const std::string& elementName);
  virtual int64_t onClose(uint32_t msg, uint64_t wParam, int64_t lParam, bool& handled);
  virtual int64_t onKeyDown(uint32_t msg, uint64_t key, int64_t lParam, bool& handled);
  virtual int64_t onSysCommand(uint32_t msg, uint64_t command, int64_t lParam, bool& handled);
  // Runs after the window is gone; the default deletes this object.
  virtual void onFinalMessage();

 private:
  void finishClose();
  void applyEnabled();
  Window* ownerWindow_ = nullptr;
  bool enabledFlag_ = true;
  int modalDisables_ = 0;  // dialogs open on this window under the modal protocol
  std::weak_ptr<bool> ownerAlive_;
  bool modal_ = false;
  bool closing_ = false;
  int closeResult_ = 0;
};

// Used by hosts: a native close request (title-bar close, window manager) for a window.
void requestSystemClose(Window* window);

}  // namespace ui
