#pragma once

// The embedded web view control. Where a web runtime backend is installed (the GTK host's
// WebKitGTK view, or a recording backend in tests) the page is shown by it over the control's
// rectangle; without one the control is a placeholder that draws its background and remembers
// the address. UI thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/toolkit/control.h"

namespace nim_comp {

class CefControl;

// The native side of one web view.
class WebViewBackend {
 public:
  virtual ~WebViewBackend() = default;
  virtual void loadUrl(const std::string& url) = 0;
  // Rectangle in window client coordinates; hidden views get visible false.
  virtual void place(const ui::UiRect& rect, bool visible) = 0;
};

// Makes a backend for a control in a window; returns nullptr when no runtime is available.
using WebViewFactory = std::function<std::unique_ptr<WebViewBackend>(CefControl& control)>;

class CefControl : public ui::Control {
 public:
  CefControl();
  ~CefControl() override;
  std::string_view typeName() const override { return "CefControl"; }
  bool setAttribute(const std::string& name, const std::string& value) override;

  // Only http and https addresses are loaded; false for anything else.
  bool loadUrl(const std::string& url);
  const std::string& getUrl() const { return url_; }
  bool hasRuntime() const { return backend_ != nullptr; }
  WebViewBackend* backend() const { return backend_.get(); }

  void setPos(const ui::UiRect& rc) override;
  void setVisible(bool visible) override;

  static void setFactory(WebViewFactory factory);
  // Moves the native view (made by the first page load) to the control's rectangle and
  // visibility.
  void updatePlacement();

 private:
  void ensureBackend();
  std::string url_;
  std::unique_ptr<WebViewBackend> backend_;
  bool triedBackend_ = false;
};

// Records what a web view was asked to do; installed by tests in place of a real runtime.
class RecordingWebViewBackend : public WebViewBackend {
 public:
  struct Log {
    std::vector<std::string> urls;
    ui::UiRect rect;
    bool visible = false;
  };
  explicit RecordingWebViewBackend(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  void loadUrl(const std::string& url) override { log_->urls.push_back(url); }
  void place(const ui::UiRect& rect, bool visible) override {
    log_->rect = rect;
    log_->visible = visible;
  }

 private:
  std::shared_ptr<Log> log_;
};

}  // namespace nim_comp
