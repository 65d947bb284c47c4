/*
 * Puts one toolkit Window on a GTK toplevel: an undecorated GtkWindow holding a GtkFixed layer
 * with the accessible canvas widget, which receives drawing and input. Signal handlers get the
 * host as user data, translate GDK events into the window's handle calls, and feed configure,
 * window-state and focus changes back into the host and window. Where a call may destroy the
 * window, its alive flag is copied first and checked after. The host stores itself on its
 * GtkWindow so ofWindow can find an owner's host when placing popups. After destroy most methods
 * return early because window_ is null.
 */
#include "ui/toolkit/hosts/gtk_host.h"

#include "ui/toolkit/paint/render.h"

#include <algorithm>
#include <cmath>

#include "ui/toolkit/accessibility/canvas.h"
#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/widgets/cef_control.h"
#include "ui/toolkit/widgets/messages.h"
#include "ui/toolkit/widgets/web_view_gtk.h"
#include "ui/toolkit/widgets/window.h"
#include "ui/toolkit/widgets/window_impl_base.h"

namespace ui {

namespace {

// Key of the GtkHost pointer in the GtkWindow's object data, read by ofWindow.
constexpr char kHostKey[] = "arden-host";

// GDK key values to the key codes windows compare with.
uint32_t keyCode(guint keyval) {
  // Keys not listed give 0, so they fall through to character input unless Ctrl makes them a
  // shortcut.
  switch (keyval) {
    case GDK_KEY_Escape:
      return kKeyEscape;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      return kKeyReturn;
    case GDK_KEY_BackSpace:
      return kKeyBack;
    case GDK_KEY_Tab:
    // Shift+Tab arrives as ISO_Left_Tab; mapping both to Tab lets the Shift bit added later tell
    // them apart.
    case GDK_KEY_ISO_Left_Tab:
      return kKeyTab;
    case GDK_KEY_Delete:
      return kKeyDelete;
    case GDK_KEY_Left:
      return kKeyLeft;
    case GDK_KEY_Right:
      return kKeyRight;
    case GDK_KEY_Up:
      return kKeyUp;
    case GDK_KEY_Down:
      return kKeyDown;
    case GDK_KEY_Home:
      return kKeyHome;
    case GDK_KEY_End:
      return kKeyEnd;
    case GDK_KEY_Page_Up:
      return kKeyPageUp;
    case GDK_KEY_Page_Down:
      return kKeyPageDown;
    case GDK_KEY_space:
      return kKeySpace;
    default:
      return 0;
  }
}

}  // namespace

GtkHost::GtkHost(Window& window) : owner_(window) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_window_set_title(GTK_WINDOW(window_), window.getWindowClassName().c_str());
  // Lets ofWindow recover this host from the GtkWindow, as placeAgainstOwner does for a popup's
  // owner.
  g_object_set_data(G_OBJECT(window_), kHostKey, this);
  layer_ = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window_), layer_);
  // The canvas takes focus, draws the window and receives every input event below.
  area_ = a11y::newAccessibleCanvas(window);
  gtk_widget_set_can_focus(area_, TRUE);
  // GTK delivers these events only to widgets that ask for them.
  gtk_widget_add_events(area_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                   GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                   GDK_LEAVE_NOTIFY_MASK);
  gtk_fixed_put(GTK_FIXED(layer_), area_, 0, 0);
  g_signal_connect(area_, "draw", G_CALLBACK(onDraw), this);
  g_signal_connect(area_, "motion-notify-event", G_CALLBACK(onMotion), this);
  g_signal_connect(area_, "button-press-event", G_CALLBACK(onButtonPress), this);
  g_signal_connect(area_, "button-release-event", G_CALLBACK(onButtonRelease), this);
  g_signal_connect(area_, "scroll-event", G_CALLBACK(onScroll), this);
  g_signal_connect(area_, "key-press-event", G_CALLBACK(onKeyPress), this);
  g_signal_connect(area_, "leave-notify-event", G_CALLBACK(onLeave), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowState), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(onFocusIn), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(onScaleFactor), this);
  gtk_widget_show(layer_);
  gtk_widget_show(area_);
  // Reads the scale once now; the notify::scale-factor handler follows later changes.
  followScaleFactor();
}

void GtkHost::onScaleFactor(GObject*, GParamSpec*, gpointer self) {
  static_cast<GtkHost*>(self)->followScaleFactor();
}

