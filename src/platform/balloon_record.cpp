/*
 * Converts the fixed-size balloon record between its wire bytes and BalloonRecord: three UTF-16LE
 * text fields at fixed offsets, followed by an 8-byte window value copied raw in host byte order.
 * Parsing reads each field up to its first zero unit and decodes surrogate pairs to four-byte
 * UTF-8. Building starts from an all-zero buffer, so padding and terminators stay zero, and writes
 * each text cut to leave one unit free.
 */
#include "platform/balloon_record.h"

#include <cstring>
#include <vector>

namespace arden {

namespace {

struct Field {
  size_t offset, size;
};
// The fields lie end to end: 0+128=128, 128+512=640, and 640+2048=2688, which is where the flash
// value begins. The record is 2688+8=2696 bytes.
constexpr Field kTitle{0, 128}, kText{128, 512}, kSound{640, 2048};
constexpr size_t kFlashOffset = 2688;

// The largest value a caller can pass is 0x10FFFF, from a pair DBFF DFFF, so the four-byte branch
// is enough.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string readField(std::string_view bytes, Field f) {
  std::vector<uint16_t> units;
  // Field sizes are even, so this covers every unit without reading past the field.
  for (size_t i = 0; i + 1 < f.size; i += 2) {
    const auto lo = static_cast<uint8_t>(bytes[f.offset + i]);
    const auto hi = static_cast<uint8_t>(bytes[f.offset + i + 1]);
    const uint16_t u = static_cast<uint16_t>(lo | (hi << 8));
    if (u == 0)
      break;
    units.push_back(u);
  }
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    const uint16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      appendUtf8(out, 0x10000 + ((u - 0xD800u) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      appendUtf8(out, 0xFFFD);
    } else {
      appendUtf8(out, u);
    }
  }
  return out;
}

// UTF-8 to UTF-16 units; malformed bytes become U+FFFD.
std::vector<uint16_t> toUtf16(const std::string& s) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<uint8_t>(s[i]);
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6 && i + 1 < s.size()) {
      cp = ((c & 0x1Fu) << 6) | (static_cast<uint8_t>(s[i + 1]) & 0x3Fu);
      len = 2;
    } else if ((c >> 4) == 14 && i + 2 < s.size()) {
      cp = ((c & 0x0Fu) << 12) | ((static_cast<uint8_t>(s[i + 1]) & 0x3Fu) << 6) |
           (static_cast<uint8_t>(s[i + 2]) & 0x3Fu);
      len = 3;
    } else if ((c >> 3) == 30 && i + 3 < s.size()) {
      cp = ((c & 0x07u) << 18) | ((static_cast<uint8_t>(s[i + 1]) & 0x3Fu) << 12) |
           ((static_cast<uint8_t>(s[i + 2]) & 0x3Fu) << 6) |
           (static_cast<uint8_t>(s[i + 3]) & 0x3Fu);
      len = 4;
    }
    i += len;
    // Example: 0x1F600 - 0x10000 = 0xF600; 0xF600 >> 10 = 0x3D gives D83D, and 0xF600 & 0x3FF =
    // 0x200 gives DE00.
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      out.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      // A four-byte sequence that decodes above 0x10FFFF cannot be encoded in UTF-16 and becomes
      // U+FFFD.
      out.push_back(static_cast<uint16_t>(cp > 0xFFFF ? 0xFFFD : cp));
    }
  }
  return out;
}

void writeField(std::string& out, Field f, const std::string& text) {
  std::vector<uint16_t> units = toUtf16(text);
  // Example: the 128-byte title holds 64 units, so at most 63 carry text.
  const size_t maxUnits = f.size / 2 - 1;  // room for the NUL
  if (units.size() > maxUnits)
    units.resize(maxUnits);
  for (size_t i = 0; i < units.size(); ++i) {
    // Low byte first, as UTF-16LE requires; units left unwritten keep the zeros of the buffer.
    out[f.offset + 2 * i] = static_cast<char>(units[i] & 0xFF);
    out[f.offset + 2 * i + 1] = static_cast<char>(units[i] >> 8);
  }
}

}  // namespace

bool parseBalloonRecord(std::string_view bytes, BalloonRecord& out, std::string& error) {
  if (bytes.size() != kBalloonRecordSize) {
    error = "balloon record: " + std::to_string(bytes.size()) + " bytes, expected " +
            std::to_string(kBalloonRecordSize);
    return false;
  }
  out.title = readField(bytes, kTitle);
  out.text = readField(bytes, kText);
  out.soundFile = readField(bytes, kSound);
  // The raw copy keeps the sender's byte order.
  std::memcpy(&out.flashWindow, bytes.data() + kFlashOffset, sizeof out.flashWindow);
  return true;
}

std::string balloonRecordBytes(const BalloonRecord& record) {
  // The zero fill supplies every field's terminator.
  std::string out(kBalloonRecordSize, '\0');
  writeField(out, kTitle, record.title);
  writeField(out, kText, record.text);
  writeField(out, kSound, record.soundFile);
  std::memcpy(out.data() + kFlashOffset, &record.flashWindow, sizeof record.flashWindow);
  return out;
}

}  // namespace arden
