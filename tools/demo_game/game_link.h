#pragma once

// The demo game's side of the link with the launcher: it holds the game's instance lock, owns a
// window on the launcher's message bus (class "UnityWndClass", property "_QEV_GAME_CN"), registers
// that window with the launcher and asks it about the pre-download. Answers arrive on the UI
// thread through the handler. UI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/instance_lock.h"
#include "platform/message_bus.h"

namespace arden::demo {

inline constexpr int kMsgRaise = 6;
inline constexpr int kMsgCopyData = 74;
inline constexpr int kMsgRegister = 2525;
inline constexpr int kMsgAskStatus = 2526;
inline constexpr int kMsgStatus = 2527;
inline constexpr int kMsgAskBytes = 2528;
inline constexpr int kMsgBytes = 2529;
inline constexpr int kMsgAskSpeed = 2530;
inline constexpr int kMsgSpeed = 2531;
inline constexpr int kMsgPing = 2532;

// What the game has heard from the launcher, for its window to show.
struct LinkStatus {
  int preDownloadStatus = -1;  // 0..4 once answered
  int64_t totalBytes = 0, doneBytes = 0;
  int64_t secondsLeft = 0, bytesPerSecond = 0;
  int pings = 0;
  int raises = 0;
};

class GameLink {
 public:
  using Changed = std::function<void(const LinkStatus&, int message)>;

  // Null with a reason when another copy of the game runs or the bus cannot be opened.
  static std::unique_ptr<GameLink> open(int uiThreadId, Changed changed, std::string* error);

  // Sends 2525 with this window's id to every launcher window; false when none is found.
  bool registerWithLauncher();
  bool askStatus() { return sendToLauncher(kMsgAskStatus, 0, 0); }
  bool askBytes() { return sendToLauncher(kMsgAskBytes, 0, 0); }
  bool askSpeed() { return sendToLauncher(kMsgAskSpeed, 0, 0); }
  bool ping() { return sendToLauncher(kMsgPing, 0, 0); }
  // Asks the launcher to show a tray balloon.
  bool requestBalloon(const std::string& title, const std::string& text);

  const LinkStatus& status() const { return status_; }
  uint64_t windowId() const { return endpoint_->self().windowId; }
  // How other processes name this window: process id and window id together.
  int64_t windowHandle() const { return busWindowHandle(endpoint_->self()); }

 private:
  GameLink() = default;
  void handle(const BusMessage& message);
  bool sendToLauncher(int message, int64_t wParam, int64_t lParam, std::string payload = {});

  std::unique_ptr<InstanceLock> lock_;
  std::unique_ptr<MessageBusEndpoint> endpoint_;
  Changed changed_;
  LinkStatus status_;
};

}  // namespace arden::demo
