/*
 * Implements GameLink. open takes the game's instance lock and only then opens a message-bus
 * endpoint whose callback feeds handle, so a second copy of the game stops before it appears on
 * the bus. handle folds the launcher's answers into status_ and reports each one through changed_.
 * Outgoing requests go through sendToLauncher, which sends to every bus window that carries the
 * launcher's property.
 */
#include "game_link.h"

#include "platform/balloon_record.h"

namespace arden::demo {
namespace {

constexpr const char* kGameLock = "_Torv_Instance_";
constexpr const char* kGameClass = "UnityWndClass";
constexpr const char* kGameProperty = "_QEV_GAME_CN";
constexpr const char* kLauncherProperty = "_QEV_LAUNCHER_CN";

}  // namespace

std::unique_ptr<GameLink> GameLink::open(int uiThreadId, Changed changed, std::string* error) {
  std::unique_ptr<GameLink> link(new GameLink());
  // Lets the error tell a running copy of the game apart from a lock file that could not be
  // opened.
  bool heldElsewhere = false;
  link->lock_ = InstanceLock::acquire(kGameLock, &heldElsewhere);
  if (!link->lock_) {
    if (error)
      *error = heldElsewhere ? "the game is already running" : "cannot open the game's lock file";
    return nullptr;
  }
  link->changed_ = std::move(changed);
  // The callback holds a raw pointer because the GameLink lives on the heap, and its address stays
  // the same when the unique_ptr is returned. The endpoint is a member of that same object.
  GameLink* self = link.get();
  link->endpoint_ = MessageBusEndpoint::open(
      defaultBusFolder(), kGameClass, kGameProperty, uiThreadId,
      [self](const BusMessage& m) { self->handle(m); }, error);
  // On failure the endpoint's open has already filled in error; returning drops the link and with
  // it the lock it took.
  if (!link->endpoint_)
    return nullptr;
  return link;
}

void GameLink::handle(const BusMessage& m) {
  // Each answer overwrites its fields in status_, while pings and raises are counted. Messages not
  // listed return before changed_ is called.
  switch (m.message) {
    case kMsgStatus:
      status_.preDownloadStatus = static_cast<int>(m.lParam);
      break;
    case kMsgBytes:
      status_.totalBytes = m.wParam;
      status_.doneBytes = m.lParam;
      break;
    case kMsgSpeed:
      status_.secondsLeft = m.wParam;
      status_.bytesPerSecond = m.lParam;
      break;
    case kMsgPing:
      ++status_.pings;
      break;
    case kMsgRaise:
      ++status_.raises;
      break;
    default:
      return;  // not ours to answer
  }
  if (changed_)
    changed_(status_, m.message);
}

bool GameLink::sendToLauncher(int message, int64_t wParam, int64_t lParam, std::string payload) {
  bool sent = false;
  for (const BusPeer& peer : enumerateWindows(defaultBusFolder(), "", kLauncherProperty))
    sent = sendToWindow(peer, {message, wParam, lParam, payload}) || sent;
  return sent;
}

bool GameLink::registerWithLauncher() {
  return sendToLauncher(kMsgRegister, 0, windowHandle());
}

bool GameLink::requestBalloon(const std::string& title, const std::string& text) {
  BalloonRecord record;
  record.title = title;
  record.text = text;
  record.flashWindow = windowHandle();
  return sendToLauncher(kMsgCopyData, 0, 0, balloonRecordBytes(record));
}

}  // namespace arden::demo
