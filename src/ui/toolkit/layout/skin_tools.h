#pragma once

// Tools for skin authors: draw one window layout of a skin package to a PNG, and check a package
// for problems. Both run on the offscreen host in the calling thread and change the toolkit's
// global state (package, language, styles), so they are meant for tools and tests.

#include <string>
#include <vector>

namespace ui {

struct RenderRequest {
  std::string package;  // a ZIP file, or a folder holding the package's "resources" tree
  std::string window;   // a layout below the theme folder, e.g. "main/skin.xml"
  std::string language = "en";
  std::string out;  // PNG file
  int scalePercent = 100;
  std::string channel = "CN";
};

// False with a message naming the failing step.
bool renderSkinWindow(const RenderRequest& request, std::string& error);

struct CheckReport {
  std::vector<std::string> problems;
  int layouts = 0;
  int tables = 0;
};

struct CheckOptions {
  // Hold the package to what the launcher's windows look up: every layout, named control (with
  // its kind), style class, theme file and language table, and the full set of language ids.
  // Off for packages that are not the launcher's own, such as test samples.
  bool launcherRules = true;
  // Also lay out every window (each page of each TabBox, element layouts in their host) in every
  // language of the package at each scale and report text that does not fit its control.
  bool fit = false;
  std::vector<int> fitScales = {100, 200};
};

// Loads every layout with global.xml, checks images, classes, colours and fonts, language ids
// used by layouts against every table, and each table against the English one (ids,
// placeholders, native language names); with the options above, more. False when the package
// cannot be opened at all.
bool checkSkin(const std::string& package,
               CheckReport& report,
               std::string& error,
               const CheckOptions& options = {});

}  // namespace ui
