/*
 * Exercises the message bus. It covers the datagram codec, endpoints opened in a shared folder,
 * listing windows by class and property, and finding a window by handle. It also checks delivery
 * on the owner's framework thread and the receive policy's drop and overflow counts. Worker keeps
 * a framework thread running under kThreadWorker, where endpoints run their handlers. Inbox
 * records each delivered message with the id of the thread that ran it. Other processes are driven
 * through PLATFORM_PEER with startProcess and waitProcess, or through fork, and waitFor polls
 * until asynchronous effects show.
 */
#include "platform/message_bus.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <future>
#include <mutex>

#include "base/framework_thread.h"
#include "platform/balloon_record.h"
#include "platform/process.h"
#include "platform_test_util.h"

namespace arden {
namespace {

using testing::TempFolder;
using testing::waitFor;

// Declared before the endpoints in each test, so they are destroyed first while its thread still
// runs.
class Worker : public nbase::FrameworkThread {
 public:
  Worker() : FrameworkThread("BusWorker", nbase::kThreadWorker) { start(); }
  ~Worker() override { stop(); }
};

// Collects messages on the worker thread.
struct Inbox {
  std::mutex mutex;
  std::vector<BusMessage> messages;
  std::vector<int> threads;
  // The handler captures this, so an Inbox must outlive every endpoint given its handler. The
  // mutex guards both vectors because the test thread reads them while the worker appends.
  MessageBusEndpoint::Handler handler() {
    return [this](const BusMessage& m) {
      std::lock_guard lock(mutex);
      messages.push_back(m);
      threads.push_back(nbase::FrameworkThread::currentThreadId());
    };
  }
  size_t size() {
    std::lock_guard lock(mutex);
    return messages.size();
  }
};

TEST(MessageBusTest, DatagramRoundTripsAndBadOnesAreRefused) {
  // The payload has an embedded NUL, the second field is negative and the third needs more than 32
  // bits, so truncation of any of them breaks the comparison.
  BusMessage m{2525, -7, 1LL << 40, std::string("pay\0load", 8)};
  const std::string bytes = encodeBusMessage(m);
  BusMessage back;
  std::string error;
  ASSERT_TRUE(decodeBusMessage(bytes, back, error)) << error;
  EXPECT_EQ(back, m);

  std::string badMagic = bytes;
  badMagic[0] = 'X';
  std::string longer = bytes + "x";
  // A maximal payload plus one trailing byte gives a datagram longer than any valid one, which
  // must be refused.
  std::string huge = encodeBusMessage({1, 0, 0, std::string(kBusMaxPayload, 'a')}) + "z";
  struct Case {
    const char* name;
    std::string datagram;
  } cases[] = {
      {"empty", ""},
      {"short", bytes.substr(0, kBusHeaderSize - 1)},
      {"bad magic", badMagic},
      {"length mismatch", longer},
      {"truncated payload", bytes.substr(0, bytes.size() - 1)},
      {"oversized", huge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared first, so an error text left by an earlier case cannot satisfy the check below.
    error.clear();
    EXPECT_FALSE(decodeBusMessage(c.datagram, back, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(MessageBusTest, MessagesArriveInOrderOnTheOwnersThread) {
  TempFolder bus;
  Worker worker;
  Inbox inbox;
  std::string error;
  auto endpoint = MessageBusEndpoint::open(bus.path(), "MainForm", "_QEV_LAUNCHER_CN",
                                           nbase::kThreadWorker, inbox.handler(), &error);
  ASSERT_TRUE(endpoint) << error;
  // Fifty numbered sends to itself let the loop below check order, content and that each delivery
  // ran on kThreadWorker.
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(sendToWindow(endpoint->self(), {2000 + i, i, -i, std::to_string(i)}, &error))
        << error;
  ASSERT_TRUE(waitFor([&] { return inbox.size() == 50; }));
  std::lock_guard lock(inbox.mutex);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(inbox.messages[i].message, 2000 + i);
    EXPECT_EQ(inbox.messages[i].payload, std::to_string(i));
    EXPECT_EQ(inbox.threads[i], nbase::kThreadWorker);
  }
  // Destroying the endpoint on its owner's thread removes its socket.
  const std::string path = endpoint->self().path;
  EXPECT_TRUE(std::filesystem::exists(path));
  // Posted so the destruction runs on kThreadWorker. The socket file disappears only after that
  // task runs, hence waitFor.
  nbase::FrameworkThread::postTask(nbase::kThreadWorker, [&] { endpoint.reset(); });
  EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(path); }));
}

TEST(MessageBusTest, EnumerationFiltersByClassAndPropertyAndLivenessFollowsTheOwner) {
  TempFolder bus;
  Worker worker;
  Inbox inbox;
  auto launcher = MessageBusEndpoint::open(bus.path(), "MainForm", "_QEV_LAUNCHER_CN",
                                           nbase::kThreadWorker, inbox.handler());
  auto game = MessageBusEndpoint::open(bus.path(), "UnityWndClass", "_QEV_GAME_CN",
                                       nbase::kThreadWorker, inbox.handler());
  auto unity = MessageBusEndpoint::open(bus.path(), "UnityWndClass", "", nbase::kThreadWorker,
                                        inbox.handler());
  ASSERT_TRUE(launcher && game && unity);
  // An empty class or property matches anything. Both game and unity have UnityWndClass, and the
  // test expects them in the order they were opened.
  EXPECT_EQ(enumerateWindows(bus.path(), "", "_QEV_GAME_CN"), std::vector<BusPeer>{game->self()});
  EXPECT_EQ(enumerateWindows(bus.path(), "UnityWndClass", ""),
            (std::vector<BusPeer>{game->self(), unity->self()}));
  EXPECT_EQ(enumerateWindows(bus.path(), "", "").size(), 3u);
  EXPECT_TRUE(enumerateWindows(bus.path(), "Nothing", "").empty());

  const BusPeer gone = game->self();
  EXPECT_TRUE(windowExists(gone));
  // Reset on the test thread. windowExists and sendToWindow must fail as soon as reset returns,
  // with no waiting.
  game.reset();
  EXPECT_FALSE(windowExists(gone));
  EXPECT_FALSE(sendToWindow(gone, {1, 0, 0, {}}));
  EXPECT_TRUE(enumerateWindows(bus.path(), "", "_QEV_GAME_CN").empty());
}

// A game names its window to the launcher by handle; the handle leads back to that window only
// while it lives.
TEST(MessageBusTest, HandlesNameLiveWindows) {
  TempFolder bus;
  Worker worker;
  Inbox inbox;
  auto launcher = MessageBusEndpoint::open(bus.path(), "MainForm", "_QEV_LAUNCHER_CN",
                                           nbase::kThreadWorker, inbox.handler());
  auto game = MessageBusEndpoint::open(bus.path(), "UnityWndClass", "_QEV_GAME_CN",
                                       nbase::kThreadWorker, inbox.handler());
  auto closed = MessageBusEndpoint::open(bus.path(), "UnityWndClass", "", nbase::kThreadWorker,
                                         inbox.handler());
  ASSERT_TRUE(launcher && game && closed);
  // The handle is taken before the window closes, so the lookup below asks for a window that did
  // exist.
  const int64_t closedHandle = busWindowHandle(closed->self());
  closed.reset();
  BusPeer otherProcess = game->self();
  // Same window with a pid one higher, so its handle differs only in the upper 32 bits, where the
  // final check shows the pid sits.
  otherProcess.pid = getpid() + 1;
  struct Case {
    const char* name;
    int64_t handle;
    const BusPeer* expected;  // nullptr: none
  };
  const Case cases[] = {
      {"game window", busWindowHandle(game->self()), &game->self()},
      {"launcher window", busWindowHandle(launcher->self()), &launcher->self()},
      {"closed window", closedHandle, nullptr},
      {"same window id in another process", busWindowHandle(otherProcess), nullptr},
      {"zero", 0, nullptr},
      {"negative", -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BusPeer found;
    EXPECT_EQ(findWindowByHandle(bus.path(), c.handle, found), c.expected != nullptr);
    if (c.expected) {
      EXPECT_EQ(found, *c.expected);
    }
  }
  // The pid is the upper half of a handle, e.g. pid 4711 gives a value from 4711 << 32 up to, but
  // not including, 4712 << 32.
  EXPECT_EQ(busWindowHandle(game->self()) >> 32, getpid());
}

TEST(MessageBusTest, StaleSocketsOfDeadOwnersAreRemoved) {
  TempFolder bus;
  // A socket whose process closed it without removing the file, as a crash leaves it.
  const std::string stale = bus / (std::to_string(getpid()) + ".999.UnityWndClass._QEV_GAME_CN");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, stale.c_str(), sizeof addr.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  // Binding creates the socket file, and closing the descriptor leaves that file with no reader
  // behind it.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
  ASSERT_TRUE(std::filesystem::exists(stale));
  // Listing must both leave out the dead socket and delete its file.
  EXPECT_TRUE(enumerateWindows(bus.path(), "", "_QEV_GAME_CN").empty());
  EXPECT_FALSE(std::filesystem::exists(stale));
}

// Running out of descriptors says nothing about the window: a process at its descriptor limit
// that lists the windows must leave the live sockets of others in place.
TEST(MessageBusTest, ListingWithoutDescriptorsToSpareRemovesNothing) {
  TempFolder bus;
  Worker worker;
  Inbox inbox;
  auto game = MessageBusEndpoint::open(bus.path(), "UnityWndClass", "_QEV_GAME_CN",
                                       nbase::kThreadWorker, inbox.handler());
  ASSERT_TRUE(game);
  // Forked so the lowered descriptor limit applies only to the child, while the game endpoint
  // lives on in the parent.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Fill every descriptor but one, which the folder listing itself takes.
    const rlimit limit{64, 64};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
      _exit(10);
    int last = -1;
    // Opens /dev/null until open fails. EMFILE confirms the limit was reached rather than some
    // other failure, and last is the descriptor freed next.
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
      last = fd;
    if (errno != EMFILE || last < 0)
      _exit(11);
    close(last);
    const auto found = enumerateWindows(bus.path(), "", "_QEV_GAME_CN");
    // The child expects an empty listing. The parent then checks that the game's socket file is
    // still there and still listed.
    _exit(found.empty() ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(std::filesystem::exists(game->self().path));
  EXPECT_EQ(enumerateWindows(bus.path(), "", "_QEV_GAME_CN"), std::vector<BusPeer>{game->self()});
}

TEST(MessageBusTest, ShortOversizedAndForeignDatagramsAreDropped) {
  TempFolder bus;
  Worker worker;
  Inbox inbox;
  auto endpoint = MessageBusEndpoint::open(bus.path(), "MainForm", "_QEV_LAUNCHER_CN",
                                           nbase::kThreadWorker, inbox.handler());
  ASSERT_TRUE(endpoint);
  // The peer's send-raw mode sends a datagram of the given byte count. Each of these three is
  // expected to be dropped, giving the base count of three.
  for (const char* size : {"5", "31", "61000"}) {
    SCOPED_TRACE(size);
    pid_t pid = 0;
    ASSERT_TRUE(
        startProcess(PLATFORM_PEER, {"send-raw", endpoint->self().path, size}, {}, &pid, nullptr));
    EXPECT_EQ(waitProcess(pid), 0);
  }
  uint64_t expectedDrops = 3;
  // Only root can switch to another user, so the foreign-sender case, and its fourth drop, runs
  // only as root.
  if (geteuid() == 0) {
    // Another user may reach the socket only if its folder lets it; open both, then send as
    // "nobody" from a child process.
    chmod(bus.path().c_str(), 0777);
    chmod(endpoint->self().path.c_str(), 0777);
    const std::string datagram = encodeBusMessage({4242, 0, 0, {}});
    const pid_t child = fork();
    if (child == 0) {
      // The group is changed before the user, because after setuid to an unprivileged user the
      // process can no longer change its group.
      if (setgid(65534) != 0 || setuid(65534) != 0)
        _exit(3);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, endpoint->self().path.c_str(), sizeof addr.sun_path - 1);
      const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
      const ssize_t n = sendto(fd, datagram.data(), datagram.size(), 0,
                               reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      _exit(n == static_cast<ssize_t>(datagram.size()) ? 0 : 4);
    }
    EXPECT_EQ(waitProcess(child), 0);
    ++expectedDrops;
  }
  // Drops are counted as datagrams are received, so the count is polled until it matches exactly.
  ASSERT_TRUE(waitFor([&] { return endpoint->droppedCount() == expectedDrops; }));
  // The endpoint still works afterwards, and nothing bad was delivered.
  ASSERT_TRUE(sendToWindow(endpoint->self(), {7, 1, 2, "ok"}));
  ASSERT_TRUE(waitFor([&] { return inbox.size() == 1; }));
  std::lock_guard lock(inbox.mutex);
  EXPECT_EQ(inbox.messages[0], (BusMessage{7, 1, 2, "ok"}));
}

// The owner thread is held (a modal loop, a slow desktop service) while a flood arrives: only
// the newest messages wait for it, the rest are counted and dropped.
TEST(MessageBusTest, AFloodWhileTheOwnerIsBlockedKeepsOnlyTheNewestMessages) {
  TempFolder bus;
  Worker worker;
  Inbox inbox;
  BusReceivePolicy policy;
  // With 64 slots, 3000 sends while the worker is blocked should count 2936 overflows and deliver
  // only the last 64, wParam 2936 to 2999.
  policy.maxQueued = 64;
  std::string error;
  auto endpoint = MessageBusEndpoint::open(bus.path(), "MainForm", "_QEV_LAUNCHER_CN",
                                           nbase::kThreadWorker, inbox.handler(), &error, policy);
  ASSERT_TRUE(endpoint) << error;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // This task parks the worker on the shared future, so no delivery can run until release is set.
  nbase::FrameworkThread::postTask(nbase::kThreadWorker, [released] { released.wait(); });
  constexpr int kSent = 3000;
  const std::string payload(20000, 'p');  // 60 MB in all, were every message kept
  for (int i = 0; i < kSent; ++i)
    ASSERT_TRUE(sendToWindow(endpoint->self(), {2525, i, 0, payload}, &error)) << error;
  ASSERT_TRUE(waitFor([&] { return endpoint->overflowCount() == kSent - 64; }));
  // The owner is still blocked, so nothing may have reached the inbox yet.
  EXPECT_EQ(inbox.size(), 0u);
  release.set_value();
  ASSERT_TRUE(waitFor([&] { return inbox.size() == 64; }));
  std::lock_guard lock(inbox.mutex);
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(inbox.messages[static_cast<size_t>(i)].wParam, kSent - 64 + i);
}

// A window that answers everything it receives to itself: numbers outside the accepted list and
// datagrams of its own process are dropped, so the loop ends after the one outside message.
TEST(MessageBusTest, NumbersOutsideThePolicyAndOwnDatagramsAreDropped) {
  TempFolder bus;
  Worker worker;
  std::atomic<int> handled{0};
  std::unique_ptr<MessageBusEndpoint> endpoint;
  BusReceivePolicy policy;
  policy.acceptedMessages = {2532};
  policy.dropOwnProcess = true;
  // The handler reads endpoint, which is assigned only when open returns. Messages come only from
  // the peer started below, after that assignment.
  endpoint = MessageBusEndpoint::open(
      bus.path(), "MainForm", "_QEV_LAUNCHER_CN", nbase::kThreadWorker,
      [&](const BusMessage& m) {
        handled.fetch_add(1);
        sendToWindow(endpoint->self(), m);
      },
      nullptr, policy);
  ASSERT_TRUE(endpoint);
  pid_t pid = 0;
  ASSERT_TRUE(startProcess(PLATFORM_PEER, {"send", endpoint->self().path, "16", "2532", "2600"}, {},
                           &pid, nullptr));
  EXPECT_EQ(waitProcess(pid), 0);
  // 16 and 2600 from the peer, then the window's own echo of 2532.
  ASSERT_TRUE(waitFor([&] { return endpoint->droppedCount() == 3; }));
  std::promise<void> drained;
  // Waiting on a task posted to the worker means handled is read only after the worker has run
  // that task.
  nbase::FrameworkThread::postTask(nbase::kThreadWorker, [&] { drained.set_value(); });
  drained.get_future().wait();
  EXPECT_EQ(handled.load(), 1);
  EXPECT_EQ(endpoint->droppedCount(), 3u);
  // Reset on the worker. waitFor watches the pointer itself, which becomes null once that task has
  // run.
  nbase::FrameworkThread::postTask(nbase::kThreadWorker, [&] { endpoint.reset(); });
  EXPECT_TRUE(waitFor([&] { return !endpoint; }));
}

// A peer that never reads: a send that must not wait returns at once with "queue full".
TEST(MessageBusTest, SendingWithoutWaitingToAStuckWindowFailsAtOnce) {
  TempFolder bus;
  const std::string path = bus / "4711.1.UnityWndClass._QEV_GAME_CN";
  // A bare bound socket that nothing reads, so its receive queue fills. Its name only follows the
  // window naming.
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  BusPeer peer;
  peer.path = path;
  std::string error;
  int accepted = 0;
  // sendToWindowNow should start returning false once the queue is full. The 100000 cap ends the
  // loop if it never does.
  while (sendToWindowNow(peer, {2527, 0, 1, {}}, &error))
    ASSERT_LT(++accepted, 100000);
  EXPECT_GT(accepted, 0);
  EXPECT_NE(error.find("queue full"), std::string::npos) << error;
  // It stays refused while the peer does not read.
  int refused = 0;
  for (int i = 0; i < 20; ++i)
    refused += sendToWindowNow(peer, {2527, 0, 1, {}}) ? 0 : 1;
  EXPECT_EQ(refused, 20);
  close(fd);
}

TEST(MessageBusTest, TwoProcessesExchangeMessagesAndABalloonRecord) {
  TempFolder bus;
  Worker worker;
  Inbox inbox;
  auto endpoint = MessageBusEndpoint::open(bus.path(), "MainForm", "TestOwner",
                                           nbase::kThreadWorker, inbox.handler());
  ASSERT_TRUE(endpoint);
  const std::string ready = bus / "peer.ready";
  pid_t pid = 0;
  // The peer opens its own window and answers this process's TestOwner endpoint. It writes the
  // ready file once it can be found.
  ASSERT_TRUE(startProcess(PLATFORM_PEER, {"bus", bus.path(), "PeerWindow", "TestOwner", ready}, {},
                           &pid, nullptr));
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(ready); }));
  const auto peers = enumerateWindows(bus.path(), "Peer", "PeerWindow");
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].pid, pid);

