#pragma once

// The tray-balloon record another process sends with the payload message: fixed fields of
// UTF-16LE text, each ending with a NUL inside its field, and the window to flash.

#include <cstdint>
#include <string>
#include <string_view>

namespace arden {

inline constexpr size_t kBalloonRecordSize = 2696;

struct BalloonRecord {
  std::string title;      // UTF-8, at most 63 characters
  std::string text;       // UTF-8, at most 255 characters
  std::string soundFile;  // UTF-8, empty for none
  uint64_t flashWindow = 0;
  bool operator==(const BalloonRecord&) const = default;
};

// False with a reason for a record of another size. A field without a NUL is cut at its size;
// unpaired surrogates become U+FFFD.
bool parseBalloonRecord(std::string_view bytes, BalloonRecord& out, std::string& error);
// Texts longer than their fields are cut.
std::string balloonRecordBytes(const BalloonRecord& record);

}  // namespace arden