void GtkHost::followScaleFactor() {
  // GTK lays the window out and draws it in layout pixels at any scale; only the choice of
  // picture density follows the screen.
  const int factor = gtk_widget_get_scale_factor(window_);
  // The display scale is global; it is set and the canvas redrawn only when it changes.
  if (factor == GlobalManager::displayScale())
    return;
  GlobalManager::setDisplayScale(factor);
  gtk_widget_queue_draw(area_);
}

GtkHost::~GtkHost() {
  destroy();
}

void GtkHost::destroy() {
  if (tickSource_) {
    g_source_remove(tickSource_);
    tickSource_ = 0;
  }
  if (window_) {
    // Handlers are disconnected and the key cleared first, so signals raised while the widgets are
    // destroyed never reach this host and ofWindow stops finding it.
    g_signal_handlers_disconnect_by_data(window_, this);
    g_object_set_data(G_OBJECT(window_), kHostKey, nullptr);
    g_signal_handlers_disconnect_by_data(area_, this);
    // The layer and canvas are children of the window and go with it, so their pointers are only
    // cleared.
    gtk_widget_destroy(window_);
    window_ = nullptr;
    area_ = nullptr;
    layer_ = nullptr;
  }
}

UiRect GtkHost::screenRect() const {
  return rect_;
}

void GtkHost::setScreenRect(const UiRect& rect) {
  // The rect is kept even without a window; onConfigure later replaces it with what the window
  // manager actually gave.
  rect_ = rect;
  if (!window_)
    return;
  // The size request on the canvas keeps the GtkFixed from shrinking the window below the asked
  // size.
  gtk_widget_set_size_request(area_, rect.width(), rect.height());
  gtk_window_resize(GTK_WINDOW(window_), rect.width(), rect.height());
  gtk_window_move(GTK_WINDOW(window_), rect.left, rect.top);
}

UiRect GtkHost::workArea() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = nullptr;
  // Tries the window's monitor, then the primary one, then the first; with no display at all it
  // returns a fixed 1280x800 area.
  if (display && window_ && gtk_widget_get_window(window_))
    monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(window_));
  if (!monitor && display)
    monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && display)
    monitor = gdk_display_get_monitor(display, 0);
  if (!monitor)
    return {0, 0, 1280, 800};
  GdkRectangle r;
  gdk_monitor_get_workarea(monitor, &r);
  // Converted to left, top, right, bottom. Example: work area x 0, y 27, 1920 by 1053 gives {0,
  // 27, 1920, 1080}.
  return {r.x, r.y, r.x + r.width, r.y + r.height};
}

void GtkHost::show(bool activate) {
  if (!window_)
    return;
  // Set on every show, so a show without activate does not take focus when the window maps.
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), activate);
  // A popup is positioned against its owner before it is mapped.
  if (popup_)
    placeAgainstOwner();
  gtk_widget_show(window_);
  if (activate) {
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(area_);
  }
}

void GtkHost::hide() {
  if (window_)
    gtk_widget_hide(window_);
}

bool GtkHost::isVisible() const {
  return window_ && gtk_widget_get_visible(window_);
}

void GtkHost::minimize() {
  if (window_)
    gtk_window_iconify(GTK_WINDOW(window_));
  // Set even without a window; onWindowState later overwrites it with the real state.
  minimized_ = true;
}

void GtkHost::restore() {
  if (!window_)
    return;
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
  minimized_ = false;
}

void GtkHost::setEnabled(bool enabled) {
  enabled_ = enabled;
  // An insensitive layer makes the canvas insensitive too, which the accessible controls report;
  // enabled_ also makes the input handlers drop events.
  if (window_)
    gtk_widget_set_sensitive(layer_, enabled);
}

void GtkHost::activate() {
  if (window_) {
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(area_);
  }
}

