#pragma once

// The local HTTPS test service (tools/testservers/test_service.py) run as a child process on a
// free loopback port with the test CA's certificate. It answers configured responses by path and
// records every request; with an upstream it is a fault proxy in front of an nginx mirror.
//
//   TestService svc;
//   ASSERT_TRUE(svc.start(ca, dir.sub("svc")));
//   svc.setRoute("/get/urls", {R"({"json": {"GateURLs": []}})"});
//   svc.setRoute("/track/json_track", {R"({"status": 500})", R"({"status": 200})"});
//   ... requests against svc.baseUrl() ...
//   for (const RecordedRequest& r : svc.requests()) ...
//
// Responses are JSON objects (see the script's description): status, body, json, headers,
// delayMs, action ("pass", "cut", "wrong", "slow", "stall", "close"), cutAfter, rateBytes,
// stallAfter, stallSeconds, ignoreRange, gzip (also for answers of its own). The n-th request
// to a route gets the n-th response; the last one repeats. The path "*" matches every path
// without a route of its own.

#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace arden::test {

class TestCa;

struct RecordedRequest {
  std::string method;
  std::string path;                            // without the query
  std::string query;                           // text after "?", without it
  std::map<std::string, std::string> headers;  // names as sent
  std::string body;
  // Case-insensitive header lookup; empty when absent.
  std::string header(const std::string& name) const;
};

class TestService {
 public:
  TestService() = default;
  ~TestService();
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  // workDir holds the routes file, the request log and the script's output. upstream, when
  // non-empty, is the base URL of a server to forward unrouted requests to (trusted through the
  // CA). False (with error()) when the service did not come up within 10 s.
  bool start(const TestCa& ca, const std::string& workDir, const std::string& upstream = "");
  void stop();

  // Replaces the responses of one path (takes effect for the next request; counting restarts).
  void setRoute(const std::string& path, const std::vector<std::string>& responsesJson);
  void clearRoutes();

  std::vector<RecordedRequest> requests() const;
  // Requests whose path equals path.
  std::vector<RecordedRequest> requestsTo(const std::string& path) const;
  void clearRequests();

  int port() const { return port_; }
  // "https://127.0.0.1:<port>/"
  std::string baseUrl() const;
  const std::string& error() const { return error_; }

 private:
  void writeRoutes();

  ChildProcess process_;
  int port_ = 0;
  int routeGeneration_ = 0;
  std::string workDir_;
  std::string error_;
  std::map<std::string, std::string> routes_;  // path -> route object text
};

}  // namespace arden::test
