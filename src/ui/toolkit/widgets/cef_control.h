#pragma once

// The embedded web view control. Where a web runtime backend is installed (the GTK host's
// WebKitGTK view, or a recording backend in tests) the page is shown by it over the control's
// rectangle; without one the control is a placeholder that draws its background and remembers
// the address. UI thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/toolkit/widgets/control.h"

namespace nim_comp {

class CefControl;

// The native side of one web view. It reports back through its control's notify functions.
class WebViewBackend {
 public:
  virtual ~WebViewBackend() = default;
  virtual void loadUrl(const std::string& url) = 0;
  // Rectangle in window client coordinates; hidden views get visible false.
  virtual void place(const ui::UiRect& rect, bool visible) = 0;
  // Shows this view's developer tools over target's rectangle. False when the runtime has none.
  virtual bool showDevTools(CefControl& target) {
    (void)target;
    return false;
  }
};

// Every load ends here, failed ones too: the status code of the main response, 0 without one.
using LoadFinishedCallback = std::function<void(int status)>;
// A page asks for a new window at url. True lets the view itself navigate there; the popup
// window is never opened either way.
using BeforePopupCallback = std::function<bool(const std::string& url)>;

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

  void attachLoadFinished(LoadFinishedCallback callback) { loadFinished_ = std::move(callback); }
  void attachBeforePopup(BeforePopupCallback callback) { beforePopup_ = std::move(callback); }
  // Shows this view's developer tools inside target. False without a runtime that has them.
  bool showDevTools(CefControl& target);
  // Gives the control a native view made elsewhere (the developer tools of another view).
  void adoptBackend(std::unique_ptr<WebViewBackend> backend);
  // Expires when the control is destroyed; for runtime signals that may outlive it.
  std::weak_ptr<CefControl*> lifeToken() const { return self_; }

  // Called by the backend on the UI thread.
  void notifyLoadFinished(int status);
  bool notifyBeforePopup(const std::string& url);

  static void setFactory(WebViewFactory factory);
  // Moves the native view (made by the first page load) to the control's rectangle and
  // visibility.
  void updatePlacement();

 private:
  void ensureBackend();
  std::string url_;
  std::unique_ptr<WebViewBackend> backend_;
  bool triedBackend_ = false;
  LoadFinishedCallback loadFinished_;
  BeforePopupCallback beforePopup_;
  std::shared_ptr<CefControl*> self_ = std::make_shared<CefControl*>(this);
};

// Records what a web view was asked to do; installed by tests in place of a real runtime.
class RecordingWebViewBackend : public WebViewBackend {
 public:
  struct Log {
    std::vector<std::string> urls;
    ui::UiRect rect;
    bool visible = false;
    std::vector<std::string> devToolsTargets;  // names of the controls asked to hold them
  };
  explicit RecordingWebViewBackend(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  void loadUrl(const std::string& url) override { log_->urls.push_back(url); }
  void place(const ui::UiRect& rect, bool visible) override {
    log_->rect = rect;
    log_->visible = visible;
  }
  bool showDevTools(CefControl& target) override;

 private:
  std::shared_ptr<Log> log_;
};

}  // namespace nim_comp
