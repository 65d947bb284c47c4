/*
 * Writes an nginx configuration built from NginxOptions into workDir_, runs nginx on it as a
 * ChildProcess, then polls the port until it accepts. The port comes from freeLoopbackPort and can
 * be taken again before nginx binds it, so start() gives startOnce three attempts and stops the
 * process between them. baseUrl() depends on the port and on the plainHttp_ flag that start()
 * stores.
 */
#include "support/nginx_server.h"

#include <filesystem>

#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace arden::test {

NginxServer::~NginxServer() {
  stop();
}

std::string NginxServer::baseUrl() const {
  return std::string(plainHttp_ ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string NginxServer::errorLog() const {
  return readFile(workDir_ + "/error.log");
}

bool NginxServer::start(const TestCa& ca,
                        const std::string& root,
                        const std::string& workDir,
                        const NginxOptions& options) {
  workDir_ = workDir;
  plainHttp_ = options.plainHttp;
  // stop() ends any nginx left from a failed attempt before the next port is tried.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (startOnce(ca, root, options))
      return true;
    stop();
  }
  return false;
}

bool NginxServer::startOnce(const TestCa& ca,
                            const std::string& root,
                            const NginxOptions& options) {
  std::error_code ec;
  std::filesystem::create_directories(workDir_ + "/tmp", ec);
  port_ = freeLoopbackPort();
  if (port_ <= 0) {
    error_ = "no free port";
    return false;
  }
  const std::string& w = workDir_;
  std::string location;
  // The failStatus return is written first; nginx acts on the first return it meets, so it wins
  // over a redirect.
  if (options.failStatus > 0)
    location += "      return " + std::to_string(options.failStatus) + ";\n";
  if (!options.redirectTo.empty()) {
    std::string base = options.redirectTo;
    if (!base.empty() && base.back() == '/')
      base.pop_back();
    location += "      return 302 " + base + "$request_uri;\n";
  }
  if (options.limitRateBytes > 0)
    location += "      limit_rate " + std::to_string(options.limitRateBytes) + ";\n";
  const std::string listen = "    listen 127.0.0.1:" + std::to_string(port_) +
                             (options.plainHttp ? ";\n" : " ssl http2;\n") +
                             "    ssl_certificate " + ca.certPath() + ";\n" +
                             "    ssl_certificate_key " + ca.keyPath() + ";\n";
  // daemon off and master_process off keep nginx as the spawned process itself, so ChildProcess's
  // signals and reaping reach the server; pid, logs and temp paths all sit under the work folder.
  std::string conf =
      "user root root;\n"
      "daemon off;\n"
      "master_process off;\n"
      "worker_processes 1;\n"
      "pid " +
      w +
      "/nginx.pid;\n"
      "error_log " +
      w +
      "/error.log warn;\n"
      "events { worker_connections 1024; }\n"
      "http {\n"
      "  default_type application/octet-stream;\n"
      "  access_log off;\n"
      "  sendfile on;\n"
      "  tcp_nopush on;\n"
      "  keepalive_requests 100000;\n"
      "  client_body_temp_path " +
      w +
      "/tmp/body;\n"
      "  proxy_temp_path " +
      w +
      "/tmp/proxy;\n"
      "  fastcgi_temp_path " +
      w +
      "/tmp/fastcgi;\n"
      "  uwsgi_temp_path " +
      w +
      "/tmp/uwsgi;\n"
      "  scgi_temp_path " +
      w +
      "/tmp/scgi;\n"
      "  server {\n" +
      listen +
      "    http2_max_concurrent_streams 256;\n"
      "    root " +
      root + ";\n" + options.extraServerConfig + "    location / {\n" + location +
      "    }\n"
      "  }\n"
      "}\n";
  const std::string confPath = w + "/nginx.conf";
  if (!writeFile(confPath, conf)) {
    error_ = "cannot write " + confPath;
    return false;
  }
  // -p sets the prefix to the work folder and -e sends startup errors to the same log before the
  // configuration is read.
  if (!process_.start({"nginx", "-p", w, "-c", confPath, "-e", w + "/error.log"},
                      w + "/nginx.out")) {
    error_ = "cannot start nginx";
    return false;
  }
  // 100 rounds of 100 ms give about 10 s; checking running() first fails fast, with nginx's
  // output, when it exited on a bad configuration.
  for (int i = 0; i < 100; ++i) {
    if (!process_.running()) {
      error_ = "nginx exited: " + readFile(w + "/nginx.out") + errorLog();
      return false;
    }
    if (waitForPort(port_, 100))
      return true;
  }
  error_ = "nginx did not listen on port " + std::to_string(port_) + ": " + errorLog();
  return false;
}

void NginxServer::stop() {
  // SIGTERM, then SIGKILL if nginx is still up after 3 s.
  process_.stop(3000);
}

}  // namespace arden::test
