// libcurl loaded on first use: `arden` starts without it, every kind of option reaches the loaded
// library intact, and a missing library ends in one clear message and clean failures.

#include <curl/curl.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <string>

#include "manifest/version_map.h"
#include "transfer/curl_library.h"
#include "transfer_fixture.h"

namespace arden::test {
namespace {

const std::string kArden = std::string(ARDEN_BINARY_DIR) + "/tools/arden/arden";
constexpr const char* kMissing = "libarden-no-such-curl.so.4";

size_t appendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// Every entry point without the library, in a child process; 0 when each failed as expected.
int callWithoutLibrary(const char* chosen, const char* reason) {
  ::setenv("ARDEN_CURL_LIBRARY", chosen, 1);
  // Set-up at start neither loads nor fails; the first real use does both.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    return 10;
  if (curl_easy_init() != nullptr || curl_multi_init() != nullptr)
    return 11;
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_FAILED_INIT)
    return 12;
  if (curl_easy_setopt(nullptr, CURLOPT_URL, "https://example.invalid/") != CURLE_FAILED_INIT ||
      curl_easy_perform(nullptr) != CURLE_FAILED_INIT ||
      curl_easy_pause(nullptr, CURLPAUSE_CONT) != CURLE_FAILED_INIT)
    return 13;
  long status = 7;
  if (curl_easy_getinfo(nullptr, CURLINFO_RESPONSE_CODE, &status) != CURLE_FAILED_INIT ||
      status != 7)
    return 14;
  int running = 5, left = 5, ready = 5;
  if (curl_multi_perform(nullptr, &running) != CURLM_BAD_HANDLE || running != 0 ||
      curl_multi_info_read(nullptr, &left) != nullptr || left != 0 ||
      curl_multi_wait(nullptr, nullptr, 0, 1, &ready) != CURLM_BAD_HANDLE || ready != 0 ||
      curl_multi_setopt(nullptr, CURLMOPT_PIPELINING, 2L) != CURLM_BAD_HANDLE)
    return 15;
  if (curl_slist_append(nullptr, "A: b") != nullptr || curl_getdate("today", nullptr) != -1)
    return 16;
  curl_easy_cleanup(nullptr);
  curl_slist_free_all(nullptr);
  if (curlLibraryLoaded() ||
      std::string(curl_easy_strerror(CURLE_FAILED_INIT)) != curlLibraryError() ||
      curlLibraryError().find(reason) == std::string::npos)
    return 17;
  return 0;
}

// 0 when making and setting up an engine left libcurl unloaded, as the launcher's start needs.
int setUpEngine(TestSettings& settings,
                RecordingNotifier& notifier,
                RecordingTelemetry& telemetry) {
  DownloadManager engine;
  engine.initialise(&settings, &notifier, &telemetry);
  return dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD) ? 1 : 0;
}

class CurlLibraryTest : public TransferTest {};

