// A second process for the platform tests.
//   lock <folder> <name> <readyFile>   hold a named lock until killed
//   record-lock <file> <readyFile>     hold a classic fcntl write lock on the whole file, as a
//                                      game written against the lock protocol may, until killed
//   sleep <seconds>                    just live for a while
//   args <outFile> <arg>...            write each argument and the working folder, one per line
//   bus <folder> <property> <replyProperty> <readyFile>
//                                      answer each message m with {m+1000, wParam*2, lParam,
//                                      payload} to the windows carrying replyProperty; message
//                                      9999 ends the process
//   send-raw <socket> <bytes>          send one datagram of that many bytes of 'x'
//   send <socket> <message>...         send one message of each number (wParam and lParam 0)

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "base/framework_thread.h"
#include "platform/instance_lock.h"
#include "platform/message_bus.h"

namespace {

void touch(const std::string& path) {
  std::ofstream(path) << "ready\n";
}

int runBus(const std::string& folder,
           const std::string& property,
           const std::string& reply,
           const std::string& ready) {
  nbase::FrameworkThread main("PeerMain", nbase::kThreadUI);
  std::unique_ptr<arden::MessageBusEndpoint> endpoint;
  std::thread opener([&] {
    while (!nbase::FrameworkThread::postTask(nbase::kThreadUI, [&] {
      endpoint = arden::MessageBusEndpoint::open(
          folder, "Peer", property, nbase::kThreadUI, [&](const arden::BusMessage& m) {
            if (m.message == 9999) {
              main.quit();
              return;
            }
            arden::BusMessage answer{m.message + 1000, m.wParam * 2, m.lParam, m.payload};
            for (const auto& peer : arden::enumerateWindows(folder, "", reply))
              arden::sendToWindow(peer, answer);
          });
      touch(ready);
    }))
      std::this_thread::yield();
  });
  main.runOnCurrentThread();
  opener.join();
  endpoint.reset();
  return 0;
}

int sendRaw(const std::string& path, size_t size) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  std::string data(size, 'x');
  const ssize_t n =
      sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  close(fd);
  return n == static_cast<ssize_t>(size) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  const std::string mode = argv[1];
  if (mode == "lock" && argc == 5) {
    bool held = false;
    auto lock = arden::InstanceLock::acquire(argv[3], &held, argv[2]);
    if (!lock)
      return 3;
    touch(argv[4]);
    for (;;)
      pause();
  }
  if (mode == "record-lock" && argc == 4) {
    const int fd = open(argv[2], O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_SETLK, &fl) != 0)
      return 3;
    touch(argv[3]);
    for (;;)
      pause();
  }
  if (mode == "sleep" && argc == 3) {
    sleep(static_cast<unsigned>(std::stoi(argv[2])));
    return 0;
  }
  if (mode == "args" && argc >= 3) {
    std::ofstream out(argv[2]);
    for (int i = 3; i < argc; ++i)
      out << argv[i] << "\n";
    char cwd[4096];
    out << (getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
    return 0;
  }
  if (mode == "bus" && argc == 6)
    return runBus(argv[2], argv[3], argv[4], argv[5]);
  if (mode == "send-raw" && argc == 4)
    return sendRaw(argv[2], std::stoul(argv[3]));
  if (mode == "send" && argc >= 4) {
    arden::BusPeer peer;
    peer.path = argv[2];
    for (int i = 3; i < argc; ++i)
      if (!arden::sendToWindow(peer, {std::stoi(argv[i]), 0, 0, {}}))
        return 1;
    return 0;
  }
  return 2;
}