void GtkHost::setTitle(const std::string& title) {
  if (window_)
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

void GtkHost::invalidate(const UiRect& rect) {
  if (area_ && !rect.empty())
    gtk_widget_queue_draw_area(area_, rect.left, rect.top, rect.width(), rect.height());
}

void GtkHost::startAnimationClock() {
  // About 60 steps per second; at most one source runs, and onTick clears tickSource_ when
  // animations end so this can start it again.
  if (!tickSource_)
    tickSource_ = g_timeout_add(16, onTick, this);
}

gboolean GtkHost::onTick(gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  std::weak_ptr<bool> alive = h->owner_.aliveFlag();
  // The step may destroy the window and this host, so alive was copied before it.
  h->owner_.tick(h->nowMs());
  if (alive.expired())
    return G_SOURCE_REMOVE;  // the window went away during the step
  if (h->owner_.hasAnimations())
    return G_SOURCE_CONTINUE;
  h->tickSource_ = 0;
  return G_SOURCE_REMOVE;
}

int64_t GtkHost::nowMs() const {
  // Monotonic microseconds to milliseconds, unaffected by clock changes.
  return g_get_monotonic_time() / 1000;
}

void GtkHost::beginMoveDrag(int, int) {
  // Needs the root position and time of the last left press; before any press it does nothing. The
  // arguments are ignored.
  if (window_ && pressTime_)
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, pressRootX_, pressRootY_, pressTime_);
}

void GtkHost::setCursor(const std::string& cursor) {
  // cursor_ is updated only once the canvas has a GdkWindow, so a cursor asked for earlier is
  // applied on a later call.
  if (cursor == cursor_ || !area_ || !gtk_widget_get_window(area_))
    return;
  cursor_ = cursor;
  GdkCursor* c = nullptr;
  // Only "hand" has a cursor; any other name restores the default cursor by passing nullptr.
  if (cursor == "hand")
    c = gdk_cursor_new_from_name(gtk_widget_get_display(area_), "pointer");
  gdk_window_set_cursor(gtk_widget_get_window(area_), c);
  if (c)
    g_object_unref(c);
}

void GtkHost::setToolTip(const std::string& text) {
  if (area_)
    gtk_widget_set_tooltip_text(area_, text.empty() ? nullptr : text.c_str());
}

void GtkHost::flash(bool on) {
  if (window_)
    gtk_window_set_urgency_hint(GTK_WINDOW(window_), on);
}

gboolean GtkHost::onDraw(GtkWidget*, cairo_t* cr, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  GdkRectangle clip;
  // With no clip the whole client area is painted.
  UiRect dirty{0, 0, h->rect_.width(), h->rect_.height()};
  if (gdk_cairo_get_clip_rectangle(cr, &clip))
    dirty = {clip.x, clip.y, clip.x + clip.width, clip.y + clip.height};
  h->owner_.paint(cr, dirty);
  // TRUE stops further draw handlers from running.
  return TRUE;
}

gboolean GtkHost::onMotion(GtkWidget*, GdkEventMotion* e, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  // The time spent handling the event is measured between begin and finish.
  const gint64 started = h->latency_.begin();
  if (h->enabled_)
    h->owner_.handleMouseMove(static_cast<int>(e->x), static_cast<int>(e->y));
  h->latency_.finish("motion", e->time, started);
  return TRUE;
}

gboolean GtkHost::onButtonPress(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  // Only a single left press is handled; double-click events and other buttons are consumed and
  // ignored.
  if (!h->enabled_ || e->button != 1 || e->type != GDK_BUTTON_PRESS)
    return TRUE;
  const gint64 started = h->latency_.begin();
  // Keeps key events on the canvas after a click.
  gtk_widget_grab_focus(h->area_);
  // Remembered for beginMoveDrag, which GTK needs to start a drag from this press.
  h->pressTime_ = e->time;
  h->pressRootX_ = static_cast<int>(e->x_root);
  h->pressRootY_ = static_cast<int>(e->y_root);
  h->owner_.handleButtonDown(static_cast<int>(e->x), static_cast<int>(e->y));
  h->latency_.finish("press", e->time, started);
  return TRUE;
}

gboolean GtkHost::onButtonRelease(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  if (h->enabled_ && e->button == 1)
    h->owner_.handleButtonUp(static_cast<int>(e->x), static_cast<int>(e->y));
  return TRUE;
}

gboolean GtkHost::onScroll(GtkWidget*, GdkEventScroll* e, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  if (!h->enabled_)
    return TRUE;
  int delta = 0;
  // Up gives +1 and down -1; smooth scrolling keeps only the sign, so delta_y 0.3 gives -1, and
  // horizontal scrolling gives 0 and no call.
  if (e->direction == GDK_SCROLL_UP)
    delta = 1;
  else if (e->direction == GDK_SCROLL_DOWN)
    delta = -1;
  else if (e->direction == GDK_SCROLL_SMOOTH)
    delta = e->delta_y < 0 ? 1 : (e->delta_y > 0 ? -1 : 0);
  if (delta)
    h->owner_.handleWheel(static_cast<int>(e->x), static_cast<int>(e->y), delta);
  return TRUE;
}

