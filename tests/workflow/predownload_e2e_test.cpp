// Pre-download of the next version from its own mirror, and the later update taking the files
// over, complete and half-done.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "manifest/file_util.h"
#include "release_fixture.h"
#include "workflow/headless_updater.h"

namespace arden::workflow::test {
namespace {

using arden::test::NginxServer;
using arden::test::readFile;
using arden::test::TempDir;
using arden::test::writeFile;

class PreDownloadE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    servers = std::make_unique<Servers>(dir);
    ASSERT_TRUE(servers->start()) << servers->error;
    // A second nginx on the same CA serves pre-content; only the pre-download offer points at it.
    ASSERT_TRUE(preMirror.start(servers->ca, dir.sub("pre-content"), dir.sub("pre-nginx")));
    // The "info" entry is itself JSON text, hence the escaped quotes; its "CN_pc_addr" list names
    // the pre-download mirror.
    servers->gate.setRoute("/pre_download", {R"({"json": {"info": ["{\"CN_pc_addr\": [\")" +
                                             preMirror.baseUrl() + R"(\"]}"]}})"});
    game = dir.sub("Ardenvale Game");
    home = dir.sub("home");
    config = servers->writeConfig();
  }

  // Runs the updater in-process; output.txt is reopened with "w" on each call, so output holds
  // only the latest run. Returns the updater's status.
  int update(bool predownload) {
    const std::string outPath = dir.sub("output.txt");
    std::FILE* out = std::fopen(outPath.c_str(), "w");
    HeadlessOptions options;
    options.gameFolder = game;
    options.configPath = config;
    options.caPath = servers->caPath();
    options.home = home;
    options.predownload = predownload;
    options.out = out;
    const int status = runHeadlessUpdate(options);
    std::fclose(out);
    output = readFile(outPath);
    return status;
  }

  // Content files the main mirror served (manifests, probes and patch lists aside).
  std::vector<std::string> filesFromMirror() const {
    std::vector<std::string> files;
    // Only requests through the proxy are recorded; names match as substrings, so
    // "version_map.txt.sig", for example, is dropped too.
    for (const std::string& p : servers->mirrorPaths()) {
      if (p.find("version_map.txt") == std::string::npos &&
          p.find("patch_list.txt") == std::string::npos &&
          p.find("TORV.exe.patch") == std::string::npos)
        files.push_back(p);
    }
    return files;
  }

  // Declared before servers, which keeps a reference to it; members are destroyed in reverse
  // order, so the folder outlives the servers.
  TempDir dir;
  std::unique_ptr<Servers> servers;
  NginxServer preMirror;
  // update() reads game and home on every call, so a test may reassign them to run in other
  // folders.
  std::string game, home, config, output;
};

TEST_F(PreDownloadE2ETest, PreDownloadedVersionIsTakenOverByTheUpdate) {
  const Release v1 = makeRelease("10077_1_0", 110);
  // editRelease changes asm0, asm4, level3 and TORV.exe, drops level5 and adds "new file.dat"; v2
  // goes only to the pre-download mirror, with patches from v1.
  const Release v2 = editRelease(v1, "10077_2_0", 120);
  ASSERT_TRUE(publish(v1, {}, servers->contentDir()));
  ASSERT_TRUE(publish(v2, {v1}, dir.sub("pre-content")));
  ASSERT_EQ(update(true), 0) << output;

  EXPECT_NE(output.find("version 10077_2_0 is pre-downloaded"), std::string::npos) << output;
  // A finished pre-download keeps its manifest under the final name, with no tmp_ copy left.
  const std::string folder = home + "/update/predownload/10077_2_0";
  EXPECT_EQ(readManifestVersion(folder + "/predownload_version_map.txt", ""), "10077_2_0");
  EXPECT_FALSE(fileExists(folder + "/tmp_predownload_version_map.txt"));
  // asm0.dat is the first data file in map order, so editRelease changed it and v2 ships a patch
  // for it.
  EXPECT_TRUE(fileExists(folder + "/TORV_Data/Managed/asm0.dat.patch"));

  // The version is published: the update takes everything from the pre-download folder.
  ASSERT_TRUE(publish(v2, {v1}, servers->contentDir()));
  // filesFromMirror then counts only the next run's requests.
  servers->proxy.clearRequests();
  ASSERT_EQ(update(false), 0) << output;
  for (const auto& [name, content] : v2.files)
    EXPECT_EQ(readFile(game + "/" + name), content) << name;
  // The message, with front(), is evaluated only on failure, when the vector is not empty.
  EXPECT_TRUE(filesFromMirror().empty()) << filesFromMirror().front();
}

