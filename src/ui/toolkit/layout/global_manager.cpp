/*
 * Keeps toolkit-wide state in one function-local static State behind GlobalManager's static
 * methods. Skin files are resolved as root + theme + folder + name, read from the open zip package
 * or from disk, kept below the resource root. loadStylesAndTable rebuilds the styles and swaps in
 * a fresh language table under a mutex so any thread can snapshot it. Reloads, language switches
 * and package changes drop the image cache. Images decode on demand or on std::async threads, both
 * meeting in takeDecoded.
 */
#include "ui/toolkit/layout/global_manager.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "ui/toolkit/layout/values.h"
#include "ui/toolkit/paint/render.h"
#include "ui/toolkit/widgets/window.h"

namespace ui {

namespace {

// Result of a background decode: image is null on failure and error then holds the decoder's
// message.
struct DecodedPicture {
  std::shared_ptr<Image> image;
  std::string error;
};

// startup ensures root ends in "/", so skinPath can append the theme straight after it.
struct State {
  std::string root = "resources/";
  std::string theme = "themes/default";
  std::string language = "en";
  std::string channel;
  // The two scales multiply; when their product is above 1.0, imageForScale and prefetchImages
  // prefer @2x pictures.
  double dpiScale = 1.0;
  int displayScale = 1;
  ZipPackage package;
  bool packageOnly = false;
  // The worker thread looks texts up while the UI thread may switch languages: the table is
  // never changed in place, a load builds a new one and swaps the pointer under the mutex.
  mutable std::mutex tableMutex;
  std::shared_ptr<const LangTable> table = std::make_shared<const LangTable>();
  GlobalStyles styles;
  // Null entries record misses, so a missing or undecodable picture is searched for and reported
  // once.
  std::map<std::string, std::shared_ptr<Image>> images;
  // Pictures being decoded on other threads, by the key they will have in images.
  std::map<std::string, std::future<DecodedPicture>> decoding;
  HostFactory* factory = nullptr;
  std::vector<Window*> windows;
  Window* top = nullptr;
  std::vector<std::string> problems;
  // Texts the theme writes over the table's; applied again whenever a table is loaded.
  std::vector<std::pair<std::string, std::string>> overwrites;
  std::vector<std::string> applicationIcon;
};

State& state() {
  static State s;
  return s;
}

// Drops every decoded picture, waiting for those still being decoded.
void forgetImages(State& s) {
  // Destroying a std::async future blocks until its thread finishes, so clearing decoding is what
  // performs the wait.
  s.decoding.clear();
  s.images.clear();
}

// Moves a picture decoded on another thread into the cache, waiting for it if need be.
void takeDecoded(State& s, const std::string& key, const std::string& name) {
  auto it = s.decoding.find(key);
  if (it == s.decoding.end())
    return;
  // get blocks until the decode thread is done, and a future can be read only once, so the entry
  // is erased right after.
  DecodedPicture decoded = it->second.get();
  s.decoding.erase(it);
  if (!decoded.image)
    s.problems.push_back(name + ": " + decoded.error);
  // A failed decode is stored as a null entry, like a miss in image, so it is not retried.
  s.images[key] = std::move(decoded.image);
}

void startDecoding(State& s, const std::string& key, std::string bytes, int density) {
  // bytes is moved into the lambda so the thread owns its own buffer; density is 2 for @2x
  // pictures and 1 for plain ones.
  s.decoding[key] = std::async(std::launch::async, [bytes = std::move(bytes), density] {
    DecodedPicture out;
    out.image = Image::decode(bytes, &out.error);
    if (out.image)
      out.image->setDensity(density);
    return out;
  });
}

// Disk path of a normalised skin path; false when ".." segments led it out of the resource
// root, so a skin never reads files elsewhere on the disk.
bool diskPath(const std::string& path, std::string& out) {
  const State& s = state();
  std::string root = normaliseEntryName(s.root);
  // An empty normalised root accepts any path; otherwise the path must start with the root
  // followed by "/".
  if (!root.empty() && path.rfind(root + "/", 0) != 0)
    return false;
  // When the configured root is absolute, "/" is prefixed so the file is opened from the
  // filesystem root rather than the working directory.
  out = (!s.root.empty() && s.root[0] == '/') ? "/" + path : path;
  return true;
}

void setTable(std::shared_ptr<const LangTable> table) {
  // A null table becomes an empty one, so readers never dereference null.
  if (!table)
    table = std::make_shared<const LangTable>();
  // Only the pointer swap is locked; a snapshot held elsewhere keeps the old table alive.
  std::lock_guard<std::mutex> lock(state().tableMutex);
  state().table = std::move(table);
}

bool readDiskFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

}  // namespace

bool GlobalManager::startup(const std::string& resourceRoot,
                            const std::string& themeFolder,
                            const std::string& language) {
  State& s = state();
  s.root = resourceRoot;
  // Backslashes become "/" and a trailing "/" is added, e.g. "C:\res" becomes "C:/res/".
  std::replace(s.root.begin(), s.root.end(), '\\', '/');
  if (!s.root.empty() && s.root.back() != '/')
    s.root.push_back('/');
  s.theme = themeFolder;
  std::replace(s.theme.begin(), s.theme.end(), '\\', '/');
  s.language = language;
  // The result reflects only global.xml; a missing language table is not treated as a failure.
  return loadStylesAndTable();
}

void GlobalManager::shutdown() {
  State& s = state();
  forgetImages(s);
  s.styles.clear();
  setTable(nullptr);
  s.package.close();
  s.packageOnly = false;
  // Windows are only dropped from the list here, not closed or destroyed.
  s.windows.clear();
  s.top = nullptr;
  s.problems.clear();
  s.overwrites.clear();
}

bool GlobalManager::openPackageFile(const std::string& path, std::string* error) {
  // Cached images may come from the previous source, so they are dropped before the package
  // changes.
  forgetImages(state());
  return state().package.openFile(path, error);
}

bool GlobalManager::openPackageMemory(std::string bytes, std::string* error) {
  forgetImages(state());
  return state().package.openMemory(std::move(bytes), error);
}

void GlobalManager::closePackage() {
  forgetImages(state());
  state().package.close();
}

const ZipPackage& GlobalManager::package() {
  return state().package;
}

const std::string& GlobalManager::resourceRoot() {
  return state().root;
}

const std::string& GlobalManager::themeFolder() {
  return state().theme;
}

const std::string& GlobalManager::language() {
  return state().language;
}

std::string GlobalManager::skinPath(std::string_view skinFolder, std::string_view name) {
  std::string joined =
      state().root + state().theme + "/" + std::string(skinFolder) + "/" + std::string(name);
  return normaliseEntryName(joined);
}

bool GlobalManager::readSkinFile(std::string_view skinFolder,
                                 std::string_view name,
                                 std::string& out,
                                 bool isLayout) {
  std::string path = skinPath(skinFolder, name);
  State& s = state();
  if (s.package.isOpen()) {
    // A package hit wins; on a miss only layouts fall back to disk, and not when packageOnly is
    // set.
    if (s.package.read(path, out))
      return true;
    if (!isLayout || s.packageOnly)
      return false;
  }
  std::string disk;
  return diskPath(path, disk) && readDiskFile(disk, out);
}

void GlobalManager::setPackageOnly(bool on) {
  state().packageOnly = on;
}

bool GlobalManager::skinFileExists(std::string_view skinFolder, std::string_view name) {
  std::string path = skinPath(skinFolder, name);
  State& s = state();
  // With a package open, existence is decided by the package alone, with no disk fallback even for
  // layouts.
  if (s.package.isOpen())
    return s.package.contains(path);
  std::string disk;
  if (!diskPath(path, disk))
    return false;
  std::ifstream in(disk, std::ios::binary);
  return static_cast<bool>(in);
}

bool GlobalManager::loadStylesAndTable() {
  State& s = state();
  forgetImages(s);
  s.styles.clear();
  std::string xml;
  // ok becomes true only when global.xml is found and loads, but the table below is loaded either
  // way.
  bool ok = false;
  if (readSkinFile("", "global.xml", xml, true)) {
    ok = s.styles.load(xml, &s.problems);
  } else {
    s.problems.push_back(skinPath("", "global.xml") + ": not found");
  }
  // Tables come only from the package when one is open.
  std::string table;
  std::string entry = normaliseEntryName(s.root + "lang/" + s.language + ".ini");
  auto loaded = std::make_shared<LangTable>();
  if (s.package.isOpen()) {
    if (s.package.read(entry, table)) {
      // A final newline is appended so the entry's last line is terminated even when the packed
      // text lacks one.
      table.push_back('\n');
      loaded->load(table, false);
    }
  } else {
    std::string disk;
    if (diskPath(entry, disk) && readDiskFile(disk, table))
      loaded->load(table, true);
  }
  // Overwrites go in after the file's texts, so they win for the same id.
  for (const auto& [id, text] : s.overwrites)
    loaded->set(id, text);
  // loaded is a new table, so threads holding the previous snapshot keep reading it unchanged.
  setTable(std::move(loaded));
  return ok;
}

void GlobalManager::setLangOverwrites(std::vector<std::pair<std::string, std::string>> texts) {
  State& s = state();
  s.overwrites = std::move(texts);
  // Copies the current table instead of rereading the language file, then installs the copy with
  // the overwrites applied.
  auto table = std::make_shared<LangTable>(*langSnapshot());
  for (const auto& [id, text] : s.overwrites)
    table->set(id, text);
  setTable(std::move(table));
}

bool GlobalManager::reloadSkin() {
  bool ok = loadStylesAndTable();
  redrawAll();
  return ok;
}

bool GlobalManager::switchLanguage(const std::string& code) {
  if (code == state().language)
    return false;
  state().language = code;
  // Its result is ignored, so the language switches even when global.xml fails to load.
  loadStylesAndTable();
  redrawAll();
  return true;
}

const LangTable& GlobalManager::langTable() {
  // Only the UI thread replaces the table, so on it the reference outlives this call.
  std::lock_guard<std::mutex> lock(state().tableMutex);
  return *state().table;
}

std::shared_ptr<const LangTable> GlobalManager::langSnapshot() {
  std::lock_guard<std::mutex> lock(state().tableMutex);
  return state().table;
}

std::string GlobalManager::langText(std::string_view id) {
  return langSnapshot()->lookup(id);
}

const GlobalStyles& GlobalManager::styles() {
  return state().styles;
}

GlobalStyles& GlobalManager::mutableStyles() {
  return state().styles;
}

void GlobalManager::setChannel(const std::string& code) {
  state().channel = code;
}

const std::string& GlobalManager::channel() {
  return state().channel;
}

void GlobalManager::setApplicationIcon(std::vector<std::string> pictures) {
  state().applicationIcon = std::move(pictures);
}

const std::vector<std::string>& GlobalManager::applicationIcon() {
  return state().applicationIcon;
}

void GlobalManager::setDpiScale(int percent) {
  // Clamped to 50..400 percent, e.g. 150 gives 1.5 and 1000 gives 4.0.
  state().dpiScale = std::clamp(percent, 50, 400) / 100.0;
}

double GlobalManager::dpiScale() {
  return state().dpiScale;
}

void GlobalManager::setDisplayScale(int factor) {
  state().displayScale = std::clamp(factor, 1, 4);
}

int GlobalManager::displayScale() {
  return state().displayScale;
}

int GlobalManager::scaled(int px) {
  // Rounds half away from zero: with dpiScale 1.5, 3 px gives 4.5 and then 5.
  return static_cast<int>(std::lround(px * state().dpiScale));
}

std::shared_ptr<Image> GlobalManager::image(const std::string& path) {
  State& s = state();
  // A prefetched decode of this path is collected first so it is not decoded a second time.
  takeDecoded(s, path, path);
  auto it = s.images.find(path);
  if (it != s.images.end())
    return it->second;
  std::string bytes;
  std::shared_ptr<Image> img;
  bool found = false;
  if (s.package.isOpen()) {
    found = s.package.read(path, bytes);
  } else {
    std::string disk;
    found = diskPath(path, disk) && readDiskFile(disk, bytes);
  }
  if (!found) {
    s.problems.push_back(path + ": image not found");
  } else {
    std::string err;
    img = Image::decode(bytes, &err);
    if (!img)
      s.problems.push_back(path + ": " + err);
  }
  s.images[path] = img;  // remember misses too, so a missing image is looked for once
  return img;
}

std::string GlobalManager::doubleDensityName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // Only a dot inside the last path segment counts as an extension: "v1.2/icon" has its dot in the
  // folder, so it gives "v1.2/icon@2x".
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < nameStart)
    return path + "@2x";
  return path.substr(0, dot) + "@2x" + path.substr(dot);
}

