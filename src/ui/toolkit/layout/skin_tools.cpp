/*
 * Draws one layout of a skin package to a PNG, and checks a whole package, by driving the
 * toolkit's global manager through openSkin, startup and the offscreen host factory. checkSkin
 * builds each theme layout once with no language loaded. From each it collects builder problems,
 * required controls, clickable controls and the text ids and images its XML names. It then loads
 * every language table and compares ids and placeholders across them. When fit is requested it
 * hands the layouts to checkFit, which restarts the manager per language and scale and gathers
 * text-fit problems page by page.
 */
#include "ui/toolkit/layout/skin_tools.h"

#include <pugixml.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "ui/toolkit/accessibility/name_check.h"
#include "ui/toolkit/hosts/offscreen_host.h"
#include "ui/toolkit/hosts/ui_task.h"
#include "ui/toolkit/layout/builder.h"
#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/layout/skin_requirements.h"
#include "ui/toolkit/paint/fonts.h"
#include "ui/toolkit/paint/text_fit.h"
#include "ui/toolkit/widgets/box.h"
#include "ui/toolkit/widgets/cef_control.h"
#include "ui/toolkit/widgets/window_impl_base.h"

namespace ui {

namespace {

// Theme folder below resources/; required layout paths and the fit check work relative to it, and
// checkSkin skips its global.xml when listing layouts.
constexpr const char* kTheme = "themes/default";

// A window showing any layout of the package; answers the web view element like the launcher.
class SkinWindow : public WindowImplBase {
 public:
  SkinWindow(std::string folder, std::string file)
      : folder_(std::move(folder)), file_(std::move(file)) {}
  std::string getSkinFolder() override { return folder_; }
  std::string getSkinFile() override { return file_; }
  std::string getWindowClassName() const override { return "SkinPreview"; }

 protected:
  // WindowBuilder::build in checkSkin gets the same element factory, so layouts built there and
  // windows shown here accept the same elements.
  Control* createControl(const std::string& element) override {
    return element == "CefControl" ? new nim_comp::CefControl : nullptr;
  }

