#pragma once

// What the launcher's windows expect of a skin package: the layouts they load with the named
// controls they look up (and the kind each must be), the other files they read, the language ids
// every table defines, the fixed native language names and the placeholders of translated texts.
// Data only; the skin checker compares a package against it.

#include <string>
#include <string_view>
#include <vector>

namespace ui {

class Control;

enum class ControlKind {
  kAny,
  kBox,
  kHBox,
  kVBox,
  kTabBox,
  kListBox,
  kLabel,  // any text control: Label, Button, Option, CheckBox, Progress
  kButton,
  kOption,
  kCheckBox,
  kProgress,
  kRichEdit,
  kCombo,
  kWebView,
};

const char* controlKindName(ControlKind kind);
bool controlIsKind(const Control* control, ControlKind kind);

struct RequiredControl {
  const char* name;
  ControlKind kind;
};

struct RequiredLayout {
  const char* path;  // below the theme folder
  std::vector<RequiredControl> controls;
  // Element layouts are loaded by code into a container of a window layout; the fit check shows
  // them there. Empty for window layouts.
  const char* hostLayout = "";
  const char* hostContainer = "";
};

const std::vector<RequiredLayout>& requiredLayouts();
// Files below the resource root other than layouts ("themes/default/global.xml", ...).
const std::vector<std::string>& requiredFiles();
// Style classes and colours of global.xml that code applies by name.
const std::vector<const char*>& requiredClasses();
const std::vector<const char*>& requiredColours();

// The ids every language table defines.
const std::vector<const char*>& requiredLanguageIds();

struct NativeLanguageName {
  const char* code;
  const char* id;
  const char* name;
};
// The eighteen languages in index order, with the display name that is the same in every table.
const std::vector<NativeLanguageName>& nativeLanguageNames();

// The placeholders ("%ls", "%s", "{p1}", "{p2}") of a text in order of appearance; "%%" is a
// literal percent sign.
std::vector<std::string> textPlaceholders(std::string_view text);

}  // namespace ui