std::shared_ptr<Image> GlobalManager::imageForScale(const std::string& path) {
  State& s = state();
  // Any scale above 100 % takes the double-density picture: shrinking it keeps edges sharp where
  // enlarging the single one would blur them.
  if (s.dpiScale * s.displayScale > 1.0) {
    std::string twice = doubleDensityName(path);
    std::string key = twice + "\n2x";  // kept apart from the same file named directly
    takeDecoded(s, key, twice);
    auto it = s.images.find(key);
    // A cached @2x picture is returned; a cached null means none is usable, so the plain picture
    // is used without searching again.
    if (it != s.images.end() && it->second)
      return it->second;
    if (it == s.images.end()) {
      std::shared_ptr<Image> img;
      std::string bytes, disk;
      bool found = s.package.isOpen() ? s.package.read(twice, bytes)
                                      : (diskPath(twice, disk) && readDiskFile(disk, bytes));
      if (found) {
        std::string err;
        img = Image::decode(bytes, &err);
        if (img)
          img->setDensity(2);
        else
          s.problems.push_back(twice + ": " + err);
      }
      // Stored even when null to record the miss; a missing @2x file is not reported as a problem,
      // only an undecodable one.
      s.images[key] = img;
      if (img)
        return img;
    }
  }
  // Reached at 100 % scale or when no usable @2x picture exists.
  return image(path);
}

