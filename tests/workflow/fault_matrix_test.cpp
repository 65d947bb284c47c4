// The fault matrix in small: each fault against an install and a patch update over two mirrors
// (the test service in front of nginx, then nginx directly). Every row must recover or stop with
// a clear error, must leave each game file with its old or its new bytes, and a run after the
// fault is cleared must reach the release. Disk-full and read-only rows need mounts and live in
// bench/reliability/faults.sh.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>

#include <json/value.h>

#include "manifest/file_util.h"
#include "release_fixture.h"
#include "support/child_process.h"
#include "workflow/headless_updater.h"
#include "workflow/platform_system.h"

namespace arden::workflow::test {
namespace {

using arden::test::freeLoopbackPort;
using arden::test::readFile;
using arden::test::TempDir;
using arden::test::writeFile;

// A clock that leaps about twelve days ahead, then back before the start, every few readings.
class JumpingClock : public PlatformSystem {
 public:
  uint32_t tick() override {
    static constexpr int64_t kLeaps[] = {0, 1000000000, -700000000, 2000000000};
    const int64_t leap = kLeaps[(readings_++ / 7) % 4];
    const int64_t modulus = 2147483647;
    return static_cast<uint32_t>(((PlatformSystem::tick() + leap) % modulus + modulus) % modulus);
  }

 private:
  int64_t readings_ = 0;
};

struct Env {
  Servers& servers;
  std::string game, home;
  bool install;
  HeadlessOptions& options;
};

struct Case {
  const char* fault;
  std::function<void(Env&)> apply;
  bool installRecovers, updateRecovers;  // the faulty run itself succeeds
  const char* message;                   // part of the error shown, when it does not
};

class FaultMatrixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    servers = std::make_unique<Servers>(dir);
    ASSERT_TRUE(servers->start()) << servers->error;
    config = servers->writeConfig();
  }

  int update(const std::string& game, const std::string& home, HeadlessOptions options = {}) {
    const std::string outPath = dir.sub("output.txt");
    std::FILE* out = std::fopen(outPath.c_str(), "w");
    options.gameFolder = game;
    options.configPath = config;
    options.caPath = servers->caPath();
    options.home = home;
    options.yes = true;
    options.out = out;
    const int status = runHeadlessUpdate(options);
    std::fclose(out);
    output = readFile(outPath);
    return status;
  }

  // Each file of either release in game holds that release's bytes, and no old file is missing.
  void expectIntact(const std::string& game, const Release* old, const Release& next) {
    std::map<std::string, std::vector<std::string>> allowed;
    if (old) {
      for (const auto& [name, bytes] : old->files)
        allowed[name].push_back(bytes);
    }
    for (const auto& [name, bytes] : next.files)
      allowed[name].push_back(bytes);
    for (const auto& [name, versions] : allowed) {
      SCOPED_TRACE(name);
      const std::string path = game + "/" + name;
      if (!fileExists(path)) {
        EXPECT_FALSE(old && old->files.count(name)) << "lost";
        continue;
      }
      const std::string bytes = readFile(path);
      EXPECT_TRUE(bytes == versions.front() || bytes == versions.back()) << "half-written";
    }
  }

  TempDir dir;
  std::unique_ptr<Servers> servers;
  std::string config, output;
};

