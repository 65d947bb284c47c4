// arden skin: draw a window layout of a skin package, or check a package for problems.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands.h"
#include "ui/toolkit/layout/skin_tools.h"
#include "ui/toolkit/layout/values.h"

namespace arden::cli {

namespace {

// The "%%" in the text prints a single percent sign, because the text is a printf format.
void printSkinUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: arden skin render PACKAGE WINDOW --lang CODE --out FILE.png "
               "[--scale PERCENT] [--channel CODE]\n"
               "       arden skin check PACKAGE [--fit [--scales 100,200]] [--generic]\n\n"
               "PACKAGE is a skin ZIP or a folder holding its \"resources\" tree; WINDOW is a\n"
               "layout below the theme folder, such as main/skin.xml. With a ZIP, everything is\n"
               "read from it alone.\n"
               "render draws the window on the offscreen host with the launcher's fonts.\n"
               "check reports unknown elements and attributes, missing images, classes and\n"
               "colours, language ids missing from tables, table entries whose placeholders or\n"
               "native language names differ from the English table, and the layouts, named\n"
               "controls (of the right kind), classes, theme files, tables and ids the\n"
               "launcher's windows need (--generic leaves those out, for other packages).\n"
               "--fit also lays out every window and page in every language at each scale\n"
               "(default 100 and 200 %%) and reports text cut off, lines lost and characters\n"
               "drawn as empty boxes. Exit code 1 when any problem is found.\n");
}

// Needs exactly two plain words (package, then window) plus --lang and --out. An option given
// without its value returns 2 without a message.
int runRender(const Args& args) {
  ui::RenderRequest req;
  std::vector<std::string> positional;
  bool haveLang = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size())
        return false;
      out = args[++i];
      return true;
    };
    if (a == "--lang") {
      if (!value(req.language))
        return 2;
      haveLang = true;
    } else if (a == "--out") {
      if (!value(req.out))
        return 2;
    } else if (a == "--channel") {
      if (!value(req.channel))
        return 2;
    } else if (a == "--scale") {
      std::string s;
      if (!value(s))
        return 2;
      char* end = nullptr;
      // Both checks on end reject trailing text, so "150%" fails, while "150" gives 150. The
      // s.empty() check keeps an empty value from reaching the range test.
      long v = std::strtol(s.c_str(), &end, 10);
      if (s.empty() || *end || v < 50 || v > 400) {
        std::fprintf(stderr, "arden skin render: --scale takes a percentage from 50 to 400\n");
        return 2;
      }
      req.scalePercent = static_cast<int>(v);
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "arden skin render: unknown option %s\n", a.c_str());
      return 2;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2 || !haveLang || req.out.empty()) {
    printSkinUsage(stderr);
    return 2;
  }
  req.package = positional[0];
  req.window = positional[1];
  std::string error;
  // A failed render returns 1 with the renderer's message, apart from the 2 used for command-line
  // mistakes.
  if (!ui::renderSkinWindow(req, error)) {
    std::fprintf(stderr, "arden skin render: %s\n", error.c_str());
    return 1;
  }
  std::printf("wrote %s\n", req.out.c_str());
  return 0;
}

// Takes one package plus option flags. Problems found in the skin and a check that could not run
// both end in exit code 1; only the second prints a message to stderr.
int runCheck(const Args& args) {
  ui::CheckOptions options;
  std::string package;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Leaves out the rules for what the launcher's own windows need, for packages that are not
    // launcher skins.
    if (a == "--generic") {
      options.launcherRules = false;
    } else if (a == "--fit") {
      options.fit = true;
    } else if (a == "--scales") {
      if (i + 1 >= args.size()) {
        printSkinUsage(stderr);
        return 2;
      }
      // The default scales are cleared before the list is read, so "--scales 100,150" yields
      // exactly 100 and 150, and a repeated --scales keeps only the last list. The list is parsed
      // even without --fit.
      options.fitScales.clear();
      for (const std::string& part : ui::splitOn(args[++i], ',')) {
        char* end = nullptr;
        long v = std::strtol(part.c_str(), &end, 10);
        // Each piece must be a whole number from 50 to 400: an empty piece, "90x" or "30" stops
        // the command with 2.
        if (part.empty() || *end || v < 50 || v > 400) {
          std::fprintf(stderr, "arden skin check: --scales takes percentages from 50 to 400\n");
          return 2;
        }
        options.fitScales.push_back(static_cast<int>(v));
      }
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "arden skin check: unknown option %s\n", a.c_str());
      return 2;
    } else if (package.empty()) {
      package = a;
    } else {
      printSkinUsage(stderr);
      return 2;
    }
  }
  if (package.empty()) {
    printSkinUsage(stderr);
    return 2;
  }
  ui::CheckReport report;
  std::string error;
  if (!ui::checkSkin(package, report, error, options)) {
    std::fprintf(stderr, "arden skin check: %s\n", error.c_str());
    return 1;
  }
  // Each problem goes on its own line before the summary, and any problem at all makes the exit
  // code 1.
  for (const std::string& p : report.problems)
    std::printf("%s\n", p.c_str());
  std::printf("%d layouts, %d language tables, %zu problems\n", report.layouts, report.tables,
              report.problems.size());
  return report.problems.empty() ? 0 : 1;
}

}  // namespace

// The first word names the subcommand and the rest are its arguments. --help anywhere wins before
// any parsing, so "render --help" prints the usage instead of complaining that --lang is missing.
int runSkin(const Args& args) {
  if (args.empty()) {
    printSkinUsage(stderr);
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h") {
    printSkinUsage(stdout);
    return 0;
  }
  Args rest(args.begin() + 1, args.end());
  // This scan runs before the subcommand name is checked, so even an unknown subcommand followed
  // by --help exits 0 with the usage.
  for (const std::string& a : rest) {
    if (a == "--help" || a == "-h") {
      printSkinUsage(stdout);
      return 0;
    }
  }
  if (args[0] == "render")
    return runRender(rest);
  if (args[0] == "check")
    return runCheck(rest);
  std::fprintf(stderr, "arden skin: unknown subcommand %s\n", args[0].c_str());
  printSkinUsage(stderr);
  return 2;
}

}  // namespace arden::cli