TEST_F(PreDownloadE2ETest, HalfDoneFilesAreResumedByTheUpdate) {
  const Release v1 = makeRelease("10077_1_0", 130);
  Release v2 = v1;
  v2.version = "10077_2_0";
  // The only change is a new 200000-byte file with no v1 counterpart, so it gets no patch and
  // travels as a plain file.
  v2.files["TORV_Data/big.dat"] = arden::test::randomBytes(200000, 7);
  ASSERT_TRUE(publish(v1, {}, servers->contentDir()));
  ASSERT_TRUE(publish(v2, {v1}, dir.sub("pre-content")));
  ASSERT_EQ(update(true), 0) << output;

  // As if the pre-download had been stopped half-way through the big file.
  const std::string folder = home + "/update/predownload/10077_2_0";
  // Restoring the tmp_ name marks the folder as unfinished, as it is while a pre-download runs.
  ASSERT_EQ(std::rename((folder + "/predownload_version_map.txt").c_str(),
                        (folder + "/tmp_predownload_version_map.txt").c_str()),
            0);
  const std::string big = v2.files.at("TORV_Data/big.dat");
  ASSERT_TRUE(writeFile(folder + "/TORV_Data/big.dat", big.substr(0, 120000)));
  // The record gives the whole file's md5 and the missing range 120000 to 199999, both ends
  // inclusive, 199999 being the last byte of 200000.
  ASSERT_TRUE(writeFile(folder + "/TORV_Data/big.dat.cfg",
                        R"({"md5": ")" + md5Hex(big) +
                            R"(", "infoList": [{"index": 0, "begin": 120000, "end": 199999}]})"));

  ASSERT_TRUE(publish(v2, {v1}, servers->contentDir()));
  servers->proxy.clearRequests();
  ASSERT_EQ(update(false), 0) << output;
  EXPECT_EQ(readFile(game + "/TORV_Data/big.dat"), big);
  // The user hears that the pre-download was not finished.
  EXPECT_NE(output.find("STRING_ERROR_DLC_CLOSE"), std::string::npos) << output;
  // Only the missing part of the big file travelled.
  bool ranged = false;
  // The resumed transfer asks for just the recorded range, its end inclusive as in the record.
  for (const auto& r : servers->proxy.requests()) {
    if (r.path == "/TORV_Data/big.dat") {
      EXPECT_EQ(r.header("Range"), "bytes=120000-199999");
      ranged = true;
    }
  }
  EXPECT_TRUE(ranged);
  // big.dat is the only content request; every other v2 file came from the pre-download folder.
  EXPECT_EQ(filesFromMirror().size(), 1u);
}

// Links planted in the pre-download folder are replaced by real folders; what they point to is
// never written.
TEST_F(PreDownloadE2ETest, PlantedLinksInThePreDownloadFolderAreReplaced) {
  const Release v1 = makeRelease("10077_1_0", 150);
  const Release v2 = editRelease(v1, "10077_2_0", 160);
  ASSERT_TRUE(publish(v1, {}, servers->contentDir()));
  ASSERT_TRUE(publish(v2, {v1}, dir.sub("pre-content")));
  // The link is planted at each folder level above asm0.dat.patch: the version folder, TORV_Data
  // and TORV_Data/Managed.
  const char* cases[] = {"10077_2_0", "10077_2_0/TORV_Data", "10077_2_0/TORV_Data/Managed"};
  int round = 0;
  for (const char* link : cases) {
    SCOPED_TRACE(link);
    // Fresh folders for each round, so a link replaced in one round cannot mask the next one.
    const std::string base = dir.sub("round" + std::to_string(++round));
    game = base + "/game";
    home = base + "/home";
    const std::string outside = base + "/victim/.config";
    ASSERT_TRUE(createFolderChain(outside));
    ASSERT_TRUE(writeFile(outside + "/settings.ini", "user's settings\n"));
    const std::string planted = home + "/update/predownload/" + link;
    std::string parent, leaf;
    ASSERT_TRUE(splitPath(planted, parent, leaf));
    ASSERT_TRUE(createFolderChain(parent));
    ASSERT_EQ(::symlink(outside.c_str(), planted.c_str()), 0);

    ASSERT_EQ(update(true), 0) << output;
    EXPECT_NE(output.find("version 10077_2_0 is pre-downloaded"), std::string::npos) << output;
    std::vector<std::string> outsideFiles;
    listFilesRecursive(base + "/victim", outsideFiles);
    // The target tree still holds only the untouched settings.ini, so nothing was written or
    // removed through the link.
    EXPECT_EQ(outsideFiles, std::vector<std::string>{outside + "/settings.ini"});
    EXPECT_EQ(readFile(outside + "/settings.ini"), "user's settings\n");
    struct stat st {};
    // lstat does not follow links, so a link left in place would not show as a folder here.
    ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(
        readManifestVersion(home + "/update/predownload/10077_2_0/predownload_version_map.txt", ""),
        "10077_2_0");
  }
}

TEST_F(PreDownloadE2ETest, OffersThatAreNotTheNextVersion) {
  const Release v1 = makeRelease("10077_1_0", 140);
  ASSERT_TRUE(publish(v1, {}, servers->contentDir()));
  // Both mirrors carry only 10077_1_0, so the offered version is not a later one.
  ASSERT_TRUE(publish(v1, {}, dir.sub("pre-content")));
  // The installed version offered again is refused with its text.
  EXPECT_EQ(update(true), 1);
  EXPECT_NE(output.find("STRING_ERROR_DLC_LAST"), std::string::npos) << output;
  EXPECT_FALSE(fileExists(home + "/update/predownload/10077_1_0/TORV.exe"));
  // Nobody offers anything: the gate's answer names no pre-download server either.
  servers->gate.setRoute("/pre_download", {R"({"status": 404})"});
  EXPECT_EQ(update(true), 0) << output;
  EXPECT_NE(output.find("no pre-download is offered"), std::string::npos) << output;
}

}  // namespace
}  // namespace arden::workflow::test
