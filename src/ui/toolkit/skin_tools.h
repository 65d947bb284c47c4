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

// Loads every layout with global.xml, checks images, classes, colours and fonts, language ids
// used by layouts against every table, and the tables against each other. False when the
// package cannot be opened at all.
bool checkSkin(const std::string& package, CheckReport& report, std::string& error);

}  // namespace ui
