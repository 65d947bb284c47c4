/*
 * Lists what a skin package must provide (layout files with named, typed controls, other files,
 * style classes, colours and language ids) and gives helpers to test a control's type against
 * those lists. Each list is a function-local static built on first use and returned by reference,
 * so callers may keep the reference for the rest of the program. ControlKind links the two halves:
 * controlKindName gives the element name for messages, and controlIsKind tests a live control with
 * dynamic_cast. nativeLanguageNames feeds both requiredFiles and requiredLanguageIds, so an entry
 * added there adds its ".ini" file and its name id to the lists.
 */
#include "ui/toolkit/layout/skin_requirements.h"

#include "ui/toolkit/widgets/box.h"
#include "ui/toolkit/widgets/cef_control.h"
#include "ui/toolkit/widgets/label.h"
#include "ui/toolkit/widgets/list_box.h"
#include "ui/toolkit/widgets/rich_edit.h"

namespace ui {

const char* controlKindName(ControlKind kind) {
  // Maps each kind to the element name a layout uses for it, for messages about missing or
  // mistyped controls. The switch has no default label, so a compiler that checks enum coverage
  // flags a new enumerator left out here.
  switch (kind) {
    // kAny accepts any control, so its name is the generic "Control".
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
    // The list-box kind is reported as "VListBox", although controlIsKind tests it against the
    // ListBox class.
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
    // The web-view kind is named after the CefControl element, matching the nim_comp::CefControl
    // class tested below.
    case ControlKind::kWebView:
      return "CefControl";
  }
  // Reached only for a value outside the listed enumerators, for instance one cast from an
  // integer.
  return "?";
}

bool controlIsKind(const Control* c, ControlKind kind) {
  // A control that was not found (null) never matches, not even kAny, so a failed lookup and a
  // wrong type both read as false.
  if (!c)
    return false;
  switch (kind) {
    case ControlKind::kAny:
      // Any non-null control satisfies kAny, so such entries only require that a control of that
      // name exists.
      return true;
    // dynamic_cast also accepts classes derived from the one named, so a kind matches a subclass
    // as well. Which kinds overlap therefore depends on the widget class hierarchy.
    case ControlKind::kBox:
      return dynamic_cast<const Box*>(c) != nullptr;
    case ControlKind::kHBox:
      return dynamic_cast<const HBox*>(c) != nullptr;
    case ControlKind::kVBox:
      return dynamic_cast<const VBox*>(c) != nullptr;
    case ControlKind::kTabBox:
      return dynamic_cast<const TabBox*>(c) != nullptr;
    case ControlKind::kListBox:
      return dynamic_cast<const ListBox*>(c) != nullptr;
    case ControlKind::kLabel:
      return dynamic_cast<const Label*>(c) != nullptr;
    case ControlKind::kButton:
      return dynamic_cast<const Button*>(c) != nullptr;
    case ControlKind::kOption:
      return dynamic_cast<const Option*>(c) != nullptr;
    case ControlKind::kCheckBox:
      return dynamic_cast<const CheckBox*>(c) != nullptr;
    case ControlKind::kProgress:
      return dynamic_cast<const Progress*>(c) != nullptr;
    case ControlKind::kRichEdit:
      return dynamic_cast<const RichEdit*>(c) != nullptr;
    case ControlKind::kCombo:
      return dynamic_cast<const Combo*>(c) != nullptr;
    // The web view is the only kind here whose class lives in the nim_comp namespace.
    case ControlKind::kWebView:
      return dynamic_cast<const nim_comp::CefControl*>(c) != nullptr;
  }
  // Like the "?" above, this is reached only for a value outside the enumerators, and such a kind
  // never matches.
  return false;
}

// The controls each window and page finds by name with a type check, as the window classes look
// them up. Controls a window only tests optionally (the carousel and news tabs of the main window,
// "repair_tip") are left out: a package may omit them.
const std::vector<RequiredLayout>& requiredLayouts() {
  using K = ControlKind;
  // Each entry gives a layout file path and the controls it must hold, as name and kind pairs.
  // Page entries also give a layout file and a control name. In every such pair shown, the file is
  // another entry in this list and the name is one of its required containers (tab_assets,
  // tab_predlc, setting_btns, setting_pages). An empty list, as for main/tab_page.xml, names the
  // file without demanding any control. Names such as "progress" or "btn_close" repeat across
  // files because each file's controls are listed on their own.
  static const std::vector<RequiredLayout> layouts = {
      {"main/skin.xml",
       {{"minbtn", K::kButton},
        {"btn_close", K::kButton},
        {"btn_settings", K::kButton},
        {"wnd_title", K::kLabel},
        {"text_version", K::kLabel},
        {"text_title_main", K::kLabel},
        {"text_title_sub", K::kLabel},
        {"btn_game", K::kButton},
        {"tab_assets", K::kTabBox},
        {"tab_predlc", K::kTabBox},
        {"poster_frame", K::kBox},
        {"webview", K::kWebView},
        {"webview_debug", K::kWebView},
        {"jump_links", K::kHBox}}},
      {"main/tab_asset_none.xml", {}, "main/skin.xml", "tab_assets"},
      {"main/tab_asset_setup.xml",
       {{"text_title", K::kLabel}, {"text_set_path", K::kLabel}, {"btn_set_path", K::kButton}},
       "main/skin.xml",
       "tab_assets"},
      {"main/tab_asset_download.xml",
       {{"text_download_info", K::kLabel},
        {"text_download_time", K::kLabel},
        {"text_download_speed", K::kLabel},
        {"progress", K::kProgress},
        {"btn_download_ctrl", K::kButton}},
       "main/skin.xml",
       "tab_assets"},
      {"main/tab_asset_check.xml",
       {{"text_check_asset", K::kLabel}, {"progress", K::kProgress}},
       "main/skin.xml",
       "tab_assets"},
      {"main/tab_predlc_none.xml", {}, "main/skin.xml", "tab_predlc"},
      {"main/tab_predlc_before.xml",
       {{"text_title", K::kLabel},
        {"text_info", K::kLabel},
        {"btn_download_ctrl", K::kButton},
        {"box_hint", K::kVBox}},
       "main/skin.xml",
       "tab_predlc"},
      {"main/tab_predlc_download.xml",
       {{"text_title", K::kLabel},
        {"text_info", K::kLabel},
        {"progress", K::kProgress},
        {"btn_download_ctrl", K::kButton},
        {"box_hint", K::kVBox}},
       "main/skin.xml",
       "tab_predlc"},
      {"main/tab_predlc_finish.xml", {{"text_info", K::kLabel}}, "main/skin.xml", "tab_predlc"},
      {"main/scroll_dot.xml", {{"btn_dot", K::kAny}}},
      {"main/scroll_page.xml", {{"bk_image", K::kAny}}},
      {"main/tab_label.xml", {{"tab_name", K::kLabel}, {"tab_line", K::kAny}}},
      {"main/tab_page.xml", {}},
      {"main/news_item.xml", {{"news_content", K::kLabel}, {"news_date", K::kLabel}}},
      {"msgbox/skin.xml",
       {{"title", K::kLabel},
        {"content", K::kLabel},
        {"detail", K::kLabel},
        {"btn_yes", K::kButton},
        {"btn_no", K::kButton},
        {"btn_close", K::kButton}}},
      {"optionsbox/skin.xml",
       {{"content", K::kLabel},
        {"option_vlist", K::kVBox},
        {"btn_ok", K::kButton},
        {"btn_close", K::kButton}}},
      {"setting/skin.xml",
       {{"wnd_title", K::kLabel},
        {"btn_close", K::kButton},
        {"setting_btns", K::kListBox},
        {"setting_pages", K::kListBox},
        {"btn_cancel", K::kButton},
        {"btn_confirm", K::kButton}}},
      {"setting/tab_label.xml", {{"tab_name", K::kLabel}}, "setting/skin.xml", "setting_btns"},
      {"setting/tab_page0.xml",
       {{"vbox_set_language", K::kBox},
        {"combo_set_language", K::kCombo},
        {"checkbox_start", K::kCheckBox},
        {"option_trayicon", K::kOption},
        {"option_exit", K::kOption},
        {"option_on", K::kOption},
        {"option_off", K::kOption},
        {"option_nolimit_speed", K::kOption},
        {"option_limit_speed", K::kOption},
        {"text_speed", K::kRichEdit},
        {"predlc_option_nolimit_speed", K::kOption},
        {"predlc_option_limit_speed", K::kOption},
        {"predlc_text_speed", K::kRichEdit}},
       "setting/skin.xml",
       "setting_pages"},
      {"setting/tab_page1.xml",
       {{"local_tip", K::kAny},
        {"text_game_path", K::kLabel},
        {"btn_find_game", K::kButton},
        {"btn_repair_game", K::kButton}},
       "setting/skin.xml",
       "setting_pages"},
      {"setting/tab_page2.xml",
       {{"label_launcher_version", K::kLabel},
        {"label_game_version", K::kLabel},
        {"btn_launcher_update", K::kButton},
        {"btn_game_update", K::kButton},
        {"btn_agreement", K::kButton},
        {"btn_privacy", K::kButton}},
       "setting/skin.xml",
       "setting_pages"},
      {"setup/skin.xml",
       {{"text_set_path", K::kLabel},
        {"lable_need_space", K::kLabel},
        {"lable_free_space", K::kLabel},
        {"btn_change", K::kButton},
        {"btn_ok", K::kButton},
        {"btn_close", K::kButton}}},
      {"predlc/skin.xml",
       {{"wnd_title", K::kLabel},
        {"content", K::kLabel},
        {"size_box", K::kBox},
        {"text_size_title", K::kLabel},
        {"text_size_value", K::kLabel},
        {"space_box", K::kBox},
        {"text_space_title", K::kLabel},
        {"text_space_value", K::kLabel},
        {"btn_cancel", K::kButton},
        {"btn_confirm", K::kButton},
        {"btn_close", K::kButton}}},
      {"predlc/popup_skin.xml",
       {{"text_dlc_size", K::kLabel}, {"text_dlc_time", K::kLabel}, {"text_dlc_speed", K::kLabel}}},
  };
  // C++ initialises the static once, on the first call, and nothing changes it afterwards, so the
  // returned reference stays valid.
  return layouts;
}

const std::vector<std::string>& requiredFiles() {
  // An immediately invoked lambda lets the loops run once, at first use, while the result stays
  // const.
  static const std::vector<std::string> files = [] {
    // The list holds 25 paths: these two, five channel configs and one ".ini" per native language
    // (18).
    std::vector<std::string> f = {"themes/default/global.xml", "themes/default/common_config.json"};
    // The channel suffixes give paths such as "themes/default/common_config_CHANNEL_JP.json".
    for (const char* channel : {"CN", "JP", "KR", "TW", "VN"})
      f.push_back(std::string("themes/default/common_config_CHANNEL_") + channel + ".json");
    // Language files follow nativeLanguageNames, for example "lang/zh_CN.ini", so the required
    // files and that table always name the same languages.
    for (const NativeLanguageName& l : nativeLanguageNames())
      f.push_back(std::string("lang/") + l.code + ".ini");
    return f;
  }();
  return files;
}

const std::vector<const char*>& requiredClasses() {
  // Eight style-class names are held as const char* to string literals, which live for the whole
  // program, so no strings are copied.
  static const std::vector<const char*> classes = {
      "btn_radio",           "btn_pause",           "btn_continue", "btn_pause_predlc",
      "btn_continue_predlc", "btn_download_predlc", "vscrollbar",   "hscrollbar"};
  return classes;
}

const std::vector<const char*>& requiredColours() {
  // Three colour names, held the same way as the class names above.
  static const std::vector<const char*> colours = {"red", "graya2", "transbkblack"};
  return colours;
}

const std::vector<const char*>& requiredLanguageIds() {
  static const std::vector<const char*> ids = [] {
    // The fixed ids come first, and the per-language name ids are appended after them in the order
    // of nativeLanguageNames.
    std::vector<const char*> v = {"STRING_CONFIRM",
                                  "STRING_CANCEL",
                                  "STRING_NOTICE",
                                  "STRING_GAME_TITLE",
                                  "STRING_SELECT_PATH",
                                  "STRING_GET_GAME",
                                  "STRING_SET_PATH",
                                  "STRING_DOWNLOAD_CONTINUE",
                                  "STRING_DOWNLOAD_ASSET",
                                  "STRING_DOWNLOAD_LAUNCHER",
                                  "STRING_DOWNLOAD_TIME",
                                  "STRING_DOWNLOAD_SPEED",
                                  "STRING_CHECK_ASSET",
                                  "STRING_START_GAME",
                                  "STRING_UPDATE_GAME",
                                  "STRING_DLC_PAUSED",
                                  "STRING_SETTING",
                                  "STRING_TAB_NORMAL",
                                  "STRING_TAB_RESOURCE",
                                  "STRING_TAB_VERSION",
                                  "STRING_LANGUAGE_LABEL",
                                  "STRING_START_LABEL",
                                  "STRING_START_CHECKBOX",
                                  "STRING_SHUT_LABEL",
                                  "STRING_SHUT_OPTION_TRAYICON",
                                  "STRING_SHUT_OPTION_EXIT",
                                  "STRING_SHUT_OPTION_MINIMIZE",
                                  "STRING_SHUT_OPTION_NOTICE",
                                  "STRING_SHUT_OPTION_BTN_TRAYICON",
                                  "STRING_SHUT_OPTION_BTN_EXIT",
                                  "STRING_DOWNLOAD_LIMIT",
                                  "STRING_DOWNLOAD_NOLIMIT",
                                  "STRING_DOWNLOAD_LIMIT_TIP",
                                  "STRING_DOWNLOAD_LIMIT_SPEED_RANGE",
                                  "STRING_AUTO_DOWNLOAD",
                                  "STRING_AUTO_DOWNLOAD_ON",
                                  "STRING_AUTO_DOWNLOAD_OFF",
                                  "STRING_RESOURCE_LOCAL",
                                  "STRING_RESOURCE_LOCAL_TIP",
                                  "STRING_RESOURCE_FIND",
                                  "STRING_RESOURCE_DIR",
                                  "STRING_RESOURCE_REPAIR",
                                  "STRING_RESOURCE_ONCE_REPAIR",
                                  "STRING_RESOURCE_WAITING",
                                  "STRING_VERSION_LABEL",
                                  "STRING_VERSION_LAUNCHER",
                                  "STRING_VERSION_LAUNCHER_UPDATE",
                                  "STRING_VERSION_GAME",
                                  "STRING_VERSION_GAME_UPDATE",
                                  "STRING_ABOUT",
                                  "STRING_AGREEMENT",
                                  "STRING_PRIVACY",
                                  "STRING_COPYRIGHT",
                                  "STRING_ERROR_NOTICE",
                                  "STRING_ERROR_INVALID_GAME_PATH",
                                  "STRING_ERROR_NEED_DISKSPACE",
                                  "STRING_ERROR_NEED_DISKSPACE_R",
                                  "STRING_ERROR_INVALID_DISKSPACE",
                                  "STRING_ERROR_CHECK_GAME_FAILED",
                                  "STRING_ERROR_UPDATE",
                                  "STRING_ERROR_RETRY",
                                  "STRING_ERROR_EXCEED_MAX_GAME_INSTANCE",
                                  "STRING_UPDATE_NOTICE",
                                  "STRING_UPDATE_LAUNCHER",
                                  "STRING_NOTIFYTRAY_OPEN",
                                  "STRING_NOTIFYTRAY_EXIT",
                                  "STRING_CLOSE_CONFIRM_FOR_DOWNLOAD",
                                  "STRING_INSTALL_GAME",
                                  "STRING_INSTALL_DIRECTORY",
                                  "STRING_INSTALL_CHANGE",
                                  "STRING_INSTALL_NEED_SPACE",
                                  "STRING_INSTALL_FREE_SPACE",
                                  "STRING_INSTALL_INSTALL",
                                  "STRING_PREDLC_TITLE",
                                  "STRING_PREDLC_BEFORE",
                                  "STRING_PREDLC_DOWNLOAD",
                                  "STRING_PREDLC_PAUSE",
                                  "STRING_PREDLC_FINISH",
                                  "STRING_PREDLC_CONTINUE",
                                  "STRING_PREDLC_WND_TITLE",
                                  "STRING_PREDLC_WND_INFO",
                                  "STRING_PREDLC_WND_SIZE",
                                  "STRING_PREDLC_WND_SPACE",
                                  "STRING_PREDLC_TIP_INFO",
                                  "STRING_PREDLC_TIP_SIZE",
                                  "STRING_PREDLC_TIP_TIME",
                                  "STRING_PREDLC_TIP_SPEED",
                                  "STRING_PREDLC_LIMIT",
                                  "STRING_PREDLC_LIMIT_TIP",
                                  "STRING_ERROR_DLC_OCCUPIED",
                                  "STRING_ERROR_DLC_LAST",
                                  "STRING_ERROR_DLC_OUTDATED",
                                  "STRING_ERROR_DLC_FIRST",
                                  "STRING_ERROR_DLC_CLOSE",
                                  "STRING_ERROR_DISK_FULL",
                                  "STRING_ERROR_FOLDER_MISSING",
                                  "STRING_ERROR_FOLDER_READ_ONLY",
                                  "STRING_ERROR_FOLDER_OTHER_OWNER",
                                  "STRING_ERROR_FOLDER_OPEN_TO_OTHERS",
                                  "STRING_ERROR_CONTENT_REFUSED",
                                  "STRING_ERROR_CONTENT_OLDER",
                                  "STRING_ERROR_CONTENT_EXPIRED",
                                  "STRING_ERROR_NO_CONNECTION",
                                  "STRING_ERROR_SERVER_NOT_FOUND",
                                  "STRING_ERROR_CONNECTION_REFUSED",
                                  "STRING_ERROR_TIMED_OUT",
                                  "STRING_ERROR_CERTIFICATE",
                                  "STRING_ERROR_CERT_EXPIRED",
                                  "STRING_ERROR_CERT_WRONG_HOST",
                                  "STRING_ERROR_CERT_UNKNOWN_ISSUER",
                                  "STRING_ERROR_CLOCK_WRONG",
                                  "STRING_ERROR_LOGIN_PAGE",
                                  "STRING_ERROR_SERVER",
                                  "STRING_ERROR_DETAILS",
                                  "STRING_PREDLC_METERED",
                                  "STRING_SETTINGS_NOT_SAVED",
                                  "STRING_UPDATE_NOT_STARTED",
                                  "STRING_RESOURCE_REPAIR_TIP",
                                  "STRING_ACC_PAUSE",
                                  "STRING_ACC_RESUME",
                                  "STRING_ACC_PREDLC_START",
                                  "STRING_ACC_POSTER_OF"};
    // Appends the 18 ids such as "STRING_LANG_ENGLAND". Each l.id points to a literal in the
    // static table, so the stored pointers stay valid.
    for (const NativeLanguageName& l : nativeLanguageNames())
      v.push_back(l.id);
    return v;
  }();
  return ids;
}

const std::vector<NativeLanguageName>& nativeLanguageNames() {
  // Each entry is a language code, the id of that language's name in the language table, and the
  // name in that language, written in UTF-8. The codes are the 18 that LangTable indexes, in the
  // same order, so an entry's position here equals that language's index.
  static const std::vector<NativeLanguageName> names = {
      {"en", "STRING_LANG_ENGLAND", "English"},
      {"zh_CN", "STRING_LANG_CHINA", "简体中文"},
      {"ja", "STRING_LANG_JAPANESE", "日本語"},
      {"ko", "STRING_LANG_KOREAN", "한국어"},
      {"zh_TW", "STRING_LANG_TAIWAN", "繁體中文"},
      {"vi", "STRING_LANG_VIETNAMESE", "Tiếng Việt"},
      {"fr", "STRING_LANG_FRENCH", "Français"},
      {"id", "STRING_LANG_INDONESIAN", "Indonesia"},
      {"it", "STRING_LANG_ITALIAN", "Italiano"},
      {"es", "STRING_LANG_SPAISH", "Español"},
      {"tr", "STRING_LANG_TURKIC", "Türkçe"},
      {"th", "STRING_LANG_THAI", "ไทย"},
      {"pt_BR", "STRING_LANG_PORTGUESE", "Português"},
      {"ar", "STRING_LANG_ARABIC", "العربية"},
      {"ru", "STRING_LANG_RUSSIAN", "Русский"},
      {"de", "STRING_LANG_GERMAN", "Deutsch"},
      {"pl", "STRING_LANG_POLISH", "Polski"},
      {"ms", "STRING_LANG_MALAY", "Melayu"},
  };
  // Shared by requiredFiles and requiredLanguageIds. They call it while building their own
  // statics, so it is built on whichever first use comes first.
  return names;
}

std::vector<std::string> textPlaceholders(std::string_view text) {
  std::vector<std::string> out;
  // Scans left to right and returns the placeholders in order, repeats included. Text outside them
  // is ignored.
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view rest = text.substr(i);
    // "%%" is a literal percent and is skipped whole, so "%%s" yields nothing, because the 's'
    // after it is plain text.
    if (rest.starts_with("%%")) {
      ++i;
    } else if (rest.starts_with("%ls")) {
      // Each match advances i past the rest of the placeholder, so its letters are not scanned
      // again.
      out.emplace_back("%ls");
      i += 2;
    } else if (rest.starts_with("%s")) {
      out.emplace_back("%s");
      i += 1;
    } else if (rest.starts_with("{p1}") || rest.starts_with("{p2}")) {
      out.emplace_back(rest.substr(0, 4));
      i += 3;
    }
  }
  // Example: "%s of %ls {p2}%%" gives "%s", "%ls", "{p2}", and an empty text gives an empty list.
  return out;
}

}  // namespace ui
