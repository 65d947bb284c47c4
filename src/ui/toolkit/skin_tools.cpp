/*
 * Draws one layout of a skin package to a PNG through an offscreen host, and checks a whole
 * package for problems. Both entry points first call openSkin, which shuts the global manager down
 * and then either points the resource root at a folder's "resources" tree or opens a ZIP package,
 * before GlobalManager::startup loads the theme. Rendering builds a SkinWindow, shows it, renders
 * its offscreen host to a surface and writes the PNG, then closes the window and drains pending UI
 * tasks. Checking builds every theme layout into a scratch Window, scans its XML for image files
 * and text ids, and compares each language table with those ids and with the other tables.
 */
#include "ui/toolkit/skin_tools.h"

#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "ui/toolkit/builder.h"
#include "ui/toolkit/cef_control.h"
#include "ui/toolkit/fonts.h"
#include "ui/toolkit/global_manager.h"
#include "ui/toolkit/offscreen_host.h"
#include "ui/toolkit/ui_task.h"
#include "ui/toolkit/window_impl_base.h"

namespace ui {

namespace {

// Theme folder below "resources/", used both as the startup theme and to build the layout prefix
// "resources/themes/default/" in checkSkin.
constexpr const char* kTheme = "themes/default";

// A window showing any layout of the package; answers the web view element like the launcher.
class SkinWindow : public WindowImplBase {
 public:
  // Folder and file come from splitWindowPath and are handed back through getSkinFolder and
  // getSkinFile when the base class loads the layout.
  SkinWindow(std::string folder, std::string file)
      : folder_(std::move(folder)), file_(std::move(file)) {}
  std::string getSkinFolder() override { return folder_; }
  std::string getSkinFile() override { return file_; }
  std::string getWindowClassName() const override { return "SkinPreview"; }

 protected:
  // Called for element names the builder does not know; only "CefControl" yields a control, any
  // other name yields nullptr.
  Control* createControl(const std::string& element) override {
    return element == "CefControl" ? new nim_comp::CefControl : nullptr;
  }

