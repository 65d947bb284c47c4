// MainForm: the pre-download pages' messages, the running game's questions, the transfer
// figures' routing and the embedded web page.

#include "platform/open_link.h"
#include "transfer/download_manager.h"
#include "ui/main/main_form.h"
#include "ui/main/tab_asset.h"
#include "ui/main/tab_predlc.h"
#include "ui/toolkit/widgets/cef_control.h"

namespace arden {

void MainForm::routeTransferMessage(int message, int64_t wParam, int64_t lParam) {
  if (preDownloadDownloading()) {
    auto* page = dynamic_cast<TabPreDlcDownload*>(currentPreDlcPage());
    if (!page)
      return;
    if (message == kMsgSpeed)
      page->onSpeed(wParam, lParam);
    else if (message == kMsgProgress)
      page->onProgress(wParam, lParam);
    else
      page->onPaused(lParam == 1);
    return;
  }
  if (!gameButton_ || !assetTabs_)
    return;
  TabAsset* page = currentAssetPage();
  if (message == kMsgSpeed) {
    if (page)
      page->onSpeed(wParam, lParam);
  } else if (message == kMsgProgress) {
    if (page)
      page->onProgress(wParam, lParam);
  } else {
    if (page)
      page->onPaused(lParam == 1);
    showGamePaused(lParam == 1);
  }
}

TabPreDlc* MainForm::preDlcPage(int index) const {
  return preDlcTabs_ ? dynamic_cast<TabPreDlc*>(preDlcTabs_->itemAt(index)) : nullptr;
}

TabPreDlc* MainForm::currentPreDlcPage() const {
  return preDlcTabs_ ? preDlcPage(preDlcTabs_->currentSel()) : nullptr;
}

void MainForm::onPreDlcPage(int64_t page, int64_t argument) {
  if (!preDlcTabs_)
    return;
  if (page >= 0 && page <= 3)
    preDlcTabs_->selectItem(static_cast<int>(page));
  if (TabPreDlc* current = currentPreDlcPage())
    current->refreshPage(static_cast<int32_t>(argument));
}

void MainForm::onPreDlcTick() {
  if (!preDlcTabs_)
    return;
  auto* download = dynamic_cast<TabPreDlcDownload*>(preDlcPage(2));
  if (!download)
    return;
  if (preDlcTabs_->currentSel() == 2)
    download->tick();
  else
    download->closePopup();
}

void MainForm::onGameMessage(int message, int64_t lParam) {
  (void)lParam;
  auto* download = preDlcTabs_ && preDlcTabs_->currentSel() == 2
                       ? dynamic_cast<TabPreDlcDownload*>(preDlcPage(2))
                       : nullptr;
  switch (message) {
    case kMsgGameRegister:
      // On the message bus a game window is its endpoint: listing them again drops the gone
      // ones and adds the new one, whatever handle the game sent.
      context_.findGameWindows();
      return;
    case kMsgGameAskStatus:
      if (TabPreDlc* page = currentPreDlcPage())
        page->reportToGame();
      else
        context_.postToGame(kMsgGameStatus, 0, kPreDlcNothing);
      return;
    case kMsgGameAskBytes:
      context_.postToGame(kMsgGameBytes, download ? download->totalBytes() : 0,
                          download ? download->doneBytes() : 0);
      return;
    case kMsgGameAskSpeed: {
      const bool show = download && download->running();
      context_.postToGame(kMsgGameSpeed, show ? download->secondsLeft() : 0,
                          show ? download->speed() : 0);
      return;
    }
    case kMsgGameEcho:
      context_.postToGame(kMsgGameEcho, 0, 0);
      return;
    default:
      return;
  }
}

// --- web page ---

void MainForm::setUpWebPage() {
  webView_ = findTyped<nim_comp::CefControl>("webview");
  webViewDebug_ = findTyped<nim_comp::CefControl>("webview_debug");
  if (webView_) {
    // The status is not looked at: an error page is shown like any other.
    webView_->attachLoadFinished(toWeakCallback([this](int) {
      if (webView_ && !webView_->visibleFlag())
        webView_->setFadeVisible(true);
    }));
    // Popups open in the user's browser; the embedded page stays where it was.
    webView_->attachBeforePopup(toWeakCallback([this](const std::string& url) {
      if (!url.empty() && context_.mainWindow())
        openLink(url);
      return false;
    }));
    if (webView_->visibleFlag())
      webView_->setFadeVisible(false);
  }
}

void MainForm::loadFirstWebPage() {
  if (!context_.remoteConfig().ActivityURL.empty() && webView_ && webViewDebug_)
    webView_->showDevTools(*webViewDebug_);
  reloadWebPage();
}

void MainForm::reloadWebPage() {
  if (!webView_)
    return;
  std::string address = context_.remoteConfig().ActivityURL;
  if (address.empty()) {
    const std::string base = context_.activityAddr.get();
    if (!base.empty()) {
      const std::string code = context_.languageCodeValue();
      address = base + "&lang=" + (code.empty() ? std::string("en") : code);
    }
  }
  // The view is shown by its load-finished report.
  if (address.empty() || !webView_->loadUrl(address)) {
    if (webView_->visibleFlag())
      webView_->setFadeVisible(false);
  }
}

}  // namespace arden
