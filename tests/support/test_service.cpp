/*
 * Drives a Python service through files in workDir_: writeRoutes keeps routes.json in step with
 * routes_, the script appends each request as a JSON line to requests.log, and it writes its port
 * to a port file that start() polls. setRoute and clearRoutes can be called while the service
 * runs, since each call rewrites the routes file. requests() reads the log anew on every call.
 */
#include "support/test_service.h"

#include <json/json.h>
#include <strings.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace arden::test {

// Returns the value of the first name equal apart from case, else an empty string.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0)
      return v;
  }
  return "";
}

TestService::~TestService() {
  stop();
}

std::string TestService::baseUrl() const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/";
}

bool TestService::start(const TestCa& ca, const std::string& workDir, const std::string& upstream) {
  workDir_ = workDir;
  std::error_code ec;
  std::filesystem::create_directories(workDir_, ec);
  const std::string portFile = workDir_ + "/port";
  // A port file left from an earlier run would be read as the new port.
  std::filesystem::remove(portFile, ec);
  // Routes and an empty request log exist before the script starts.
  writeRoutes();
  writeFile(workDir_ + "/requests.log", "");
  std::vector<std::string> argv = {
      "python3",     std::string(ARDEN_TESTSERVERS_DIR) + "/test_service.py",
      "--cert",      ca.certPath(),
      "--key",       ca.keyPath(),
      "--ca",        ca.caPath(),
      "--routes",    workDir_ + "/routes.json",
      "--log",       workDir_ + "/requests.log",
      "--port-file", portFile};
  if (!upstream.empty()) {
    argv.push_back("--upstream");
    argv.push_back(upstream);
  }
  if (!process_.start(argv, workDir_ + "/service.out")) {
    error_ = "cannot start python3";
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!process_.running()) {
      error_ = "test service exited: " + readFile(workDir_ + "/service.out");
      return false;
    }
    // The port file may exist before the port listens, hence the extra waitForPort; a partly
    // written number that parses to 0 is retried.
    std::string text = readFile(portFile);
    if (!text.empty()) {
      port_ = std::atoi(text.c_str());
      if (port_ > 0 && waitForPort(port_, 2000))
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = "test service did not start: " + readFile(workDir_ + "/service.out");
  return false;
}

void TestService::stop() {
  process_.stop(2000);
}

void TestService::setRoute(const std::string& path, const std::vector<std::string>& responsesJson) {
  // Every call takes a new id, even for the same path, e.g. the first gives {"id": 1, "responses":
  // [...]}; the responses are spliced in as given, so each must already be JSON text.
  std::string text = "{\"id\": " + std::to_string(++routeGeneration_) + ", \"responses\": [";
  for (size_t i = 0; i < responsesJson.size(); ++i)
    text += (i ? ", " : "") + responsesJson[i];
  text += "]}";
  routes_[path] = text;
  writeRoutes();
}

void TestService::clearRoutes() {
  routes_.clear();
  writeRoutes();
}

void TestService::writeRoutes() {
  std::string text = "{";
  bool first = true;
  for (const auto& [path, route] : routes_) {
    // The path is written through a JSON writer so quotes and backslashes in it are escaped.
    Json::Value key(path);
    text += (first ? "" : ",\n") + Json::FastWriter().write(key);
    text.pop_back();  // FastWriter's newline
    text += ": " + route;
    first = false;
  }
  text += "}\n";
  const std::string target = workDir_ + "/routes.json";
  // Written to a temporary name and renamed over routes.json, so the script never sees a
  // half-written file.
  writeFile(target + ".tmp", text);
  std::rename((target + ".tmp").c_str(), target.c_str());
}

std::vector<RecordedRequest> TestService::requests() const {
  std::vector<RecordedRequest> out;
  std::ifstream in(workDir_ + "/requests.log");
  std::string line;
  Json::CharReaderBuilder builder;
  while (std::getline(in, line)) {
    Json::Value v;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // Lines that do not parse as a JSON object are skipped.
    if (!reader->parse(line.data(), line.data() + line.size(), &v, &errors) || !v.isObject())
      continue;
    RecordedRequest r;
    r.method = v.get("method", "").asString();
    r.path = v.get("path", "").asString();
    r.query = v.get("query", "").asString();
    r.body = v.get("body", "").asString();
    const Json::Value& h = v["headers"];
    if (h.isObject()) {
      for (const std::string& name : h.getMemberNames())
        r.headers[name] = h[name].isString() ? h[name].asString() : "";
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<RecordedRequest> TestService::requestsTo(const std::string& path) const {
  std::vector<RecordedRequest> out;
  // The vector from requests() lives for the whole loop, so matching entries can be moved out.
  for (RecordedRequest& r : requests()) {
    if (r.path == path)
      out.push_back(std::move(r));
  }
  return out;
}

void TestService::clearRequests() {
  // Truncates the log; earlier requests are gone for later reads.
  writeFile(workDir_ + "/requests.log", "");
}

}  // namespace arden::test
