#pragma once

// Process-wide toolkit state on the UI thread: the open package, resource root and theme, the
// language table, global styles, channel, DPI scale, decoded images, the open windows and the
// host factory new windows get their native window from.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/toolkit/layout/global_styles.h"
#include "ui/toolkit/layout/lang_table.h"
#include "ui/toolkit/layout/zip_package.h"

namespace ui {

class Image;
class Window;
class WindowHost;

// Makes the native side of a window: the GTK host for real windows, the offscreen host in tests.
class HostFactory {
 public:
  virtual ~HostFactory() = default;
  virtual std::unique_ptr<WindowHost> createHost(Window& window) = 0;
};

class GlobalManager {
 public:
  // Resource root (a trailing "/" is added when missing), theme folder and language code. Loads
  // "global.xml" and the language table. Returns false when global.xml could not be loaded (the
  // toolkit still works with built-in defaults).
  static bool startup(const std::string& resourceRoot,
                      const std::string& themeFolder,
                      const std::string& language);
  // Closes the package and drops all state; windows still open are forgotten, so close them
  // first.
  static void shutdown();

  static bool openPackageFile(const std::string& path, std::string* error = nullptr);
  static bool openPackageMemory(std::string bytes, std::string* error = nullptr);
  static void closePackage();
  static const ZipPackage& package();

  static const std::string& resourceRoot();
  static const std::string& themeFolder();
  static const std::string& language();

  // Reads a file named relative to a skin folder. With a package open the file comes from the
  // package; a layout file the package lacks (or any file without a package) comes from disk.
  static bool readSkinFile(std::string_view skinFolder,
                           std::string_view name,
                           std::string& out,
                           bool isLayout);
  // With an open package, layouts it lacks are not looked for on disk either (tools checking a
  // package must see only what it holds). Cleared by shutdown.
  static void setPackageOnly(bool on);
  // Path below the theme folder, as used for package entries and disk files.
  static std::string skinPath(std::string_view skinFolder, std::string_view name);
  static bool skinFileExists(std::string_view skinFolder, std::string_view name);

  // Re-reads global.xml and the language table of the current language, drops decoded images and
  // redraws every window.
  static bool reloadSkin();
  // Nothing happens (false) when the code is already in use. Otherwise reloads styles and the
  // table of the new code and redraws every window.
  static bool switchLanguage(const std::string& code);
  // Texts that replace the table's (the theme's "OverwriteStrings"), later ones winning; kept
  // across language switches and skin reloads until replaced.
  static void setLangOverwrites(std::vector<std::pair<std::string, std::string>> texts);
  // The current table. The reference stays valid until the next load on the UI thread; other
  // threads use langSnapshot.
  static const LangTable& langTable();
  // The current table as an immutable snapshot: safe on any thread, and unchanged by later
  // language switches (a switch installs a new table instead of changing this one).
  static std::shared_ptr<const LangTable> langSnapshot();
  // Any thread.
  static std::string langText(std::string_view id);
  static const GlobalStyles& styles();
  static GlobalStyles& mutableStyles();

  static void setChannel(const std::string& code);
  static const std::string& channel();
  // The application's icon, one picture per size; every window shows it unless its layout names
  // an icon of its own. Kept across shutdown: it comes from the executable, not the skin.
  static void setApplicationIcon(std::vector<std::string> pictures);
  static const std::vector<std::string>& applicationIcon();
  static void setDpiScale(int percent);
  static double dpiScale();
  // Device pixels per layout pixel of the screen the windows are on (GDK's scale factor). The
  // desktop scales the drawing itself; at 2 and above the pictures are taken at twice the density
  // so that they stay sharp.
  static void setDisplayScale(int factor);
  static int displayScale();
  static int scaled(int px);

  // Decoded image for a path below the theme folder (cached); nullptr when missing or undecodable.
  static std::shared_ptr<Image> image(const std::string& path);
  // The image to draw for a path at the current scale: when the DPI scale times the display's
  // scale factor is above 100 %, a "stem@2x.ext" entry beside "stem.ext" is used instead, at twice
  // the pixel density, so it covers the same layout size with sharper pixels. Falls back to the
  // path itself.
  static std::shared_ptr<Image> imageForScale(const std::string& path);
  // Starts decoding the pictures imageForScale would give for these paths, each on a thread of
  // its own, so that they are ready when first drawn; image and imageForScale take the result
  // (waiting for it if need be), report its problems and keep it. Pictures already decoded or
  // missing are left to those two. UI thread.
  static void prefetchImages(const std::vector<std::string>& paths);
  // "dir/name.png" -> "dir/name@2x.png" (no extension: "name@2x").
  static std::string doubleDensityName(const std::string& path);

  static void setHostFactory(HostFactory* factory);
  static HostFactory* hostFactory();

  static void addWindow(Window* window);
  static void removeWindow(Window* window);
  static const std::vector<Window*>& windows();
  static Window* findWindow(std::string_view className);
  static void redrawAll();
  // The window the user works in: the last one activated that is still open.
  static void setTopWindow(Window* window);
  static Window* topWindow();

  // Problems met while loading (unknown attributes, missing images, bad values); the skin
  // checker reads and clears them.
  static void reportProblem(const std::string& message);
  static std::vector<std::string> takeProblems();

 private:
  static bool loadStylesAndTable();
};

}  // namespace ui
