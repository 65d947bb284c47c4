#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform_test_util.h"

namespace arden {
namespace {

using testing::TempFolder;
using testing::waitFor;

TEST(InstanceLockTest, SecondAcquireFailsUntilTheFirstIsReleased) {
  TempFolder folder;
  bool held = true;
  auto first = InstanceLock::acquire("_QEV_LAUNCHER_CN", &held, folder.path());
  ASSERT_TRUE(first);
  EXPECT_FALSE(held);
  auto second = InstanceLock::acquire("_QEV_LAUNCHER_CN", &held, folder.path());
  EXPECT_FALSE(second);
  EXPECT_TRUE(held);
  EXPECT_TRUE(InstanceLock::isHeld("_QEV_LAUNCHER_CN", folder.path()));
  // Another name is independent.
  EXPECT_FALSE(InstanceLock::isHeld("_Torv_Instance_", folder.path()));
  first.reset();
  EXPECT_FALSE(InstanceLock::isHeld("_QEV_LAUNCHER_CN", folder.path()));
  EXPECT_TRUE(InstanceLock::acquire("_QEV_LAUNCHER_CN", &held, folder.path()));
}

TEST(InstanceLockTest, ProbingLeavesNoLockBehind) {
  TempFolder folder;
  EXPECT_FALSE(InstanceLock::isHeld("_Torv_Instance_", folder.path()));
  EXPECT_FALSE(InstanceLock::isHeld("_Torv_Instance_", folder.path()));
  bool held = true;
  EXPECT_TRUE(InstanceLock::acquire("_Torv_Instance_", &held, folder.path()));
}

// The UI and the worker both ask whether the game runs, and the game takes its lock while the
// launcher may be asking: a probe must neither see another probe as the holder nor make a
// starting holder fail. Each side goes on until both have done their share of rounds, so the two
// overlap however the scheduler runs them.
TEST(InstanceLockTest, ProbesNeverLookLikeHoldersOrKeepHoldersOut) {
  TempFolder folder;
  constexpr int kRounds = 5000;
  struct Case {
    const char* name;
    bool acquireWhileProbing;  // else the main thread probes too
  };
  const Case cases[] = {{"probe beside probe", false}, {"acquire beside probe", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> stop{false};
    std::atomic<int> probes{0};
    std::atomic<int> probeSawHolder{0};
    std::thread prober([&] {
      while (!stop.load()) {
        // Beside a holder a probe rightly says "held"; beside another probe never.
        if (InstanceLock::isHeld("_Torv_Instance_", folder.path()) && !c.acquireWhileProbing)
          probeSawHolder.fetch_add(1);
        probes.fetch_add(1);
      }
    });
    int rounds = 0;
    int wrong = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((rounds < kRounds || probes.load() < kRounds) &&
           std::chrono::steady_clock::now() < limit) {
      if (c.acquireWhileProbing) {
        bool held = true;
        if (!InstanceLock::acquire("_Torv_Instance_", &held, folder.path()) || held)
          ++wrong;
      } else if (InstanceLock::isHeld("_Torv_Instance_", folder.path())) {
        ++wrong;
      }
      ++rounds;
    }
    stop = true;
    prober.join();
    EXPECT_GE(rounds, kRounds);
    EXPECT_GE(probes.load(), kRounds);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(probeSawHolder.load(), 0);
  }
}

// The game is a program of its own: whether it locks with open-file-description locks or with
// classic fcntl record locks on the same file, probes see it and the launcher cannot take it.
TEST(InstanceLockTest, HoldersOfEitherRecordLockKindAreSeen) {
  struct Case {
    const char* name;
    const char* peerMode;
  };
  const Case cases[] = {{"open-file-description lock", "lock"},
                        {"classic record lock", "record-lock"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string ready = folder / "ready";
    const std::string mode = c.peerMode;
    const std::vector<std::string> args =
        mode == "lock" ? std::vector<std::string>{mode, folder.path(), "_Torv_Instance_", ready}
                       : std::vector<std::string>{mode, folder / "_Torv_Instance_.lock", ready};
    pid_t pid = 0;
    std::string error;
    ASSERT_TRUE(startProcess(PLATFORM_PEER, args, {}, &pid, &error)) << error;
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(ready); }));
    EXPECT_TRUE(InstanceLock::isHeld("_Torv_Instance_", folder.path()));
    bool held = false;
    EXPECT_FALSE(InstanceLock::acquire("_Torv_Instance_", &held, folder.path()));
    EXPECT_TRUE(held);
    kill(pid, SIGKILL);
    waitProcess(pid);
    EXPECT_FALSE(InstanceLock::isHeld("_Torv_Instance_", folder.path()));
  }
}

TEST(InstanceLockTest, LockHeldByAnotherProcessIsReleasedWhenItIsKilled) {
  TempFolder folder;
  const std::string ready = folder / "ready";
  pid_t pid = 0;
  std::string error;
  ASSERT_TRUE(startProcess(PLATFORM_PEER, {"lock", folder.path(), "_Torv_Instance_", ready}, {},
                           &pid, &error))
      << error;
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(ready); }));
  bool held = false;
  EXPECT_FALSE(InstanceLock::acquire("_Torv_Instance_", &held, folder.path()));
  EXPECT_TRUE(held);
  EXPECT_TRUE(InstanceLock::isHeld("_Torv_Instance_", folder.path()));
  kill(pid, SIGKILL);
  waitProcess(pid);
  EXPECT_FALSE(InstanceLock::isHeld("_Torv_Instance_", folder.path()));
  EXPECT_TRUE(InstanceLock::acquire("_Torv_Instance_", &held, folder.path()));
}

TEST(InstanceLockTest, ChildProcessesDoNotInheritTheLock) {
  TempFolder folder;
  bool held = false;
  auto lock = InstanceLock::acquire("_QEV_LAUNCHER_CN", &held, folder.path());
  ASSERT_TRUE(lock);
  pid_t pid = 0;
  ASSERT_TRUE(startProcess(PLATFORM_PEER, {"sleep", "5"}, {}, &pid, nullptr));
  lock.reset();
  // Had the child inherited the descriptor, the lock would outlive our release.
  EXPECT_FALSE(InstanceLock::isHeld("_QEV_LAUNCHER_CN", folder.path()));
  kill(pid, SIGKILL);
  waitProcess(pid);
}

TEST(InstanceLockTest, NamesThatCouldLeaveTheFolderAreRefused) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"_QEV_LAUNCHER_CN", true},
      {"game-1.slot", true},
      {"", false},
      {"..", false},
      {"../x", false},
      {"a/b", false},
      {"a b", false},
      {".", false},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InstanceLock::validName(c.name), c.valid);
    bool held = true;
    auto lock = InstanceLock::acquire(c.name, &held, folder.path());
    EXPECT_EQ(lock != nullptr, c.valid);
    EXPECT_FALSE(held);
  }
}

}  // namespace
}  // namespace arden
