// arden fetch: downloads every file of a manifest from mirror base URLs into a folder through the
// launcher's transfer engine (ranges, resume records, MD5 checks, failover), with a progress line.
// Interrupted and started again, it resumes from the records and keeps what it already had.

#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "manifest/file_util.h"
#include "manifest/version_map.h"
#include "transfer/download_manager.h"
#include "transfer/transfer_interfaces.h"
#include "transfer/transfer_util.h"

namespace arden::cli {
namespace {

// Printed to stdout for --help, and to stderr after every argument error.
constexpr char kUsage[] =
    "usage: arden fetch --manifest FILE|URL --mirror URL [--mirror URL ...] --dest DIR\n"
    "                   [--ca FILE] [--limit KiB] [--trace FILE] [--quiet]\n"
    "                   [--range-size BYTES] [--stall-timeout SECONDS] [--proxy URL|direct]\n"
    "\n"
    "Downloads every file the manifest lists from the mirrors (tried in order) into DIR,\n"
    "verifying each by MD5. --ca names extra trusted CA certificates (PEM); --limit caps\n"
    "all transfers together at KiB per second, shared among them, as the launcher does.\n"
    "--range-size and --stall-timeout change the size of one range request (32 MiB) and\n"
    "how long a silent transfer waits before its range goes to the next mirror (30 s).\n"
    "--proxy sends every request through URL (http://, socks5h://, ...) or, given \"direct\",\n"
    "through none; without it the desktop's proxy settings and the environment decide.\n"
    "Exit code 0 only when every file is present and verified.\n";

// Set only by onSignal and polled by the pump loop in runFetch; volatile sig_atomic_t is the type
// a signal handler may write.
volatile std::sig_atomic_t gStop = 0;

void onSignal(int) {
  gStop = 1;
}

struct Options {
  std::string manifest, dest, ca, trace, proxy;
  std::vector<std::string> mirrors;
  int64_t limitKiB = 0;
  TransferTuning tuning;
  bool quiet = false;
};

// Answers the engine's settings straight from the parsed Options, which it holds by reference, so
// the Options must outlive it. The speed limit is the same for every mode, gate addresses and
// tracking URLs are empty, and the mirrors form the content list.
class FetchSettings : public TransferSettings {
 public:
  explicit FetchSettings(const Options& o) : o_(o) {}
  int64_t speedLimitKiB(int) const override { return o_.limitKiB; }
  bool useWebExtraParam() const override { return false; }
  std::string traceLogPath() const override { return o_.trace; }
  std::string extraCaBundle() const override { return o_.ca; }
  std::vector<std::string> gateAddresses() const override { return {}; }
  std::vector<std::string> configuredContentAddresses() const override { return o_.mirrors; }
  std::string trackingUrl() const override { return ""; }
  std::string attributionUrl() const override { return ""; }
  TransferTuning tuning() const override { return o_.tuning; }
  std::string proxy() const override { return o_.proxy; }

 private:
  const Options& o_;
};

// Turns the engine's progress and speed messages into one status line on stderr.
class ProgressLine : public TransferNotifier {
 public:
  explicit ProgressLine(bool quiet) : quiet_(quiet) {}
  void postToMainWindow(int message, int64_t wParam, int64_t lParam) override {
    // For progress, wParam is the total and lParam the bytes done; for speed, wParam is the
    // seconds left and lParam the speed. Any other message changes nothing and prints nothing.
    if (message == kMsgDownloadProgress) {
      total_ = wParam;
      done_ = lParam;
    } else if (message == kMsgDownloadSpeed) {
      secondsLeft_ = wParam;
      speed_ = lParam;
    } else {
      return;
    }
    print(false);
  }
  void print(bool final) {
    if (quiet_)
      return;
    // The carriage return redraws one line in place, and the trailing blanks cover whatever a
    // longer earlier line left behind; final ends the line.
    std::fprintf(stderr, "\r%s / %s  %s/s  %s left   ", formatSize(done_).c_str(),
                 formatSize(total_).c_str(), formatSize(speed_).c_str(),
                 formatDuration(secondsLeft_).c_str());
    if (final)
      std::fputc('\n', stderr);
    std::fflush(stderr);
  }

