#include "telemetry/launcher_telemetry.h"

#include <sys/statvfs.h>

#include <filesystem>
#include <system_error>

#include "base/working_folders.h"
#include "context/launcher_context.h"
#include "transfer/download_manager.h"

namespace arden {

int64_t freeBytesAt(const std::string& path) {
  if (path.empty()) {
    return -1;
  }
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) {
    return -1;
  }
  // The game folder may not exist yet before the first install: its filesystem is the one of
  // the nearest folder that does.
  while (!std::filesystem::exists(p, ec)) {
    if (!p.has_relative_path()) {
      return -1;
    }
    p = p.parent_path();
  }
  struct statvfs fs {};
  if (statvfs(p.c_str(), &fs) != 0) {
    return -1;
  }
  return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

LauncherTelemetry::LauncherTelemetry(LauncherContext& context, DownloadManager& engine)
    : context_(context), engine_(engine), telemetry_(*this, *this) {}

LauncherTelemetry::~LauncherTelemetry() {
  uninstall();
}

void LauncherTelemetry::install() {
  setTelemetry(&telemetry_);
  engine_.setTelemetry(&telemetry_);
}

void LauncherTelemetry::uninstall() {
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
  facts.systemLanguage = facts.language;
  facts.gamePath = context_.gamePath();
  facts.launcherPath = launcherFolder();
  facts.limitSpeed = settings.downloadSpeed;
  facts.publicIp = context_.publicIp.get();
  facts.gameRunning = context_.gameRunning();
  facts.freeBytes = freeBytesAt(facts.gamePath);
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

void LauncherTelemetry::postJson(const std::string& body, const std::string& url) {
  engine_.postJson(body, url);
}

void LauncherTelemetry::queuePost(const std::string& body, const std::string& url, bool now) {
  engine_.queuePost(body, url, now);
}

std::string LauncherTelemetry::trackingUrl() {
  return engine_.trackingUrl();
}

std::string LauncherTelemetry::attributionEndpoint() {
  return engine_.attributionEndpoint();
}

bool LauncherTelemetry::fetchUrl(const std::string& url, std::string& body) {
  bool ok = false;
  engine_.fetchUrl(
      url, "",
      [&](int, int code, std::string, const char* data, size_t length, std::string) {
        ok = code == 0;
        body.assign(data != nullptr ? data : "", data != nullptr ? length : 0);
      },
      0);
  return ok;
}

}  // namespace arden
