// The skin author's tools, through the arden command as a skin author runs it.

#include <gtest/gtest.h>

#include <cairo.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "ui/toolkit/layout/skin_requirements.h"
#include "ui_test_support.h"

namespace ui {
namespace {

namespace fs = std::filesystem;

// code stays -1 when the command cannot start or does not exit normally.
struct CommandResult {
  int code = -1;
  std::string out;
};

// Runs the built tool through the shell with stderr joined to stdout. The shell splits args at
// spaces. All output is read in 4096-byte chunks until end of file, and the exit status comes from
// pclose.
CommandResult arden(const std::string& args) {
  std::string cmd = std::string(ARDEN_BINARY_DIR) + "/tools/arden/arden " + args + " 2>&1";
  CommandResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p)
    return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
    r.out.append(buf.data(), n);
  int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class SkinToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own folder, named by process id and test name, emptied before the test
    // and removed after it.
    dir_ = fs::path(::testing::TempDir()) /
           ("skin_tools_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  // Reads a whole file as bytes. A file that cannot be opened gives an empty string.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

// Returns {-1, -1} when the PNG cannot be loaded. Cairo returns an error surface rather than null,
// so destroy is reached in both cases.
UiSize pngSize(const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  UiSize size{-1, -1};
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS)
    size = {cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)};
  cairo_surface_destroy(s);
  return size;
}

// The same sample is rendered from a ZIP built from its folder and from the folder itself. At 150
// % the 640 x 420 image becomes 960 x 630.
TEST_F(SkinToolsTest, RendersFromAZipPackageAndAFolder) {
  std::string zip = testing::makeZip(testing::readTree(testing::sampleSkinFolder()));
  write(dir_ / "resources.zip", zip);
  std::string png = (dir_ / "zip.png").string();
  CommandResult r = arden("skin render " + (dir_ / "resources.zip").string() +
                          " sample/skin.xml --lang th --out " + png);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(pngSize(png), (UiSize{640, 420}));
  std::string scaled = (dir_ / "scaled.png").string();
  r = arden("skin render " + testing::sampleSkinFolder() +
            " sample/skin.xml --lang ar --scale 150 --out " + scaled);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(pngSize(scaled), (UiSize{960, 630}));
}

// Exit code 2 marks a bad command line: no --lang, no layout argument, --scale 5 or an unknown
// subcommand. --help exits 0. Exit code 1 marks a layout or package that cannot be read, and the
// output names the layout path.
TEST_F(SkinToolsTest, RenderRejectsBadCommandLinesAndMissingLayouts) {
  std::string skin = testing::sampleSkinFolder();
  std::string png = (dir_ / "x.png").string();
  EXPECT_EQ(arden("skin render " + skin + " sample/skin.xml --out " + png).code, 2);
  EXPECT_EQ(arden("skin render " + skin + " --lang en --out " + png).code, 2);
  EXPECT_EQ(
      arden("skin render " + skin + " sample/skin.xml --lang en --out " + png + " --scale 5").code,
      2);
  EXPECT_EQ(arden("skin frobnicate").code, 2);
  EXPECT_EQ(arden("skin --help").code, 0);
  CommandResult r = arden("skin render " + skin + " nowhere/skin.xml --lang en --out " + png);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("nowhere/skin.xml"), std::string::npos) << r.out;
  write(dir_ / "not.zip", "not a zip");
  EXPECT_EQ(arden("skin render " + (dir_ / "not.zip").string() +
                  " sample/skin.xml --lang en --out " + png)
                .code,
            1);
}