 private:
  std::string folder_;
  std::string file_;
};

// Opens the package (ZIP file or folder tree) and returns the resource root to start with.
bool openSkin(const std::string& package, std::string& root, std::string& error) {
  // Drops the toolkit state left by an earlier render or check before another package is opened,
  // so repeated calls in one process do not mix packages.
  GlobalManager::shutdown();
  std::error_code ec;
  if (std::filesystem::is_directory(package, ec)) {
    // A folder package gets an absolute root, so "skins/a" becomes "<cwd>/skins/a/resources/"; a
    // ZIP package uses the relative root "resources/" and entries are read from the open package.
    // Filesystem errors go to ec instead of throwing.
    root = std::filesystem::absolute(package, ec).string() + "/resources/";
    return true;
  }
  root = "resources/";
  return GlobalManager::openPackageFile(package, &error);
}

// After normalising, "main/skin.xml" splits into folder "main" and file "skin.xml", while
// "skin.xml" gives an empty folder and file "skin.xml".
void splitWindowPath(const std::string& path, std::string& folder, std::string& file) {
  std::string n = normaliseEntryName(path);
  size_t slash = n.rfind('/');
  folder = slash == std::string::npos ? std::string() : n.substr(0, slash);
  file = slash == std::string::npos ? n : n.substr(slash + 1);
}

void ensureFonts() {
  // A function-local static is initialised once, so the launcher fonts are registered only on the
  // first call in the process.
  static bool done = [] {
    registerLauncherFonts(defaultFontFolder());
    return true;
  }();
  (void)done;
}

// With a package open the entry is read from it; otherwise the trailing "resources/" is cut off
// the root to get the package folder, and the entry, which already starts with "resources/", is
// appended: root "/p/resources/" and entry "resources/lang/en.ini" give
// "/p/resources/lang/en.ini".
bool readAny(const std::string& root, const std::string& entry, std::string& out) {
  if (GlobalManager::package().isOpen())
    return GlobalManager::package().read(entry, out);
  std::ifstream in(root.substr(0, root.size() - std::string("resources/").size()) + entry,
                   std::ios::binary);
  if (!in)
    return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// Entry names below "resources/" with the prefix and suffix.
std::vector<std::string> listEntries(const std::string& root,
                                     const std::string& prefix,
                                     const std::string& suffix) {
  std::vector<std::string> out;
  // Requires the name to start with prefix and to be strictly longer than suffix, so a bare ".xml"
  // is not matched.
  auto matches = [&](const std::string& n) {
    return n.rfind(prefix, 0) == 0 && n.size() > suffix.size() &&
           n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  // Package entries are returned in the order entryNames gives them; only the folder walk below is
  // sorted.
  if (GlobalManager::package().isOpen()) {
    for (const std::string& n : GlobalManager::package().entryNames()) {
      if (matches(n))
        out.push_back(n);
    }
    return out;
  }
  std::string base = root.substr(0, root.size() - std::string("resources/").size());
  std::error_code ec;
  // The loop stops at the first iteration error; relative() shares ec, so a failure there also
  // ends the walk.
  for (auto it = std::filesystem::recursive_directory_iterator(base + "resources", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file())
      continue;
    // Paths are taken relative to the package folder and use forward slashes, so they have the
    // same "resources/..." shape as package entry names.
    std::string rel = std::filesystem::relative(it->path(), base, ec).generic_string();
    if (matches(rel))
      out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Attribute names whose values are image specs; scanElement checks the file each of them names.
bool isImageAttribute(const std::string& n) {
  static const std::set<std::string> names = {"bkimage",
                                              "normalimage",
                                              "hotimage",
                                              "pushedimage",
                                              "disabledimage",
                                              "focusedimage",
                                              "selectednormalimage",
                                              "selectedhotimage",
                                              "selectedpushedimage",
                                              "selecteddisabledimage",
                                              "thumbnormalimage",
                                              "thumbhotimage",
                                              "thumbpushedimage",
                                              "bkhotimage",
                                              "foreimage",
                                              "progressimage"};
  return names.count(n) > 0;
}

// Result of scanning one layout: the text ids it uses (a set, so duplicates collapse) and its
// missing-image messages.
struct LayoutScan {
  std::set<std::string> ids;
  std::vector<std::string> problems;
};

void scanElement(const pugi::xml_node& node,
                 const std::string& folder,
                 const std::string& what,
                 LayoutScan& scan) {
  // Attributes from the element's class come first, then the element's own, so both sets are
  // checked; a name present in both is checked twice.
  AttributeList attrs;
  if (pugi::xml_attribute cls = node.attribute("class")) {
    if (const AttributeList* c = GlobalManager::styles().classAttributes(cls.value()))
      attrs = *c;
  }
  for (pugi::xml_attribute a : node.attributes())
    attrs.emplace_back(a.name(), a.value());
  for (const auto& [n, v] : attrs) {
    if (n == "textid" || n == "tooltiptextid" || n == "prompttextid") {
      scan.ids.insert(v);
    } else if (isImageAttribute(n)) {
      // Only specs that parse and name a file are checked, e.g. "entry: Button \"ok\": missing
      // image <skin path>" when the file is absent from the skin folder.
      ImageSpec imageSpec;
      if (parseImageSpec(v, imageSpec) && !imageSpec.file.empty() &&
          !GlobalManager::skinFileExists(folder, imageSpec.file))
        scan.problems.push_back(what + ": " + node.name() + " \"" + node.attribute("name").value() +
                                "\": missing image " +
                                GlobalManager::skinPath(folder, imageSpec.file));
    }
  }
  for (pugi::xml_node child : node.children()) {
    // Recurses only into element nodes, skipping text and comments.
    if (child.type() == pugi::node_element)
      scanElement(child, folder, what, scan);
  }
}

}  // namespace

bool renderSkinWindow(const RenderRequest& request, std::string& error) {
  // Static so the factory outlives every call; hostOf later finds the window's host only because
  // this factory is registered before the window is created.
  static OffscreenHostFactory factory;
  std::string root;
  if (!openSkin(request.package, root, error))
    return false;
  ensureFonts();
  GlobalManager::setDpiScale(request.scalePercent);
  GlobalManager::setChannel(request.channel);
  GlobalManager::setHostFactory(&factory);
  GlobalManager::startup(root, kTheme, request.language);
  std::string folder, file, xml;
  splitWindowPath(request.window, folder, file);
  // The layout is read first so a missing file gives a message naming its path instead of a failed
  // window creation.
  if (!GlobalManager::readSkinFile(folder, file, xml, true)) {
    error = "layout " + GlobalManager::skinPath(folder, file) + " not found";
    return false;
  }
  auto* window = new SkinWindow(folder, file);
  if (!window->create(nullptr, "SkinPreview")) {
    delete window;
    error = "cannot create the window";
    return false;
  }
  window->showWindow(true, false);
  OffscreenHost* host = factory.hostOf(window);
  // Without a host no surface is rendered; the surface returned by render is destroyed here after
  // writing.
  cairo_surface_t* surface = host ? host->render() : nullptr;
  bool ok = surface && writePng(surface, request.out);
  if (surface)
    cairo_surface_destroy(surface);
  window->close();
  // Tasks queued while closing the window run before the host factory is cleared.
  runPendingUiTasks();
  GlobalManager::setHostFactory(nullptr);
  // Both a missing host or surface and a failed write produce this same message.
  if (!ok)
    error = "cannot write " + request.out;
  return ok;
}

bool checkSkin(const std::string& package, CheckReport& report, std::string& error) {
  std::string root;
  if (!openSkin(package, root, error))
    return false;
  // No table is loaded while layouts are built: ids are checked against every table below.
  GlobalManager::startup(root, kTheme, "-");
  // Problems raised by startup are taken before the layout loop so they are not prefixed with the
  // first layout's name.
  for (const std::string& p : GlobalManager::takeProblems())
    report.problems.push_back(p);
  std::string themePrefix = "resources/" + std::string(kTheme) + "/";
  std::map<std::string, std::set<std::string>> idsByLayout;
  for (const std::string& entry : listEntries(root, themePrefix, ".xml")) {
    // E.g. "resources/themes/default/main/skin.xml" becomes "main/skin.xml"; global.xml is skipped
    // because startup has already loaded it.
    std::string rel = entry.substr(themePrefix.size());
    if (rel == "global.xml")
      continue;
    ++report.layouts;
    std::string folder, file, xml;
    splitWindowPath(rel, folder, file);
    // A throwaway window lets the builder run over the layout so that its problems are recorded;
    // it is destroyed at the end of each pass.
    Window scratch;
    scratch.setSkinFolder(folder);
    WindowBuilder::build(folder, file, &scratch, [](const std::string& element) -> Control* {
      return element == "CefControl" ? new nim_comp::CefControl : nullptr;
    });
    for (const std::string& p : GlobalManager::takeProblems())
      report.problems.push_back(p.rfind(entry, 0) == 0 ? p : entry + ": " + p);
    // The raw XML is read again for the image and id scan; unreadable or unparsable layouts are
    // skipped here without a message.
    if (!GlobalManager::readSkinFile(folder, file, xml, true))
      continue;
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size()))
      continue;
    LayoutScan scan;
    scanElement(doc.document_element(), folder, entry, scan);
    report.problems.insert(report.problems.end(), scan.problems.begin(), scan.problems.end());
    idsByLayout[entry] = std::move(scan.ids);
  }
  std::map<std::string, LangTable> tables;
  for (const std::string& entry : listEntries(root, "resources/lang/", ".ini")) {
    std::string text;
    if (!readAny(root, entry, text)) {
      report.problems.push_back(entry + ": cannot be read");
      continue;
    }
    // Appending a line break makes the text end with one even when the file does not; only tables
    // that can be read are counted.
    tables[entry].load(text + "\n", false);
    ++report.tables;
  }
  // Union of ids over all tables, used to find ids that one table defines and another lacks.
  std::set<std::string> allIds;
  for (const auto& [name, table] : tables) {
    for (const auto& [id, text] : table.entries())
      allIds.insert(id);
  }
  // Each table is checked twice: against the ids each layout uses, and against every id any table
  // defines. If "en" has a and b while "de" has only a, "de" gets "lacks id b".
  for (const auto& [name, table] : tables) {
    for (const auto& [layout, ids] : idsByLayout) {
      for (const std::string& id : ids) {
        if (!table.contains(id))
          report.problems.push_back(name + ": id " + id + " used by " + layout + " is missing");
      }
    }
    for (const std::string& id : allIds) {
      if (!table.contains(id))
        report.problems.push_back(name + ": lacks id " + id + " that another table defines");
    }
  }
  // An empty table set is only reported; false is returned solely when the package cannot be
  // opened.
  if (tables.empty())
    report.problems.push_back("resources/lang/: no language tables");
  return true;
}

}  // namespace ui
