#pragma once

// The patch file container and the inner "BSDIFN40" patch it carries: reading with every length
// checked against the bytes actually present, and writing for the patch maker. Values only; safe
// to call from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace arden {

inline constexpr std::string_view kInnerPatchMagic = "BSDIFN40";
inline constexpr int64_t kInnerHeaderSize = 32;
// Largest magnitude an 8-byte patch value can carry (its low four bytes).
inline constexpr int64_t kMaxPatchValue = 0xFFFFFFFFll;

// Magnitude in bytes 0-3 (little-endian), negative when bit 7 of byte 7 is set; the other bits of
// bytes 4-7 carry nothing.
int64_t decodePatchValue(const unsigned char* bytes);
// |value| must not exceed kMaxPatchValue.
void encodePatchValue(int64_t value, unsigned char* bytes);

// Container: N (u32, inner length), M (u32, compressed length), then M bytes of zlib stream.
// The stream must inflate to exactly N bytes; inflating never produces more than N bytes, so a
// hostile N or stream cannot make the reader allocate beyond what the stream really holds.
bool readPatchContainer(std::string_view bytes, std::string& inner, std::string& error);
// Reads and unpacks a patch file. systemError receives errno when a system call failed, else 0.
bool readPatchFile(const std::string& path,
                   std::string& inner,
                   int& systemError,
                   std::string& error);
// Compresses the concatenation of the pieces into a container (zlib level 9, memLevel 9).
bool writePatchContainer(const std::vector<std::string_view>& innerPieces,
                         std::string& out,
                         std::string& error);

struct InnerHeader {
  int64_t controlLength = 0;  // X
  int64_t diffLength = 0;     // Y
  int64_t newSize = 0;        // Z
};
// At least 32 bytes, the magic, and X, Y, Z not negative.
bool parseInnerHeader(std::string_view inner, InnerHeader& header);

struct PatchTriple {
  int64_t x = 0;  // bytes made from diff + old
  int64_t y = 0;  // bytes copied from the extra block
  int64_t z = 0;  // old position moves by x + z
  bool operator==(const PatchTriple&) const = default;
};

// The inner patch taken apart. decodeInnerPatch is strict: the blocks must lie inside the patch and
// the control block must be whole triples.
struct InnerPatch {
  int64_t newSize = 0;
  std::vector<PatchTriple> control;
  std::string diff;
  std::string extra;
};
bool decodeInnerPatch(std::string_view inner, InnerPatch& out, std::string& error);
std::string encodeControlBlock(const std::vector<PatchTriple>& control);
std::string encodeInnerHeader(int64_t controlLength, int64_t diffLength, int64_t newSize);
std::string encodeInnerPatch(const InnerPatch& patch);

}  // namespace arden