TEST_F(SkinToolsTest, CheckPassesTheSampleAndReportsEveryKindOfProblem) {
  // The untouched sample must pass with its counts. A copy is then broken in its layout and its
  // Thai table.
  CommandResult clean = arden("skin check --generic " + testing::sampleSkinFolder());
  EXPECT_EQ(clean.code, 0) << clean.out;
  EXPECT_NE(clean.out.find("3 layouts, 4 language tables, 0 problems"), std::string::npos)
      << clean.out;

  fs::copy(testing::sampleSkinFolder(), dir_ / "skin", fs::copy_options::recursive);
  fs::path theme = dir_ / "skin/resources/themes/default";
  std::string layout = read(theme / "sample/skin.xml");
  // Each addition is meant to produce one expected report: an unknown attribute, an unknown
  // element, a missing image, class and colour, an id missing from the tables, and a clickable
  // Button without a name.
  layout = std::regex_replace(layout, std::regex("<Control name=\"title_gap\"/>"),
                              "<Control name=\"title_gap\" blink=\"true\"/><Marquee/>"
                              "<Label name=\"x\" bkimage=\"nothere.png\" class=\"noclass\" "
                              "normaltextcolor=\"nocolour\" textid=\"STRING_ONLY_IN_LAYOUT\"/>"
                              "<Button name=\"nameless\" bkimage=\"logo.png\"/>");
  write(theme / "sample/skin.xml", layout);
  std::string th = read(dir_ / "skin/resources/lang/th.ini");
  // Dropping STRING_START_GAME from Thai yields both a "used by" report and a "lacks id" report
  // for th.ini.
  th = std::regex_replace(th, std::regex("STRING_START_GAME=[^\n]*\n"), "");
  // The language list's only name is its "accname", now empty in Thai.
  write(dir_ / "skin/resources/lang/th.ini",
        std::regex_replace(th, std::regex("STRING_LANGUAGE=[^\n]*\n"), "STRING_LANGUAGE=\n"));
  // Broken as a ZIP package too: the checker reads both forms.
  std::string zip = testing::makeZip(testing::readTree((dir_ / "skin").string()));
  write(dir_ / "broken.zip", zip);
  // The folder and the ZIP built from it must each exit 1 and report every fragment in the list.
  for (std::string target : {(dir_ / "skin").string(), (dir_ / "broken.zip").string()}) {
    SCOPED_TRACE(target);
    CommandResult r = arden("skin check --generic " + target);
    EXPECT_EQ(r.code, 1);
    for (const char* expected :
         {"blink", "unknown element Marquee", "missing image", "nothere.png",
          "unknown class \"noclass\"", "unknown colour \"nocolour\"",
          "en.ini: id STRING_ONLY_IN_LAYOUT used by", "th.ini: id STRING_START_GAME used by",
          "th.ini: lacks id STRING_START_GAME",
          "\"nameless\" can be clicked but has no name in resources/lang/en.ini",
          "\"nameless\" can be clicked but has no name in resources/lang/ar.ini",
          "\"combo_lang\" can be clicked but has no name in resources/lang/th.ini"}) {
      EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
    }
    // Named by text, tooltip or accname in the other languages.
    EXPECT_EQ(r.out.find("\"combo_lang\" can be clicked but has no name in resources/lang/en"),
              std::string::npos)
        << r.out;
    // Controls named in every table are not reported as clickable without a name.
    EXPECT_EQ(r.out.find("\"edit_limit\" can be clicked"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"minbtn\" can be clicked"), std::string::npos) << r.out;
  }
}

// Maps each kind to the element written into a layout. List boxes become VListBox and web views
// become CefControl. The final return covers values outside the listed enumerators.
const char* elementFor(ControlKind kind) {
  switch (kind) {
    case ControlKind::kAny:
      return "Control";
    case ControlKind::kBox:
      return "Box";
    case ControlKind::kHBox:
      return "HBox";
    case ControlKind::kVBox:
      return "VBox";
    case ControlKind::kTabBox:
      return "TabBox";
    case ControlKind::kListBox:
      return "VListBox";
    case ControlKind::kLabel:
      return "Label";
    case ControlKind::kButton:
      return "Button";
    case ControlKind::kOption:
      return "Option";
    case ControlKind::kCheckBox:
      return "CheckBox";
    case ControlKind::kProgress:
      return "Progress";
    case ControlKind::kRichEdit:
      return "RichEdit";
    case ControlKind::kCombo:
      return "Combo";
    case ControlKind::kWebView:
      return "CefControl";
  }
  return "Control";
}

