#pragma once

// A real nginx serving one folder over TLS and HTTP/2 (byte ranges included) on a free loopback
// port, as a content mirror for tests. Runs in the foreground as a single process with every
// runtime file (config, pid, logs, temp folders) in its own work folder; stop() or the destructor
// ends it within a few seconds.

#include <cstdint>
#include <string>

#include "support/child_process.h"

namespace arden::test {

class TestCa;

struct NginxOptions {
  int64_t limitRateBytes = 0;     // per-connection send rate (slow mirror); 0 = unlimited
  int failStatus = 0;             // answer every request with this status (e.g. 500); 0 = serve
  std::string extraServerConfig;  // raw lines added inside the server block
  std::string redirectTo;         // answer every request with 302 to this base + the request path
  bool plainHttp = false;         // listen without TLS (HTTP/1.1 only); baseUrl() says "http://"

  static NginxOptions failing(int status) {
    NginxOptions o;
    o.failStatus = status;
    return o;
  }
  static NginxOptions redirecting(const std::string& base) {
    NginxOptions o;
    o.redirectTo = base;
    return o;
  }
  static NginxOptions plain() {
    NginxOptions o;
    o.plainHttp = true;
    return o;
  }
  static NginxOptions slow(int64_t bytesPerSecond) {
    NginxOptions o;
    o.limitRateBytes = bytesPerSecond;
    return o;
  }
};

class NginxServer {
 public:
  NginxServer() = default;
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // Starts nginx serving root at "/" with the CA's server certificate; runtime files go to
  // workDir (created when missing). False (with error()) when it does not come up within 10 s.
  // Retries with another port if the first one was taken meanwhile.
  bool start(const TestCa& ca,
             const std::string& root,
             const std::string& workDir,
             const NginxOptions& options = {});
  void stop();

  int port() const { return port_; }
  // "https://127.0.0.1:<port>/" ("http://" for a plain server)
  std::string baseUrl() const;
  const std::string& error() const { return error_; }
  // nginx's error log (useful in failure messages).
  std::string errorLog() const;

 private:
  bool startOnce(const TestCa& ca, const std::string& root, const NginxOptions& options);

  ChildProcess process_;
  int port_ = 0;
  bool plainHttp_ = false;
  std::string workDir_;
  std::string error_;
};

}  // namespace arden::test
