#pragma once

// Host without a display: keeps window geometry and states in memory, renders a window into an
// image on request and shares one manual clock that tests advance. UI thread only.

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/toolkit/hosts/window_host.h"
#include "ui/toolkit/layout/global_manager.h"

namespace ui {

class OffscreenHostFactory;

class OffscreenHost : public WindowHost {
 public:
  OffscreenHost(Window& window, OffscreenHostFactory& factory);
  ~OffscreenHost() override;

  UiRect screenRect() const override { return rect_; }
  void setScreenRect(const UiRect& rect) override;
  UiRect workArea() const override;
  void show(bool activate) override;
  void hide() override { visible_ = false; }
  bool isVisible() const override { return visible_ && !destroyed_; }
  void minimize() override { minimized_ = true; }
  void restore() override {
    minimized_ = false;
    visible_ = true;
  }
  bool isMinimized() const override { return minimized_; }
  void setEnabled(bool enabled) override { enabled_ = enabled; }
  bool isEnabled() const override { return enabled_; }
  void activate() override;
  void setTitle(const std::string& title) override { title_ = title; }
  void setIcon(const std::string& pictureBytes) override { icon_ = pictureBytes; }
  void setIcons(const std::vector<std::string>& pictures) override { icons_ = pictures; }
  void setOwner(WindowHost* owner, bool modal) override {
    owner_ = owner;
    modal_ = modal;
  }
  void setPopup(bool popup) override { popup_ = popup; }
  void setClipboardText(const std::string& text) override;
  std::string clipboardText() override;
  const std::string& title() const { return title_; }
  const std::string& icon() const { return icon_; }
  const std::vector<std::string>& icons() const { return icons_; }
  WindowHost* ownerHost() const { return owner_; }
  bool isModal() const { return modal_; }
  bool isPopup() const { return popup_; }
  void invalidate(const UiRect& rect) override;
  void startAnimationClock() override {}
  int64_t nowMs() const override;
  void beginMoveDrag(int x, int y) override;
  void setCursor(const std::string& cursor) override { cursor_ = cursor; }
  void setToolTip(const std::string& text) override { toolTip_ = text; }
  void destroy() override;

  Window& window() { return window_; }
  bool destroyed() const { return destroyed_; }
  const std::string& cursor() const { return cursor_; }
  const std::string& toolTip() const { return toolTip_; }
  int moveDrags() const { return moveDrags_; }
  // Renders the whole window into a new ARGB32 surface (caller destroys it).
  cairo_surface_t* render();
  // The picture a screen of that many device pixels per layout pixel shows (GTK's integer scale
  // factor): the surface is deviceScale times the window's size in each direction.
  cairo_surface_t* render(int deviceScale);
  // What was invalidated since the last render, as one rectangle (empty when nothing).
  UiRect damage() const { return damage_; }
  // Repaints only the invalidated rectangle into a surface of the window's size, as a screen host
  // does; returns the rectangle painted.
  UiRect renderDamage(cairo_surface_t* into);

 private:
  Window& window_;
  OffscreenHostFactory& factory_;
  UiRect rect_{0, 0, 0, 0};
  bool visible_ = false;
  bool minimized_ = false;
  bool enabled_ = true;
  bool destroyed_ = false;
  bool dirty_ = true;
  UiRect damage_{0, 0, 0, 0};
  int moveDrags_ = 0;
  std::string title_;
  std::string icon_;
  std::vector<std::string> icons_;
  WindowHost* owner_ = nullptr;
  bool modal_ = false;
  bool popup_ = false;
  std::string cursor_;
  std::string toolTip_;
};

class OffscreenHostFactory : public HostFactory {
 public:
  explicit OffscreenHostFactory(UiRect screen = {0, 0, 1920, 1080}) : screen_(screen) {}
  std::unique_ptr<WindowHost> createHost(Window& window) override;

  const UiRect& screen() const { return screen_; }
  int64_t nowMs() const { return now_; }
  // Moves the shared clock and runs every window's animations up to the new time.
  void advance(int64_t ms);
  OffscreenHost* hostOf(const Window* window) const;
  // One clipboard shared by the offscreen windows, as a desktop's is.
  std::string clipboard;
  void hostGone(OffscreenHost* host);

 private:
  UiRect screen_;
  int64_t now_ = 1000;
  std::vector<OffscreenHost*> hosts_;
};

// Writes a surface as PNG. False when the file cannot be written.
bool writePng(cairo_surface_t* surface, const std::string& path);

}  // namespace ui