// A package with everything the launcher's windows look up: each layout holds its named controls
// of the right kinds, the theme files, classes and colours exist, and the 18 tables hold the full
// set of ids (with comment lines and lines with two "=" the table format ignores).
void writeLauncherPackage(const fs::path& dir) {
  fs::path theme = dir / "resources/themes/default";
  fs::create_directories(dir / "resources/lang");
  for (const RequiredLayout& l : requiredLayouts()) {
    fs::path file = theme / l.path;
    fs::create_directories(file.parent_path());
    // A layout whose hostLayout string is not empty gets no size attribute. The others get 400 x
    // 300.
    std::string xml = *l.hostLayout ? "<Window><VBox>" : "<Window size=\"400,300\"><VBox>";
    // Each control named for screen readers by a tooltip.
    for (const RequiredControl& c : l.controls)
      xml += std::string("<") + elementFor(c.kind) + " name=\"" + c.name + "\" tooltiptext=\"" +
             c.name + "\"/>";
    xml += "</VBox></Window>";
    std::ofstream(file) << xml;
  }
  std::string global = "<Global><Font id=\"f\" name=\"system\" size=\"12\" default=\"true\"/>";
  for (const char* colour : requiredColours())
    global += std::string("<TextColor name=\"") + colour + "\" value=\"#FF102030\"/>";
  for (const char* cls : requiredClasses())
    global += std::string("<Class name=\"") + cls + "\" width=\"20\"/>";
  global += "</Global>";
  std::ofstream(theme / "global.xml") << global;
  for (const std::string& f : requiredFiles()) {
    // Only JSON files under themes/ are created, each holding "{}". Other required files are not
    // written here.
    if (f.rfind("themes/", 0) == 0 && f.find(".json") != std::string::npos)
      std::ofstream(dir / "resources" / f) << "{}";
  }
  std::string table = ";tables keep comments\nSTRING_IGNORED=a=b\n";
  for (const char* id : requiredLanguageIds())
    table += std::string(id) + "=Text of " + id + "\n";
  // These three entries carry placeholders (%ls, %s, and {p1} with {p2}) that the cases change in
  // single translations.
  table +=
      "STRING_DOWNLOAD_ASSET=Downloading: %ls\nSTRING_VERSION_LABEL=Version %s\n"
      "STRING_ERROR_NEED_DISKSPACE_R=Need {p2} on {p1}\n";
  // Every language gets the same table, native names included, so the tables agree and the
  // unchanged package checks clean.
  for (const NativeLanguageName& n : nativeLanguageNames())
    table += std::string(n.id) + "=" + n.name + "\n";
  for (const NativeLanguageName& n : nativeLanguageNames())
    std::ofstream(dir / "resources/lang" / (std::string(n.code) + ".ini")) << table;
}

