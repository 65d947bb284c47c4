#pragma once

// Message numbers and key codes the toolkit's windows use. Key codes are those of the launcher's
// original platform, so window code compares them with the same numbers (Esc 27, Enter 13).

#include <cstdint>

namespace ui {

constexpr uint32_t kWmNull = 0x0000;
constexpr uint32_t kWmClose = 0x0010;
constexpr uint32_t kWmCopyData = 0x004A;
constexpr uint32_t kWmKeyDown = 0x0100;
constexpr uint32_t kWmCommand = 0x0111;
constexpr uint32_t kWmSysCommand = 0x0112;
constexpr uint64_t kScMinimize = 0xF020;
constexpr uint64_t kScClose = 0xF060;
// Sent to a window that becomes the toolkit's top window again.
constexpr uint32_t kMsgBecameTopWindow = 3025;

// Window style the launcher's windows are created with; kept for callers, unused on this host.
constexpr uint32_t kDefaultWindowStyle = 0xCE0000;

enum Key : uint32_t {
  kKeyBack = 8,
  kKeyTab = 9,
  kKeyReturn = 13,
  kKeyEscape = 27,
  kKeySpace = 32,
  kKeyPageUp = 33,
  kKeyPageDown = 34,
  kKeyEnd = 35,
  kKeyHome = 36,
  kKeyLeft = 37,
  kKeyUp = 38,
  kKeyRight = 39,
  kKeyDown = 40,
  kKeyDelete = 46,
  kKeyA = 65,
  kKeyC = 67,
  kKeyV = 86,
  kKeyX = 88,
};

// Modifier bits added to a key code (Shift+Tab is kKeyTab | kModShift); a plain key has none, so
// windows comparing with 13 or 27 see only the plain keys.
constexpr uint32_t kModShift = 0x10000;
constexpr uint32_t kModCtrl = 0x20000;
constexpr uint32_t kKeyMask = 0xFFFF;

}  // namespace ui
