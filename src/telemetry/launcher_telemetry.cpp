/*
 * Implements TelemetryHost over the LauncherContext and DownloadManager, and owns the
 * EngineTransport and Telemetry that report through them. install registers telemetry_ both as the
 * process-wide instance and as the engine's statistics reporter. uninstall, which the destructor
 * also runs, clears both only while this instance is the installed one. The host methods read
 * facts from the context and engine, and write the public address and download log back into the
 * context.
 */
#include "telemetry/launcher_telemetry.h"

#include "base/working_folders.h"
#include "context/launcher_context.h"
#include "platform/disk_space.h"
#include "transfer/download_manager.h"

namespace arden {

LauncherTelemetry::LauncherTelemetry(LauncherContext& context, DownloadManager& engine)
    : context_(context), engine_(engine), transport_(engine), telemetry_(*this, transport_) {}

LauncherTelemetry::~LauncherTelemetry() {
  uninstall();
}

void LauncherTelemetry::install() {
  setTelemetry(&telemetry_);
  engine_.setTelemetry(&telemetry_);
}

void LauncherTelemetry::uninstall() {
  // The check keeps an instance that was never installed from clearing another instance's
  // registration.
  if (arden::telemetry() == &telemetry_) {
    setTelemetry(nullptr);
    engine_.setTelemetry(nullptr);
  }
}

SystemFacts LauncherTelemetry::systemFacts() {
  SystemFacts facts;
  facts.machineId = context_.machineId();
  facts.machineGuid = context_.machineGuid();
  facts.processorName = context_.processorName();
  facts.osVersion = context_.osVersion();
  facts.productName = context_.productName();
  std::string country = context_.country();
  // An empty country leaves the SystemFacts default in place.
  if (!country.empty()) {
    facts.country = std::move(country);
  }
  return facts;
}

ContextFacts LauncherTelemetry::contextFacts() {
  ContextFacts facts;
  const UserSettings settings = context_.userSettings();
  facts.installPackageType = context_.installPackageType;
  facts.gid = context_.gid;
  facts.gameVersion = context_.gameVersion.get();
  facts.targetGameVersion = context_.targetGameVersion.get();
  facts.fetchedManifestVersion = context_.fetchedManifestVersion.get();
  facts.preDownloadVersion = context_.preDownloadVersion.get();
  facts.language = context_.languageCodeValue();
  // systemLanguage is filled from the same language code.
  facts.systemLanguage = facts.language;
  facts.gamePath = context_.gamePath();
  facts.launcherPath = launcherFolder();
  facts.homeFolder = context_.homeFolder();
  facts.limitSpeed = settings.downloadSpeed;
  facts.publicIp = context_.publicIp.get();
  // The lambda holds a reference to the context and asks when it is called, so the game's state is
  // read live rather than when the facts are gathered.
  facts.gameRunning = [&context = context_] { return context.gameRunning(); };
  int64_t freeBytes = -1;
  if (!freeSpaceOf(facts.gamePath, freeBytes)) {
    // A failed query may have written freeBytes, so it is reset to the -1 that marks it as
    // unknown.
    freeBytes = -1;
  }
  facts.freeBytes = freeBytes;
  return facts;
}

TransferFigures LauncherTelemetry::transferFigures() {
  return engine_.figures();
}

void LauncherTelemetry::setPublicIp(const std::string& address) {
  context_.publicIp.set(address);
}

DownloadLogFigures LauncherTelemetry::downloadLog() {
  const DownloadLog log = context_.downloadLog();
  return {log.downloadSize, log.downloadSpeed, log.downloadTime};
}

void LauncherTelemetry::setDownloadLog(const DownloadLogFigures& figures) {
  context_.updateDownloadLog([&figures](DownloadLog& log) {
    log.downloadSize = figures.downloadSize;
    log.downloadSpeed = figures.downloadSpeed;
    log.downloadTime = figures.downloadTime;
  });
}

std::string LauncherTelemetry::ipEchoUrl() {
  return context_.launcherConfig().ipEchoUrl;
}

}  // namespace arden
