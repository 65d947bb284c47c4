#pragma once

// MainForm: the launcher's main window. It turns clicks into requests to the workflow and the
// transfer engine, shows the progress the worker reports as numbered messages, hosts the asset
// and pre-download pages, the link panels and the web page, and owns the tray icon and the
// meaning of closing. Everything runs on the UI thread; worker-owned values are read through the
// context's snapshots and atomics. The toolkit owns the window once created (closing deletes it).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/framework_thread.h"
#include "context/launcher_context.h"
#include "ui/main/link_panels.h"
#include "ui/main/main_form_windows.h"
#include "ui/toolkit/hosts/services.h"
#include "ui/toolkit/widgets/box.h"
#include "ui/toolkit/widgets/label.h"
#include "ui/toolkit/widgets/window_impl_base.h"

namespace nim_comp {
class CefControl;
}

namespace arden {

class TabAsset;
class TabPreDlc;

// Message numbers of the main window.
enum MainFormMessage : int {
  kMsgTray = 2025,
  kMsgShow = 2026,
  kMsgHide = 2027,
  kMsgExit = 2028,
  kMsgRefreshAll = 2126,
  kMsgCheckProgress = 2127,
  kMsgSpeed = 2128,
  kMsgProgress = 2129,
  kMsgPaused = 2130,
  kMsgThemeRefresh = 2225,
  kMsgPanelsRefresh = 2226,
  kMsgNewVersion = 2325,
  kMsgPreDlcPage = 2326,
  kMsgPreDlcTick = 2425,
  kMsgGameRegister = 2525,
  kMsgGameAskStatus = 2526,
  kMsgGameStatus = 2527,
  kMsgGameAskBytes = 2528,
  kMsgGameBytes = 2529,
  kMsgGameAskSpeed = 2530,
  kMsgGameSpeed = 2531,
  kMsgGameEcho = 2532,
  kMsgLanguagePending = 3025,
};

// Asset pages by index in "tab_assets".
enum AssetPage : int { kAssetNone = 0, kAssetSetup = 1, kAssetDownload = 2, kAssetCheck = 3 };

class MainForm : public ui::WindowImplBase, public WindowMessageHandler {
 public:
  // windows may be null: the settings, install-path and pre-download windows then do not open.
  MainForm(LauncherContext& context, MainFormWindows* windows);
  ~MainForm() override;

  std::string getSkinFolder() override { return "main"; }
  std::string getSkinFile() override { return "skin.xml"; }
  std::string getWindowClassName() const override { return "Launcher"; }

  int64_t handleMessage(uint32_t msg, uint64_t wParam, int64_t lParam, bool& handled) override;
  // Tells the workflow once the first frame is drawn, and starts what waited for it.
  void paint(cairo_t* cr, const ui::UiRect& dirty) override;
  // Messages of the workflow, the transfer engine and other processes (through the context).
  void handleWindowMessage(int message,
                           int64_t wParam,
                           int64_t lParam,
                           const std::string& payload) override;

  void refreshGameButton();
  void refreshTitles();
  void requestClose();

  LauncherContext& context() const { return context_; }
  MainFormWindows* windows() const { return windows_; }
  ui::Button* gameButton() const { return gameButton_; }
  ui::TabBox* assetTabs() const { return assetTabs_; }
  ui::TabBox* preDlcTabs() const { return preDlcTabs_; }
  // The game button's text id is kept while it shows the paused text.
  void showGamePaused(bool paused);
  // Work that must not run beside a pre-download: a game-phase state of type 1, 2, 3, 5 or 6.
  bool workflowBusy() const;
  // A pre-download exists and its download page is showing its transfer.
  // The pre-download's page is at its download step (checking its files or transferring them).
  bool preDownloadDownloading() const;
  // Its files are transferring: the only time a pause of the engine is the pre-download's.
  bool preDownloadTransferring() const;
  bool transfersPaused() const;
  bool turkish() const;
  LinkPanels* panels() const { return panels_.get(); }
  // The tray icon's menu items that were added (command id -> text).
  const std::vector<ui::TrayMenuItem>& trayItems() const { return trayItems_; }

 protected:
  void initWindow() override;
  ui::Control* createControl(const std::string& elementName) override;
  int64_t onClose(uint32_t msg, uint64_t wParam, int64_t lParam, bool& handled) override;
  int64_t onSysCommand(uint32_t msg, uint64_t command, int64_t lParam, bool& handled) override;

 private:
  template <typename T>
  T* findTyped(const char* name) const {
    return dynamic_cast<T*>(findControl(name));
  }
  void buildAssetPages();
  void buildPreDlcPages();
  void releasePages();
  TabAsset* currentAssetPage() const;
  TabPreDlc* currentPreDlcPage() const;
  TabPreDlc* preDlcPage(int index) const;
  void selectAssetPage(int page);
  void onGameButton();
  void onSettingsButton();
  bool autoUpdatePossible() const;
  void applyLanguageChange();
  void routeTransferMessage(int message, int64_t wParam, int64_t lParam);
  void onPreDlcPage(int64_t page, int64_t argument);
  void onPreDlcTick();
  void onGameMessage(int message, int64_t lParam);

  // Work the first frame does not need: the web page.
  void startAfterFirstFrame();

  // Web page.
  void setUpWebPage();
  void loadFirstWebPage();
  void reloadWebPage();

  // Closing and tray.
  bool workInProgress() const;
  void closeOrHide();
  void onShow(int64_t wParam, int64_t lParam);
  void onHide();
  // The tray icon is on a desktop whose tray host can show it.
  bool trayShown() const;
  void onTrayHostChange(bool present);
  void onExit();
  void onTray(int64_t lParam);
  void createTray();
  void removeTray();
  void onBalloon(int64_t dwData, const std::string& payload);

  LauncherContext& context_;
  MainFormWindows* windows_;
  ui::Label* title_ = nullptr;
  ui::Label* version_ = nullptr;
  ui::Label* titleMain_ = nullptr;
  ui::Label* titleSub_ = nullptr;
  ui::Button* closeButton_ = nullptr;
  ui::Button* gameButton_ = nullptr;
  ui::TabBox* assetTabs_ = nullptr;
  ui::TabBox* preDlcTabs_ = nullptr;
  ui::Box* posterFrame_ = nullptr;
  nim_comp::CefControl* webView_ = nullptr;
  nim_comp::CefControl* webViewDebug_ = nullptr;
  std::string savedTextId_;
  std::unique_ptr<LinkPanels> panels_;
  std::unique_ptr<ui::TrayIcon> tray_;
  std::vector<ui::TrayMenuItem> trayItems_;
  bool attached_ = false;
  // The web page waits for the first frame (the launcher's start).
  bool startPending_ = false;
};

}  // namespace arden