TEST_F(CurlLibraryTest, ArdenStartsWithoutLoadingLibcurl) {
  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {{{"--help"}}, {{"fetch", "--help"}}, {{"manifest", "--help"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> argv = {"env", "LD_DEBUG=files", kArden};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const std::string log = dir.sub("start.log");
    runCommand(argv, 60000, log);
    const std::string output = readFile(log);
    // The loader's own trace names every library it maps; libc is always among them.
    ASSERT_NE(std::string::npos, output.find("file=libc.so.6")) << output;
    EXPECT_EQ(std::string::npos, output.find("libcurl")) << output;
  }
}

TEST_F(CurlLibraryTest, EngineSetUpLeavesLibcurlUnloaded) {
  // A fresh process: an earlier test may have loaded the library in this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(setUpEngine(settings, notifier, telemetry)), ::testing::ExitedWithCode(0),
              "");
}

// One transfer whose options cover each kind of argument: number, text and object pointers,
// callback, 64-bit offset and blob, and each kind of answer from curl_easy_getinfo.
TEST_F(CurlLibraryTest, ForwardsEveryKindOfOptionAndAnswer) {
  const std::string root = dir.sub("site");
  const std::string content = randomBytes(5000, 7);
  ASSERT_TRUE(writeFile(root + "/file.bin", content));
  NginxServer nginx;
  ASSERT_TRUE(nginx.start(ca, root, dir.sub("nginx"))) << nginx.error();
  std::string pem = readFile(ca.caPath());
  ASSERT_FALSE(pem.empty());

  CURL* h = curl_easy_init();
  ASSERT_NE(nullptr, h);
  std::string body;
  const std::string url = nginx.baseUrl() + "/file.bin";
  curl_blob blob{pem.data(), pem.size(), CURL_BLOB_COPY};
  EXPECT_EQ(CURLE_OK, curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
  EXPECT_EQ(CURLE_OK, curl_easy_setopt(h, CURLOPT_CAINFO, "/nonexistent/ca.pem"));
  EXPECT_EQ(CURLE_OK, curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob));
  EXPECT_EQ(CURLE_OK, curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &appendBody));
  EXPECT_EQ(CURLE_OK, curl_easy_setopt(h, CURLOPT_WRITEDATA, &body));
  EXPECT_EQ(CURLE_OK, curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, curl_off_t{1000}));
  EXPECT_EQ(CURLE_OK, curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L));
  EXPECT_EQ(CURLE_OK, curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  ASSERT_EQ(CURLE_OK, curl_easy_perform(h)) << curl_easy_strerror(CURLE_OK);
  EXPECT_EQ(content.substr(1000), body);

  long status = 0;
  char* effective = nullptr;
  curl_off_t size = 0;
  double seconds = -1;
  EXPECT_EQ(CURLE_OK, curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status));
  EXPECT_EQ(CURLE_OK, curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective));
  EXPECT_EQ(CURLE_OK, curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &size));
  EXPECT_EQ(CURLE_OK, curl_easy_getinfo(h, CURLINFO_TOTAL_TIME, &seconds));
  EXPECT_EQ(206, status);
  ASSERT_NE(nullptr, effective);
  EXPECT_EQ(url, effective);
  EXPECT_EQ(4000, size);
  EXPECT_GE(seconds, 0.0);
  curl_easy_cleanup(h);
  EXPECT_TRUE(curlLibraryLoaded());
  EXPECT_EQ("", curlLibraryError());
  EXPECT_STREQ("Timeout was reached", curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
}

// Each case runs in a fresh process: loading is tried once per process, and an earlier test may
// have loaded the library in this one.
TEST_F(CurlLibraryTest, MissingLibraryFailsEveryCallCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* chosen;
    const char* reason;
  };
  const Case cases[] = {
      {kMissing, "libarden-no-such-curl.so.4 could not be loaded"},
      {"/usr/lib/x86_64-linux-gnu/libcurl.so.4", "must name a library file, not a path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    EXPECT_EXIT(std::_Exit(callWithoutLibrary(c.chosen, c.reason)), ::testing::ExitedWithCode(0),
                "the network library is missing");
  }
}

TEST_F(CurlLibraryTest, FetchWithoutTheLibrarySaysSoOnceAndWritesNothing) {
  const std::string root = dir.sub("release");
  VersionMap map;
  map["data/level0"] = {makeFile(root, "data/level0", 70000, 3), 70000};
  const std::string manifest = dir.sub("version_map.txt");
  ASSERT_TRUE(writeVersionMap(manifest, map, "1_0_1"));
  NginxServer nginx;
  ASSERT_TRUE(nginx.start(ca, root, dir.sub("nginx"))) << nginx.error();
  const std::string game = dir.sub("game");

  const std::string log = dir.sub("fetch.log");
  const int code = runCommand(
      {"env", std::string("ARDEN_CURL_LIBRARY=") + kMissing, kArden, "fetch", "--manifest",
       manifest, "--dest", game, "--ca", ca.caPath(), "--mirror", nginx.baseUrl()},
      60000, log);
  const std::string output = readFile(log);
  EXPECT_NE(0, code) << output;
  EXPECT_NE(-1, code) << "still running after a minute: " << output;
  EXPECT_EQ(1u, occurrences(output, "the network library is missing")) << output;
  EXPECT_NE(std::string::npos, output.find(kMissing)) << output;
  // Neither the file nor a partial copy or record of it is left behind.
  if (std::filesystem::exists(game)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(game))
      EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }

  // The same command with the library installs the file: the failure was the library's alone.
  ASSERT_EQ(0, runCommand({kArden, "fetch", "--manifest", manifest, "--dest", game, "--ca",
                           ca.caPath(), "--mirror", nginx.baseUrl(), "--quiet"},
                          60000, log))
      << readFile(log);
  EXPECT_EQ(readFile(root + "/data/level0"), readFile(game + "/data/level0"));
}

}  // namespace
}  // namespace arden::test
