#pragma once

// Real windows with GTK 3: undecorated top-level windows whose content the toolkit draws, input
// routed to the toolkit window, and embedded web views placed over their controls. UI thread
// only; GTK's events are dispatched by the default main context that thread 0 runs.

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "ui/toolkit/hosts/input_latency.h"
#include "ui/toolkit/hosts/window_host.h"
#include "ui/toolkit/layout/global_manager.h"

namespace ui {

// A picture (PNG bytes of the package or the executable) as a new pixbuf, checked like every
// picture before GDK decodes it; nullptr when it does not decode.
GdkPixbuf* pixbufFromPicture(const std::string& pictureBytes);

class GtkHost : public WindowHost {
 public:
  explicit GtkHost(Window& window);
  ~GtkHost() override;

  UiRect screenRect() const override;
  void setScreenRect(const UiRect& rect) override;
  UiRect workArea() const override;
  void show(bool activate) override;
  void hide() override;
  bool isVisible() const override;
  void minimize() override;
  void restore() override;
  bool isMinimized() const override { return minimized_; }
  void setEnabled(bool enabled) override;
  bool isEnabled() const override { return enabled_; }
  void activate() override;
  void setTitle(const std::string& title) override;
  void setIcon(const std::string& pictureBytes) override;
  void setIcons(const std::vector<std::string>& pictures) override;
  void setOwner(WindowHost* owner, bool modal) override;
  void setPopup(bool popup) override;
  void setClipboardText(const std::string& text) override;
  std::string clipboardText() override;
  void invalidate(const UiRect& rect) override;
  void startAnimationClock() override;
  int64_t nowMs() const override;
  void beginMoveDrag(int x, int y) override;
  void setCursor(const std::string& cursor) override;
  void setToolTip(const std::string& text) override;
  void destroy() override;

  GtkWidget* gtkWindow() const { return window_; }
  // Container that web views are placed in, above the drawing area.
  GtkWidget* layer() const { return layer_; }
  GtkWidget* drawingArea() const { return area_; }
  // The urgency hint: asks the desktop to draw attention to the window.
  void flash(bool on);
  // The host a GTK window belongs to; nullptr for windows of others.
  static GtkHost* ofWindow(GtkWindow* window);

 private:
  static gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer self);
  static gboolean onMotion(GtkWidget*, GdkEventMotion* e, gpointer self);
  static gboolean onButtonPress(GtkWidget*, GdkEventButton* e, gpointer self);
  static gboolean onButtonRelease(GtkWidget*, GdkEventButton* e, gpointer self);
  static gboolean onScroll(GtkWidget*, GdkEventScroll* e, gpointer self);
  static gboolean onKeyPress(GtkWidget*, GdkEventKey* e, gpointer self);
  static gboolean onLeave(GtkWidget*, GdkEventCrossing* e, gpointer self);
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onConfigure(GtkWidget*, GdkEventConfigure* e, gpointer self);
  static gboolean onWindowState(GtkWidget*, GdkEventWindowState* e, gpointer self);
  static gboolean onFocusIn(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean onTick(gpointer self);
  static void onScaleFactor(GObject*, GParamSpec*, gpointer self);
  void followScaleFactor();
  // A popup is placed against its owner's window, never at screen coordinates, which Wayland
  // compositors do not give clients.
  void placeAgainstOwner();

  Window& owner_;
  GtkWidget* window_ = nullptr;
  GtkWidget* layer_ = nullptr;
  GtkWidget* area_ = nullptr;
  UiRect rect_;
  bool enabled_ = true;
  bool minimized_ = false;
  bool popup_ = false;
  guint tickSource_ = 0;
  std::string cursor_;
  // Last button press, for starting a window move from it.
  guint32 pressTime_ = 0;
  int pressRootX_ = 0;
  int pressRootY_ = 0;
  InputLatencyProbe latency_;
};

class GtkHostFactory : public HostFactory {
 public:
  // Initialises GTK once; false when there is no display.
  static bool initGtk();
  // The desktop's text scale in percent: GTK's screen resolution against 96 dots per inch, which
  // carries Xft.dpi, the desktop's text scaling and GDK_DPI_SCALE; 100 when it gives none. The
  // screen's integer scale factor comes on top of it.
  static int desktopTextScalePercent();
  // Also installs the WebKitGTK web view backend when the runtime loads, its requests going
  // through webProxy (see installWebKitBackend).
  explicit GtkHostFactory(const std::string& webProxy = "");
  std::unique_ptr<WindowHost> createHost(Window& window) override;
};

}  // namespace ui
