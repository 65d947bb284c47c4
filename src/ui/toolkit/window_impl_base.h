#pragma once

// Base of the launcher's windows: names a skin folder, a layout file and a class name, builds the
// layout on create, and offers the hooks window classes override. Once created, a window belongs
// to the toolkit: closing destroys it (onFinalMessage deletes it). UI thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "base/weak_callback.h"
#include "ui/toolkit/messages.h"
#include "ui/toolkit/window.h"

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
  void setEnabled(bool enabled);
  bool isEnabled() const;
  // Asks the window to close with a result; the close hook runs on the next turn of the loop and
  // may keep the window open by marking the close handled.
  void close(int result = 0);
  int closeResult() const { return closeResult_; }
  // Modal protocol: disables the owner, centres over it and shows. Closing enables the owner
  // again and gives it the focus.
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
  Window* ownerWindow_ = nullptr;
  std::weak_ptr<bool> ownerAlive_;
  bool modal_ = false;
  bool closing_ = false;
  int closeResult_ = 0;
};

// Used by hosts: a native close request (title-bar close, window manager) for a window.
void requestSystemClose(Window* window);

}  // namespace ui
