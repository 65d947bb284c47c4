/*
 * Implements the three settings sections and the speed-text helpers they use. The settings window
 * calls each page's init once, after building its layout; init finds controls by name, keeps
 * pointers to them, and attaches handlers. The general page's handlers write into the window's
 * pending settings. The resource and version pages act on the launcher context at once, and some
 * of their buttons cancel the window. refresh rereads context state to set texts and enable
 * buttons. detach clears window_, and on the resource and version pages also the control pointers,
 * so handlers that test window_ stop acting.
 */
#include "ui/dialogs/setting_pages.h"

#include <algorithm>
#include <cctype>

#include "context/launcher_context.h"
#include "telemetry/telemetry.h"
#include "ui/dialogs/msg_box.h"
#include "ui/dialogs/setting_form.h"
#include "ui/toolkit/hosts/services.h"
#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/layout/lang_table.h"
#include "ui/toolkit/widgets/label.h"
#include "ui/toolkit/widgets/rich_edit.h"

namespace arden {
namespace {

// Both helpers clamp speeds to this range.
constexpr int kSpeedMin = 100;
constexpr int kSpeedMax = 10240;
constexpr int kMsgHideMainWindow = 2027;
constexpr size_t kVersionTextChars = 259;

// The leading digits as a number, saturating at kSpeedMax, so pasted text or huge numbers never
// overflow; -1 when the text starts with no digit.
int64_t leadingNumber(const std::string& text) {
  // -1 marks that no digit has been seen yet.
  int64_t n = -1;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c)))
      break;
    // Example: "99999" builds 9, 99, 999, 9999, then min(99999, 10241) = 10241. The cap sits one
    // above kSpeedMax, so later clamping still sees an over-range value, and the next multiply
    // stays small.
    n = std::min<int64_t>((n < 0 ? 0 : n) * 10 + (c - '0'), kSpeedMax + 1);
  }
  return n;
}

// For example, "1a2" becomes "12".
std::string digitsOnly(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)))
      digits += c;
  }
  return digits;
}

std::string cutToChars(const std::string& text, size_t chars) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only bytes that are not UTF-8 continuation bytes (10xxxxxx) are counted. The cut falls
    // before lead character number chars+1. Example: chars 2 on "aéb" counts a and é, skips é's
    // second byte, and at b returns "aé".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == chars)
      return text.substr(0, i);
  }
  return text;
}

bool isWorkType(int type) {
  // gameDownloadRunning counts only types 1 through 6.
  return type >= 1 && type <= 6;
}

}  // namespace

std::string typedSpeed(const std::string& text) {
  // Examples: "12a34" gives "1234", "99999" gives "10240", "007" gives "7", and "abc" gives "".
  const std::string digits = digitsOnly(text);
  if (digits.empty())
    return digits;
  return std::to_string(std::min<int64_t>(leadingNumber(digits), kSpeedMax));
}

int committedSpeed(const std::string& text) {
  // Examples: "" gives 100, "50" gives 100, and "20000" gives 10240.
  const int64_t n = leadingNumber(digitsOnly(text));
  if (n < 0)
    return kSpeedMin;
  return static_cast<int>(std::clamp<int64_t>(n, kSpeedMin, kSpeedMax));
}

