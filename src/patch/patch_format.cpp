/*
 * Reads and writes the standard patch container: an 8-byte little-endian head giving the inflated
 * length N and the compressed length M, then one zlib stream. Encodes and decodes the inner patch
 * it carries, which is a 32-byte header (magic, control length, diff length, new size), the
 * control triples at 24 bytes each, then the diff and extra blocks. Compact containers are
 * recognised by their head and handed to the compact reader. Readers check each length against the
 * bytes really present before allocating or slicing. The encoders build the header and control
 * block that writePatchContainer compresses as a list of pieces.
 */
#include "patch/patch_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "patch/patch_compact.h"

namespace arden {
namespace {

// Multiplier applied to M when sizing the first output buffer.
constexpr uint64_t kMaxInflateRatio = 1040;

uint32_t readU32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void writeU32(uint32_t v, unsigned char* p) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Reads exactly size bytes at the current position; a short read sets no errno.
bool readFully(int fd, char* out, size_t size, int& systemError) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, out + done, std::min<size_t>(size - done, 1u << 30));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      systemError = errno;
      return false;
    }
    // End of file before size bytes fails with systemError untouched, which callers report as a
    // short read.
    if (n == 0)
      return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

int64_t decodePatchValue(const unsigned char* bytes) {
  // Only bytes 0-3 form the magnitude, so a decoded value lies in -0xFFFFFFFF..0xFFFFFFFF; bytes
  // 05 00 00 00 00 00 00 80 decode to -5.
  int64_t magnitude = readU32(bytes);
  return (bytes[7] & 0x80) ? -magnitude : magnitude;
}

void encodePatchValue(int64_t value, unsigned char* bytes) {
  std::memset(bytes, 0, 8);
  // -5 becomes 05 00 00 00 00 00 00 80: the magnitude goes in bytes 0-3, the sign bit in byte 7,
  // and the memset leaves every other byte zero.
  uint64_t magnitude = value < 0 ? uint64_t(-value) : uint64_t(value);
  writeU32(static_cast<uint32_t>(magnitude), bytes);
  if (value < 0)
    bytes[7] = 0x80;
}

bool readPatchContainer(std::string_view bytes, std::string& inner, std::string& error) {
  inner.clear();
  // The compact head is tested first, because the standard reading would otherwise take its first
  // 8 bytes as N and M.
  if (isCompactPatch(bytes))
    return readCompactContainer(bytes, inner, error);
  if (bytes.size() < 8) {
    error = "patch: file of " + std::to_string(bytes.size()) + " bytes has no 8-byte header";
    return false;
  }
  const auto* head = reinterpret_cast<const unsigned char*>(bytes.data());
  const uint64_t innerLength = readU32(head);
  const uint64_t packedLength = readU32(head + 4);
  // Comparing against size minus 8 after the size check keeps the subtraction from wrapping; bytes
  // after the M compressed ones are ignored.
  if (packedLength > bytes.size() - 8) {
    error = "patch: header promises " + std::to_string(packedLength) +
            " compressed bytes, file holds " + std::to_string(bytes.size() - 8);
    return false;
  }
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) {
    error = "patch: zlib cannot start";
    return false;
  }
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + 8));
  zs.avail_in = static_cast<uInt>(packedLength);
  // Deflate cannot expand more than 1032:1 (two bits per 258-byte match), so that bound caps what a
  // lying N can make us allocate, while an honest patch gets its whole buffer at once and never
  // holds two copies of it. Growth below is only a fallback.
  uint64_t capacity = std::min<uint64_t>(innerLength, packedLength * kMaxInflateRatio + 4096);
  // With M = 100 and N = 1,000,000,000, the first buffer is 108,096 bytes; an honest N below that
  // bound is allocated exactly, once.
  inner.resize(capacity);
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    // A full buffer either ends the loop at N, leaving the probe below to decide, or doubles
    // toward N (108,096 then 216,192 and so on), never past N.
    if (zs.total_out == capacity) {
      if (capacity == innerLength)
        break;
      capacity = std::min<uint64_t>(innerLength, capacity * 2);
      inner.resize(capacity);
    }
    zs.next_out = reinterpret_cast<Bytef*>(inner.data() + zs.total_out);
    // avail_out is a 32-bit count, so one inflate call is offered at most UINT_MAX bytes and the
    // loop comes back for the rest.
    zs.avail_out = static_cast<uInt>(std::min<uint64_t>(capacity - zs.total_out, UINT_MAX));
    rc = inflate(&zs, Z_NO_FLUSH);
    // No progress with all input consumed means the stream stopped before its end marker; the
    // checks after the loop report it as ending early.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0)
      break;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      error = std::string("patch: zlib stream is damaged: ") + (zs.msg ? zs.msg : "unknown");
      inflateEnd(&zs);
      inner.clear();
      return false;
    }
  }
  bool overlong = false;
  // This is reached only when the loop stopped at a full N-byte buffer with input left. One more
  // inflate into a single spare byte tells a stream that only needs its end marker (rc becomes
  // Z_STREAM_END and the byte stays free) from one that holds more data.
  if (rc != Z_STREAM_END && zs.total_out == innerLength && zs.avail_in > 0) {
    // N bytes are out; the stream must end here without producing another byte.
    unsigned char probe = 0;
    zs.next_out = &probe;
    zs.avail_out = 1;
    rc = inflate(&zs, Z_NO_FLUSH);
    overlong = zs.avail_out == 0;
  }
  const uint64_t produced = zs.total_out;
  inflateEnd(&zs);
  // The checks run in this order so that a too-long stream is named as such, even though its rc is
  // also not Z_STREAM_END.
  if (overlong) {
    error =
        "patch: zlib stream inflates to more than N (" + std::to_string(innerLength) + ") bytes";
  } else if (rc != Z_STREAM_END) {
    error = "patch: zlib stream ends early after " + std::to_string(produced) + " of " +
            std::to_string(innerLength) + " bytes";
  } else if (produced != innerLength) {
    error = "patch: zlib stream inflates to " + std::to_string(produced) + " bytes, N is " +
            std::to_string(innerLength);
  } else {
    return true;
  }
  inner.clear();
  return false;
}

