/*
 * Simulates a user on a window hosted offscreen and reads control state back, and compares two
 * rendered cairo surfaces pixel by pixel. Every input method first drains pending UI tasks with
 * pump, then checks takesInput, which asks the factory for the window's host and requires it to be
 * enabled and not destroyed. Actions aimed at a named control lay the window out first and then
 * target the center of the control's rectangle. Clicks, key presses and clock moves pump again
 * afterwards, so the work they post has run before the next query.
 */
#include "ui/toolkit/hosts/test_driver.h"

#include <algorithm>
#include <cstdlib>

#include "ui/toolkit/hosts/offscreen_host.h"
#include "ui/toolkit/hosts/ui_task.h"
#include "ui/toolkit/widgets/control.h"
#include "ui/toolkit/widgets/label.h"
#include "ui/toolkit/widgets/list_box.h"
#include "ui/toolkit/widgets/window.h"

namespace ui {

TestDriver::TestDriver(Window* window, OffscreenHostFactory& factory)
    : window_(window), factory_(factory) {}

Control* TestDriver::find(std::string_view name) const {
  // A driver without a window finds nothing, and every query below treats a null control as
  // missing.
  return window_ ? window_->findControl(name) : nullptr;
}

bool TestDriver::takesInput() const {
  if (!window_)
    return false;
  // Input is refused unless the factory knows a host for this window and that host is enabled and
  // not yet destroyed.
  OffscreenHost* h = factory_.hostOf(window_);
  return h && h->isEnabled() && !h->destroyed();
}

void TestDriver::pump() {
  runPendingUiTasks();
}

bool TestDriver::clickAt(int x, int y) {
  // This pump runs tasks posted earlier, such as closes, so that the window state is current
  // before the input check.
  pump();
  if (!takesInput())
    return false;
  // The move comes before the press so hover state already reflects the point when the button goes
  // down.
  window_->handleMouseMove(x, y);
  window_->handleButtonDown(x, y);
  window_->handleButtonUp(x, y);
  // This pump runs whatever the click handlers posted, so the caller sees their effects on return.
  pump();
  return true;
}

bool TestDriver::click(std::string_view name) {
  pump();
  if (!takesInput())
    return false;
  // Layout runs before pos() is read so a window changed since its last layout reports current
  // rectangles.
  window_->layoutIfNeeded();
  Control* c = find(name);
  if (!c || !c->isVisible() || c->pos().empty())
    return false;
  const UiRect& r = c->pos();
  // Integer center of the rectangle: left 10, right 31, top 0, bottom 20 gives the point (20, 10).
  return clickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

bool TestDriver::hover(std::string_view name) {
  pump();
  if (!takesInput())
    return false;
  window_->layoutIfNeeded();
  Control* c = find(name);
  // Unlike click, a control with an empty rectangle is still hovered, and nothing is pumped
  // afterwards.
  if (!c || !c->isVisible())
    return false;
  const UiRect& r = c->pos();
  window_->handleMouseMove((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  return true;
}

void TestDriver::mouseMove(int x, int y) {
  pump();
  // Without input the move is silently dropped, because this method returns nothing.
  if (takesInput())
    window_->handleMouseMove(x, y);
}

bool TestDriver::wheel(std::string_view name, int delta) {
  pump();
  if (!takesInput())
    return false;
  window_->layoutIfNeeded();
  Control* c = find(name);
  if (!c || !c->isVisible())
    return false;
  const UiRect& r = c->pos();
  window_->handleWheel((r.left + r.right) / 2, (r.top + r.bottom) / 2, delta);
  return true;
}

void TestDriver::type(const std::string& utf8) {
  pump();
  if (takesInput())
    window_->handleChar(utf8);
}

bool TestDriver::pressKey(uint32_t key) {
  pump();
  if (!takesInput())
    return false;
  // The result is whether the window used the key, not merely whether it was delivered.
  bool used = window_->handleKeyDown(key);
  pump();
  return used;
}

std::string TestDriver::text(std::string_view name) const {
  Control* c = find(name);
  return c ? c->text() : std::string();
}

bool TestDriver::isVisible(std::string_view name) const {
  Control* c = find(name);
  return c && c->isVisible();
}

bool TestDriver::isEnabled(std::string_view name) const {
  Control* c = find(name);
  return c && c->isEnabled();
}

bool TestDriver::isSelected(std::string_view name) const {
  Control* c = find(name);
  // Only Option and ListContainerElement carry a selection. dynamic_cast of a null pointer yields
  // null, so a missing control reads as false.
  if (auto* o = dynamic_cast<Option*>(c))
    return o->isSelected();
  if (auto* e = dynamic_cast<ListContainerElement*>(c))
    return e->isSelected();
  return false;
}

bool TestDriver::isFocused(std::string_view name) const {
  Control* c = find(name);
  return c && c->isFocused();
}

void TestDriver::advance(int64_t ms) {
  pump();
  factory_.advance(ms);
  // The second pump runs the tasks that became due when the clock moved.
  pump();
}

cairo_surface_t* TestDriver::render() {
  pump();
  OffscreenHost* h = factory_.hostOf(window_);
  // Returns null when the window has no host. Otherwise the caller owns the returned surface.
  return h ? h->render() : nullptr;
}

bool TestDriver::savePng(const std::string& path) {
  cairo_surface_t* s = render();
  if (!s)
    return false;
  bool ok = writePng(s, path);
  // The surface is destroyed whether or not the write succeeded.
  cairo_surface_destroy(s);
  return ok;
}

ImageDiff compareSurfaces(cairo_surface_t* a, cairo_surface_t* b, int threshold) {
  ImageDiff d;
  // Mapping gives an image surface whose bytes can be read whatever the surface type. Both are
  // unmapped at the end.
  cairo_surface_t* sa = cairo_surface_map_to_image(a, nullptr);
  cairo_surface_t* sb = cairo_surface_map_to_image(b, nullptr);
  int w = cairo_image_surface_get_width(sa), h = cairo_image_surface_get_height(sa);
  // On a size mismatch sameSize stays false and both other fields stay zero.
  if (w == cairo_image_surface_get_width(sb) && h == cairo_image_surface_get_height(sb)) {
    d.sameSize = true;
    int64_t differing = 0;
    const unsigned char* pa = cairo_image_surface_get_data(sa);
    const unsigned char* pb = cairo_image_surface_get_data(sb);
    int stA = cairo_image_surface_get_stride(sa), stB = cairo_image_surface_get_stride(sb);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int worst = 0;
        // A pixel counts by its worst channel: deltas 1, 5, 0, 0 with threshold 2 give worst 5, so
        // it differs.
        for (int c = 0; c < 4; ++c) {
          int va = pa[y * stA + x * 4 + c], vb = pb[y * stB + x * 4 + c];
          worst = std::max(worst, std::abs(va - vb));
        }
        d.maxChannelDelta = std::max(d.maxChannelDelta, worst);
        if (worst > threshold)
          ++differing;
      }
    }
    // For example, 3 differing pixels out of 10×10 give 0.03. A zero-area image gives 0.
    d.differingShare =
        (w > 0 && h > 0) ? static_cast<double>(differing) / (static_cast<double>(w) * h) : 0;
  }
  cairo_surface_unmap_image(a, sa);
  cairo_surface_unmap_image(b, sb);
  return d;
}

}  // namespace ui