  // The text mixes an em dash and Chinese characters, so the record round trip covers multi-byte
  // UTF-8. The third field is left empty.
  BalloonRecord balloon{"Ardenvale", "Download finished — 下载完成", "", 0x1234};
  const std::string record = balloonRecordBytes(balloon);
  // A plain message, then a balloon record as payload. The peer's two answers are checked against
  // fixed values, and the second must carry back the same record.
  ASSERT_TRUE(sendToWindow(peers[0], {2525, 21, 5, {}}));
  ASSERT_TRUE(sendToWindow(peers[0], {74, 0, 0, record}));
  ASSERT_TRUE(waitFor([&] { return inbox.size() == 2; }));
  {
    std::lock_guard lock(inbox.mutex);
    EXPECT_EQ(inbox.messages[0], (BusMessage{3525, 42, 5, {}}));
    EXPECT_EQ(inbox.messages[1].message, 1074);
    BalloonRecord back;
    std::string error;
    ASSERT_TRUE(parseBalloonRecord(inbox.messages[1].payload, back, error)) << error;
    EXPECT_EQ(back, balloon);
  }
  // After this message the peer is expected to exit with status 0 and its window to be gone.
  ASSERT_TRUE(sendToWindow(peers[0], {9999, 0, 0, {}}));
  EXPECT_EQ(waitProcess(pid), 0);
  EXPECT_FALSE(windowExists(peers[0]));
}

}  // namespace
}  // namespace arden