namespace SettingComponents {

bool gameWorkIdle(LauncherContext& context) {
  return context.workflowIdle();
}

bool gameDownloadRunning(LauncherContext& context) {
  const StateSnapshot s = context.currentStateSnapshot();
  // Running means the game phase together with a type from 1 to 6.
  return s.phase == kGamePhase && isWorkType(s.type);
}

void TabPage::init(const std::string& name, SettingForm* window) {
  setName(name);
  window_ = window;
}

ui::Control* TabPage::find(const char* name) const {
  // findSubControl is non-const, so the const lookup casts it away.
  return const_cast<TabPage*>(this)->findSubControl(name);
}

// --- general ---

void TabPageNormal::init(const std::string& name, SettingForm* window) {
  TabPage::init(name, window);
  // The language chooser is always hidden.
  if (ui::Control* language = find("vbox_set_language"))
    language->setVisible(false);
  if (ui::Control* tip = find("speed_tip"))
    tip->setToolTipTextId("STRING_DOWNLOAD_LIMIT_TIP");
  if (ui::Control* tip = find("predlc_speed_tip"))
    tip->setToolTipTextId("STRING_PREDLC_LIMIT_TIP");

  if (auto* start = dynamic_cast<ui::CheckBox*>(find("checkbox_start"))) {
    start->selected(window->pending().automaticStart, false);
    start->attachSelect([this](ui::EventArgs*) {
      if (window_)
        window_->pending().automaticStart = true;
      return true;
    });
    start->attachUnSelect([this](ui::EventArgs*) {
      if (window_)
        window_->pending().automaticStart = false;
      return true;
    });
  }
  bindChoice("option_trayicon", "option_exit", &UserSettings::closeToHide);
  // refresh runs here so the tray option's text is set from the start.
  refresh();
  bindChoice("option_on", "option_off", &UserSettings::autoUpdate);

  // Each row keeps its controls together with member pointers into UserSettings, so one
  // bindSpeedRow serves both rows. A row with any control missing is left unbound.
  download_ = {dynamic_cast<ui::Option*>(find("option_nolimit_speed")),
               dynamic_cast<ui::Option*>(find("option_limit_speed")),
               dynamic_cast<ui::RichEdit*>(find("text_speed")), &UserSettings::downloadLimit,
               &UserSettings::downloadSpeed};
  preDownload_ = {dynamic_cast<ui::Option*>(find("predlc_option_nolimit_speed")),
                  dynamic_cast<ui::Option*>(find("predlc_option_limit_speed")),
                  dynamic_cast<ui::RichEdit*>(find("predlc_text_speed")),
                  &UserSettings::predlcLimit, &UserSettings::predlcSpeed};
  bindSpeedRow(download_);
  bindSpeedRow(preDownload_);
}

void TabPageNormal::bindChoice(const char* on, const char* off, bool UserSettings::*flag) {
  auto* first = dynamic_cast<ui::Option*>(find(on));
  auto* second = dynamic_cast<ui::Option*>(find(off));
  if (!first || !second)
    return;
  // The first option is selected when the pending flag is true, the second when it is false.
  const bool set = window_->pending().*flag;
  first->selected(set, false);
  second->selected(!set, false);
  first->attachSelect([this, flag](ui::EventArgs*) {
    if (window_)
      window_->pending().*flag = true;
    return true;
  });
  second->attachSelect([this, flag](ui::EventArgs*) {
    if (window_)
      window_->pending().*flag = false;
    return true;
  });
}

void TabPageNormal::bindSpeedRow(SpeedRow& row) {
  if (!row.noLimit || !row.limit || !row.edit)
    return;
  UserSettings& pending = window_->pending();
  const bool limited = pending.*row.limitFlag;
  row.noLimit->selected(!limited, false);
  row.limit->selected(limited, false);
  row.edit->setText(std::to_string(pending.*row.speed));
  row.edit->setEnabled(limited);
  // r points at download_ or preDownload_, members of this page, so the lambdas stay valid as long
  // as the page does.
  SpeedRow* r = &row;
  row.noLimit->attachSelect([this, r](ui::EventArgs*) {
    if (window_)
      window_->pending().*r->limitFlag = false;
    r->edit->setEnabled(false);
    return true;
  });
  row.limit->attachSelect([this, r](ui::EventArgs*) {
    if (window_)
      window_->pending().*r->limitFlag = true;
    r->edit->setEnabled(true);
    return true;
  });
  row.edit->attachEvent(ui::EventType::kTextChange, [r](ui::EventArgs*) {
    const std::string text = r->edit->getText();
    const std::string kept = typedSpeed(text);
    // The text is rewritten only when filtering changed it, so a change event raised by setText,
    // if any, finds nothing more to change.
    if (kept != text)
      r->edit->setText(kept);
    return true;
  });
  auto commit = [this, r](ui::EventArgs*) {
    // On focus loss or Enter the text is normalized and stored; for example, typing "50" commits
    // and shows "100".
    const int value = committedSpeed(r->edit->getText());
    r->edit->setText(std::to_string(value));
    if (window_)
      window_->pending().*r->speed = value;
    return true;
  };
  row.edit->attachEvent(ui::EventType::kKillFocus, commit);
  row.edit->attachEvent(ui::EventType::kReturn, commit);
}

// The rows' controls live as long as the page; only the window is forgotten, so a late focus
// change while the window closes edits nothing.
void TabPageNormal::detach() {
  // Only window_ is cleared, by the base class.
  TabPage::detach();
}

void TabPageNormal::refresh() {
  ui::Control* option = find("option_trayicon");
  if (!option || !window_)
    return;
  // The text id depends on whether a tray host is present.
  option->setTextId(window_->context().trayHostPresent ? "STRING_SHUT_OPTION_TRAYICON"
                                                       : "STRING_SHUT_OPTION_MINIMIZE");
}

// --- game resources ---

void TabPageResource::init(const std::string& name, SettingForm* window) {
  TabPage::init(name, window);
  if (ui::Control* tip = find("local_tip"))
    tip->setToolTipTextId("STRING_RESOURCE_LOCAL_TIP");
  if (ui::Control* tip = find("repair_tip"))
    tip->setToolTipTextId("STRING_RESOURCE_REPAIR_TIP");
  path_ = dynamic_cast<ui::Label*>(find("text_game_path"));
  find_ = find("btn_find_game");
  repair_ = find("btn_repair_game");
  if (path_)
    path_->setText(window->context().gamePath());
  if (find_) {
    find_->attachClick([this](ui::EventArgs*) {
      findGame();
      return true;
    });
  }
  if (repair_) {
    repair_->attachClick([this](ui::EventArgs*) {
      repair();
      return true;
    });
  }
}

void TabPageResource::findGame() {
  if (!window_)
    return;
  SettingForm* form = window_;
  // If the form is gone before the picker answers, the flag has expired and the callback returns
  // at once.
  nbase::WeakFlag alive = form->weakFlag();
  ui::Services::folderPicker().pickFolder(
      form, ui::GlobalManager::langText("STRING_SELECT_PATH"), form->context().gamePath(),
      [this, form, alive](bool chosen, const std::string& folder) {
        if (alive.expired() || !chosen || folder.empty())
          return;
        LauncherContext& context = form->context();
        // A non-empty problem is a text id. The notice shows it, and the path stays unchanged.
        if (const std::string problem = context.gameFolderProblem(folder); !problem.empty()) {
          MsgBoxContent notice;
          notice.title = DialogText::id("STRING_ERROR_NOTICE");
          notice.content = DialogText::id(problem);
          notice.yesButton = DialogText::id("STRING_CONFIRM");
          MsgBox::show(form, std::move(notice), nullptr);
          return;
        }
        if (path_)
          path_->setText(folder);
        // The folder goes both into pending and into the context's settings, which are saved at
        // once. A later confirm of pending therefore keeps the same path. The game version is
        // reloaded, and the main window is told to refresh.
        form->pending().gamePath = folder;
        UserSettings settings = context.userSettings();
        settings.gamePath = folder;
        context.setUserSettings(settings);
        context.saveUserSettings();
        context.loadGameVersion();
        context.postToMainWindow(kMsgRefresh, 0, 0);
        TrackUiClick("setting_button", "game_path");
      });
}

void TabPageResource::repair() {
  if (!window_)
    return;
  SettingForm* form = window_;
  LauncherContext& context = form->context();
  // The button's state dates from the last refresh; a run may have started since.
  if (!gameWorkIdle(context)) {
    refresh();
    return;
  }
  // When the game runs and comes to the front, the window cancels and the main window is sent
  // kMsgHideMainWindow instead of a repair starting.
  if (context.gameRunning() && context.bringGameToFront()) {
    form->cancel();
    context.postToMainWindow(kMsgHideMainWindow, 0, 0);
    return;
  }
  if (repair_)
    repair_->setEnabled(false);
  form->cancel();
  context.repairGame();
  TrackUiClick("setting_button", "click_repair");
}

void TabPageResource::refresh() {
  if (!window_)
    return;
  // Finding the game stays possible unless a game download runs; repair needs the workflow idle.
  if (find_)
    find_->setEnabled(!gameDownloadRunning(window_->context()));
  if (repair_)
    repair_->setEnabled(gameWorkIdle(window_->context()));
}

void TabPageResource::detach() {
  TabPage::detach();
  // The stored controls are forgotten along with the window.
  path_ = nullptr;
  find_ = repair_ = nullptr;
}

// --- version ---

void TabPageVersion::init(const std::string& name, SettingForm* window) {
  TabPage::init(name, window);
  launcherVersion_ = dynamic_cast<ui::Label*>(find("label_launcher_version"));
  gameVersion_ = dynamic_cast<ui::Label*>(find("label_game_version"));
  launcherUpdate_ = find("btn_launcher_update");
  gameUpdate_ = find("btn_game_update");
  // The version labels stay blank until refresh fills them.
  if (launcherVersion_)
    launcherVersion_->setText("");
  if (gameVersion_)
    gameVersion_->setText("");
  if (launcherUpdate_) {
    launcherUpdate_->attachClick([this](ui::EventArgs*) {
      updateLauncher();
      return true;
    });
  }
  if (gameUpdate_) {
    gameUpdate_->attachClick([this](ui::EventArgs*) {
      updateGame();
      return true;
    });
  }
  for (auto [button, key] : {std::pair{"btn_agreement", "Service"}, {"btn_privacy", "Privacy"}}) {
    if (ui::Control* link = find(button)) {
      // Each link keeps its own copy of the key and opens it through the context.
      link->attachClick([this, key = std::string(key)](ui::EventArgs*) {
        if (window_)
          window_->context().openLink(key, true);
        return true;
      });
    }
  }
}

void TabPageVersion::refresh() {
  if (!window_)
    return;
  LauncherContext& context = window_->context();
  const std::string format = ui::GlobalManager::langText("STRING_VERSION_LABEL");
  if (launcherVersion_) {
    // The formatted text is cut to kVersionTextChars characters, not bytes, so a multibyte
    // character is never split.
    launcherVersion_->setText(
        cutToChars(ui::formatText(format, {context.launcherVersion.get()}), kVersionTextChars));
  }
  if (gameVersion_) {
    gameVersion_->setText(
        cutToChars(ui::formatText(format, {context.gameVersionDisplay.get()}), kVersionTextChars));
  }
  // Both update buttons follow the same idle check.
  const bool idle = gameWorkIdle(context);
  if (launcherUpdate_)
    launcherUpdate_->setEnabled(idle);
  if (gameUpdate_)
    gameUpdate_->setEnabled(idle);
}

void TabPageVersion::updateLauncher() {
  if (!window_)
    return;
  SettingForm* form = window_;
  TrackLauncherDetail("21", "", "", "");
  TrackAttribution("click_launch_update_launcher", "", "", "");
  if (launcherUpdate_)
    launcherUpdate_->setEnabled(false);
  // The context reference is taken before cancel, so the call after cancel does not go through the
  // form.
  LauncherContext& context = form->context();
  form->cancel();
  context.startLauncherCheck();
}

void TabPageVersion::updateGame() {
  if (!window_)
    return;
  SettingForm* form = window_;
  LauncherContext& context = form->context();
  // This is the same game-to-front path as repair: no update starts.
  if (context.gameRunning() && context.bringGameToFront()) {
    form->cancel();
    context.postToMainWindow(kMsgHideMainWindow, 0, 0);
    return;
  }
  TrackLauncherDetail("20", "", "", "");
  TrackAttribution("click_launch_update_game", "", "", "");
  if (gameUpdate_)
    gameUpdate_->setEnabled(false);
  form->cancel();
  context.startGameUpdate(true, true);
}

void TabPageVersion::detach() {
  TabPage::detach();
  // The labels and buttons are forgotten along with the window.
  launcherVersion_ = gameVersion_ = nullptr;
  launcherUpdate_ = gameUpdate_ = nullptr;
}

}  // namespace SettingComponents
}  // namespace arden
