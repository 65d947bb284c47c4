/*
 * CefControl keeps a URL and a web view backend made by a process-wide factory, and forwards its
 * position and visibility to that backend. The factory lives in a function-local static set by
 * setFactory; a backend is requested at most once per control, and only when the control has a
 * window with a host. adoptBackend installs a given backend instead. setPos and setVisible call
 * updatePlacement after the base class updates its state.
 */
#include "ui/toolkit/widgets/cef_control.h"

#include "ui/toolkit/widgets/window.h"

namespace nim_comp {

namespace {

WebViewFactory& factory() {
  static WebViewFactory f;
  return f;
}

// Only http and https addresses are accepted; loadUrl, and so the "url" attribute, returns false
// for any other scheme.
bool isWebAddress(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

}  // namespace

CefControl::CefControl() = default;
CefControl::~CefControl() = default;

void CefControl::setFactory(WebViewFactory f) {
  factory() = std::move(f);
}

bool CefControl::setAttribute(const std::string& n, const std::string& v) {
  if (n == "url")
    return loadUrl(v);
  return ui::Control::setAttribute(n, v);
}

void CefControl::ensureBackend() {
  // triedBackend_ is set only once a window and host exist, so a control given a URL before
  // joining a window asks again later; a null result from the factory is not retried.
  if (triedBackend_ || !window_ || !window_->host())
    return;
  triedBackend_ = true;
  if (factory())
    backend_ = factory()(*this);
}

bool CefControl::loadUrl(const std::string& url) {
  if (!isWebAddress(url))
    return false;
  // The URL is stored even when no backend exists.
  url_ = url;
  ensureBackend();
  if (backend_)
    backend_->loadUrl(url);
  return true;
}

bool CefControl::showDevTools(CefControl& target) {
  ensureBackend();
  return backend_ && backend_->showDevTools(target);
}

void CefControl::adoptBackend(std::unique_ptr<WebViewBackend> backend) {
  // Marking the backend as tried stops ensureBackend from replacing the adopted one; placement is
  // applied at once.
  backend_ = std::move(backend);
  triedBackend_ = true;
  updatePlacement();
}

void CefControl::notifyLoadFinished(int status) {
  if (loadFinished_)
    loadFinished_(status);
}

bool CefControl::notifyBeforePopup(const std::string& url) {
  return beforePopup_ ? beforePopup_(url) : false;
}

bool RecordingWebViewBackend::showDevTools(CefControl& target) {
  // Records the target's name in the shared log.
  log_->devToolsTargets.push_back(target.name());
  return true;
}

void CefControl::updatePlacement() {
  // The native view is made by the first page load; an empty web view stays a placeholder.
  if (backend_)
    backend_->place(pos_, isVisible());
}

void CefControl::setPos(const ui::UiRect& rc) {
  ui::Control::setPos(rc);
  updatePlacement();
}

void CefControl::setVisible(bool visible) {
  ui::Control::setVisible(visible);
  updatePlacement();
}

}  // namespace nim_comp