gboolean GtkHost::onKeyPress(GtkWidget*, GdkEventKey* e, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  if (!h->enabled_)
    return TRUE;
  // handleKeyDown may close the window, and the host with it.
  std::weak_ptr<bool> alive = h->owner_.aliveFlag();
  uint32_t code = keyCode(e->keyval);
  if (!code && (e->state & GDK_CONTROL_MASK)) {
    // Editing shortcuts: Ctrl with a letter, whatever the keyboard layout's case.
    guint upper = gdk_keyval_to_upper(e->keyval);
    // Example: Ctrl+c has keyval c, upper C, code kKeyA + 2, then kModCtrl is added below.
    if (upper == GDK_KEY_A || upper == GDK_KEY_C || upper == GDK_KEY_V || upper == GDK_KEY_X)
      code = static_cast<uint32_t>(upper - GDK_KEY_A + kKeyA);
  }
  if (code && (e->state & GDK_SHIFT_MASK))
    code |= kModShift;
  if (code && (e->state & GDK_CONTROL_MASK))
    code |= kModCtrl;
  // A key the window handled produces no character; an unhandled one goes on to character input.
  if (code && h->owner_.handleKeyDown(code))
    return TRUE;
  if (alive.expired())
    return TRUE;
  // gdk_keyval_to_unicode gives 0 for keys without a character, which the test below skips.
  guint32 ch = gdk_keyval_to_unicode(e->keyval);
  // Control characters and Ctrl or Alt combinations are not typed as text.
  if (ch >= 0x20 && !(e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK))) {
    // A UTF-8 character takes at most six bytes, so the zeroed buffer stays terminated.
    char buf[8] = {};
    g_unichar_to_utf8(ch, buf);
    h->owner_.handleChar(buf);
  }
  return TRUE;
}

GdkPixbuf* pixbufFromPicture(const std::string& pictureBytes) {
  // Only bytes the toolkit's own Image::decode accepts are handed to the GDK loader.
  if (pictureBytes.empty() || !Image::decode(pictureBytes))
    return nullptr;
  GdkPixbuf* out = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // The loader is closed on both paths; the pixbuf gets its own reference before the loader is
  // released.
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(pictureBytes.data()),
                              pictureBytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader))
      out = GDK_PIXBUF(g_object_ref(pb));
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return out;
}

void GtkHost::setIcon(const std::string& pictureBytes) {
  if (!window_)
    return;
  // GTK holds its own reference to the icon, so ours is dropped.
  if (GdkPixbuf* pb = pixbufFromPicture(pictureBytes)) {
    gtk_window_set_icon(GTK_WINDOW(window_), pb);
    g_object_unref(pb);
  }
}

void GtkHost::setIcons(const std::vector<std::string>& pictures) {
  if (!window_)
    return;
  GList* list = nullptr;
  // Pictures that do not decode are skipped; if none decode, the icons are left as they were.
  for (const std::string& picture : pictures) {
    if (GdkPixbuf* pb = pixbufFromPicture(picture))
      list = g_list_append(list, pb);
  }
  if (!list)
    return;
  gtk_window_set_icon_list(GTK_WINDOW(window_), list);
  // GTK's own windows (the folder chooser, menus) take the default.
  gtk_window_set_default_icon_list(list);
  // Frees the list and drops the references taken by pixbufFromPicture.
  g_list_free_full(list, g_object_unref);
}

void GtkHost::setOwner(WindowHost* owner, bool modal) {
  if (!window_)
    return;
  auto* gtkOwner = dynamic_cast<GtkHost*>(owner);
  // Only an owner that is a GtkHost counts; otherwise transient-for is cleared.
  gtk_window_set_transient_for(GTK_WINDOW(window_),
                               gtkOwner ? GTK_WINDOW(gtkOwner->window_) : nullptr);
  // A window without an owner is never modal.
  gtk_window_set_modal(GTK_WINDOW(window_), modal && gtkOwner);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), gtkOwner != nullptr);
  gtk_window_set_type_hint(GTK_WINDOW(window_),
                           gtkOwner ? GDK_WINDOW_TYPE_HINT_DIALOG : GDK_WINDOW_TYPE_HINT_NORMAL);
  a11y::setDialogRole(window_, gtkOwner != nullptr);
}

void GtkHost::setClipboardText(const std::string& text) {
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(),
                         static_cast<gint>(text.size()));
}