 private:
  bool quiet_;
  int64_t total_ = 0, done_ = 0, speed_ = 0, secondsLeft_ = 0;
};

// A whole positive number, or -1.
int64_t positiveNumber(const std::string& text) {
  // For example, "12" gives 12, while "", "0", "-5" and "12k" all give -1.
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  return end && !*end && !text.empty() && value > 0 ? value : -1;
}

// Returns 0 after --help, 2 on a usage error, and -1 to go on. A later value replaces an earlier
// one, except --mirror, which appends. A flag that needs a value but ends the list falls through
// to the unexpected-argument error.
int parseArgs(const Args& args, Options& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--manifest" && hasValue) {
      o.manifest = args[++i];
    } else if (a == "--mirror" && hasValue) {
      o.mirrors.push_back(args[++i]);
    } else if (a == "--dest" && hasValue) {
      o.dest = args[++i];
    } else if (a == "--ca" && hasValue) {
      o.ca = args[++i];
    } else if (a == "--trace" && hasValue) {
      o.trace = args[++i];
    } else if (a == "--proxy" && hasValue) {
      o.proxy = args[++i];
    } else if ((a == "--range-size" || a == "--stall-timeout") && hasValue) {
      const int64_t value = positiveNumber(args[++i]);
      if (value < 0) {
        std::fprintf(stderr, "arden fetch: %s needs a positive number\n%s", a.c_str(), kUsage);
        return 2;
      }
      (a == "--range-size" ? o.tuning.rangeSize : o.tuning.stallTimeoutSeconds) = value;
    } else if (a == "--limit" && hasValue) {
      char* end = nullptr;
      // Unlike the tuning values, zero is accepted here; trailing text or a negative number is
      // refused.
      o.limitKiB = std::strtoll(args[++i].c_str(), &end, 10);
      if (!end || *end || o.limitKiB < 0) {
        std::fprintf(stderr, "arden fetch: --limit needs a number of KiB per second\n%s", kUsage);
        return 2;
      }
    } else {
      std::fprintf(stderr, "arden fetch: unexpected argument '%s'\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (o.manifest.empty() || o.mirrors.empty() || o.dest.empty()) {
    std::fprintf(stderr, "arden fetch: --manifest, --mirror and --dest are required\n%s", kUsage);
    return 2;
  }
  // -1 tells runFetch to go on with the parsed options.
  return -1;
}

bool loadManifest(DownloadManager& engine, const Options& o, VersionMap& map) {
  // A plain http manifest is refused, an https one is fetched through the engine, and anything
  // else is read as a local file; the text is then parsed into map.
  std::string text, error;
  if (isPlainHttp(o.manifest)) {
    // The manifest's MD5s are all that vouch for the files, so it must come over TLS.
    std::fprintf(stderr,
                 "arden fetch: %s refused: a manifest is fetched over https only (its files may "
                 "come from plain http mirrors)\n",
                 o.manifest.c_str());
    return false;
  }
  if (o.manifest.starts_with("https://")) {
    // code starts at -1, so a callback that never ran counts as a failure. data may be null, which
    // gives empty text.
    int code = -1;
    engine.fetchUrl(
        o.manifest, "",
        [&](int, int c, std::string, const char* data, size_t length, std::string msg) {
          code = c;
          text.assign(data ? data : "", length);
          error = msg;
        },
        0);
    if (code != 0) {
      std::fprintf(stderr, "arden fetch: cannot fetch %s: %s\n", o.manifest.c_str(), error.c_str());
      return false;
    }
  } else if (!readWholeFile(o.manifest, text)) {
    std::fprintf(stderr, "arden fetch: cannot read %s\n", o.manifest.c_str());
    return false;
  }
  if (!parseVersionMap(text, map, error)) {
    std::fprintf(stderr, "arden fetch: %s: %s\n", o.manifest.c_str(), error.c_str());
    return false;
  }
  return true;
}

}  // namespace

int runFetch(const Args& args) {
  // Returns parseArgs' code when it is 0 or 2, and 1 when the manifest, the destination folder or
  // any file fails or the run is interrupted; it returns 0 only when every file finished with code
  // 0. The engine gets the mirrors before the manifest is loaded, since an https manifest is
  // fetched through it.
  Options o;
  if (int rc = parseArgs(args, o); rc >= 0)
    return rc;
  FetchSettings settings(o);
  ProgressLine progress(o.quiet);
  DownloadManager& engine = DownloadManager::instance();
  engine.initialise(&settings, &progress, nullptr);
  engine.setContentAddresses(o.mirrors);
  engine.useContentAddresses();

  VersionMap map;
  if (!loadManifest(engine, o, map))
    return 1;
  if (!createFolderChain(o.dest)) {
    std::fprintf(stderr, "arden fetch: cannot create %s\n", o.dest.c_str());
    return 1;
  }
  int64_t total = 0;
  // The entry keyed "version" is skipped here and in the download loop, so it neither counts
  // toward the total nor is fetched.
  for (const auto& [path, entry] : map) {
    if (path != "version")
      total += entry.size;
  }
  engine.cancelAll(kModeUpdate);
  engine.beginDownloadSet(total);

  // The handlers are installed before the files are queued, so from here on SIGINT or SIGTERM ends
  // the pump loop instead of the process.
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  int files = 0, failures = 0;
  // Only failures are counted and printed; the leading newline keeps the message off the progress
  // line.
  auto onDone = [&](int, int code, const std::string& path, const std::string& message) {
    if (code != 0) {
      ++failures;
      std::fprintf(stderr, "\narden fetch: %s: %d %s\n", path.c_str(), code, message.c_str());
    }
  };
  auto onSpeed = [&](int, double speed) { engine.reportSpeedSample(speed); };
  const auto started = std::chrono::steady_clock::now();
  for (const auto& [path, entry] : map) {
    if (path == "version")
      continue;
    // files also serves as a 1-based number passed with each download.
    ++files;
    engine.downloadFile(path, joinPath(o.dest, path), entry.md5, entry.size, onDone, onSpeed,
                        files);
  }
  // Read before the first pump, this is the figure printed as already present.
  const int64_t present = engine.downloadedBytes();
  if (!o.quiet)
    std::fprintf(stderr, "arden fetch: %d files, %lld bytes, %lld already present\n", files,
                 static_cast<long long>(total), static_cast<long long>(present));
  // Transfers advance only inside pump, and a signal is noticed at the next test of the loop
  // condition.
  while (!engine.idle() && !gStop)
    engine.pump();
  if (gStop) {
    engine.shutdown();  // records keep what arrived
    std::fprintf(stderr, "\narden fetch: interrupted\n");
    return 1;
  }
  // A final progress post makes the last line show the figure after the last transfer, and
  // print(true) then ends it with a newline.
  progress.postToMainWindow(kMsgDownloadProgress, total, engine.downloadedBytes());
  progress.print(true);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The summary goes to stdout while progress and errors go to stderr, so a script can read this
  // line alone.
  std::printf("files=%d failed=%d bytes=%lld present=%lld seconds=%.3f\n", files, failures,
              static_cast<long long>(total), static_cast<long long>(present), seconds);
  engine.shutdown();
  return failures == 0 ? 0 : 1;
}

}  // namespace arden::cli
