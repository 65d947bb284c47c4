// The replacement process for real: the built launcher copied into a folder, started as
// "launcher_temp.exe" in its replace mode, finishing its work and deleting itself.

#include "shell/self_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "context/launcher_context.h"
#include "manifest/file_util.h"
#include "manifest/version_map.h"
#include "platform/instance_lock.h"
#include "platform/runtime_folder.h"
#include "shell_test_support.h"
#include "support/child_process.h"

namespace arden::test {
namespace {

namespace fs = std::filesystem;

// The replacement waits for the launcher to end before it starts its work.
constexpr int kReplacementTimeoutMs = 60000;

// Each case hands planReplacement one set of pending flags and checks all four plan fields. In
// these cases any single pending item sets start. A program name appears only when a restart is
// pending. For example, "restart with fonts" yields launcher.exe with fonts to uninstall but no
// executable replacement, because restart-replaces is false there.
TEST(PlanReplacement, OnlyPendingWorkStartsTheReplacement) {
  struct Case {
    const char* name;
    PendingUpdates pending;
    ReplacementPlan plan;
  } cases[] = {
      // pending: restart, restart replaces, launcher, web runtime, fonts.
      // plan: start, program, replace executable, uninstall fonts.
      {"nothing pending", {false, false, false, false, false}, {false, "", false, false}},
      {"web runtime only", {false, false, false, true, false}, {true, "", false, false}},
      {"launcher", {false, false, true, false, false}, {true, "", true, false}},
      {"fonts", {false, false, false, false, true}, {true, "", false, true}},
      {"restart after prompt",
       {true, true, false, false, false},
       {true, "launcher.exe", true, false}},
      {"restart with fonts",
       {true, false, false, false, true},
       {true, "launcher.exe", false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReplacementPlan plan = planReplacement(c.pending);
    EXPECT_EQ(plan.start, c.plan.start);
    EXPECT_EQ(plan.program, c.plan.program);
    EXPECT_EQ(plan.replaceExecutable, c.plan.replaceExecutable);
    EXPECT_EQ(plan.uninstallFonts, c.plan.uninstallFonts);
  }
}

// box_ is declared before cwd_, and members are built in declaration order. So the sandbox folder
// exists before cwd_'s constructor makes it the current directory; with the order swapped, cwd_
// would enter a folder not yet created.
class SelfReplaceTest : public ::testing::Test {
 protected:
  SelfReplaceTest() : cwd_(box_.launcherFolder()) {}
  std::string at(const std::string& name) const { return box_.launcherFolder() + "/" + name; }
  // A launcher manifest in folder that names launcher.exe with the digest of text.
  static void writeLauncherManifest(const std::string& folder, const std::string& text) {
    // The entry pairs launcher.exe with the MD5 hex digest and byte length of text. The tests
    // below show that a staged file whose bytes differ from that entry is not put in place.
    VersionMap map;
    map["launcher.exe"] = FileEntry{md5Hex(text), static_cast<int64_t>(text.size())};
    ASSERT_TRUE(writeVersionMap(folder + "/launcher_version_map.txt", map, "2.0.0"));
  }

  LauncherSandbox box_;
  ScopedCurrentFolder cwd_;
};

// The staged script is made 0644 on purpose. Its "$#" writes how many arguments the restarted
// launcher got, so the file records both that it ran and how it was started.
TEST_F(SelfReplaceTest, StagedLauncherIsCopiedInRestartedAndTheHelperIsGone) {
  // The "new launcher" prints its version and how it was started.
  const std::string staged =
      "#!/bin/sh\necho \"launcher 2.0.0, $# arguments\" > started_by_replacement.txt\n";
  ASSERT_TRUE(writeFile(at("update/launcher.exe"), staged));
  ::chmod(at("update/launcher.exe").c_str(), 0644);
  writeLauncherManifest(box_.launcherFolder(), staged);

  pid_t pid = 0;
  std::string error;
  // true asks for the executable to be replaced. The temporary copy already exists when the call
  // returns, and the child's exit code is then read through waitForChild.
  ASSERT_TRUE(startReplacementProcess("launcher.exe", true, &pid, &error)) << error;
  EXPECT_TRUE(fs::exists(at("launcher_temp.exe")));
  ASSERT_EQ(waitForChild(pid, kReplacementTimeoutMs), 0);

  EXPECT_EQ(readFile(at("launcher.exe")), staged);
  struct stat info {};
  ASSERT_EQ(::stat(at("launcher.exe").c_str(), &info), 0);
  // The 0777 mask keeps only the permission bits. The staged file was 0644, so 0755 shows the
  // replacement sets the executable mode itself instead of keeping the staged one.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  // The restarted launcher is not the waited child and may still be running. So the file can
  // appear late and stay empty until its redirect is written, and the two waits cover both.
  EXPECT_TRUE(waitUntil([&] { return fs::exists(at("started_by_replacement.txt")); }));
  EXPECT_TRUE(waitUntil([&] { return readFile(at("started_by_replacement.txt")).size() > 0; }));
  EXPECT_EQ(readFile(at("started_by_replacement.txt")), "launcher 2.0.0, 0 arguments\n");
  EXPECT_FALSE(fs::exists(at("launcher_temp.exe")));
  // No temporary copy is left beside the launcher.
  for (const auto& entry : fs::directory_iterator(box_.launcherFolder()))
    EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
}

// The staged executable can change between the update step's check and the restart; only the
// one a launcher manifest names is put in place.
TEST_F(SelfReplaceTest, StagedLauncherThatNoManifestNamesIsNotPutInPlace) {
  const std::string staged = "#!/bin/sh\ntouch started_by_replacement.txt\n";
  struct Case {
    const char* name;
    const char* manifestFolder;  // "" for no manifest
    std::string named;           // what the manifest's digest is of
    bool replaced;
  } cases[] = {
      {"swapped after the check", "", "", false},
      {"launcher manifest names other bytes", ".", "#!/bin/sh\necho other\n", false},
      {"staged manifest names other bytes", "update", "#!/bin/sh\necho other\n", false},
      {"staged manifest names these bytes", "update", staged, true},
  };
  // The built launcher; the temporary copy that runs each replacement deletes itself.
  const std::string built = box_.root() + "/built_launcher.exe";
  // Each case overwrites launcher.exe with a script, and the temporary copy deletes itself after
  // each run. The built launcher is therefore saved aside and copied in again as launcher_temp.exe
  // for every case.
  fs::copy_file(at("launcher.exe"), built);
  const std::string program = at("launcher_temp.exe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // overwrite_existing covers a copy that an earlier case left behind.
    fs::copy_file(built, program, fs::copy_options::overwrite_existing);
    const std::string before = "#!/bin/sh\necho running launcher\n";
    ASSERT_TRUE(writeFile(at("launcher.exe"), before));
    ::chmod(at("launcher.exe").c_str(), 0755);
    ::unlink(at("launcher_version_map.txt").c_str());
    ::unlink(at("update/launcher_version_map.txt").c_str());
    ASSERT_TRUE(writeFile(at("update/launcher.exe"), staged));
    // An empty manifestFolder writes no manifest, "." writes one into the launcher folder, and
    // "update" writes one beside the staged file. Only the last case names the staged bytes, and
    // it is the only case that expects replacement.
    if (*c.manifestFolder) {
      writeLauncherManifest(at(c.manifestFolder), c.named);
    }
    const std::string out = box_.root() + "/replace.out";
    // Replace mode gets the staged source, the destination and an empty last argument. Exit code 0
    // is expected even when the launcher is kept, so refusing is not reported as a failed exit.
    EXPECT_EQ(runCommand({program, "replace", at("update/launcher.exe"), at("launcher.exe"), ""},
                         kReplacementTimeoutMs, out),
              0)
        << readFile(out);
    EXPECT_EQ(readFile(at("launcher.exe")), c.replaced ? staged : before);
    if (!c.replaced) {
      // A refusal must say so in the output, which is how a kept launcher is told apart from a
      // replacement that did nothing.
      EXPECT_NE(readFile(out).find("the launcher is kept"), std::string::npos) << readFile(out);
    }
  }
}

// The list mixes two present files, one missing file, a path leading out of the launcher folder,
// and a number. The run must copy the present two, pass over the rest and still exit 0.
TEST_F(SelfReplaceTest, OnlyTheWebRuntimeFlagPendingCopiesItsFilesAndStartsNothing) {
  const std::string before = readFile(at("launcher.exe"));
  ASSERT_TRUE(writeFile(at("update/cef/libwebruntime.so"), "new runtime"));
  ASSERT_TRUE(writeFile(at("update/cef/resources.pak"), "new pak"));
  ASSERT_TRUE(writeFile(at("update/cef_update.txt"),
                        R"(["cef/libwebruntime.so", "cef/resources.pak", "cef/missing.dat",
                            "../outside.txt", 7])"));
  ASSERT_TRUE(writeFile(box_.root() + "/outside.txt", "must stay"));
  // A staged launcher is there, but nobody asked for it.
  ASSERT_TRUE(writeFile(at("update/launcher.exe"), "#!/bin/sh\ntouch started.txt\n"));

  PendingUpdates pending;
  pending.webRuntimeUpdatePending = true;
  // With only the web runtime pending, the plan starts the replacement with no program and no
  // executable replacement. So the staged launcher.exe must stay unused and nothing is started
  // afterwards.
  const ReplacementPlan plan = planReplacement(pending);
  ASSERT_TRUE(plan.start);
  pid_t pid = 0;
  std::string error;
  ASSERT_TRUE(startReplacementProcess(plan.program, plan.replaceExecutable, &pid, &error)) << error;
  ASSERT_EQ(waitForChild(pid, kReplacementTimeoutMs), 0);

  EXPECT_EQ(readFile(at("cef/libwebruntime.so")), "new runtime");
  EXPECT_EQ(readFile(at("cef/resources.pak")), "new pak");
  // The staged runtime library and the list are gone once applied, while outside.txt one level
  // above the launcher folder keeps its text.
  EXPECT_FALSE(fs::exists(at("update/cef/libwebruntime.so")));
  EXPECT_FALSE(fs::exists(at("update/cef_update.txt")));
  EXPECT_EQ(readFile(box_.root() + "/outside.txt"), "must stay");
  EXPECT_EQ(readFile(at("launcher.exe")), before);
  EXPECT_FALSE(fs::exists(at("launcher_temp.exe")));
  EXPECT_FALSE(fs::exists(at("started.txt")));
}

// Each name runs replace mode with empty arguments, and only the program file named
// launcher_temp.exe removes itself.
TEST_F(SelfReplaceTest, OnlyTheTemporaryCopyDeletesItself) {
  struct Case {
    const char* runAs;
    bool deleted;
  } cases[] = {{"launcher_temp.exe", true}, {"launcher.exe", false}, {"old_launcher.exe", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runAs);
    const std::string program = at(c.runAs);
    // launcher.exe already exists from the sandbox, so only the other names are copied from it.
    if (!fs::exists(program))
      fs::copy_file(at("launcher.exe"), program);
    const std::string out = box_.root() + "/replace.out";
    EXPECT_EQ(runCommand({program, "replace", "", "", ""}, kReplacementTimeoutMs, out), 0)
        << readFile(out);
    EXPECT_EQ(fs::exists(program), !c.deleted);
  }
  // The match is on the whole final path component. A ".bak" suffix, or the name used as a folder,
  // does not count.
  EXPECT_TRUE(isReplacementExecutable("/opt/ardenvale/launcher_temp.exe"));
  EXPECT_FALSE(isReplacementExecutable("/opt/ardenvale/launcher_temp.exe.bak"));
  EXPECT_FALSE(isReplacementExecutable("/opt/launcher_temp.exe/launcher.exe"));
}

TEST_F(SelfReplaceTest, TheReplacementWaitsForTheLauncherToLetGoOfItsLock) {
  const std::string lockFolder = box_.runtimeFolder() + "/ardenvale";
  ASSERT_TRUE(ensurePrivateFolder(lockFolder));
  bool heldElsewhere = false;
  auto lock = InstanceLock::acquire(kLauncherInstanceName, &heldElsewhere, lockFolder);
  ASSERT_TRUE(lock);
  // While this process holds the instance lock, the wait gives up after 300 ms with false. Once
  // the lock is released even a zero wait reports true, so the lock is checked at least once
  // before the deadline.
  EXPECT_FALSE(waitForLauncherExit(std::chrono::milliseconds(300), lockFolder));
  lock.reset();
  EXPECT_TRUE(waitForLauncherExit(std::chrono::milliseconds(0), lockFolder));
}

TEST(WebRuntimeList, ListThatIsNoArrayChangesNothing) {
  TempDir dir;
  // The three inputs are a JSON object, text that is not JSON, and a JSON string. None is an
  // array, so applyWebRuntimeList copies nothing and both the staged file and the list remain.
  for (const char* list : {"{\"cef/a\": 1}", "not json", "\"cef/a\""}) {
    SCOPED_TRACE(list);
    ASSERT_TRUE(writeFile(dir.sub("update/cef/a"), "a"));
    ASSERT_TRUE(writeFile(dir.sub("update/cef_update.txt"), list));
    applyWebRuntimeList(dir.sub("update"), dir.sub("launcher"));
    EXPECT_FALSE(fs::exists(dir.sub("launcher/cef/a")));
    EXPECT_TRUE(fs::exists(dir.sub("update/cef/a")));
    EXPECT_TRUE(fs::exists(dir.sub("update/cef_update.txt")));
  }
}

}  // namespace
}  // namespace arden::test
