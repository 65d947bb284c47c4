/*
 * Runs a local message bus over Unix datagram sockets. Each endpoint binds a socket named
 * "<pid>.<windowId>.<class>.<property>" inside a private bus folder, and senders find peers by
 * listing that folder. open() binds the socket and starts a reader thread. Its readLoop checks
 * each datagram's sender credentials, decodes it and passes the ones the policy accepts to
 * enqueue. enqueue keeps a bounded inbox and has at most one drain task pending on the owner
 * thread; that task hands messages to the handler while the shared alive flag is set. The
 * destructor clears the flag, wakes and joins the reader, then removes the socket file.
 */
#include "platform/message_bus.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/framework_thread.h"
#include "platform/runtime_folder.h"

namespace arden {

namespace {

// Every datagram starts with these four bytes followed by kVersion; decodeBusMessage refuses
// anything else as an unknown format.
constexpr char kMagic[4] = {'A', 'R', 'D', 'B'};
constexpr uint16_t kVersion = 1;
// The reader's buffer is one byte longer than this, so a datagram over the limit shows up as a
// longer read instead of fitting exactly.
constexpr size_t kMaxDatagram = kBusHeaderSize + kBusMaxPayload;

// Tags become parts of a socket file name. Only letters, digits, "_" and "-" are allowed, which
// excludes "." and "/", so a tag cannot add a field to the dotted name or leave the bus folder.
bool validTag(std::string_view tag) {
  if (tag.size() > 40)
    return false;
  return std::all_of(tag.begin(), tag.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// Fails instead of truncating when the path plus its terminating NUL would not fit in sun_path,
// because a shortened path would name a different socket.
bool makeAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path)
    return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// Fields are copied byte by byte in the host's byte order. This needs no alignment, and both ends
// are on the same machine.
template <typename T>
void put(std::string& out, size_t offset, T value) {
  std::memcpy(out.data() + offset, &value, sizeof value);
}
template <typename T>
T get(std::string_view in, size_t offset) {
  T value;
  std::memcpy(&value, in.data() + offset, sizeof value);
  return value;
}

// "<pid>.<windowId>.<class>.<property>"
bool parseName(const std::string& name, BusPeer& peer) {
  // Requires exactly three dots, for example "1234.5.Main.cmd" gives pid 1234, window 5, class
  // "Main" and property "cmd"; a fourth dot rejects the name.
  size_t dots[3];
  size_t from = 0;
  for (size_t& d : dots) {
    d = name.find('.', from);
    if (d == std::string::npos)
      return false;
    from = d + 1;
  }
  if (name.find('.', from) != std::string::npos)
    return false;
  const std::string pidText = name.substr(0, dots[0]);
  const std::string idText = name.substr(dots[0] + 1, dots[1] - dots[0] - 1);
  // The length caps keep the conversions in range: 9 digits always fit a 32-bit long, and 19
  // digits are below 2^64, so stol and stoull cannot throw here.
  if (pidText.empty() || idText.empty() || pidText.size() > 9 || idText.size() > 19)
    return false;
  for (char c : pidText + idText)
    if (c < '0' || c > '9')
      return false;
  peer.pid = static_cast<pid_t>(std::stol(pidText));
  peer.windowId = std::stoull(idText);
  peer.windowClass = name.substr(dots[1] + 1, dots[2] - dots[1] - 1);
  peer.property = name.substr(dots[2] + 1);
  return validTag(peer.windowClass) && validTag(peer.property);
}

enum class SocketState { kAccepts, kNobodyBound, kUnknown };

// connect() on a datagram socket fails with ECONNREFUSED when nobody is bound to the path. Any
// other failure (our own socket() running out of descriptors, a file removed meanwhile) says
// nothing about the owner.
SocketState socketState(const std::string& path) {
  // A path too long for an address gives kUnknown rather than kNobodyBound, so enumerateWindows
  // never unlinks a file it could not test.
  sockaddr_un addr;
  if (!makeAddress(path, addr))
    return SocketState::kUnknown;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return SocketState::kUnknown;
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  // errno is saved before close(), which may overwrite it.
  const int err = errno;
  close(fd);
  if (rc == 0)
    return SocketState::kAccepts;
  return err == ECONNREFUSED ? SocketState::kNobodyBound : SocketState::kUnknown;
}

// Window ids stay below 2^32, so a window's handle holds its process id and window id whole.
std::atomic<uint32_t> nextWindowId{1};

}  // namespace

// Layout: magic at 0, version at 4, two zero bytes at 6, message at 8, payload length at 12,
// wParam at 16, lParam at 24, payload from kBusHeaderSize. A payload over kBusMaxPayload is cut
// silently here; sendDatagram refuses such messages before this point.
std::string encodeBusMessage(const BusMessage& message) {
  const size_t payload = std::min(message.payload.size(), kBusMaxPayload);
  std::string out(kBusHeaderSize + payload, '\0');
  std::memcpy(out.data(), kMagic, 4);
  put<uint16_t>(out, 4, kVersion);
  put<uint16_t>(out, 6, 0);
  put<int32_t>(out, 8, message.message);
  put<uint32_t>(out, 12, static_cast<uint32_t>(payload));
  put<int64_t>(out, 16, message.wParam);
  put<int64_t>(out, 24, message.lParam);
  std::memcpy(out.data() + kBusHeaderSize, message.payload.data(), payload);
  return out;
}

// Checks run in order: size bounds, magic and version, then a payload length that must equal
// exactly the bytes after the header. The two bytes at offset 6 are not checked. On failure, out
// is left untouched and error names the cause.
bool decodeBusMessage(std::string_view datagram, BusMessage& out, std::string& error) {
  if (datagram.size() < kBusHeaderSize) {
    error = "bus datagram: " + std::to_string(datagram.size()) + " bytes, shorter than a header";
    return false;
  }
  if (datagram.size() > kMaxDatagram) {
    error = "bus datagram: " + std::to_string(datagram.size()) + " bytes, over the limit";
    return false;
  }
  if (std::memcmp(datagram.data(), kMagic, 4) != 0 || get<uint16_t>(datagram, 4) != kVersion) {
    error = "bus datagram: unknown format";
    return false;
  }
  const uint32_t payload = get<uint32_t>(datagram, 12);
  if (payload != datagram.size() - kBusHeaderSize) {
    error = "bus datagram: payload length " + std::to_string(payload) + " but " +
            std::to_string(datagram.size() - kBusHeaderSize) + " bytes follow";
    return false;
  }
  out.message = get<int32_t>(datagram, 8);
  out.wParam = get<int64_t>(datagram, 16);
  out.lParam = get<int64_t>(datagram, 24);
  out.payload.assign(datagram.substr(kBusHeaderSize));
  return true;
}

// Computed once per process. It is empty when there is no runtime folder or its "bus" subfolder
// cannot be made private, and open() then fails with "no bus folder".
const std::string& defaultBusFolder() {
  static const std::string folder = [] {
    const std::string& base = runtimeFolder();
    if (base.empty())
      return std::string();
    std::string bus = base + "/bus";
    return ensurePrivateFolder(bus) ? bus : std::string();
  }();
  return folder;
}

std::unique_ptr<MessageBusEndpoint> MessageBusEndpoint::open(const std::string& busFolder,
                                                             const std::string& windowClass,
                                                             const std::string& property,
                                                             int ownerThreadId,
                                                             Handler handler,
                                                             std::string* error,
                                                             BusReceivePolicy policy) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<MessageBusEndpoint> {
    if (error)
      *error = why;
    return nullptr;
  };
  if (busFolder.empty())
    return fail("message bus: no bus folder");
  if (!validTag(windowClass) || !validTag(property))
    return fail("message bus: invalid class or property name");
  // The window id comes from a process-wide counter, and the pid is part of the name. Two
  // endpoints in one process therefore get distinct paths, in the same format parseName reads
  // back.
  std::unique_ptr<MessageBusEndpoint> endpoint(new MessageBusEndpoint());
  endpoint->self_.pid = getpid();
  endpoint->self_.windowId = nextWindowId.fetch_add(1);
  endpoint->self_.windowClass = windowClass;
  endpoint->self_.property = property;
  endpoint->self_.path = busFolder + "/" + std::to_string(endpoint->self_.pid) + "." +
                         std::to_string(endpoint->self_.windowId) + "." + windowClass + "." +
                         property;
  sockaddr_un addr;
  if (!makeAddress(endpoint->self_.path, addr))
    return fail("message bus: socket path too long: " + endpoint->self_.path);
  endpoint->socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (endpoint->socket_ < 0)
    return fail(std::string("message bus: socket: ") + std::strerror(errno));
  const int on = 1;
  // Credentials passing makes the kernel attach each sender's pid and uid to received datagrams;
  // readLoop drops datagrams without them.
  setsockopt(endpoint->socket_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  // bind() fails if a file already exists at the path, so a leftover from an exited process with a
  // recycled pid is removed first.
  unlink(endpoint->self_.path.c_str());  // a stale socket of an earlier process with our pid
  if (bind(endpoint->socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return fail("message bus: bind " + endpoint->self_.path + ": " + std::strerror(errno));
  endpoint->wakeFd_ = eventfd(0, EFD_CLOEXEC);
  if (endpoint->wakeFd_ < 0)
    return fail(std::string("message bus: eventfd: ") + std::strerror(errno));
  endpoint->ownerThreadId_ = ownerThreadId;
  endpoint->handler_ = std::move(handler);
  endpoint->policy_ = std::move(policy);
  // A limit of zero would empty the inbox on every push, so the minimum is one queued message.
  if (endpoint->policy_.maxQueued == 0)
    endpoint->policy_.maxQueued = 1;
  endpoint->alive_ = std::make_shared<std::atomic<bool>>(true);
  // The reader starts last because readLoop uses every field set above. It holds a raw pointer,
  // which stays valid because the destructor joins the thread before the members go.
  endpoint->reader_ = std::thread([e = endpoint.get()] { e->readLoop(); });
  return endpoint;
}

// Order matters. Clearing alive_ first stops already posted drain tasks from calling the handler.
// The eventfd write wakes the reader's poll, and joining before close() keeps the reader off
// closed descriptors.
MessageBusEndpoint::~MessageBusEndpoint() {
  if (alive_)
    alive_->store(false);
  if (reader_.joinable()) {
    const uint64_t one = 1;
    ssize_t written = write(wakeFd_, &one, sizeof one);
    (void)written;
    reader_.join();
  }
  if (socket_ >= 0) {
    unlink(self_.path.c_str());
    close(socket_);
  }
  if (wakeFd_ >= 0)
    close(wakeFd_);
}

void MessageBusEndpoint::readLoop() {
  // The buffer has one spare byte past kMaxDatagram. Together with MSG_TRUNC, which makes recvmsg
  // report the real length, this lets an oversized datagram be detected and dropped.
  std::string buffer(kMaxDatagram + 1, '\0');
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  for (;;) {
    pollfd fds[2] = {{socket_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    // Any event on the wake descriptor, including an error, ends the loop; only the destructor
    // writes to it.
    if (fds[1].revents != 0)
      return;
    if ((fds[0].revents & POLLIN) == 0)
      continue;
    iovec iov = {buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // MSG_DONTWAIT keeps the read from blocking if poll reported readiness but the datagram is
    // gone. A failed read just returns to poll.
    const ssize_t n = recvmsg(socket_, &msg, MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0)
      continue;
    bool fromUs = false;
    pid_t sender = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
          c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
        ucred cred;
        std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
        // Only datagrams from processes with this effective uid are accepted. When no credentials
        // message arrives, fromUs stays false and the datagram is dropped.
        fromUs = cred.uid == geteuid();
        sender = cred.pid;
      }
    }
    BusMessage decoded;
    std::string error;
    // Rejected datagrams are only counted in dropped_. Nothing is sent back to the sender.
    if (!fromUs || (msg.msg_flags & MSG_TRUNC) != 0 || static_cast<size_t>(n) > kMaxDatagram ||
        !decodeBusMessage(std::string_view(buffer.data(), static_cast<size_t>(n)), decoded,
                          error) ||
        !accepts(decoded, sender)) {
      dropped_.fetch_add(1);
      continue;
    }
    enqueue(std::move(decoded));
  }
}

// An empty acceptedMessages list admits every message number. dropOwnProcess compares the
// kernel-reported sender pid, so it filters messages from any endpoint in this process.
bool MessageBusEndpoint::accepts(const BusMessage& message, pid_t sender) const {
  if (policy_.dropOwnProcess && sender == self_.pid)
    return false;
  const auto& numbers = policy_.acceptedMessages;
  return numbers.empty() ||
         std::find(numbers.begin(), numbers.end(), message.message) != numbers.end();
}

void MessageBusEndpoint::enqueue(BusMessage message) {
  {
    std::lock_guard lock(inbox_->mutex);
    inbox_->messages.push_back(std::move(message));
    // The oldest messages are discarded first. For example, with maxQueued 3 and a fourth arrival,
    // one message is popped and overflow_ becomes 1.
    while (inbox_->messages.size() > policy_.maxQueued) {
      inbox_->messages.pop_front();
      overflow_.fetch_add(1);
    }
    // A drain task is already pending and will also pick up this message, so no second task is
    // posted.
    if (inbox_->drainPosted)
      return;
    inbox_->drainPosted = true;
  }
  // One task takes everything queued by the time it runs, so the owner's task queue holds at
  // most one entry for us whatever arrives meanwhile.
  nbase::FrameworkThread::postTask(ownerThreadId_,
                                   [alive = alive_, inbox = inbox_, handler = handler_] {
                                     // The task captures copies of alive_, inbox_ and handler_,
                                     // never the endpoint itself. It can therefore run after the
                                     // endpoint is destroyed, and the alive check then skips the
                                     // handler.
                                     std::deque<BusMessage> batch;
                                     {
                                       std::lock_guard lock(inbox->mutex);
                                       // The lock is held only for the swap, so the handler runs
                                       // unlocked and the reader can keep queueing during a long
                                       // batch.
                                       batch.swap(inbox->messages);
                                       inbox->drainPosted = false;
                                     }
                                     for (const BusMessage& m : batch)
                                       if (alive->load() && handler)
                                         handler(m);
                                   });
}

std::vector<BusPeer> enumerateWindows(const std::string& busFolder,
                                      const std::string& windowClass,
                                      const std::string& property) {
  std::vector<BusPeer> out;
  // An unreadable or missing folder gives an empty list, not an error.
  DIR* dir = opendir(busFolder.c_str());
  if (!dir)
    return out;
  while (dirent* entry = readdir(dir)) {
    BusPeer peer;
    const std::string name = entry->d_name;
    if (!parseName(name, peer))
      continue;
    if ((!windowClass.empty() && peer.windowClass != windowClass) ||
        (!property.empty() && peer.property != property))
      continue;
    peer.path = busFolder + "/" + name;
    struct stat st;
    // lstat does not follow links. Only sockets owned by this user count, so a link or another
    // user's file in the folder is never contacted or removed.
    if (lstat(peer.path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid())
      continue;
    // Only a socket nobody is bound to is stale; one we merely cannot check now stays.
    const SocketState state = socketState(peer.path);
    if (state == SocketState::kNobodyBound)
      unlink(peer.path.c_str());
    if (state != SocketState::kAccepts)
      continue;
    out.push_back(std::move(peer));
  }
  closedir(dir);
  // Sorting by pid and then window id gives a stable order regardless of readdir's order.
  std::sort(out.begin(), out.end(), [](const BusPeer& a, const BusPeer& b) {
    return a.pid != b.pid ? a.pid < b.pid : a.windowId < b.windowId;
  });
  return out;
}

// The pid fills the high 32 bits and the low 32 bits of the window id the low half. For example,
// pid 1234 and window 5 give 1234*2^32+5 = 5299989643269.
int64_t busWindowHandle(const BusPeer& peer) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(peer.pid)) << 32) |
                              (peer.windowId & 0xFFFFFFFFu));
}

bool findWindowByHandle(const std::string& busFolder, int64_t handle, BusPeer& out) {
  // Every real handle has a positive pid in the high half, so zero and negative values cannot
  // match and skip the folder scan.
  if (handle <= 0)
    return false;
  for (BusPeer& peer : enumerateWindows(busFolder, "", "")) {
    if (busWindowHandle(peer) == handle) {
      out = std::move(peer);
      return true;
    }
  }
  return false;
}

bool windowExists(const BusPeer& peer) {
  // Checks the socket now, not just the file, so a window whose process exited without unlinking
  // reports false.
  return !peer.path.empty() && socketState(peer.path) == SocketState::kAccepts;
}

namespace {

bool sendDatagram(const BusPeer& peer, const BusMessage& message, bool wait, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error)
      *error = why;
    return false;
  };
  if (message.payload.size() > kBusMaxPayload)
    return fail("message bus: payload of " + std::to_string(message.payload.size()) +
                " bytes is over the limit");
  sockaddr_un addr;
  if (!makeAddress(peer.path, addr))
    return fail("message bus: bad window path");
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return fail(std::string("message bus: socket: ") + std::strerror(errno));
  // A receiver that stopped reading must not block the sender for long.
  timeval timeout = {1, 0};
  // Without wait, MSG_DONTWAIT below makes a full receiver queue fail at once with EAGAIN, which
  // is reported as "queue full".
  if (wait)
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  const std::string datagram = encodeBusMessage(message);
  // MSG_NOSIGNAL turns a vanished receiver into an error return instead of SIGPIPE. A fresh socket
  // is used for each send and closed right after.
  const ssize_t n =
      sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT),
             reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int err = errno;
  close(fd);
  if (n == static_cast<ssize_t>(datagram.size()))
    return true;
  if (err == EAGAIN || err == EWOULDBLOCK)
    return fail("message bus: send to " + peer.path + ": queue full");
  return fail("message bus: send to " + peer.path + ": " + std::strerror(err));
}

}  // namespace

bool sendToWindow(const BusPeer& peer, const BusMessage& message, std::string* error) {
  return sendDatagram(peer, message, true, error);
}

bool sendToWindowNow(const BusPeer& peer, const BusMessage& message, std::string* error) {
  return sendDatagram(peer, message, false, error);
}

}  // namespace arden
