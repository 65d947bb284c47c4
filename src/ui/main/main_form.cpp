/*
 * Runs the launcher's main window. initWindow finds the controls, builds the asset and
 * pre-download tab pages, sets up LinkPanels, attaches the window to the context and creates the
 * tray icon. It then loads the first web page either at once or after the first frame is painted.
 * After that the window is driven by messages: handleMessage sends each launcher message to the
 * right refresher or page. refreshGameButton turns the context's state snapshot and files into a
 * button text and an asset page, sometimes starting an update on its own, and onGameButton acts on
 * that text. onClose releases the panels and pages, detaches from the context and ends the UI
 * thread's loop.
 */
#include "ui/main/main_form.h"

#include "context/skin_package.h"

#include <chrono>

#include "manifest/file_util.h"
#include "transfer/download_manager.h"
#include "ui/main/asset_text.h"
#include "ui/main/tab_asset.h"
#include "ui/main/tab_predlc.h"
#include "ui/main/tracking_sets.h"
#include "ui/toolkit/hosts/ui_task.h"
#include "ui/toolkit/layout/builder.h"
#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/widgets/cef_control.h"

namespace arden {

namespace {

// Busy covers every type from kPrepareState to kCheckVersionState, plus downloading and applying
// an update.
bool busyType(int type) {
  return (type >= kPrepareState && type <= kCheckVersionState) || type == kDownloadFilesState ||
         type == kApplyUpdateState;
}

}  // namespace

MainForm::MainForm(LauncherContext& context, MainFormWindows* windows)
    : context_(context), windows_(windows) {}

MainForm::~MainForm() {
  // The window detaches only if the context still points at it, so it cannot detach a different
  // window.
  if (attached_ && context_.mainWindow() == this)
    context_.attachMainWindow(nullptr);
}

ui::Control* MainForm::createControl(const std::string& elementName) {
  // The toolkit's web view is its own placeholder where no web runtime is installed.
  if (elementName == "CefControl")
    return new nim_comp::CefControl;
  return nullptr;
}

// --- state reading ---

bool MainForm::workflowBusy() const {
  const StateSnapshot s = context_.currentStateSnapshot();
  // A negative type means there is no state at all.
  return s.type >= 0 && s.phase == kGamePhase && busyType(s.type);
}

bool MainForm::preDownloadDownloading() const {
  // Its download page is shown from the first check of its files on; the figures it reports
  // from then on are its own.
  if (context_.preDownloadSnapshot().type != kPreDownloadState || !preDlcTabs_)
    return false;
  // Page 2 is the download page, following the order used in buildPreDlcPages: none, before,
  // download, finish.
  return preDlcTabs_->currentSel() == 2;
}

bool MainForm::preDownloadTransferring() const {
  const StateSnapshot s = context_.preDownloadSnapshot();
  return s.type == kPreDownloadState && s.step == kPreDownloadTransferStep;
}

bool MainForm::transfersPaused() const {
  return DownloadManager::instance().paused();
}

bool MainForm::turkish() const {
  return context_.userSettings().languageType == kTurkishLanguage;
}

// --- initialisation ---

void MainForm::paint(cairo_t* cr, const ui::UiRect& dirty) {
  WindowImplBase::paint(cr, dirty);
  // The flag is cleared on every paint, but startPending_ is set only in initWindow, so the start
  // task is posted once at most.
  context_.awaitingFirstFrame = false;
  if (startPending_) {
    startPending_ = false;
    // Run from the loop, once this frame has gone to the display.
    ui::postUiTask(toWeakCallback([this] { startAfterFirstFrame(); }));
  }
}

void MainForm::startAfterFirstFrame() {
  context_.firstFrameShown();
  // attached_ is false after onClose, so a start that arrives late does not load a page into a
  // closed window.
  if (attached_)  // not closed in the meantime
    loadFirstWebPage();
}

void MainForm::initWindow() {
  attachEvent(ui::EventType::kClick, toWeakCallback([this](ui::EventArgs* args) {
                if (args->sender && args->sender->name() == "btn_settings")
                  onSettingsButton();
                return true;
              }));
  closeButton_ = findTyped<ui::Button>("btn_close");
  if (closeButton_) {
    closeButton_->attachClick([this](ui::EventArgs* args) {
      if (args->sender && args->sender->name() == "btn_close")
        requestClose();
      return true;
    });
  }
  title_ = findTyped<ui::Label>("wnd_title");
  version_ = findTyped<ui::Label>("text_version");
  titleMain_ = findTyped<ui::Label>("text_title_main");
  titleSub_ = findTyped<ui::Label>("text_title_sub");
  refreshTitles();

  panels_ = std::make_unique<LinkPanels>(*this, context_);

  gameButton_ = findTyped<ui::Button>("btn_game");
  assetTabs_ = findTyped<ui::TabBox>("tab_assets");
  // The game button and the asset tabs work only as a pair. If either is missing, both are nulled,
  // and every asset path checks them and skips.
  if (gameButton_ && assetTabs_) {
    savedTextId_.clear();
    buildAssetPages();
    gameButton_->attachClick([this](ui::EventArgs* args) {
      if (args->sender == gameButton_)
        onGameButton();
      return true;
    });
    gameButton_->setTextId("STRING_START_GAME");
    // The button stays disabled until refreshGameButton chooses its real text.
    gameButton_->setEnabled(false);
    assetTabs_->selectItem(kAssetNone);
  } else {
    gameButton_ = nullptr;
    assetTabs_ = nullptr;
  }
  buildPreDlcPages();
  posterFrame_ = findTyped<ui::Box>("poster_frame");
  setUpWebPage();
  // Carousel, news tabs and the link bar.
  panels_->setUp();

  // The window attaches only after all controls and pages are built. From here on mainWindow()
  // returns this, which openLinkKey requires.
  context_.attachMainWindow(this);
  attached_ = true;
  // The tray icon is there as soon as the window can be hidden into it.
  createTray();
  // Where the launcher waits for the first frame, starting the web runtime comes after it: the
  // window does not need it to be drawn.
  if (context_.awaitingFirstFrame)
    startPending_ = true;
  else
    loadFirstWebPage();
}

void MainForm::buildAssetPages() {
  struct PageDef {
    std::unique_ptr<TabAsset> page;
    const char* layout;
  };
  // Each page is added at its position in this array, and its layout is built into it first.
  PageDef defs[] = {
      {std::make_unique<TabAsset>(*this), "tab_asset_none.xml"},
      {std::make_unique<TabAssetSetup>(*this), "tab_asset_setup.xml"},
      {std::make_unique<TabAssetDownload>(*this), "tab_asset_download.xml"},
      {std::make_unique<TabAssetCheck>(*this), "tab_asset_check.xml"},
  };
  int index = 0;
  for (PageDef& def : defs) {
    TabAsset* page = def.page.get();
    // A missing layout leaves the page empty; its controls' features are skipped.
    ui::WindowBuilder::buildInto(page, "main", def.layout);
    assetTabs_->addAt(std::move(def.page), index++);
    // initPage runs only once the page is inside the tab box; page is the raw pointer kept from
    // before the move.
    page->initPage();
  }
}

void MainForm::buildPreDlcPages() {
  preDlcTabs_ = findTyped<ui::TabBox>("tab_predlc");
  if (!preDlcTabs_)
    return;
  struct PageDef {
    std::unique_ptr<TabPreDlc> page;
    const char* layout;
  };
  PageDef defs[] = {
      {std::make_unique<TabPreDlc>(*this, preDlcTabs_), "tab_predlc_none.xml"},
      {std::make_unique<TabPreDlcBefore>(*this, preDlcTabs_), "tab_predlc_before.xml"},
      {std::make_unique<TabPreDlcDownload>(*this, preDlcTabs_), "tab_predlc_download.xml"},
      {std::make_unique<TabPreDlcFinish>(*this, preDlcTabs_), "tab_predlc_finish.xml"},
  };
  int index = 0;
  for (PageDef& def : defs) {
    TabPreDlc* page = def.page.get();
    ui::WindowBuilder::buildInto(page, "main", def.layout);
    preDlcTabs_->addAt(std::move(def.page), index++);
    page->initPage();
  }
  // The first page is the empty "none" page.
  preDlcTabs_->selectItem(0);
}

// --- titles and the game button ---

void MainForm::refreshTitles() {
  if (title_)
    title_->setText(ui::GlobalManager::langText("STRING_GAME_TITLE"));
  if (version_)
    version_->setText(context_.gameVersionDisplay.get());
  // A title key missing from the theme gives an empty label.
  auto titleOf = [this](const char* key) {
    auto it = context_.theme.titles.find(key);
    return it == context_.theme.titles.end() ? std::string() : it->second;
  };
  if (titleMain_)
    titleMain_->setText(titleOf("title_main"));
  if (titleSub_)
    titleSub_->setText(titleOf("title_sub"));
}

TabAsset* MainForm::currentAssetPage() const {
  if (!assetTabs_)
    return nullptr;
  // If the current tab is not a TabAsset, the result is null.
  return dynamic_cast<TabAsset*>(assetTabs_->itemAt(assetTabs_->currentSel()));
}

void MainForm::selectAssetPage(int page) {
  // This needs assetTabs_ to be set; refreshGameButton checks that before calling it.
  assetTabs_->selectItem(page);
  if (TabAsset* current = currentAssetPage())
    current->refreshPage();
}

void MainForm::refreshGameButton() {
  if (!gameButton_ || !assetTabs_)
    return;
  const StateSnapshot s = context_.currentStateSnapshot();
  const bool hasState = s.type >= 0;
  // The check page covers prepare through version check; every other work state shows the download
  // page.
  const int workPage =
      (s.type >= kPrepareState && s.type <= kCheckVersionState) ? kAssetCheck : kAssetDownload;
  // While the launcher itself is working, the button stays disabled.
  if (hasState && s.phase == kLauncherPhase) {
    gameButton_->setEnabled(false);
    selectAssetPage(workPage);
    return;
  }
  // During game work the button text shows pause or start, but the button stays disabled.
  if (hasState && s.type >= kPrepareState && s.type <= kApplyUpdateState) {
    gameButton_->setTextId(transfersPaused() ? "STRING_DLC_PAUSED" : "STRING_START_GAME");
    gameButton_->setEnabled(false);
    selectAssetPage(workPage);
    return;
  }
  // The remaining cases are tried in order. No executable and no pending map gives Get Game. A
  // pending map gives Continue and may resume at once. A changed version gives Update and may
  // update at once. Anything else gives Start.
  const bool pending = context_.pendingGameMapExists();
  if (!context_.gameExecutableExists() && !pending) {
    gameButton_->setTextId("STRING_GET_GAME");
    gameButton_->setEnabled(true);
    selectAssetPage(kAssetSetup);
    return;
  }
  if (pending) {
    gameButton_->setTextId("STRING_DOWNLOAD_CONTINUE");
    gameButton_->setEnabled(true);
    selectAssetPage(kAssetNone);
    // A message box shown at any time this run means the user has seen a problem: wait.
    if (!context_.errorReported && !context_.messageBoxShown && !context_.gameRunning()) {
      sendTrackingSet(TrackingSet::kContinue);
      context_.startGameUpdate(true, true);
    }
    return;
  }
  if (context_.gameVersionChanged()) {
    gameButton_->setTextId("STRING_UPDATE_GAME");
    gameButton_->setEnabled(true);
    selectAssetPage(kAssetNone);
    if (autoUpdatePossible()) {
      sendTrackingSet(TrackingSet::kUpdate);
      context_.startGameUpdate(true, true);
    }
    return;
  }
  gameButton_->setTextId("STRING_START_GAME");
  gameButton_->setEnabled(true);
  selectAssetPage(kAssetNone);
}

bool MainForm::autoUpdatePossible() const {
  return context_.userSettings().autoUpdate && !context_.errorReported &&
         !context_.messageBoxOpen && !context_.gameRunning();
}

void MainForm::showGamePaused(bool paused) {
  if (!gameButton_)
    return;
  // For example, with Start showing, a pause saves Start. A second pause saves nothing, and
  // resuming restores Start. If nothing was ever saved, resuming leaves the text as it is.
  if (paused) {
    // A second pause must not save the paused text itself.
    if (gameButton_->textId() != "STRING_DLC_PAUSED")
      savedTextId_ = gameButton_->textId();
    gameButton_->setTextId("STRING_DLC_PAUSED");
  } else if (!savedTextId_.empty()) {
    gameButton_->setTextId(savedTextId_);
  }
}

void MainForm::onGameButton() {
  std::vector<int> slots;
  context_.freeGameSlots(slots);
  // With no free game slot the user only gets a message box, whatever the button says.
  if (slots.empty()) {
    MessageBoxRequest request;
    request.titleId = "STRING_ERROR_NOTICE";
    request.contentId = "STRING_ERROR_EXCEED_MAX_GAME_INSTANCE";
    request.yesButtonId = "STRING_CONFIRM";
    context_.showMessageBox(std::move(request));
    return;
  }
  // The action follows the button's text id. The paused text matches no case, so clicking then
  // does nothing.
  const std::string id = gameButton_->textId();
  if (id == "STRING_GET_GAME") {
    // If the space check fails, nothing is created and nothing starts.
    if (!context_.checkSpaceForInstall(nullptr))
      return;
    createFolderChain(context_.gamePath());
    context_.startGameUpdate(true, false);
    sendTrackingSet(TrackingSet::kInstall);
  } else if (id == "STRING_START_GAME") {
    context_.startGameUpdate(true, false);
    sendTrackingSet(TrackingSet::kPlay);
  } else if (id == "STRING_DOWNLOAD_CONTINUE") {
    context_.startGameUpdate(true, true);
    sendTrackingSet(TrackingSet::kContinue);
  } else if (id == "STRING_UPDATE_GAME") {
    context_.startGameUpdate(true, true);
    sendTrackingSet(TrackingSet::kUpdate);
  }
}

void MainForm::onSettingsButton() {
  if (!windows_)
    return;
  // This is captured before the dialog opens, so the callback refreshes only when the dialog's
  // nonzero result made automatic updating possible for the first time.
  const bool couldUpdate = autoUpdatePossible();
  const bool opened =
      windows_->openSettings(this, toWeakCallback([this, couldUpdate](int result) {
                               if (result != 0 && !couldUpdate && autoUpdatePossible())
                                 refreshGameButton();
                             }));
  // The main window is disabled only if the settings window actually opened.
  if (opened)
    setEnabled(false);
}

// --- messages ---

void MainForm::handleWindowMessage(int message,
                                   int64_t wParam,
                                   int64_t lParam,
                                   const std::string& payload) {
  if (message == kMsgCopyData) {
    // wParam names the sending window; the record's kind travels in lParam.
    onBalloon(lParam, payload);
    return;
  }
  // Any other window message goes back through this window's own handleMessage.
  sendMessage(static_cast<uint32_t>(message), static_cast<uint64_t>(wParam), lParam);
}

int64_t MainForm::handleMessage(uint32_t msg, uint64_t wParam, int64_t lParam, bool& handled) {
  const int64_t w = static_cast<int64_t>(wParam);
  // Each listed case is treated as handled; a case that breaks out clears the flag and falls
  // through to the base class.
  handled = true;
  switch (msg) {
    case kMsgTray:
      onTray(lParam);
      return 0;
    case kMsgShow:
      onShow(w, lParam);
      return 0;
    case kMsgHide:
      onHide();
      return 0;
    case kMsgExit:
      onExit();
      return 0;
    case kMsgRefreshAll:
      refreshTitles();
      refreshGameButton();
      if (version_)
        version_->setText(context_.gameVersionDisplay.get());
      if (windows_ && ui::GlobalManager::findWindow("SettingForm"))
        windows_->refreshSettingsPages();
      return 0;
    case kMsgCheckProgress:
      if (gameButton_ && assetTabs_) {
        if (TabAsset* page = currentAssetPage())
          page->onCheckProgress(w, lParam);
      }
      return 0;
    case kMsgSpeed:
    case kMsgProgress:
    case kMsgPaused:
      routeTransferMessage(static_cast<int>(msg), w, lParam);
      return 0;
    case kMsgThemeRefresh:
      refreshTitles();
      if (panels_) {
        panels_->rebuildCarousel();
        panels_->rebuildNewsTabs();
      }
      reloadWebPage();
      refreshGameButton();
      if (TabPreDlc* page = currentPreDlcPage())
        page->refreshPage(-11);
      if (panels_)
        panels_->rebuildJumpLinks();
      return 0;
    case kMsgPanelsRefresh:
      if (panels_) {
        panels_->rebuildCarousel();
        panels_->rebuildNewsTabs();
      }
      reloadWebPage();
      return 0;
    case kMsgNewVersion:
      refreshGameButton();
      return 0;
    case kMsgPreDlcPage:
      onPreDlcPage(w, lParam);
      return 0;
    case kMsgPreDlcTick:
      onPreDlcTick();
      return 0;
    case kMsgGameRegister:
    case kMsgGameAskStatus:
    case kMsgGameAskBytes:
    case kMsgGameAskSpeed:
    case kMsgGameEcho:
      onGameMessage(static_cast<int>(msg), lParam);
      return 0;
    case kMsgLanguagePending:
      applyLanguageChange();
      return 0;
    case ui::kWmCommand:
      // The low 16 bits of wParam are matched against the tray menu item ids. A match is sent back
      // in as the item's own message with zero parameters; no match falls through to the base
      // class.
      for (const ui::TrayMenuItem& item : trayItems_) {
        if (item.id == (wParam & 0xFFFF)) {
          sendMessage(item.id, 0, 0);
          return 0;
        }
      }
      break;
    default:
      break;
  }
  handled = false;
  return WindowImplBase::handleMessage(msg, wParam, lParam, handled);
}

void MainForm::applyLanguageChange() {
  // The exchange clears the flag in the same step, so several pending messages apply a change only
  // once.
  if (!context_.languageChanged.exchange(false))
    return;
  const std::string code = context_.languageCodeValue();
  LauncherContext* context = &context_;
  // The context pointer and the language code travel by value. The switch is skipped if the code
  // is already current, and the theme refresh runs only if loadThemeConfig succeeds.
  ui::postUiTask(toWeakCallback([this, context, code] {
    if (ui::GlobalManager::language() == code)
      return;
    ui::GlobalManager::switchLanguage(code);
    if (loadThemeConfig(*context))
      sendMessage(kMsgThemeRefresh, 0, 0);
  }));
}

// --- tear-down ---

void MainForm::releasePages() {
  // This follows initWindow's rule that the asset pages exist only alongside the game button.
  // Every page releases itself before the tabs are emptied.
  if (gameButton_ && assetTabs_) {
    for (int i = 0; i < assetTabs_->count(); ++i) {
      if (auto* page = dynamic_cast<TabAsset*>(assetTabs_->itemAt(i)))
        page->releasePage();
    }
    assetTabs_->removeAll();
  }
  gameButton_ = nullptr;
  assetTabs_ = nullptr;
  if (preDlcTabs_) {
    for (int i = 0; i < preDlcTabs_->count(); ++i) {
      if (TabPreDlc* page = preDlcPage(i))
        page->releasePage();
    }
    preDlcTabs_->removeAll();
  }
  preDlcTabs_ = nullptr;
}

int64_t MainForm::onClose(uint32_t, uint64_t, int64_t, bool& handled) {
  // Pointers are nulled and panels and pages torn down before detaching; handled stays false so
  // the base class also sees the close.
  title_ = version_ = titleMain_ = titleSub_ = nullptr;
  closeButton_ = nullptr;
  if (panels_)
    panels_->tearDown();
  releasePages();
  if (posterFrame_)
    posterFrame_->removeAll();
  posterFrame_ = nullptr;
  webView_ = webViewDebug_ = nullptr;
  removeTray();
  if (context_.mainWindow() == this)
    context_.attachMainWindow(nullptr);
  attached_ = false;
  // The UI thread's loop ends with the main window.
  if (nbase::FrameworkThread* ui = nbase::FrameworkThread::current();
      ui && ui->id() == nbase::kThreadUI)
    ui->quit();
  handled = false;
  return 0;
}

int64_t MainForm::onSysCommand(uint32_t msg, uint64_t command, int64_t lParam, bool& handled) {
  // A system close goes through requestClose instead of closing the window directly.
  if (command == ui::kScClose) {
    handled = true;
    requestClose();
    return 0;
  }
  return WindowImplBase::onSysCommand(msg, command, lParam, handled);
}

}  // namespace arden
