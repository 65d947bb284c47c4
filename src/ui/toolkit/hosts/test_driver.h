#pragma once

// Drives a window on the offscreen host the way a user would: finds controls by name, moves the
// mouse, clicks, types and presses keys, reads texts and states, and saves pictures. Every action
// first runs the UI tasks that are due. UI thread only.

#include <cairo.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace ui {

class Control;
class OffscreenHostFactory;
class Window;

class TestDriver {
 public:
  TestDriver(Window* window, OffscreenHostFactory& factory);

  Window* window() const { return window_; }
  Control* find(std::string_view name) const;

  // False when the control is missing, hidden or the window does not take input.
  bool click(std::string_view name);
  bool clickAt(int x, int y);
  bool hover(std::string_view name);
  void mouseMove(int x, int y);
  bool wheel(std::string_view name, int delta);
  void type(const std::string& utf8);
  bool pressKey(uint32_t key);

  std::string text(std::string_view name) const;
  bool isVisible(std::string_view name) const;
  bool isEnabled(std::string_view name) const;
  bool isSelected(std::string_view name) const;
  bool isFocused(std::string_view name) const;

  // Runs due UI tasks (posted closes, messages, callbacks).
  void pump();
  // Moves the clock of every offscreen window; animations step.
  void advance(int64_t ms);
  // The window's picture (caller destroys the surface).
  cairo_surface_t* render();
  bool savePng(const std::string& path);

 private:
  bool takesInput() const;
  Window* window_;
  OffscreenHostFactory& factory_;
};

// Largest per-channel difference and the share of pixels differing by more than threshold.
struct ImageDiff {
  bool sameSize = false;
  int maxChannelDelta = 0;
  double differingShare = 0.0;
};
ImageDiff compareSurfaces(cairo_surface_t* a, cairo_surface_t* b, int threshold);

}  // namespace ui