std::string GtkHost::clipboardText() {
  // Waits in a nested main loop until the clipboard's owner answers; no text gives an empty
  // string.
  gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  std::string out = t ? t : "";
  g_free(t);
  return out;
}

GtkHost* GtkHost::ofWindow(GtkWindow* window) {
  return window ? static_cast<GtkHost*>(g_object_get_data(G_OBJECT(window), kHostKey)) : nullptr;
}

void GtkHost::placeAgainstOwner() {
  GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(window_));
  GtkHost* owner = ofWindow(parent);
  if (!owner)
    return;
  // Where the program wants the popup, as an offset from the owner's corner: X servers move it
  // there, Wayland compositors attach it to the owner's surface at that offset.
  gtk_widget_realize(window_);
  GdkWindow* gdkWindow = gtk_widget_get_window(window_);
  if (!gdkWindow)
    return;
  // A 1x1 anchor at the popup's offset from the owner. Example: owner at (100,100), popup at
  // (150,180) gives anchor (50,80); the slide flag lets the compositor shift it back onto the
  // screen.
  const GdkRectangle anchor{rect_.left - owner->rect_.left, rect_.top - owner->rect_.top, 1, 1};
  gdk_window_move_to_rect(gdkWindow, &anchor, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                          GDK_ANCHOR_SLIDE, 0, 0);
}

void GtkHost::setPopup(bool popup) {
  if (!window_)
    return;
  popup_ = popup;
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), popup);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), popup);
  // A popup never takes focus and is hinted as a tooltip.
  gtk_window_set_accept_focus(GTK_WINDOW(window_), !popup);
  gtk_window_set_type_hint(GTK_WINDOW(window_),
                           popup ? GDK_WINDOW_TYPE_HINT_TOOLTIP : GDK_WINDOW_TYPE_HINT_NORMAL);
}

gboolean GtkHost::onLeave(GtkWidget*, GdkEventCrossing*, gpointer self) {
  static_cast<GtkHost*>(self)->owner_.handleMouseLeave();
  // FALSE lets other handlers also see the crossing.
  return FALSE;
}

gboolean GtkHost::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  // A window disabled behind a dialog ignores the window manager's close, as it ignores input;
  // otherwise the window decides what a close request means (the launcher may hide instead).
  if (h->enabled_)
    requestSystemClose(&h->owner_);
  return TRUE;
}

gboolean GtkHost::onConfigure(GtkWidget*, GdkEventConfigure* e, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  // The window manager's actual position and size replace the requested ones.
  h->rect_ = {e->x, e->y, e->x + e->width, e->y + e->height};
  h->owner_.setClientSize(e->width, e->height);
  return FALSE;
}

gboolean GtkHost::onWindowState(GtkWidget*, GdkEventWindowState* e, gpointer self) {
  // Follows the real iconified state, including changes made by the window manager.
  static_cast<GtkHost*>(self)->minimized_ = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

gboolean GtkHost::onFocusIn(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  if (auto* impl = dynamic_cast<WindowImplBase*>(&h->owner_)) {
    // Gaining focus makes this the global top window, when the owner is a WindowImplBase.
    if (GlobalManager::topWindow() != impl)
      GlobalManager::setTopWindow(impl);
  }
  return FALSE;
}

bool GtkHostFactory::initGtk() {
  // gtk_init_check runs once; later calls return the cached result.
  static bool ok = gtk_init_check(nullptr, nullptr);
  return ok;
}

int GtkHostFactory::desktopTextScalePercent() {
  GdkScreen* screen = initGtk() ? gdk_screen_get_default() : nullptr;
  const double dpi = screen ? gdk_screen_get_resolution(screen) : -1.0;
  if (dpi <= 0)
    return 100;
  // 96 dpi counts as 100 percent: 144 dpi gives 150, and results are kept between 50 and 400. An
  // unknown resolution gives 100.
  return std::clamp(static_cast<int>(std::lround(dpi * 100.0 / 96.0)), 50, 400);
}

GtkHostFactory::GtkHostFactory(const std::string& webProxy) {
  // The WebKit backend is installed with the proxy when the factory is made, before any window
  // exists.
  installWebKitBackend(webProxy);
}

std::unique_ptr<WindowHost> GtkHostFactory::createHost(Window& window) {
  // nullptr when GTK cannot start, for example without a display.
  if (!initGtk())
    return nullptr;
  return std::make_unique<GtkHost>(window);
}

}  // namespace ui