 private:
  std::string folder_;
  std::string file_;
};

// Opens the package (ZIP file or folder tree) and returns the resource root to start with.
bool openSkin(const std::string& package, std::string& root, std::string& error) {
  // The manager is shut down first, since each tool starts it again on the package opened here.
  GlobalManager::shutdown();
  std::error_code ec;
  // A folder package is read from disk: the root becomes the absolute path of its resources tree,
  // e.g. "pkg" → "<current folder>/pkg/resources/".
  if (std::filesystem::is_directory(package, ec)) {
    root = std::filesystem::absolute(package, ec).string() + "/resources/";
    return true;
  }
  // For a ZIP the root is just the entry prefix that the package's entry names start with.
  root = "resources/";
  if (!GlobalManager::openPackageFile(package, &error))
    return false;
  // Only the package is judged: a layout it lacks must not come from the current folder.
  GlobalManager::setPackageOnly(true);
  return true;
}

// Splits a normalised path at its last slash, e.g. "main\skin.xml" → folder "main", file
// "skin.xml"; with no slash the folder is empty.
void splitWindowPath(const std::string& path, std::string& folder, std::string& file) {
  std::string n = normaliseEntryName(path);
  size_t slash = n.rfind('/');
  folder = slash == std::string::npos ? std::string() : n.substr(0, slash);
  file = slash == std::string::npos ? n : n.substr(slash + 1);
}

void ensureFonts() {
  // The static's initialiser runs on the first call only, so renderSkinWindow and checkFit can
  // both call this and the fonts are registered once per process.
  static bool done = [] {
    registerLauncherFonts(defaultFontFolder());
    return true;
  }();
  (void)done;
}

// Reads an entry such as "resources/lang/en.ini" from the open ZIP, or from disk below the folder
// that holds resources/, found by cutting that suffix off root.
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
  // An entry must start with prefix and be longer than suffix, so a name that is only the suffix,
  // such as ".xml", is not taken.
  auto matches = [&](const std::string& n) {
    return n.rfind(prefix, 0) == 0 && n.size() > suffix.size() &&
           n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  // ZIP entries come in the order entryNames gives; only the disk listing below is sorted.
  if (GlobalManager::package().isOpen()) {
    for (const std::string& n : GlobalManager::package().entryNames()) {
      if (matches(n))
        out.push_back(n);
    }
    return out;
  }
  std::string base = root.substr(0, root.size() - std::string("resources/").size());
  std::error_code ec;
  // Walks resources/ recursively; an iteration error ends the walk with what was found so far.
  for (auto it = std::filesystem::recursive_directory_iterator(base + "resources", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file())
      continue;
    // Names are made relative to the folder holding resources/ and use "/" on every platform, so
    // they match the form of ZIP entry names.
    std::string rel = std::filesystem::relative(it->path(), base, ec).generic_string();
    if (matches(rel))
      out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool isImageAttribute(const std::string& n) {
  // Attribute names whose value is an image string; scanElement checks that the file each one
  // names exists.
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

// What scanning one layout yields: the text ids it uses, checked later against every table, and
// its missing-image messages.
struct LayoutScan {
  std::set<std::string> ids;
  std::vector<std::string> problems;
};

void scanElement(const pugi::xml_node& node,
                 const std::string& folder,
                 const std::string& what,
                 LayoutScan& scan,
                 int depth) {
  if (depth > WindowBuilder::kMaxDepth)
    return;  // the builder reports the nesting
  // The class's attributes come first and the element's own after, and both are scanned, so an
  // image set by the class is checked even when the element sets its own.
  AttributeList attrs;
  if (pugi::xml_attribute cls = node.attribute("class")) {
    if (const AttributeList* c = GlobalManager::styles().classAttributes(cls.value()))
      attrs = *c;
  }
  for (pugi::xml_attribute a : node.attributes())
    attrs.emplace_back(a.name(), a.value());
  for (const auto& [n, v] : attrs) {
    // Each of the three text-id attributes records its value as an id every table must define.
    if (n == "textid" || n == "tooltiptextid" || n == "prompttextid") {
      scan.ids.insert(v);
    } else if (isImageAttribute(n)) {
      ImageSpec imageSpec;
      // Only a spec that parses and names a file is checked; a malformed image string, or one
      // without file or res, gives no message here.
      if (parseImageSpec(v, imageSpec) && !imageSpec.file.empty() &&
          !GlobalManager::skinFileExists(folder, imageSpec.file))
        scan.problems.push_back(what + ": " + node.name() + " \"" + node.attribute("name").value() +
                                "\": missing image " +
                                GlobalManager::skinPath(folder, imageSpec.file));
    }
  }
  // Only element children are visited, text and comments are skipped, and depth grows by one per
  // level down to the builder's limit.
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_element)
      scanElement(child, folder, what, scan, depth + 1);
  }
}

}  // namespace

bool renderSkinWindow(const RenderRequest& request, std::string& error) {
  // Static so it outlives every window made here; it is attached to the manager only for this call
  // and detached at the end.
  static OffscreenHostFactory factory;
  std::string root;
  if (!openSkin(request.package, root, error))
    return false;
  ensureFonts();
  // Scale, channel and host factory are all set before startup, the order checkFit also keeps when
  // it changes the scale between startups.
  GlobalManager::setDpiScale(request.scalePercent);
  GlobalManager::setChannel(request.channel);
  GlobalManager::setHostFactory(&factory);
  GlobalManager::startup(root, kTheme, request.language);
  std::string folder, file, xml;
  splitWindowPath(request.window, folder, file);
  // The layout is looked up first, so a wrong window path gets a message naming the path instead
  // of a failed create.
  if (!GlobalManager::readSkinFile(folder, file, xml, true)) {
    error = "layout " + GlobalManager::skinPath(folder, file) + " not found";
    return false;
  }
  // Deleted here only when create fails; otherwise the window is closed below.
  auto* window = new SkinWindow(folder, file);
  if (!window->create(nullptr, "SkinPreview")) {
    delete window;
    error = "cannot create the window";
    return false;
  }
  window->showWindow(true, false);
  // The factory maps the window to its offscreen host; a missing host or a failed render ends in
  // the same "cannot write" message as a failed PNG write.
  OffscreenHost* host = factory.hostOf(window);
  cairo_surface_t* surface = host ? host->render() : nullptr;
  bool ok = surface && writePng(surface, request.out);
  // The surface is destroyed whether or not the write worked.
  if (surface)
    cairo_surface_destroy(surface);
  window->close();
  // Pending UI tasks run before the factory is detached from the manager.
  runPendingUiTasks();
  GlobalManager::setHostFactory(nullptr);
  if (!ok)
    error = "cannot write " + request.out;
  return ok;
}

namespace {

// Same two modes as readAny: an entry lookup in the open ZIP, or a regular file below the folder
// holding resources/.
bool fileExists(const std::string& root, const std::string& entry) {
  if (GlobalManager::package().isOpen())
    return GlobalManager::package().contains(entry);
  std::error_code ec;
  return std::filesystem::is_regular_file(
      root.substr(0, root.size() - std::string("resources/").size()) + entry, ec);
}

// Finds the launcher's requirements for a path below the theme folder, e.g. "main/skin.xml"; null
// for a layout the launcher does not require.
const RequiredLayout* requirementsOf(const std::string& rel) {
  for (const RequiredLayout& l : requiredLayouts()) {
    if (rel == l.path)
      return &l;
  }
  return nullptr;
}

void checkControls(const RequiredLayout& req,
                   Window& built,
                   const std::string& entry,
                   std::vector<std::string>& problems) {
  // Each required control is looked up by name in the built tree; a missing control and one of the
  // wrong kind give different messages.
  for (const RequiredControl& rc : req.controls) {
    Control* c = built.findControl(rc.name);
    if (!c)
      problems.push_back(entry + ": missing control \"" + rc.name + "\" (" +
                         controlKindName(rc.kind) + ")");
    else if (!controlIsKind(c, rc.kind))
      problems.push_back(entry + ": control \"" + rc.name + "\" is a " +
                         std::string(c->typeName()) + ", the window needs a " +
                         controlKindName(rc.kind));
  }
}

std::string codeOfTable(const std::string& entry) {
  // Language code of a table entry: "resources/lang/de.ini" → "de.ini" → "de"; the last four
  // characters are taken to be ".ini", which holds for entries listed with that suffix.
  std::string file = entry.substr(entry.rfind('/') + 1);
  return file.substr(0, file.size() - 4);
}

std::string joined(const std::vector<std::string>& v) {
  // Joins with single spaces for messages; an empty list reads "none".
  std::string out;
  for (const std::string& s : v)
    out += (out.empty() ? "" : " ") + s;
  return out.empty() ? "none" : out;
}

void checkTables(const std::map<std::string, LangTable>& tables,
                 bool launcherRules,
                 std::vector<std::string>& problems) {
  // English is the reference table; every other table is compared against it.
  auto en = tables.find("resources/lang/en.ini");
  if (en == tables.end()) {
    // A missing English table is reported under launcher rules, or when there are other tables it
    // would be the reference for.
    if (launcherRules || !tables.empty())
      problems.push_back("resources/lang/en.ini: the English table is missing");
    return;
  }
  const LangTable& english = en->second;
  // The launcher's fixed id list is checked against English only; the other tables are held to it
  // through the comparison with English below.
  if (launcherRules) {
    for (const char* id : requiredLanguageIds()) {
      if (!english.contains(id))
        problems.push_back(en->first + ": lacks id " + id);
    }
  }
  for (const auto& [name, table] : tables) {
    if (&table != &english) {
      for (const auto& [id, text] : english.entries()) {
        if (!table.contains(id)) {
          problems.push_back(name + ": lacks id " + id + " of the English table");
          continue;
        }
        std::vector<std::string> want = textPlaceholders(text);
        std::vector<std::string> got = textPlaceholders(table.lookup(id));
        // Sorting compares placeholders as a multiset, so their order may change between
        // languages: "{p1} of {p2}" and "{p2} von {p1}" both give {p1} {p2}, while "%s %s" against
        // "%s" is reported.
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        if (want != got)
          problems.push_back(name + ": " + id + " has the placeholders " + joined(got) +
                             ", the English text has " + joined(want));
      }
    }
    // Runs for every table, English included: a table that defines a language's name id must spell
    // it as the fixed native name; a table lacking the id is not reported here.
    for (const NativeLanguageName& n : nativeLanguageNames()) {
      if (table.contains(n.id) && table.lookup(n.id) != n.name)
        problems.push_back(name + ": " + n.id + " must read \"" + n.name + "\", not \"" +
                           table.lookup(n.id) + "\"");
    }
  }
}

// A layout whose root element has a size attribute counts as a window layout; XML that does not
// parse counts as not one.
bool isWindowLayout(const std::string& xml) {
  pugi::xml_document doc;
  return doc.load_buffer(xml.data(), xml.size()) &&
         !doc.document_element().attribute("size").empty();
}

// True when within is c itself or one of its ancestors.
bool inside(const Control* c, const Control* within) {
  for (; c; c = c->parent()) {
    if (c == within)
      return true;
  }
  return false;
}

// Shows every page of every TabBox in turn and collects what does not fit (only inside within,
// when given).
void fitAllPages(Window& window,
                 const std::string& where,
                 const Control* within,
                 std::set<std::string>& seen,
                 std::vector<std::string>& problems) {
  // Each line carries where (layout, language and scale), so seen drops repeats within one
  // window's pass, e.g. a control outside any TabBox that is reported again after each page
  // switch.
  auto collect = [&] {
    for (const TextFitProblem& p : checkTextFit(window)) {
      if (within && !inside(p.source, within))
        continue;
      std::string line = where + ": \"" + p.control + "\" " + p.what + " (\"" + p.text + "\")";
      if (seen.insert(line).second)
        problems.push_back(line);
    }
  };
  collect();
  // All TabBoxes, nested ones included, are gathered in one walk before any page is switched; each
  // is then cycled on its own while the others keep their current page.
  std::vector<TabBox*> tabs;
  if (window.root())
    window.root()->forEach([&](Control* c) {
      if (auto* t = dynamic_cast<TabBox*>(c))
        tabs.push_back(t);
    });
  for (TabBox* t : tabs) {
    int was = t->currentSel();
    for (int i = 0; i < t->count(); ++i) {
      t->selectItem(i);
      collect();
    }
    // The earlier selection is restored so later boxes are cycled with the window as it was.
    t->selectItem(was);
  }
}

void checkFit(const std::string& root,
              const std::vector<std::string>& layoutEntries,
              const std::vector<std::string>& languages,
              const std::vector<int>& scales,
              std::vector<std::string>& problems) {
  // Static for the same reason as in renderSkinWindow: it outlives every window made in the loop.
  static OffscreenHostFactory factory;
  ensureFonts();
  GlobalManager::setHostFactory(&factory);
  std::string themePrefix = "resources/" + std::string(kTheme) + "/";
  std::set<std::string> seen;
  // Every language and scale pair restarts the manager and builds every layout again; with two
  // tables and the default scales {100, 200} that is four passes.
  for (const std::string& language : languages) {
    for (int scale : scales) {
      GlobalManager::setDpiScale(scale);
      GlobalManager::startup(root, kTheme, language);
      // Problems from this startup are discarded; this pass reports text fit only.
      GlobalManager::takeProblems();
      for (const std::string& entry : layoutEntries) {
        // Entries come from checkSkin's listing below the theme folder, so cutting the prefix
        // gives paths such as "main/skin.xml".
        std::string rel = entry.substr(themePrefix.size());
        std::string folder, file, xml;
        splitWindowPath(rel, folder, file);
        if (!GlobalManager::readSkinFile(folder, file, xml, true))
          continue;
        const RequiredLayout* req = requirementsOf(rel);
        std::string hostFolder, hostFile;
        // A window layout is shown by itself; an element layout is shown inside the host layout
        // its requirements name.
        if (isWindowLayout(xml)) {
          hostFolder = folder;
          hostFile = file;
        } else if (req && *req->hostLayout) {
          splitWindowPath(req->hostLayout, hostFolder, hostFile);
        } else {
          continue;  // an element layout whose container is made by code
        }
        auto* window = new SkinWindow(hostFolder, hostFile);
        if (!window->create(nullptr, "SkinPreview")) {
          delete window;
          continue;
        }
        std::string where = entry + " [" + language + " " + std::to_string(scale) + "%]";
        if (hostFile != file || hostFolder != folder) {
          // Only reached through the host-layout branch, so req is set here; a missing container
          // or an element that fails to build closes the window with nothing reported.
          auto* host = window->findControl<Box>(req->hostContainer);
          if (host && WindowBuilder::buildInto(host, folder, file)) {
            // The element just built is the container's last item; on a TabBox it is also made the
            // shown page so its text is laid out.
            Control* added = host->itemAt(host->count() - 1);
            if (auto* tabs = dynamic_cast<TabBox*>(host))
              tabs->selectItem(tabs->count() - 1);
            // Only the element is judged here; its host is judged as a window of its own.
            fitAllPages(*window, where, added, seen, problems);
          }
        } else {
          fitAllPages(*window, where, nullptr, seen, problems);
        }
        window->close();
        runPendingUiTasks();
      }
    }
  }
  // Drains the problems of the last pass and leaves the manager at 100% with no host factory.
  GlobalManager::takeProblems();
  GlobalManager::setHostFactory(nullptr);
  GlobalManager::setDpiScale(100);
}

}  // namespace

bool checkSkin(const std::string& package,
               CheckReport& report,
               std::string& error,
               const CheckOptions& options) {
  std::string root;
  if (!openSkin(package, root, error))
    return false;
  // No table is loaded while layouts are built: ids are checked against every table below.
  GlobalManager::setDpiScale(100);
  GlobalManager::startup(root, kTheme, "-");
  // Problems from startup are reported before those of any layout.
  for (const std::string& p : GlobalManager::takeProblems())
    report.problems.push_back(p);
  std::string themePrefix = "resources/" + std::string(kTheme) + "/";
  std::map<std::string, std::set<std::string>> idsByLayout;
  std::map<std::string, std::vector<a11y::NameSources>> clickablesByLayout;
  std::set<std::string> layoutsFound;
  std::vector<std::string> layoutEntries;
  for (const std::string& entry : listEntries(root, themePrefix, ".xml")) {
    std::string rel = entry.substr(themePrefix.size());
    // global.xml holds styles, not a layout, so it is neither built nor counted.
    if (rel == "global.xml")
      continue;
    ++report.layouts;
    layoutsFound.insert(rel);
    layoutEntries.push_back(entry);
    std::string folder, file, xml;
    splitWindowPath(rel, folder, file);
    // The scratch window gives the builder a skin folder for relative files and, under launcher
    // rules, a tree in which required controls are looked up.
    Window scratch;
    scratch.setSkinFolder(folder);
    std::unique_ptr<Control> built =
        WindowBuilder::build(folder, file, &scratch, [](const std::string& element) -> Control* {
          return element == "CefControl" ? new nim_comp::CefControl : nullptr;
        });
    // Builder messages get the layout entry as prefix unless they already start with it, so every
    // line names its file.
    for (const std::string& p : GlobalManager::takeProblems())
      report.problems.push_back(p.rfind(entry, 0) == 0 ? p : entry + ": " + p);
    // Clickables are taken before attachRoot below moves built into the scratch window, after
    // which built is empty.
    if (built)
      clickablesByLayout[entry] = a11y::clickableControls(*built);
    if (options.launcherRules) {
      if (const RequiredLayout* req = requirementsOf(rel)) {
        scratch.attachRoot(std::move(built));
        checkControls(*req, scratch, entry, report.problems);
      }
    }
    // The raw XML is read again for the attribute scan; a layout that cannot be read or parsed
    // keeps its builder problems but yields no ids or image checks.
    if (!GlobalManager::readSkinFile(folder, file, xml, true))
      continue;
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size()))
      continue;
    LayoutScan scan;
    scanElement(doc.document_element(), folder, entry, scan, 0);
    report.problems.insert(report.problems.end(), scan.problems.begin(), scan.problems.end());
    idsByLayout[entry] = std::move(scan.ids);
  }
  if (options.launcherRules) {
    for (const RequiredLayout& l : requiredLayouts()) {
      if (!layoutsFound.count(l.path))
        report.problems.push_back(themePrefix + l.path + ": missing layout");
    }
    for (const std::string& f : requiredFiles()) {
      if (!fileExists(root, "resources/" + f))
        report.problems.push_back("resources/" + f + ": missing file");
    }
    for (const char* c : requiredClasses()) {
      if (!GlobalManager::styles().classAttributes(c))
        report.problems.push_back(themePrefix + "global.xml: missing class \"" + c + "\"");
    }
    for (const char* c : requiredColours()) {
      uint32_t argb;
      if (!GlobalManager::styles().color(c, argb))
        report.problems.push_back(themePrefix + "global.xml: missing colour \"" + c + "\"");
    }
  }
  // Tables are keyed by entry name, so checkTables can find the English one as
  // "resources/lang/en.ini".
  std::map<std::string, LangTable> tables;
  for (const std::string& entry : listEntries(root, "resources/lang/", ".ini")) {
    std::string text;
    if (!readAny(root, entry, text)) {
      report.problems.push_back(entry + ": cannot be read");
      continue;
    }
    // A newline is appended so the text always ends with a line break.
    tables[entry].load(text + "\n", false);
    ++report.tables;
  }
  // The union of ids over all tables; each table must define all of it, so an id found in only one
  // table is reported against every other.
  std::set<std::string> allIds;
  for (const auto& [name, table] : tables) {
    for (const auto& [id, text] : table.entries())
      allIds.insert(id);
  }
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
    // A screen reader reads out a clickable control by its text, tooltip or "accname".
    for (const auto& [layout, clickables] : clickablesByLayout) {
      for (const a11y::NameSources& c : clickables) {
        // A name is looked up through each table in turn, so a control can have a name in one
        // language and none in another.
        if (!a11y::hasName(c, table))
          report.problems.push_back(layout + ": \"" + c.control +
                                    "\" can be clicked but has no name in " + name +
                                    " (give it text, a tooltip or accname)");
      }
    }
  }
  if (tables.empty())
    report.problems.push_back("resources/lang/: no language tables");
  else
    checkTables(tables, options.launcherRules, report.problems);
  // Fit runs in every language that has a table, its code taken from the file name; it only adds
  // problems, and the result stays true once the package opened.
  if (options.fit) {
    std::vector<std::string> languages;
    for (const auto& [name, table] : tables)
      languages.push_back(codeOfTable(name));
    checkFit(root, layoutEntries, languages, options.fitScales, report.problems);
  }
  return true;
}

}  // namespace ui
