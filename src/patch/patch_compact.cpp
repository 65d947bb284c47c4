/*
 * Converts between an inner patch's blocks and the compact six-stream container. The writer turns
 * each control triple into x, y and seek numbers, splits the diff block into zero and literal runs
 * plus the literal bytes, packs each stream with whichever codec makes it smallest, and writes the
 * head and the streams. The reader checks the head against the file size, opens one CodecCursor
 * per stream, and rebuilds control and diff on demand through ControlSource and SparseDiffSource,
 * while the extra block is stream 5 itself. Seeks depend on every earlier triple, so the control
 * block can only be read from its start, in order.
 */
#include "patch/patch_compact.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace arden {
namespace {

// The most each stream's window may span: the control streams are small, the literal and extra
// bytes the largest. Together, with xz's slack, well under the applier's memory budget.
constexpr int kWindowCaps[kCompactStreams] = {22, 22, 22, 23, 24, 25};
// Lengths in the head; seek codes.
constexpr int kLengthBits = 40;
constexpr int kSeekCodeBits = 40;
constexpr int kValueBits = 32;  // x, y, runs: at most kMaxPatchValue
constexpr int64_t kTripleSize = 24;
// Memory read per step when the whole inner patch is wanted.
constexpr int64_t kReadChunk = 1 << 20;

// Low seven bits first, with the high bit marking that more follow; 300 becomes 0xAC 0x02.
void appendVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(char((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(char(value));
}

// Interleaves signs so small magnitudes stay small: 0, -1, 1, -2 become 0, 1, 2, 3. Negating value
// + 1 rather than value keeps INT64_MIN from overflowing.
uint64_t zigzag(int64_t value) {
  return value >= 0 ? uint64_t(value) << 1 : (uint64_t(-(value + 1)) << 1) + 1;
}

// Inverse of zigzag: 3 has its low bit set, so it gives -(3 >> 1) - 1 = -2.
int64_t unzigzag(uint64_t value) {
  return value & 1 ? -int64_t(value >> 1) - 1 : int64_t(value >> 1);
}

// Reads the head's numbers, never past its end.
struct HeadReader {
  std::string_view bytes;
  size_t pos = 0;
  // Fails when the bytes run out or the continuation bit is still set after maxBits bits. It also
  // fails when the last byte carries bits above maxBits: with 32 bits, the fifth byte sits at
  // shift 28 and may use only its low 4 bits.
  bool varint(uint64_t& value, int maxBits) {
    value = 0;
    for (int shift = 0; shift < maxBits && pos < bytes.size(); shift += 7) {
      const uint64_t bits = static_cast<unsigned char>(bytes[pos]) & 0x7F;
      const bool more = static_cast<unsigned char>(bytes[pos++]) & 0x80;
      if (shift + 7 > maxBits && (bits >> (maxBits - shift)) != 0)
        return false;
      value |= bits << shift;
      if (!more)
        return true;
    }
    return false;
  }
};

// The control block's seeks, both ways; see the layout in the header.
class SeekCoder {
 public:
  // Example: with d_ and saved_ at 0, y 0 and z 100 give next 100. Both distances are 100, so the
  // from-now form wins the tie: code 400. A return with z -100 gives next 0, which is 100 from now
  // but 0 from saved_ (still 0), so the code is 1.
  uint64_t encode(int64_t y, int64_t z) {
    const int64_t next = d_ + z - y;
    const int64_t fromNow = next - d_;
    const int64_t fromSaved = next - saved_;
    const uint64_t code =
        std::abs(fromSaved) < std::abs(fromNow) ? zigzag(fromSaved) << 1 | 1 : zigzag(fromNow) << 1;
    move(next);
    return code;
  }
  // False when the seek is beyond what an 8-byte patch value carries.
  bool decode(uint64_t code, int64_t y, int64_t& z) {
    // Mirrors encode: the low bit picks the base, and z follows from next = d_ + z - y. The state
    // must be advanced exactly as encode did, one triple at a time.
    const int64_t next = (code & 1 ? saved_ : d_) + unzigzag(code >> 1);
    z = next - d_ + y;
    if (z > kMaxPatchValue || z < -kMaxPatchValue)
      return false;
    move(next);
    return true;
  }

 private:
  // saved_ changes only when d actually moves, so a zero seek keeps the point to return to.
  void move(int64_t next) {
    if (next != d_)
      saved_ = d_;
    d_ = next;
  }
  // Both stay within the triples' count times 2^33: far from overflow.
  int64_t d_ = 0;
  int64_t saved_ = 0;
};

// The control block, triple by triple, from the x, y and seek streams.
class ControlSource : public BlockSource {
 public:
  ControlSource(CodecCursor& xs, CodecCursor& ys, CodecCursor& seeks, int64_t length)
      : xs_(xs), ys_(ys), seeks_(seeks), left_(length) {}
  int64_t left() const override { return left_; }
  // Serves reads of any size across triple boundaries. pos_ starts at kTripleSize, so the first
  // read decodes a triple.
  bool read(unsigned char* out, int64_t n) override {
    if (n < 0 || n > left_)
      return false;
    while (n > 0) {
      if (pos_ == kTripleSize && !next())
        return false;
      const int64_t take = std::min(n, kTripleSize - pos_);
      std::memcpy(out, triple_ + pos_, size_t(take));
      pos_ += take;
      out += take;
      n -= take;
      left_ -= take;
    }
    return true;
  }

 private:
  bool next() {
    uint64_t x = 0, y = 0, code = 0;
    int64_t z = 0;
    // Each triple takes one number from each of the three streams, keeping them in lockstep.
    if (!xs_.readVarint(x, kValueBits) || !ys_.readVarint(y, kValueBits) ||
        !seeks_.readVarint(code, kSeekCodeBits) || !coder_.decode(code, int64_t(y), z))
      return false;
    encodePatchValue(int64_t(x), triple_);
    encodePatchValue(int64_t(y), triple_ + 8);
    encodePatchValue(z, triple_ + 16);
    pos_ = 0;
    return true;
  }

  CodecCursor& xs_;
  CodecCursor& ys_;
  CodecCursor& seeks_;
  int64_t left_;
  SeekCoder coder_;
  unsigned char triple_[kTripleSize] = {};
  int64_t pos_ = kTripleSize;
};

// The diff block from its runs of zeros and the literal bytes between them.
class SparseDiffSource : public BlockSource {
 public:
  SparseDiffSource(CodecCursor& runs, CodecCursor& literals, int64_t length)
      : runs_(runs), literals_(literals), left_(length) {}
  int64_t left() const override { return left_; }
  // Zero runs are produced without reading any stream; literal runs are copied from the
  // literal-bytes stream.
  bool read(unsigned char* out, int64_t n) override {
    if (n < 0 || n > left_)
      return false;
    while (n > 0) {
      int64_t take = 0;
      if (zeros_ > 0) {
        take = std::min(n, zeros_);
        std::memset(out, 0, size_t(take));
        zeros_ -= take;
      } else if (literal_ > 0) {
        take = std::min(n, literal_);
        if (!literals_.read(out, take))
          return false;
        literal_ -= take;
      } else {
        uint64_t zeros = 0, literal = 0;
        // Every pair moves on, and none runs past the block.
        if (!runs_.readVarint(zeros, kValueBits) || !runs_.readVarint(literal, kValueBits) ||
            zeros + literal == 0 || zeros + literal > uint64_t(left_))
          return false;
        zeros_ = int64_t(zeros);
        literal_ = int64_t(literal);
        // Only a new pair was loaded; loop again without consuming any of n.
        continue;
      }
      out += take;
      n -= take;
      left_ -= take;
    }
    return true;
  }

 private:
  CodecCursor& runs_;
  CodecCursor& literals_;
  int64_t left_;
  int64_t zeros_ = 0;
  int64_t literal_ = 0;
};

}  // namespace

bool isCompactPatch(std::string_view bytes) {
  // A shorter input yields a shorter substring, which then compares unequal.
  return bytes.substr(0, kCompactPatchMagic.size()) == kCompactPatchMagic;
}

bool writeCompactContainer(std::string_view header,
                           std::string_view control,
                           std::string_view diff,
                           std::string_view extra,
                           std::string& out,
                           std::string& error) {
  out.clear();
  InnerHeader h;
  // The header must describe exactly these blocks, with the control block made of whole triples.
  if (int64_t(header.size()) != kInnerHeaderSize || !parseInnerHeader(header, h) ||
      h.controlLength != int64_t(control.size()) || control.size() % kTripleSize != 0 ||
      h.diffLength != int64_t(diff.size()) || h.newSize != int64_t(diff.size() + extra.size())) {
    error = "patch: inner patch blocks do not match its header";
    return false;
  }
  std::string raw[kCompactStreams];
  SeekCoder seeks;
  const auto* c = reinterpret_cast<const unsigned char*>(control.data());
  // Seeks are coded in triple order, the same order ControlSource decodes them.
  for (size_t at = 0; at < control.size(); at += kTripleSize) {
    const int64_t y = decodePatchValue(c + at + 8);
    appendVarint(raw[0], uint64_t(decodePatchValue(c + at)));
    appendVarint(raw[1], uint64_t(y));
    appendVarint(raw[2], seeks.encode(y, decodePatchValue(c + at + 16)));
  }
  // Each pass emits one pair: a zero run, then the nonzero run after it. Example: diff bytes
  // 0,0,a,b,0 give pairs (2,2) and (1,0) and literals "ab". Every pass advances at, so no pair
  // sums to zero, which the reader would reject.
  for (size_t at = 0; at < diff.size();) {
    size_t literal = at;
    while (literal < diff.size() && diff[literal] == 0)
      ++literal;
    size_t zero = literal;
    while (zero < diff.size() && diff[zero] != 0)
      ++zero;
    appendVarint(raw[3], literal - at);
    appendVarint(raw[3], zero - literal);
    raw[4].append(diff.substr(literal, zero - literal));
    at = zero;
  }
  raw[5].assign(extra);

  std::string packed[kCompactStreams];
  StreamCodec codecs[kCompactStreams];
  for (int i = 0; i < kCompactStreams; ++i) {
    // parseCompactHead derives the same window from the raw length, so maker and reader agree.
    const int windowLog = windowLogFor(int64_t(raw[i].size()), kWindowCaps[i]);
    if (!packSmallest(raw[i], windowLog, packed[i], codecs[i], error))
      return false;
  }
  // The field order here is the order parseCompactHead reads back.
  out.append(kCompactPatchMagic);
  appendVarint(out, uint64_t(h.controlLength));
  appendVarint(out, uint64_t(h.diffLength));
  appendVarint(out, uint64_t(h.newSize));
  for (int i = 0; i < kCompactStreams; ++i) {
    out.push_back(char(codecs[i]));
    appendVarint(out, raw[i].size());
    appendVarint(out, packed[i].size());
  }
  for (const std::string& stream : packed)
    out.append(stream);
  return true;
}

bool parseCompactHead(std::string_view head,
                      int64_t fileSize,
                      CompactLayout& out,
                      std::string& error) {
  if (!isCompactPatch(head)) {
    error = "patch: not a compact container";
    return false;
  }
  // Starts after the 8-byte magic. The view is capped at the file size and kCompactHeadMax, so pos
  // never exceeds fileSize.
  HeadReader reader{head.substr(0, size_t(std::min<int64_t>(fileSize, kCompactHeadMax))), 8};
  uint64_t x = 0, y = 0, z = 0;
  if (!reader.varint(x, kValueBits) || !reader.varint(y, kValueBits) ||
      !reader.varint(z, kValueBits)) {
    error = "patch: compact container's head is cut short or damaged";
    return false;
  }
  // Control must be whole triples, and the diff block cannot outgrow the new file it forms part
  // of.
  if (x % kTripleSize != 0 || y > z) {
    error = "patch: compact container's block lengths do not fit together";
    return false;
  }
  out.header = InnerHeader{int64_t(x), int64_t(y), int64_t(z)};
  out.headerBytes = encodeInnerHeader(int64_t(x), int64_t(y), int64_t(z));
  for (int i = 0; i < kCompactStreams; ++i) {
    uint64_t raw = 0, packed = 0;
    // A missing byte reads as 0, which is none of the codec values.
    const unsigned codec = reader.pos < reader.bytes.size()
                               ? static_cast<unsigned char>(reader.bytes[reader.pos++])
                               : 0;
    if (!isStreamCodec(codec) || !reader.varint(raw, kLengthBits) ||
        !reader.varint(packed, kLengthBits) || packed == 0) {
      error = "patch: compact container's stream " + std::to_string(i + 1) +
              " has no valid codec or lengths";
      return false;
    }
    out.codecs[i] = StreamCodec(codec);
    out.rawLengths[i] = int64_t(raw);
    out.packedLengths[i] = int64_t(packed);
    out.windowLogs[i] = windowLogFor(int64_t(raw), kWindowCaps[i]);
    // A stored stream is its raw bytes followed by the 4-byte check.
    if (out.codecs[i] == StreamCodec::kStored && packed != raw + kStoredCheckSize) {
      error = "patch: compact container's stored stream " + std::to_string(i + 1) +
              " is not its bytes and their check";
      return false;
    }
  }
  // The extra stream must be exactly Z - Y bytes. The literal bytes are a subset of the diff block
  // and cannot exceed it.
  if (out.rawLengths[5] != int64_t(z - y) || out.rawLengths[4] > int64_t(y)) {
    error = "patch: compact container's streams do not match its block lengths";
    return false;
  }
  uint64_t offset = reader.pos;
  for (int i = 0; i < kCompactStreams; ++i) {
    // Compares against the room left instead of adding, so a huge packed length cannot wrap
    // offset.
    if (uint64_t(out.packedLengths[i]) > uint64_t(fileSize) - offset) {
      error = "patch: compact container's streams run past its end";
      return false;
    }
    out.offsets[i] = int64_t(offset);
    offset += uint64_t(out.packedLengths[i]);
  }
  // The streams must end exactly at the end of the file.
  if (offset != uint64_t(fileSize)) {
    error = "patch: compact container has " + std::to_string(uint64_t(fileSize) - offset) +
            " bytes after its streams";
    return false;
  }
  return true;
}

CompactBlocks::CompactBlocks() = default;
CompactBlocks::~CompactBlocks() = default;

bool CompactBlocks::open(const CompactLayout& layout,
                         int fd,
                         std::string_view memory,
                         std::string& error) {
  // Every cursor is started before the block sources that hold references to them. streams_ is
  // declared first, so it is destroyed after blocks_.
  for (int i = 0; i < kCompactStreams; ++i) {
    streams_[i] = std::make_unique<CodecCursor>(layout.codecs[i], layout.windowLogs[i], fd, memory,
                                                layout.offsets[i], layout.packedLengths[i],
                                                layout.rawLengths[i]);
    if (!streams_[i]->start()) {
      error = "no memory for a decoder of the patch";
      return false;
    }
  }
  blocks_[0] = std::make_unique<ControlSource>(*streams_[0], *streams_[1], *streams_[2],
                                               layout.header.controlLength);
  blocks_[1] =
      std::make_unique<SparseDiffSource>(*streams_[3], *streams_[4], layout.header.diffLength);
  return true;
}

// Also false when open did not finish and a stream is missing.
bool CompactBlocks::endsCleanly() {
  for (auto& stream : streams_) {
    if (!stream || !stream->endsCleanly())
      return false;
  }
  return true;
}

// Memory mode: fd -1, with the whole container as the memory view.
bool readCompactContainer(std::string_view bytes, std::string& inner, std::string& error) {
  inner.clear();
  CompactLayout layout;
  if (!parseCompactHead(bytes, int64_t(bytes.size()), layout, error))
    return false;
  CompactBlocks blocks;
  if (!blocks.open(layout, -1, bytes, error))
    return false;
  inner = layout.headerBytes;
  // The inner patch grows with what really comes out, so a head cannot make us reserve more.
  for (BlockSource* block : {blocks.control(), blocks.diff(), blocks.extra()}) {
    while (block->left() > 0) {
      const int64_t take = std::min(kReadChunk, block->left());
      const size_t at = inner.size();
      inner.resize(at + size_t(take));
      if (!block->read(reinterpret_cast<unsigned char*>(inner.data() + at), take)) {
        inner.clear();
        error = "patch: compact container's streams are damaged or do not fill its blocks";
        return false;
      }
    }
  }
  // Catches streams with bytes left over or a failed check, which reading the blocks alone would
  // not notice.
  if (!blocks.endsCleanly()) {
    inner.clear();
    error = "patch: compact container's streams are damaged or longer than its blocks";
    return false;
  }
  return true;
}

}  // namespace arden
