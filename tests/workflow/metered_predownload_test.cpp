// A pre-download on a metered connection: the launcher never resumes it on its own, the player's
// start always goes ahead.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "manifest/file_util.h"
#include "support/temp_dir.h"
#include "workflow/states.h"
#include "workflow_fakes.h"

namespace arden::workflow::test {
namespace {

using arden::test::TempDir;
using arden::test::writeFile;

std::string manifestText(const std::map<std::string, std::string>& files,
                         const std::string& version) {
  VersionMap map;
  for (const auto& [name, content] : files)
    map[name] = FileEntry{md5Hex(content), static_cast<int64_t>(content.size())};
  return versionMapText(map, version);
}

const char kDiscovery[] = "pre_download?channel=CN&udid=machine";
const char kGate[] = "get/urls?key=WIN10CN_10077_1_0&udid=machine";

bool sawMessage(const FakeWorkflow& f, const Message& wanted) {
  for (const Message& m : f.windows.messages) {
    if (m == wanted)
      return true;
  }
  return false;
}

TEST(MeteredPreDownloadTest, OnlyTheLaunchersOwnResumeWaitsOnAMeteredConnection) {
  struct Case {
    const char* name;
    bool metered;
  } cases[] = {
      {"unmetered connection", false},
      {"metered connection", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeWorkflow f(dir.path());
    f.system.metered = c.metered;
    f.values.stateMachineStarted = true;
    f.values.patchOption = 0;
    f.values.gameVersion = f.values.targetGameVersion = "10077_1_0";
    ASSERT_TRUE(writeFile(f.values.gamePath + "/version_map.txt",
                          manifestText({{"TORV.exe", "1"}}, "10077_1_0")));
    f.transfer.answer(kDiscovery, 0, R"({"info":["{\"CN_pc_addr\":\"https://p/\"}"]})");
    f.transfer.answer(kGate, 0, R"({"DlcAddr":"https://c/"})");
    f.transfer.answer("https://c/|version_map.txt", 0,
                      manifestText({{"TORV.exe", "1"}}, "10077_1_0"));
    f.transfer.answer("https://p/|version_map.txt", 0,
                      manifestText({{"TORV.exe", "2"}, {"big.dat", "b"}}, "10077_2_0"));

    // The player starts it from the pre-download page: never held back.
    f.values.preDownloadRequested = true;
    f.values.preDownloadByHand = true;
    f.workflow->startPreDownload();
    for (int i = 0; i < 6; ++i)
      f.workflow->tick();
    ASSERT_NE(f.workflow->preDownloadState(), nullptr);
    ASSERT_EQ(f.workflow->preDownloadState()->counterA, kPreDownloadTransferStep);
    ASSERT_EQ(f.transfer.files.size(), 2u);

    // An update run interrupts it; resuming afterwards is the launcher's own doing.
    f.workflow->setState(std::make_unique<PrepareState>(kGamePhase));
    ASSERT_EQ(f.workflow->preDownloadState(), nullptr);
    EXPECT_TRUE(f.values.preDownloadRequested);
    EXPECT_FALSE(f.values.preDownloadByHand);

    // The idle check finds the unfinished pre-download.
    f.windows.messages.clear();
    f.workflow->setState(std::make_unique<EnterGameState>());
    for (int i = 0; i < 8; ++i)
      f.workflow->tick();
    if (!c.metered) {
      EXPECT_NE(f.workflow->preDownloadState(), nullptr);
      EXPECT_EQ(f.transfer.files.size(), 4u);
      EXPECT_FALSE(sawMessage(f, Message{kMsgPreDownloadStatus, 1, kPreDownloadHeldMetered}));
      continue;
    }
    EXPECT_EQ(f.workflow->preDownloadState(), nullptr);
    EXPECT_EQ(f.transfer.files.size(), 2u);
    EXPECT_TRUE(f.values.preDownloadRequested);
    // The offer page says why it waits.
    EXPECT_EQ(f.windows.messages.back(),
              (Message{kMsgPreDownloadStatus, 1, kPreDownloadHeldMetered}));

    // Every later idle check keeps waiting while the connection stays metered.
    f.workflow->setState(std::make_unique<EnterGameState>());
    for (int i = 0; i < 8; ++i)
      f.workflow->tick();
    EXPECT_EQ(f.workflow->preDownloadState(), nullptr);
    EXPECT_EQ(f.transfer.files.size(), 2u);

    // The player's click on the page's continue button goes ahead on the same connection.
    f.values.preDownloadByHand = true;
    f.workflow->startPreDownload();
    for (int i = 0; i < 6; ++i)
      f.workflow->tick();
    ASSERT_NE(f.workflow->preDownloadState(), nullptr);
    EXPECT_EQ(f.workflow->preDownloadState()->counterA, kPreDownloadTransferStep);
    EXPECT_EQ(f.transfer.files.size(), 4u);
  }
}

}  // namespace
}  // namespace arden::workflow::test
