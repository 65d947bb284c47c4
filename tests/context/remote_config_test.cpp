/*
 * Tests of the remote, extra and launcher configuration readers and of the gate-answer address
 * readers. Each test feeds JSON text and checks the bool result and the filled struct or lists.
 * Output values start as "stale" or "keep", so the tests show which failures clear a value and
 * which leave it untouched.
 */
#include "context/remote_config.h"

#include <gtest/gtest.h>

#include "context/launcher_config.h"

namespace arden {
namespace {

using List = std::vector<std::string>;

// A string gives a one-element list. In an array, numbers become text ("7"), while objects and
// empty strings are dropped. null and "" both give an empty list.
TEST(RemoteConfigTest, AddressListsTakeAStringOrAnArray) {
  struct Case {
    const char* text;
    List gates;
    List dlc;
  } cases[] = {
      {R"({"GateURLs": "https://g/"})", {"https://g/"}, {}},
      {R"({"GateURLs": []})", {}, {}},
      {R"({"GateURLs": ["https://a/", "https://b/"], "DlcURLs": "https://c/"})",
       {"https://a/", "https://b/"},
       {"https://c/"}},
      {R"({"GateURLs": ["https://a/", 7, {"x": 1}, ""]})", {"https://a/", "7"}, {}},
      {R"({"GateURLs": null, "DlcURLs": ""})", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RemoteConfig config;
    ASSERT_TRUE(parseRemoteConfig(c.text, config));
    EXPECT_EQ(config.GateURLs, c.gates);
    EXPECT_EQ(config.DlcURLs, c.dlc);
  }
}

// 12 becomes "12" and 1 becomes true, but "yes" is not taken as true and "30" gives 0. 5.9 is cut
// to 5, and an object TrackURL gives "".
TEST(RemoteConfigTest, ScalarsUseTheReadersConversionsAndNeverThrow) {
  RemoteConfig config;
  config.GateKey = "keep";
  ASSERT_TRUE(parseRemoteConfig(R"({"GateKey": 12, "QaGate": 1, "DisableAutoEnterGame": "yes",
      "RefreshInterval": 5.9, "UpdateInterval": "30", "TrackURL": {"a": 1},
      "ActivityURL": "https://act/"})",
                                config));
  EXPECT_EQ(config.GateKey, "12");
  EXPECT_TRUE(config.QaGate);
  EXPECT_FALSE(config.DisableAutoEnterGame);  // a string is not converted
  EXPECT_EQ(config.RefreshInterval, 5);
  EXPECT_EQ(config.UpdateInterval, 0);
  EXPECT_EQ(config.TrackURL, "");
  EXPECT_EQ(config.ActivityURL, "https://act/");

  // Text that is not JSON and a top-level array both return false and leave GateKey as "keep". A
  // null GateKey is skipped, and 99999999999 is stored as 0.
  RemoteConfig untouched;
  untouched.GateKey = "keep";
  EXPECT_FALSE(parseRemoteConfig("{not json", untouched));
  EXPECT_FALSE(parseRemoteConfig("[]", untouched));
  EXPECT_EQ(untouched.GateKey, "keep");
  EXPECT_TRUE(parseRemoteConfig(R"({"GateKey": null, "RefreshInterval": 99999999999})", untouched));
  EXPECT_EQ(untouched.GateKey, "keep");
  EXPECT_EQ(untouched.RefreshInterval, 0);
}

// A non-string type returns true but keeps "steam". Empty text returns false.
TEST(RemoteConfigTest, ExtraConfigNamesTheInstallPackage) {
  std::string type = "old";
  EXPECT_TRUE(parseExtraConfig(R"({"install_package_type": "steam"})", type));
  EXPECT_EQ(type, "steam");
  EXPECT_TRUE(parseExtraConfig(R"({"install_package_type": 3})", type));
  EXPECT_EQ(type, "steam");
  EXPECT_FALSE(parseExtraConfig("", type));
}

// DlcAddr may be a string or a non-empty array. An empty array, a missing key, text that is not
// JSON or a non-object gives false, "Get DlcAddr failed" and both lists emptied. Others is read
// only when want is true, and must be a JSON string: broken text or an object still succeeds with
// no pre-download addresses.
TEST(GateAnswerTest, DlcAddressesAsStringOrArray) {
  struct Case {
    const char* text;
    bool want;
    bool ok;
    List content;
    List pre;
  } cases[] = {
      {R"({"DlcAddr": "https://cdn/"})", false, true, {"https://cdn/"}, {}},
      {R"({"DlcAddr": ["https://a/", "https://b/"]})",
       false,
       true,
       {"https://a/", "https://b/"},
       {}},
      {R"({"DlcAddr": []})", false, false, {}, {}},
      {R"({"Other": 1})", false, false, {}, {}},
      {"not json", false, false, {}, {}},
      {R"([1])", false, false, {}, {}},
      {R"({"DlcAddr": "https://a/", "Others": "{\"PreDlcAddr\": [\"https://p/\"]}"})",
       true,
       true,
       {"https://a/"},
       {"https://p/"}},
      {R"({"DlcAddr": "https://a/", "Others": "{\"PreDlcAddr\": \"https://p/\"}"})",
       false,
       true,
       {"https://a/"},
       {}},
      {R"({"DlcAddr": "https://a/", "Others": "{broken"})", true, true, {"https://a/"}, {}},
      {R"({"DlcAddr": "https://a/", "Others": {"PreDlcAddr": "x"}})",
       true,
       true,
       {"https://a/"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    List content = {"stale"}, pre = {"stale"};
    std::string error;
    EXPECT_EQ(parseDlcAddresses(c.text, content, pre, error, c.want), c.ok);
    EXPECT_EQ(content, c.content);
    EXPECT_EQ(pre, c.pre);
    EXPECT_EQ(error, c.ok ? "" : "Get DlcAddr failed");
  }
}

// Only the first info document counts, and it may be given as a string or a one-element array.
// CN_pc_addr may be a string or an array. An empty list, empty info, text that is not JSON, an
// object element or empty input gives false and an error.
TEST(GateAnswerTest, PcAddressesComeFromTheFirstInfoDocument) {
  struct Case {
    const char* text;
    bool ok;
    List out;
  } cases[] = {
      {R"({"info": ["{\"CN_pc_addr\": [\"https://p1/\", \"https://p2/\"]}", "{}"]})",
       true,
       {"https://p1/", "https://p2/"}},
      {R"({"info": "{\"CN_pc_addr\": \"https://p/\"}"})", true, {"https://p/"}},
      {R"({"info": ["{\"CN_pc_addr\": []}"]})", false, {}},
      {R"({"info": []})", false, {}},
      {R"({"info": ["not json"]})", false, {}},
      {R"({"info": [{"CN_pc_addr": "x"}]})", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    List out = {"stale"};
    std::string error;
    EXPECT_EQ(parsePcAddresses(c.text, out, error), c.ok);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(error.empty(), c.ok);
  }
}

// The built-in configuration has three gate addresses, the first two equal, and a 24-character
// token inside the tracking URL. File values replace the built-in ones, but a number for
// ip_echo_url is ignored and an empty gate_urls array keeps the built-in list.
TEST(LauncherConfigTest, FileValuesReplaceBuildDefaults) {
  const LauncherConfig builtIn = builtInLauncherConfig();
  ASSERT_EQ(builtIn.gateAddresses.size(), 3u);
  EXPECT_EQ(builtIn.gateAddresses[0], builtIn.gateAddresses[1]);
  EXPECT_EQ(builtIn.trackingToken.size(), 24u);
  EXPECT_NE(builtIn.trackingUrl().find("/track/json_track?token=" + builtIn.trackingToken),
            std::string::npos);
  EXPECT_EQ(builtIn.attributionUrl(), builtIn.attributionBase + "/v1/adjust");

  LauncherConfig config = builtIn;
  ASSERT_TRUE(parseLauncherConfig(R"({"gate_urls": ["https://127.0.0.1:9/"],
      "tracking_base": "https://127.0.0.1:8", "tracking_token": "abc", "ip_echo_url": 5,
      "proxy": "socks5h://127.0.0.1:1080"})",
                                  config));
  EXPECT_EQ(config.proxy, "socks5h://127.0.0.1:1080");
  EXPECT_TRUE(builtIn.proxy.empty());
  EXPECT_EQ(config.gateAddresses, List{"https://127.0.0.1:9/"});
  EXPECT_EQ(config.trackingUrl(), "https://127.0.0.1:8/track/json_track?token=abc");
  EXPECT_EQ(config.ipEchoUrl, builtIn.ipEchoUrl);
  LauncherConfig same = builtIn;
  EXPECT_TRUE(parseLauncherConfig(R"({"gate_urls": []})", same));
  EXPECT_EQ(same.gateAddresses, builtIn.gateAddresses);
  EXPECT_FALSE(parseLauncherConfig("x", same));
}

}  // namespace
}  // namespace arden