// Replaces the first occurrence of from. When from is absent, ASSERT_NE fails the test and returns
// from this helper only, so the file is left unchanged.
void replaceIn(const fs::path& file, const std::string& from, const std::string& to) {
  std::ifstream in(file, std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from << " in " << file;
  text.replace(at, from.size(), to);
  std::ofstream(file, std::ios::binary) << text;
}

TEST_F(SkinToolsTest, CheckHoldsAPackageToWhatTheWindowsLookUp) {
  // This count pins the size of the id list the tables are written from.
  EXPECT_EQ(requiredLanguageIds().size(), 140u);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> mutate;
    const char* expected;  // "" for a clean package
  };
  // theme and lang build paths inside whichever package folder a case is given.
  auto theme = [](const fs::path& d) { return d / "resources/themes/default"; };
  auto lang = [](const fs::path& d, const char* code) {
    return d / "resources/lang" / (std::string(code) + ".ini");
  };
  const Case cases[] = {
      {"complete package", [](const fs::path&) {}, ""},
      {"a control the main window finds is missing",
       [&](const fs::path& d) {
         replaceIn(theme(d) / "main/skin.xml",
                   "<Button name=\"btn_game\" tooltiptext=\"btn_game\"/>", "");
       },
       "main/skin.xml: missing control \"btn_game\" (Button)"},
      {"a control of the wrong kind",
       [&](const fs::path& d) {
         replaceIn(theme(d) / "main/skin.xml",
                   "<TabBox name=\"tab_assets\" tooltiptext=\"tab_assets\"/>",
                   "<VBox name=\"tab_assets\"/>");
       },
       "control \"tab_assets\" is a VBox, the window needs a TabBox"},
      {"an edit field that is a label",
       [&](const fs::path& d) {
         replaceIn(theme(d) / "setting/tab_page0.xml",
                   "<RichEdit name=\"text_speed\" tooltiptext=\"text_speed\"/>",
                   "<Label name=\"text_speed\"/>");
       },
       "control \"text_speed\" is a Label, the window needs a RichEdit"},
      {"a layout is missing",
       [&](const fs::path& d) { fs::remove(theme(d) / "predlc/popup_skin.xml"); },
       "predlc/popup_skin.xml: missing layout"},
      {"a table is missing", [&](const fs::path& d) { fs::remove(lang(d, "ko")); },
       "resources/lang/ko.ini: missing file"},
      {"a theme file is missing",
       [&](const fs::path& d) { fs::remove(theme(d) / "common_config_CHANNEL_VN.json"); },
       "common_config_CHANNEL_VN.json: missing file"},
      {"an image is missing",
       [&](const fs::path& d) {
         replaceIn(theme(d) / "setup/skin.xml", "<Button name=\"btn_ok\" tooltiptext=\"btn_ok\"/>",
                   "<Button name=\"btn_ok\" tooltiptext=\"btn_ok\" normalimage=\"gone.png\"/>");
       },
       "resources/themes/default/setup/gone.png"},
      {"a class the code applies is missing",
       [&](const fs::path& d) {
         replaceIn(theme(d) / "global.xml", "<Class name=\"btn_pause_predlc\" width=\"20\"/>", "");
       },
       "missing class \"btn_pause_predlc\""},
      {"a table lacks an id of the English one",
       [&](const fs::path& d) {
         replaceIn(lang(d, "th"), "STRING_CONFIRM=Text of STRING_CONFIRM\n", "");
       },
       "th.ini: lacks id STRING_CONFIRM of the English table"},
      {"the English table lacks one of the ids",
       [&](const fs::path& d) {
         replaceIn(lang(d, "en"), "STRING_PREDLC_TITLE=Text of STRING_PREDLC_TITLE\n", "");
       },
       "en.ini: lacks id STRING_PREDLC_TITLE"},
      {"a translation drops a placeholder",
       [&](const fs::path& d) {
         // A translation that drops %ls is reported as having "none" against the English %ls.
         replaceIn(lang(d, "fr"), "STRING_DOWNLOAD_ASSET=Downloading: %ls",
                   "STRING_DOWNLOAD_ASSET=Téléchargement");
       },
       "fr.ini: STRING_DOWNLOAD_ASSET has the placeholders none, the English text has %ls"},
      {"a translation adds a placeholder",
       [&](const fs::path& d) {
         // The report lists the translation's placeholders in a fixed order (%s, then {p1}, then
         // {p2}) rather than the order they appear in the text.
         replaceIn(lang(d, "de"), "STRING_ERROR_NEED_DISKSPACE_R=Need {p2} on {p1}",
                   "STRING_ERROR_NEED_DISKSPACE_R=%s braucht {p2} auf {p1}");
       },
       "de.ini: STRING_ERROR_NEED_DISKSPACE_R has the placeholders %s {p1} {p2}"},
      {"a translation swaps one placeholder for another",
       [&](const fs::path& d) {
         replaceIn(lang(d, "ru"), "STRING_VERSION_LABEL=Version %s",
                   "STRING_VERSION_LABEL=Version %ls");
       },
       "ru.ini: STRING_VERSION_LABEL has the placeholders %ls, the English text has %s"},
      {"a native language name is changed",
       [&](const fs::path& d) {
         // Every table must carry the same native name for each language. The case changes it in
         // one table only.
         replaceIn(lang(d, "ja"), "STRING_LANG_KOREAN=한국어", "STRING_LANG_KOREAN=韓国語");
       },
       "ja.ini: STRING_LANG_KOREAN must read \"한국어\", not \"韓国語\""},
  };
  // Each case rebuilds the package from scratch in the same folder and applies one change. check
  // then runs without --generic.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path pkg = dir_ / "pkg";
    fs::remove_all(pkg);
    writeLauncherPackage(pkg);
    c.mutate(pkg);
    CommandResult r = arden("skin check " + pkg.string());
    // An empty expected means a clean package: exit 0 and ", 0 problems". Otherwise the exit is 1
    // and the fragment must appear.
    if (!*c.expected) {
      EXPECT_EQ(r.code, 0) << r.out;
      EXPECT_NE(r.out.find(", 0 problems"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.code, 1) << r.out;
      EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.expected << "\n" << r.out;
    }
  }
}

TEST_F(SkinToolsTest, FitCheckRendersEveryLanguageAndScale) {
  std::string zip = testing::makeZip(testing::readTree(testing::sampleSkinFolder()));
  write(dir_ / "sample.zip", zip);
  CommandResult r =
      arden("skin check --generic --fit " + (dir_ / "sample.zip").string() + " --scales 100,200");
  EXPECT_EQ(r.code, 1) << r.out;
  // The sample's deliberately long line is cut in every language at both scales...
  for (const char* lang : {"en", "zh_CN", "th", "ar"}) {
    for (const char* scale : {"100%", "200%"}) {
      std::string where =
          std::string("sample/skin.xml [") + lang + " " + scale + "]: \"text_long\" cut";
      EXPECT_NE(r.out.find(where), std::string::npos) << where << "\n" << r.out;
    }
  }
  // ...while the two news lines fit in Arabic, and nothing else is reported.
  EXPECT_EQ(r.out.find("text_multi"), std::string::npos) << r.out;
  // Four languages at two scales give the 8 problems, all for text_long.
  EXPECT_NE(r.out.find("8 problems"), std::string::npos) << r.out;
  // A scale of 20 is rejected as a bad command line, exit code 2.
  EXPECT_EQ(arden("skin check --fit --scales 20 " + (dir_ / "sample.zip").string()).code, 2);
}

}  // namespace
}  // namespace ui