void GlobalManager::prefetchImages(const std::vector<std::string>& paths) {
  State& s = state();
  const auto read = [&s](const std::string& name, std::string& bytes) {
    std::string disk;
    return s.package.isOpen() ? s.package.read(name, bytes)
                              : (diskPath(name, disk) && readDiskFile(disk, bytes));
  };
  for (const std::string& path : paths) {
    std::string bytes;
    if (s.dpiScale * s.displayScale > 1.0) {
      const std::string twice = doubleDensityName(path);
      const std::string key = twice + "\n2x";
      auto it = s.images.find(key);
      // Skipped when already decoding or decoded; a cached null falls through to the plain
      // picture.
      if (s.decoding.count(key) || (it != s.images.end() && it->second))
        continue;
      // When the @2x file is readable it is prefetched instead of the plain picture; otherwise the
      // plain one is considered below.
      if (it == s.images.end() && read(twice, bytes)) {
        startDecoding(s, key, std::move(bytes), 2);
        continue;
      }
    }
    // Plain paths already cached, being decoded or unreadable are skipped; unreadable ones are
    // left for image to report.
    if (s.images.count(path) || s.decoding.count(path) || !read(path, bytes))
      continue;
    startDecoding(s, path, std::move(bytes), 1);
  }
}

void GlobalManager::setHostFactory(HostFactory* factory) {
  state().factory = factory;
}

