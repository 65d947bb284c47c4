#pragma once

// A per-user message bus between windows of different processes. Each window that others must
// find owns a Unix datagram socket in the bus folder; its file name carries the owner's process
// id, a window id, a class and a property, so finding windows is listing the folder. A message
// is one datagram {message, wParam, lParam, payload}. The owner receives on a reader thread and
// handles each message as a task on its own framework thread, in arrival order.
//
// Received datagrams that are too short, too long, malformed, or sent by another user are
// dropped.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace arden {

struct BusMessage {
  int32_t message = 0;
  int64_t wParam = 0;
  int64_t lParam = 0;
  std::string payload;
  bool operator==(const BusMessage&) const = default;
};

struct BusPeer {
  std::string path;  // the socket
  pid_t pid = 0;
  uint64_t windowId = 0;
  std::string windowClass;
  std::string property;
  bool operator==(const BusPeer&) const = default;
};

inline constexpr size_t kBusHeaderSize = 32;
inline constexpr size_t kBusMaxPayload = 60000;

std::string encodeBusMessage(const BusMessage& message);
// False with a reason for a datagram that is short, oversized, of another format, or whose
// length disagrees with its header.
bool decodeBusMessage(std::string_view datagram, BusMessage& out, std::string& error);

// The bus folder inside the runtime folder, created private; empty when impossible.
const std::string& defaultBusFolder();

// What an endpoint hands on to its owner. A window that may be blocked for a while (a modal
// loop, a slow desktop service) must not let a flood of datagrams grow without bound.
struct BusReceivePolicy {
  // Message numbers handed on; empty accepts every number.
  std::vector<int32_t> acceptedMessages;
  // Drops datagrams sent by this very process: a window that answers what it receives would
  // otherwise talk to itself forever once its own handle is registered as a peer.
  bool dropOwnProcess = false;
  // Messages waiting for the owner thread; beyond it the oldest are dropped.
  size_t maxQueued = 256;
};

class MessageBusEndpoint {
 public:
  using Handler = std::function<void(const BusMessage&)>;

  // Creates the window's socket. Class and property are letters, digits, "_" and "-" (either may
  // be empty). Messages go to handler as tasks on framework thread ownerThreadId. Destroy the
  // endpoint on that thread; no handler runs after that.
  static std::unique_ptr<MessageBusEndpoint> open(const std::string& busFolder,
                                                  const std::string& windowClass,
                                                  const std::string& property,
                                                  int ownerThreadId,
                                                  Handler handler,
                                                  std::string* error = nullptr,
                                                  BusReceivePolicy policy = {});
  ~MessageBusEndpoint();
  MessageBusEndpoint(const MessageBusEndpoint&) = delete;
  MessageBusEndpoint& operator=(const MessageBusEndpoint&) = delete;

  const BusPeer& self() const { return self_; }
  // Datagrams rejected so far (bad format, size or sender).
  uint64_t droppedCount() const { return dropped_.load(); }
  // Messages dropped unhandled because the owner thread did not keep up.
  uint64_t overflowCount() const { return overflow_.load(); }

 private:
  // Messages read but not yet handled; the reader adds, a task on the owner thread takes.
  struct Inbox {
    std::mutex mutex;
    std::deque<BusMessage> messages;  // guarded by mutex
    bool drainPosted = false;         // guarded by mutex
  };

  MessageBusEndpoint() = default;
  void readLoop();
  bool accepts(const BusMessage& message, pid_t sender) const;
  void enqueue(BusMessage message);

  BusPeer self_;
  int socket_ = -1;
  int wakeFd_ = -1;
  int ownerThreadId_ = 0;
  Handler handler_;
  BusReceivePolicy policy_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> overflow_{0};
  std::thread reader_;
};

// Windows in the folder whose class and property match (an empty filter matches all), in a
// stable order (process id, then window id). Sockets nobody is bound to any more are removed.
std::vector<BusPeer> enumerateWindows(const std::string& busFolder,
                                      const std::string& windowClass,
                                      const std::string& property);
// A window's handle, as other processes name a window inside messages (a game registering its
// window, the window a balloon flashes): the process id in the high 32 bits, the window id in the
// low 32.
int64_t busWindowHandle(const BusPeer& peer);
// The live window in the folder that a handle names; false when there is none.
bool findWindowByHandle(const std::string& busFolder, int64_t handle, BusPeer& out);
// Whether the window's socket still accepts datagrams.
bool windowExists(const BusPeer& peer);
// Waits up to a second while the window's queue is full.
bool sendToWindow(const BusPeer& peer, const BusMessage& message, std::string* error = nullptr);
// Never waits: false with "queue full" when the window is not reading, so a stuck peer costs
// the sender nothing.
bool sendToWindowNow(const BusPeer& peer, const BusMessage& message, std::string* error = nullptr);

}  // namespace arden
