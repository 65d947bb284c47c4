/*
 * Manages top-level windows built from a skin layout. create runs the builder with the
 * createControl hook, starts decoding the largest background pictures, gets a native host from
 * GlobalManager's factory, sizes and titles it, registers the window and calls initWindow. The
 * owner pointer is only used while the owner's alive flag lives. The fake modal protocol counts
 * open dialogs in the owner's modalDisables_ and keeps the owner disabled while it is nonzero.
 * close posts a task; finishClose lets onClose veto, re-enables the owner, destroys the host,
 * hands the top-window role on and ends in onFinalMessage, which by default deletes the object.
 */
#include "ui/toolkit/widgets/window_impl_base.h"

#include <algorithm>

#include "ui/toolkit/hosts/ui_task.h"
#include "ui/toolkit/hosts/window_host.h"
#include "ui/toolkit/layout/builder.h"
#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/widgets/box.h"

namespace ui {

WindowImplBase::WindowImplBase() = default;

WindowImplBase::~WindowImplBase() {
  GlobalManager::removeWindow(this);
}

Control* WindowImplBase::createControl(const std::string&) {
  return nullptr;
}

bool WindowImplBase::create(Window* parent, const std::string&, uint32_t) {
  HostFactory* factory = GlobalManager::hostFactory();
  // A second create on a window that already has a host fails.
  if (!factory || isWindow())
    return false;
  if (parent) {
    ownerWindow_ = parent;
    ownerAlive_ = parent->aliveFlag();
  }
  setSkinFolder(getSkinFolder());
  std::unique_ptr<Control> root =
      WindowBuilder::build(getSkinFolder(), getSkinFile(), this,
                           [this](const std::string& element) { return createControl(element); });
  // A layout that fails to build still yields a window, with an empty Box as root.
  if (!root)
    root = std::make_unique<Box>();
  attachRoot(std::move(root));
  // The background layers, the root's picture and those of its children, are the window's
  // largest pictures: they are decoded on other threads while the window is being made.
  std::vector<std::string> backgrounds;
  if (Control* top = this->root()) {
    backgrounds.push_back(top->bkImagePath());
    if (auto* box = dynamic_cast<Box*>(top)) {
      for (int i = 0; i < box->count(); ++i) {
        if (Control* child = box->itemAt(i); child && child->visibleFlag())
          backgrounds.push_back(child->bkImagePath());
      }
    }
  }
  // Controls without a background contribute empty paths, which are removed before prefetching.
  backgrounds.erase(std::remove(backgrounds.begin(), backgrounds.end(), std::string()),
                    backgrounds.end());
  GlobalManager::prefetchImages(backgrounds);
  std::unique_ptr<WindowHost> host = factory->createHost(*this);
  if (!host)
    return false;
  setHost(std::move(host));
  UiSize size = initialSize();
  UiRect ownerRect;
  // "expand" covers the top-level owner, through dialogs opened from dialogs.
  auto* ownerImpl = dynamic_cast<WindowImplBase*>(owner());
  // The walk climbs at most 16 owner links.
  for (int hops = 0; ownerImpl && hops < 16; ++hops) {
    auto* up = dynamic_cast<WindowImplBase*>(ownerImpl->owner());
    if (!up)
      break;
    ownerImpl = up;
  }
  if (hasExpand() && ownerImpl) {
    // Cover the top-level owner, less the expand margins.
    ownerRect = ownerImpl->screenRect();
    // Example: an owner of 1200x800 with expand (40,60) gives a 1160x740 window.
    size = {ownerRect.width() - expand().cx, ownerRect.height() - expand().cy};
  }
  // A missing or non-positive size falls back to 400x300, scaled.
  if (size.cx <= 0 || size.cy <= 0)
    size = {GlobalManager::scaled(400), GlobalManager::scaled(300)};
  UiRect rect = this->host()->screenRect();
  // The host's current top-left corner is kept. setScreenRect also updates the client size used by
  // layout.
  setScreenRect({rect.left, rect.top, rect.left + size.cx, rect.top + size.cy});
  // With no title in the layout, the class name becomes the title.
  this->host()->setTitle(title().empty() ? getWindowClassName() : title());
  std::string iconBytes;
  // The skin's icon file wins. Otherwise the application-wide icon is used, when one is set.
  if (!iconFile().empty() &&
      GlobalManager::readSkinFile(getSkinFolder(), iconFile(), iconBytes, false))
    this->host()->setIcon(iconBytes);
  else if (!GlobalManager::applicationIcon().empty())
    this->host()->setIcons(GlobalManager::applicationIcon());
  GlobalManager::addWindow(this);
  // "minbtn" minimises its window without help from the window class.
  attachEvent(EventType::kClick, [this](EventArgs* args) {
    if (args->sender && args->sender->name() == "minbtn")
      minimize();
    // Returning true lets the remaining handlers run for the same click.
    return true;
  });
  // initWindow runs last, so overrides can find the built controls and the host.
  initWindow();
  return true;
}

Window* WindowImplBase::owner() const {
  // The pointer is reported null once the owner's alive flag has expired, so a destroyed owner is
  // never returned.
  return ownerAlive_.expired() ? nullptr : ownerWindow_;
}

UiRect WindowImplBase::screenRect() const {
  return host() ? host()->screenRect() : UiRect{};
}

void WindowImplBase::setScreenRect(const UiRect& rect) {
  if (host())
    host()->setScreenRect(rect);
  setClientSize(rect.width(), rect.height());
}

void WindowImplBase::centerWindow() {
  if (!host())
    return;
  UiRect me = screenRect();
  UiRect area = host()->workArea();
  // The window is centred over a visible owner, otherwise over the work area. Example: a 1920x1080
  // area and an 800x600 window give x 560, y 240.
  if (auto* o = dynamic_cast<WindowImplBase*>(owner()); o && o->isVisible())
    area = o->screenRect();
  int x = area.left + (area.width() - me.width()) / 2;
  int y = area.top + (area.height() - me.height()) / 2;
  setScreenRect({x, y, x + me.width(), y + me.height()});
}

void WindowImplBase::showWindow(bool show, bool takeFocus) {
  if (!host())
    return;
  if (!show) {
    host()->hide();
    return;
  }
  host()->show(takeFocus);
  // Only a show that takes focus makes the window GlobalManager's top window.
  if (takeFocus)
    GlobalManager::setTopWindow(this);
}

bool WindowImplBase::isVisible() const {
  return host() && host()->isVisible();
}

void WindowImplBase::minimize() {
  if (host())
    host()->minimize();
}

void WindowImplBase::restore() {
  if (host())
    host()->restore();
}

bool WindowImplBase::isMinimized() const {
  return host() && host()->isMinimized();
}

void WindowImplBase::activateWindow() {
  if (!host())
    return;
  host()->activate();
  GlobalManager::setTopWindow(this);
}

void WindowImplBase::setEnabled(bool enabled) {
  enabledFlag_ = enabled;
  applyEnabled();
}

void WindowImplBase::applyEnabled() {
  // The host is enabled only while the window's own flag is set and no modal dialog counts against
  // it.
  if (host())
    host()->setEnabled(enabledFlag_ && modalDisables_ == 0);
}

bool WindowImplBase::isEnabled() const {
  return host() && host()->isEnabled();
}

void WindowImplBase::setTitle(const std::string& title) {
  if (host())
    host()->setTitle(title);
}

void WindowImplBase::setIcon(const std::string& pictureBytes) {
  if (host())
    host()->setIcon(pictureBytes);
}

void WindowImplBase::showPopupAt(int screenX, int screenY) {
  if (!host())
    return;
  host()->setPopup(true);
  UiRect me = screenRect();
  UiRect area = host()->workArea();
  int w = me.width(), h = me.height();
  // Example: area right 1920, width 300 and screenX 1800 give min(1800, 1620) = 1620. A window
  // wider than the area is pinned to area.left by the outer max.
  int x = std::max(area.left, std::min(screenX, area.right - w));
  int y = std::max(area.top, std::min(screenY, area.bottom - h));
  setScreenRect({x, y, x + w, y + h});
  showWindow(true, false);
}

void WindowImplBase::showModalFake(Window* owner) {
  // An owner that is not a WindowImplBase is not disabled or linked. The dialog is then only
  // centred and shown.
  if (auto* o = dynamic_cast<WindowImplBase*>(owner)) {
    modal_ = true;
    ownerWindow_ = owner;
    ownerAlive_ = owner->aliveFlag();
    ++o->modalDisables_;
    o->applyEnabled();
    if (host())
      host()->setOwner(o->host(), true);
  }
  centerWindow();
  showWindow(true, true);
}

void WindowImplBase::close(int result) {
  // Once closing_ is set or the host is gone, further requests are ignored. Until the posted task
  // runs, a later call overwrites the result.
  if (closing_ || !isWindow())
    return;
  closeResult_ = result;
  nbase::WeakFlag weak = weakFlag();
  // The weak flag drops the task if the object was deleted before the loop turns.
  postUiTask([this, weak] {
    if (!weak.expired())
      finishClose();
  });
}

void WindowImplBase::finishClose() {
  if (closing_ || !isWindow())
    return;
  bool handled = false;
  // The result travels as wParam, so onClose can read it.
  handleMessage(kWmClose, static_cast<uint64_t>(closeResult_), 0, handled);
  if (handled)
    return;  // the close hook kept the window open
  closing_ = true;
  auto* ownerImpl = dynamic_cast<WindowImplBase*>(owner());
  if (modal_ && ownerImpl && ownerImpl->modalDisables_ > 0) {
    // The owner takes input again once its last dialog has gone.
    if (--ownerImpl->modalDisables_ == 0)
      ownerImpl->enabledFlag_ = true;
    ownerImpl->applyEnabled();
  }
  // Top-window status is read before removeWindow, which changes the registry.
  bool wasTop = GlobalManager::topWindow() == this;
  GlobalManager::removeWindow(this);
  if (host())
    host()->hide();
  std::unique_ptr<WindowHost> gone = releaseHost();
  if (gone)
    gone->destroy();
  gone.reset();
  if (wasTop || modal_) {
    // The owner (or the last open window) becomes the top window again and is told so.
    Window* next = ownerImpl;
    // Without a live owner, the most recently registered window takes over.
    if (!next && !GlobalManager::windows().empty())
      next = GlobalManager::windows().back();
    if (auto* n = dynamic_cast<WindowImplBase*>(next)) {
      n->activateWindow();
      n->sendMessage(kMsgBecameTopWindow, 0, 0);
    }
  }
  // This must stay last: the default deletes this, so no member may be touched after it.
  onFinalMessage();
}

void WindowImplBase::onFinalMessage() {
  delete this;
}

int64_t WindowImplBase::handleMessage(uint32_t msg,
                                      uint64_t wParam,
                                      int64_t lParam,
                                      bool& handled) {
  handled = false;
  switch (msg) {
    case kWmClose:
      return onClose(msg, wParam, lParam, handled);
    case kWmKeyDown:
      return onKeyDown(msg, wParam, lParam, handled);
    case kWmSysCommand:
      return onSysCommand(msg, wParam, lParam, handled);
    default:
      return 0;
  }
}

int64_t WindowImplBase::onClose(uint32_t, uint64_t, int64_t, bool& handled) {
  handled = false;
  return 0;
}

int64_t WindowImplBase::onKeyDown(uint32_t, uint64_t, int64_t, bool& handled) {
  handled = false;
  return 0;
}

int64_t WindowImplBase::onSysCommand(uint32_t, uint64_t command, int64_t, bool& handled) {
  // Only close and minimize are consumed. Any other command is reported unhandled.
  handled = true;
  if (command == kScClose)
    close(0);
  else if (command == kScMinimize)
    minimize();
  else
    handled = false;
  return 0;
}

void WindowImplBase::paint(cairo_t* cr, const UiRect& dirty) {
  // An expanded dialog shows its owner behind its half-transparent backdrop, without relying on
  // a compositor.
  auto* o = dynamic_cast<WindowImplBase*>(owner());
  // The owner's content is drawn first under a translation from its position to this window's. The
  // dirty rectangle is shifted into the owner's client coordinates, and this window's own layout
  // is painted over it.
  if (hasExpand() && o && o != this) {
    UiRect mine = screenRect();
    UiRect theirs = o->screenRect();
    cairo_save(cr);
    cairo_translate(cr, theirs.left - mine.left, theirs.top - mine.top);
    o->paint(cr, dirty.offset(mine.left - theirs.left, mine.top - theirs.top));
    cairo_restore(cr);
  }
  Window::paint(cr, dirty);
}

void requestSystemClose(Window* window) {
  // The close goes through kWmSysCommand, so onSysCommand overrides see native close requests. The
  // default closes with result 0.
  if (window)
    window->sendMessage(kWmSysCommand, kScClose, 0);
}

}  // namespace ui
