/*
 * Keeps one window's geometry, states and damage in memory and paints it with cairo on request.
 * The factory holds the list of live hosts, the shared clipboard and the manual clock. Each host
 * removes itself from that list as it is destroyed, so advance only ticks windows that still
 * exist.
 */
#include "ui/toolkit/hosts/offscreen_host.h"

#include <algorithm>

#include "ui/toolkit/widgets/window.h"

namespace ui {

OffscreenHost::OffscreenHost(Window& window, OffscreenHostFactory& factory)
    : window_(window), factory_(factory) {
  rect_ = {0, 0, 0, 0};
}

OffscreenHost::~OffscreenHost() {
  factory_.hostGone(this);
}

void OffscreenHost::setScreenRect(const UiRect& rect) {
  rect_ = rect;
  dirty_ = true;
}

void OffscreenHost::setClipboardText(const std::string& text) {
  factory_.clipboard = text;
}

std::string OffscreenHost::clipboardText() {
  return factory_.clipboard;
}

UiRect OffscreenHost::workArea() const {
  return factory_.screen();
}

void OffscreenHost::show(bool activate) {
  visible_ = true;
  minimized_ = false;
  (void)activate;
}

void OffscreenHost::activate() {
  visible_ = true;
  minimized_ = false;
}

int64_t OffscreenHost::nowMs() const {
  return factory_.nowMs();
}

void OffscreenHost::beginMoveDrag(int, int) {
  ++moveDrags_;
}

void OffscreenHost::destroy() {
  destroyed_ = true;
  visible_ = false;
}

void OffscreenHost::invalidate(const UiRect& rect) {
  dirty_ = true;
  // An empty rectangle only marks the window dirty; any other grows the damage to the bounding
  // rectangle of both.
  if (!rect.empty())
    damage_ = damage_.empty() ? rect : damage_.unite(rect);
}

UiRect OffscreenHost::renderDamage(cairo_surface_t* into) {
  // Layout runs first: the controls it moves add their rectangles to the damage.
  window_.layoutIfNeeded();
  UiSize s = window_.clientSize();
  // Damage outside the client area is dropped, and the damage is reset even when nothing is left
  // to paint.
  UiRect area = damage_.intersect({0, 0, s.cx, s.cy});
  damage_ = {0, 0, 0, 0};
  dirty_ = false;
  if (area.empty())
    return area;
  cairo_t* cr = cairo_create(into);
  cairo_rectangle(cr, area.left, area.top, area.width(), area.height());
  cairo_clip(cr);
  window_.paint(cr, area);
  cairo_destroy(cr);
  cairo_surface_flush(into);
  return area;
}

cairo_surface_t* OffscreenHost::render() {
  return render(1);
}

cairo_surface_t* OffscreenHost::render(int deviceScale) {
  const int f = std::max(1, deviceScale);
  UiSize s = window_.clientSize();
  // Each side is at least one pixel, so an empty window still gives a valid surface. A 300 by 200
  // window at scale 2 gives 600 by 400 pixels, and the device scale lets paint keep using layout
  // coordinates.
  cairo_surface_t* surf =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, s.cx) * f, std::max(1, s.cy) * f);
  cairo_surface_set_device_scale(surf, f, f);
  cairo_t* cr = cairo_create(surf);
  window_.paint(cr, {0, 0, s.cx, s.cy});
  cairo_destroy(cr);
  cairo_surface_flush(surf);
  dirty_ = false;
  damage_ = {0, 0, 0, 0};
  return surf;
}

std::unique_ptr<WindowHost> OffscreenHostFactory::createHost(Window& window) {
  auto host = std::make_unique<OffscreenHost>(window, *this);
  hosts_.push_back(host.get());
  return host;
}

void OffscreenHostFactory::advance(int64_t ms) {
  int64_t target = now_ + ms;
  // Step in frames so animations pass through their middle values as on screen.
  while (now_ < target) {
    // Starting from 1000, advance(40) ticks at 1016, 1032 and 1040.
    now_ = std::min(target, now_ + 16);
    // A tick may create or destroy windows, so the loop walks a copy and skips hosts that have
    // left the list meanwhile.
    std::vector<OffscreenHost*> hosts = hosts_;
    for (OffscreenHost* h : hosts) {
      if (std::find(hosts_.begin(), hosts_.end(), h) != hosts_.end() && !h->destroyed())
        h->window().tick(now_);
    }
  }
}

OffscreenHost* OffscreenHostFactory::hostOf(const Window* window) const {
  for (OffscreenHost* h : hosts_) {
    if (&h->window() == window)
      return h;
  }
  return nullptr;
}

void OffscreenHostFactory::hostGone(OffscreenHost* host) {
  hosts_.erase(std::remove(hosts_.begin(), hosts_.end(), host), hosts_.end());
}

bool writePng(cairo_surface_t* surface, const std::string& path) {
  return cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace ui