bool readPatchFile(const std::string& path,
                   std::string& inner,
                   int& systemError,
                   std::string& error) {
  systemError = 0;
  inner.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    systemError = errno;
    error = path + ": cannot open: " + std::strerror(systemError);
    return false;
  }
  struct stat st {};
  // Only the 8-byte head is read first, because it decides how much more of the file is needed.
  std::string bytes(8, '\0');
  bool ok = ::fstat(fd, &st) == 0 && readFully(fd, bytes.data(), 8, systemError);
  if (ok && isCompactPatch(bytes)) {
    // Its head checks every length against the file's size.
    bytes.resize(size_t(st.st_size));
    ok = readFully(fd, bytes.data() + 8, bytes.size() - 8, systemError);
  } else if (ok) {
    const uint64_t packedLength = readU32(reinterpret_cast<const unsigned char*>(bytes.data() + 4));
    // Trust the length only as far as the file backs it.
    if (st.st_size >= 8 && packedLength <= uint64_t(st.st_size) - 8) {
      // Bytes after 8 + M are not read; readPatchContainer would ignore them anyway.
      bytes.resize(8 + packedLength);
      ok = readFully(fd, bytes.data() + 8, packedLength, systemError);
    } else {
      ok = false;
    }
  }
  ::close(fd);
  if (!ok) {
    error = path + ": short read of the patch" +
            (systemError ? std::string(": ") + std::strerror(systemError) : std::string());
    return false;
  }
  if (!readPatchContainer(bytes, inner, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

bool writePatchContainer(const std::vector<std::string_view>& innerPieces,
                         std::string& out,
                         std::string& error) {
  out.clear();
  uint64_t innerLength = 0;
  for (std::string_view piece : innerPieces)
    innerLength += piece.size();
  // The header stores N in 32 bits, so a larger total would wrap in writeU32; it is refused before
  // any compression work.
  if (innerLength > kMaxPatchValue) {
    error = "patch: inner patch of " + std::to_string(innerLength) +
            " bytes does not fit the 32-bit length field";
    return false;
  }
  z_stream zs{};
  // The largest symbol buffer (memLevel 9) halves the number of block headers, which matter in a
  // diff block of long zero runs where a whole block costs only a few hundred bytes.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    error = "patch: zlib cannot start";
    return false;
  }
  // deflateBound covers the whole stream however it is fed, so the output never runs short.
  out.resize(8 + deflateBound(&zs, static_cast<uLong>(innerLength)) + 64);
  zs.next_out = reinterpret_cast<Bytef*>(out.data() + 8);
  // run feeds one slice of input. With Z_NO_FLUSH it returns once deflate has taken all of it;
  // with Z_FINISH it keeps calling until the stream end is written. next_out stays where deflate
  // left it, so each call appends to out.
  auto run = [&](const char* data, size_t size, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(size);
    for (;;) {
      // room is what remains of out after the bytes already written, capped because avail_out is a
      // 32-bit count.
      const size_t room = out.size() - size_t(reinterpret_cast<char*>(zs.next_out) - out.data());
      zs.avail_out = static_cast<uInt>(std::min<size_t>(room, UINT_MAX));
      const int rc = deflate(&zs, flush);
      if (rc == Z_STREAM_END)
        return true;
      if (rc != Z_OK)
        return false;
      if (flush == Z_NO_FLUSH && zs.avail_in == 0)
        return true;
    }
  };
  bool ok = true;
  for (std::string_view piece : innerPieces) {
    // Pieces are fed in slices of at most 1 GiB because avail_in is a 32-bit count.
    for (size_t offset = 0; ok && offset < piece.size(); offset += 1u << 30)
      ok =
          run(piece.data() + offset, std::min<size_t>(piece.size() - offset, 1u << 30), Z_NO_FLUSH);
  }
  if (!ok || !run(nullptr, 0, Z_FINISH)) {
    deflateEnd(&zs);
    error = "patch: zlib could not compress the patch";
    return false;
  }
  // total_out counts only compressed bytes, so out is trimmed to the 8-byte head plus these.
  const uint64_t packedLength = zs.total_out;
  deflateEnd(&zs);
  if (packedLength > kMaxPatchValue) {
    error = "patch: compressed patch does not fit the 32-bit length field";
    return false;
  }
  out.resize(8 + packedLength);
  auto* head = reinterpret_cast<unsigned char*>(out.data());
  // The head is written last, once M is known; writeU32 keeps the low 32 bits, and the two checks
  // above make that the whole value.
  writeU32(static_cast<uint32_t>(innerLength), head);
  writeU32(static_cast<uint32_t>(packedLength), head + 4);
  return true;
}

bool parseInnerHeader(std::string_view inner, InnerHeader& header) {
  // Fewer than 32 bytes, or a different first 8 bytes, fail before any value is read.
  if (inner.size() < size_t(kInnerHeaderSize) || inner.substr(0, 8) != kInnerPatchMagic)
    return false;
  const auto* p = reinterpret_cast<const unsigned char*>(inner.data());
  header.controlLength = decodePatchValue(p + 8);
  header.diffLength = decodePatchValue(p + 16);
  header.newSize = decodePatchValue(p + 24);
  // Each value's magnitude is at most 0xFFFFFFFF, so a negative sign is the only way the values
  // themselves are refused here.
  return header.controlLength >= 0 && header.diffLength >= 0 && header.newSize >= 0;
}

bool decodeInnerPatch(std::string_view inner, InnerPatch& out, std::string& error) {
  out = InnerPatch{};
  InnerHeader header;
  if (!parseInnerHeader(inner, header)) {
    error = "inner patch: short, wrong magic or negative length";
    return false;
  }
  const int64_t size = int64_t(inner.size());
  // Each length is at most 0xFFFFFFFF, so these int64 sums cannot overflow. The extra block is
  // whatever follows the diff block, possibly nothing.
  if (kInnerHeaderSize + header.controlLength > size ||
      kInnerHeaderSize + header.controlLength + header.diffLength > size) {
    error = "inner patch: blocks run past the end of the patch";
    return false;
  }
  // A control length of 48 yields two triples; 50 is refused.
  if (header.controlLength % 24 != 0) {
    error = "inner patch: control block of " + std::to_string(header.controlLength) +
            " bytes is not whole triples";
    return false;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(inner.data()) + kInnerHeaderSize;
  for (int64_t i = 0; i < header.controlLength; i += 24)
    out.control.push_back(
        {decodePatchValue(p + i), decodePatchValue(p + i + 8), decodePatchValue(p + i + 16)});
  out.newSize = header.newSize;
  out.diff = std::string(inner.substr(kInnerHeaderSize + header.controlLength, header.diffLength));
  out.extra =
      std::string(inner.substr(kInnerHeaderSize + header.controlLength + header.diffLength));
  return true;
}

std::string encodeControlBlock(const std::vector<PatchTriple>& control) {
  // Each triple takes 24 bytes, x, y and z as 8-byte values in that order, which is the layout
  // decodeInnerPatch reads back.
  std::string block(control.size() * 24, '\0');
  auto* p = reinterpret_cast<unsigned char*>(block.data());
  for (const PatchTriple& t : control) {
    encodePatchValue(t.x, p);
    encodePatchValue(t.y, p + 8);
    encodePatchValue(t.z, p + 16);
    p += 24;
  }
  return block;
}

std::string encodeInnerHeader(int64_t controlLength, int64_t diffLength, int64_t newSize) {
  std::string header(kInnerHeaderSize, '\0');
  std::memcpy(header.data(), kInnerPatchMagic.data(), 8);
  auto* p = reinterpret_cast<unsigned char*>(header.data());
  encodePatchValue(controlLength, p + 8);
  encodePatchValue(diffLength, p + 16);
  encodePatchValue(newSize, p + 24);
  return header;
}

std::string encodeInnerPatch(const InnerPatch& patch) {
  // The header's control length is the encoded block's size, 24 bytes per triple.
  std::string control = encodeControlBlock(patch.control);
  return encodeInnerHeader(int64_t(control.size()), int64_t(patch.diff.size()), patch.newSize) +
         control + patch.diff + patch.extra;
}

}  // namespace arden
