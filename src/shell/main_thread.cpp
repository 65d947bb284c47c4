#include "shell/main_thread.h"

#include <glib-unix.h>
#include <signal.h>

#include <cstdio>

#include "base/working_folders.h"
#include "context/launcher_context.h"
#include "context/transfer_hooks.h"
#include "platform/font_folder.h"
#include "shell/embedded_resources.h"
#include "shell/first_frame_report.h"
#include "shell/font_install.h"
#include "shell/restart_update.h"
#include "shell/self_replace.h"
#include "shell/shell_windows.h"
#include "telemetry/launcher_telemetry.h"
#include "telemetry/telemetry.h"
#include "transfer/download_manager.h"
#include "ui/dialogs/launcher_dialog_host.h"
#include "ui/main/main_form_entry.h"
#include "ui/toolkit/hosts/gtk_host.h"
#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/paint/render.h"

namespace arden {
namespace {

constexpr int kMsgPopupRefresh = 2425;
constexpr const char* kMainWindowClass = "Launcher";
constexpr auto kPopupRefreshPeriod = std::chrono::milliseconds(500);

std::string_view builtInSkinPackage() {
  return findResource(ResourceType::Resources, kSkinPackageResource);
}

constexpr int kMsgExit = 2028;
// Time the main window gets to close itself before the loop is ended without it.
constexpr auto kExitGrace = std::chrono::milliseconds(3000);

// A session that ends or a Ctrl+C closes the launcher the way its tray menu's exit does.
gboolean onQuitSignal(gpointer self) {
  static_cast<MainThread*>(self)->requestExit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

MainThread::MainThread(LauncherContext& context, CommandLine line)
    : nbase::FrameworkThread("MainThread", nbase::kThreadUI),
      context_(context),
      line_(std::move(line)) {}

MainThread::~MainThread() {
  stop();
}

void MainThread::installContextHooks() {
  DownloadManager& engine = DownloadManager::instance();
  telemetry_ = std::make_unique<LauncherTelemetry>(context_, engine);
  ContextHooks hooks;
  addTransferHooks(hooks, context_, engine, &telemetry_->telemetry());
  workflow::addWorkflowHooks(hooks);
  // The settings window reports on the UI thread; every record is made on the worker.
  hooks.settingsChanged = [](const std::string& autostart, const std::string& close,
                             int64_t downloadLimit, int64_t preDownloadLimit) {
    nbase::FrameworkThread::postTask(
        nbase::kThreadWorker, [autostart, close, downloadLimit, preDownloadLimit] {
          TrackSettingsChange(autostart, close, downloadLimit, preDownloadLimit);
        });
  };
  hooks.runtimeUpdateCheck = [this] {
    // The player's choice holds whether or not the fonts could be installed.
    ui::setTextAntiAlias(textAntiAliasFor(line_.antiAliasOption));
    std::string error;
    if (!installLauncherFonts(userFontFolder(), updateFolder(), launcherFolder(),
                              line_.antiAliasOption, &error)) {
      std::fprintf(stderr, "launcher: fonts not installed, drawing with fallback fonts: %s\n",
                   error.c_str());
    }
  };
  if (firstFrameReportWanted())
    hooks.firstFrameShown = [] {
      // A round trip: the server has the frame's requests once it answers.
      if (GdkDisplay* display = gdk_display_get_default())
        gdk_display_sync(display);
      reportFirstFrame(stdout);
    };
  context_.setHooks(std::move(hooks));
  context_.platformOverride = line_.platformOverride;
  context_.setLanguageTexts(&texts_);
  dialogHost_ = std::make_unique<LauncherDialogHost>(
      context_, [] { return ui::GlobalManager::findWindow(kMainWindowClass); });
  context_.setDialogHost(dialogHost_.get());
  windows_ = std::make_unique<ShellWindows>(context_);
}

void MainThread::init() {
  installContextHooks();
  telemetry_->install();
  context_.initialise(line_.languageOverride);

  // The worker's first job, hashing the launcher's own files, waits for the main window's first
  // frame instead of competing with it. Its set-up (the engine, the workflow) runs while this
  // thread builds the window: what it is asked meanwhile waits in its queue.
  context_.awaitingFirstFrame = true;
  misc_ =
      std::make_unique<workflow::MiscThread>(context_, DownloadManager::instance(), this, &texts_);
  misc_->startInBackground();

  std::string error;
  if (!openSkinPackage(context_, builtInSkinPackage(), &error))
    std::fprintf(stderr, "launcher: %s\n", error.c_str());
  // The web views go through the proxy of launcher_config.json as the engine's requests do.
  hostFactory_ = std::make_unique<ui::GtkHostFactory>(context_.proxy());
  ui::GlobalManager::setHostFactory(hostFactory_.get());
  // Layout follows the desktop's text scale (125 %, 150 % ...); the screen's integer scale factor
  // is GTK's and comes on top of it.
  ui::GlobalManager::setDpiScale(ui::GtkHostFactory::desktopTextScalePercent());
  ui::GlobalManager::startup("resources/", "themes/default", context_.languageCodeValue());
  std::vector<std::string> icon;
  for (std::string_view picture : iconPictures())
    icon.emplace_back(picture);
  ui::GlobalManager::setApplicationIcon(std::move(icon));
  // Layout attributes such as channel="CN KR TW" are decided as the windows are built.
  ui::GlobalManager::setChannel(context_.channel);

  loadThemeConfig(context_);

  LauncherContext* context = &context_;
  popupRefresh_ = nbase::FrameworkThread::postRepeatedTask(
      nbase::kThreadUI,
      [context] {
        if (WindowMessageHandler* window = context->mainWindow())
          window->handleWindowMessage(kMsgPopupRefresh, 0, 0, {});
      },
      kPopupRefreshPeriod);
  signalSources_[0] = g_unix_signal_add(SIGTERM, onQuitSignal, this);
  signalSources_[1] = g_unix_signal_add(SIGINT, onQuitSignal, this);

  if (!MainComponents::openMainForm(windows_.get())) {
    std::fprintf(stderr, "launcher: the main window could not be built from the skin package\n");
    exitCode_ = 1;
    quit();
  }
}

void MainThread::cleanup() {
  popupRefresh_.cancel();
  for (unsigned& source : signalSources_) {
    if (source)
      g_source_remove(source);
    source = 0;
  }
  context_.setDialogHost(nullptr);
  ui::GlobalManager::shutdown();
  ui::GlobalManager::setHostFactory(nullptr);
  context_.saveDownloadLog();
  context_.saveUserSettings();
  DownloadManager::instance().stopRunning();
  if (misc_) {
    misc_->stop();
    misc_.reset();
  }
  if (telemetry_)
    telemetry_->uninstall();
  startReplacementIfPending();
}

PendingUpdates MainThread::pendingUpdates() const {
  PendingUpdates pending;
  pending.restartRequested = restartRequested_;
  pending.restartReplacesExecutable = restartReplacesExecutable_;
  pending.launcherReplacePending = context_.launcherReplacePending;
  pending.webRuntimeUpdatePending = context_.webRuntimeUpdatePending;
  pending.fontUpdatePending = context_.fontUpdatePending;
  return pending;
}

void MainThread::startReplacementIfPending() {
  const ReplacementPlan plan = planReplacement(pendingUpdates());
  if (!plan.start)
    return;
  if (plan.uninstallFonts) {
    const std::string failures = uninstallLauncherFonts(userFontFolder());
    if (!failures.empty())
      std::fprintf(stderr, "launcher: fonts not removed:%s\n", failures.c_str());
  }
  // A restart's replacement runs already and waits for this process to end.
  if (replacementStarted_)
    return;
  std::string error;
  if (!startReplacementProcess(plan.program, plan.replaceExecutable, nullptr, &error))
    std::fprintf(stderr, "launcher: the update could not be started: %s\n", error.c_str());
}

void MainThread::requestExit() {
  if (WindowMessageHandler* window = context_.mainWindow()) {
    window->handleWindowMessage(kMsgExit, 0, 0, {});
    nbase::FrameworkThread::postDelayedTask(
        nbase::kThreadUI, [this] { quit(); }, kExitGrace);
    return;
  }
  quit();
}

void MainThread::reloadSkin(std::function<void()> done) {
  reloadSkinNow(context_, builtInSkinPackage(), done);
}

void MainThread::restartLauncher(bool replaceExecutable) {
  if (replacementStarted_)
    return;
  PendingUpdates pending = pendingUpdates();
  pending.restartRequested = true;
  pending.restartReplacesExecutable = restartReplacesExecutable_ || replaceExecutable;
  // Started now, while the player can still be told of a failure; it waits for this process to
  // end, and the clean-up (which stops the worker and removes the fonts) runs before that.
  if (!startRestartReplacement(context_, planReplacement(pending)))
    return;
  restartRequested_ = true;
  restartReplacesExecutable_ = pending.restartReplacesExecutable;
  replacementStarted_ = true;
  quit();
}

}  // namespace arden