TEST_F(FaultMatrixTest, EveryFaultRecoversOrStopsClearlyWithoutLosingData) {
  const Release v1 = makeRelease("10099_1_0", 510, 8);
  const Release v2 = editRelease(v1, "10099_2_0", 520);
  const std::string installed = dir.sub("installed");
  ASSERT_TRUE(publish(v1, {}, servers->contentDir()));
  ASSERT_EQ(update(installed, dir.sub("home-installed")), 0) << output;

  auto proxyAll = [](const char* response) {
    return [response](Env& e) { e.servers.proxy.setRoute("*", {response}); };
  };
  // Changed by the update, so fetched whole on install and as a patch on update.
  const std::string bigName = "TORV_Data/level5.dat";
  JumpingClock clock;
  const Case cases[] = {
      {"mirror 500", proxyAll(R"({"status": 500})"), true, true, ""},
      {"connection cut mid-range", proxyAll(R"({"action": "cut"})"), true, true, ""},
      // A manifest of garbage from the first mirror is not retried on the second: a clear error.
      {"wrong bytes everywhere", proxyAll(R"({"action": "wrong"})"), false, false, "Load Failed"},
      {"wrong bytes in files",
       [&](Env& e) {
         for (const Release* r : {&v1, &v2}) {
           for (const auto& [name, bytes] : r->files) {
             e.servers.proxy.setRoute("/" + name, {R"({"action": "wrong"})"});
             e.servers.proxy.setRoute("/patchs/10099_1_0/" + name + ".patch",
                                      {R"({"action": "wrong"})"});
           }
         }
       },
       true, true, ""},
      {"slow mirror", proxyAll(R"({"action": "slow", "rateBytes": 20000})"), true, true, ""},
      {"all mirrors down",
       [](Env& e) {
         const std::string dead = "https://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/";
         e.servers.gate.setRoute(
             "/get/urls", {R"({"json": {"DlcAddr": [")" + dead + R"(", ")" + dead + R"("]}})"});
       },
       false, false, "Request Failed"},
      {"gate garbage",
       [](Env& e) { e.servers.gate.setRoute("/get/urls", {R"({"body": "{{garbage"})"}); }, false,
       false, "Parse Failed"},
      // A network's login page where the gate should answer says so instead of "unreadable".
      {"gate answered by a login page",
       [](Env& e) { e.servers.gate.setRoute("/get/urls", {R"({"body": "<html>{{garbage"})"}); },
       false, false, "{login-page}"},
      {"patch's old file altered",
       [&](Env& e) {
         if (!e.install)
           writeFile(e.game + "/" + bigName, readFile(e.game + "/" + bigName) + "user edit");
       },
       true, true, ""},
      {"truncated resume record",
       [&](Env& e) {
         // A partial file of another content with the first bytes of its record.
         const std::string target = e.home + "/update/" + bigName + (e.install ? "" : ".patch");
         writeFile(target, std::string(3000, 'x'));
         writeFile(target + ".cfg", R"({"md5": "0123456789abcdef)");
       },
       true, true, ""},
      {"truncated manifest",
       [&](Env& e) {
         if (e.install) {
           const std::string text = readFile(e.servers.contentDir() + "/version_map.txt");
           Json::Value body;
           body["body"] = text.substr(0, text.size() / 2);
           e.servers.proxy.setRoute("/version_map.txt", {jsonFileText(body)});
         } else {
           const std::string text = readFile(e.game + "/version_map.txt");
           writeFile(e.game + "/version_map.txt", text.substr(0, text.size() / 2));
         }
       },
       false, true, "Load Failed"},
      {"clock jump", [&](Env& e) { e.options.system = &clock; }, true, true, ""},
  };
  for (const Case& c : cases) {
    for (const bool install : {true, false}) {
      SCOPED_TRACE(std::string(c.fault) + (install ? ", install" : ", update"));
      const std::string tag = std::to_string(&c - cases) + (install ? "i" : "u");
      const std::string game = dir.sub("game" + tag), home = dir.sub("home" + tag);
      deleteTree(servers->contentDir());
      if (install) {
        ASSERT_TRUE(publish(v1, {}, servers->contentDir()));
      } else {
        ASSERT_TRUE(publish(v2, {v1}, servers->contentDir()));
        ASSERT_EQ(arden::test::runCommand({"cp", "-a", installed, game}, 20000), 0);
      }
      const Release& next = install ? v1 : v2;
      servers->proxy.clearRoutes();
      servers->gateServesMirrors();
      createFolderChain(home + "/update");
      HeadlessOptions options;
      Env env{*servers, game, home, install, options};
      c.apply(env);

      const int status = update(game, home, options);
      if (install ? c.installRecovers : c.updateRecovers) {
        EXPECT_EQ(status, 0) << output;
      } else {
        EXPECT_EQ(status, 1) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
      }
      expectIntact(game, install ? nullptr : &v1, next);

      servers->proxy.clearRoutes();
      servers->gateServesMirrors();
      ASSERT_EQ(update(game, home), 0) << output;
      for (const auto& [name, bytes] : next.files)
        EXPECT_EQ(readFile(game + "/" + name), bytes) << name;
      std::vector<std::string> left;
      listFilesRecursive(home + "/update", left);
      EXPECT_TRUE(left.empty()) << left.front();
    }
  }
}

}  // namespace
}  // namespace arden::workflow::test