HostFactory* GlobalManager::hostFactory() {
  return state().factory;
}

void GlobalManager::addWindow(Window* window) {
  state().windows.push_back(window);
}

void GlobalManager::removeWindow(Window* window) {
  auto& w = state().windows;
  // Erase-remove drops every entry of this window, and the top window is cleared if it was this
  // one.
  w.erase(std::remove(w.begin(), w.end(), window), w.end());
  if (state().top == window)
    state().top = nullptr;
}

const std::vector<Window*>& GlobalManager::windows() {
  return state().windows;
}

Window* GlobalManager::findWindow(std::string_view className) {
  for (Window* w : state().windows) {
    if (w->getWindowClassName() == className)
      return w;
  }
  return nullptr;
}

void GlobalManager::redrawAll() {
  for (Window* w : state().windows) {
    // Each window is both marked for layout and fully invalidated, since new styles or texts can
    // change sizes as well as looks.
    w->needLayout();
    w->invalidateAll();
  }
}

void GlobalManager::setTopWindow(Window* window) {
  state().top = window;
}

Window* GlobalManager::topWindow() {
  return state().top;
}

void GlobalManager::reportProblem(const std::string& message) {
  auto& p = state().problems;
  // Capped at 10000 messages; later ones are dropped until takeProblems empties the list.
  if (p.size() < 10000)
    p.push_back(message);
}

std::vector<std::string> GlobalManager::takeProblems() {
  std::vector<std::string> out;
  out.swap(state().problems);
  return out;
}

}  // namespace ui
