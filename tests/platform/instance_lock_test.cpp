#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <thread>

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
// starting holder fail.
TEST(InstanceLockTest, ProbesNeverLookLikeHoldersOrKeepHoldersOut) {
  TempFolder folder;
  constexpr int kRounds = 20000;
  struct Case {
    const char* name;
    bool acquireWhileProbing;  // else a second thread probes too
  };
  const Case cases[] = {{"probe beside probe", false}, {"acquire beside probe", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> stop{false};
    std::thread prober([&] {
      while (!stop.load())
        InstanceLock::isHeld("_Torv_Instance_", folder.path());
    });
    int wrong = 0;
    for (int i = 0; i < kRounds; ++i) {
      if (c.acquireWhileProbing) {
        bool held = false;
        if (!InstanceLock::acquire("_Torv_Instance_", &held, folder.path()))
          ++wrong;
      } else if (InstanceLock::isHeld("_Torv_Instance_", folder.path())) {
        ++wrong;
      }
    }
    stop = true;
    prober.join();
    EXPECT_EQ(wrong, 0);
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
