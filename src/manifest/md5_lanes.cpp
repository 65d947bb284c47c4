/*
 * Computes MD5 digests of several messages side by side, one message per 32-bit element of an
 * SSE2, AVX2 or AVX-512 vector, or one at a time through md5Hex. add places a message in a free
 * Lane and resets that lane's column of State::words. runUntilOneEnds then calls the compressor
 * built for the unit, which moves every busy lane the same number of 64-byte blocks forward until
 * the shortest one finishes, and turns the finished columns into hex. md5Many repeats this,
 * refilling the freed lanes between runs.
 */
#include "manifest/md5_lanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "manifest/file_util.h"

namespace arden {

namespace {

// Block words are copied straight from memory into uint32_t, which matches MD5's little-endian
// word order only on a little-endian host.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "MD5 words are read in host order");

constexpr uint32_t kInit[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// MD5's additive constants: the integer part of |sin(i + 1)| * 2^32.
struct SineTable {
  uint32_t k[64];
  SineTable() {
    for (int i = 0; i < 64; ++i)
      k[i] = static_cast<uint32_t>(std::ldexp(std::fabs(std::sin(i + 1.0)), 32));
  }
};

const SineTable& sineTable() {
  static const SineTable table;
  return table;
}

// Picks which of a block's 16 words step i adds: steps 0 to 15 take them in order, then (5i+1),
// (3i+5) and 7i modulo 16. For example, step 17 uses (85+1)&15 = 6.
constexpr int wordIndex(int step) {
  switch (step / 16) {
    case 0:
      return step;
    case 1:
      return (5 * step + 1) & 15;
    case 2:
      return (3 * step + 5) & 15;
    default:
      return (7 * step) & 15;
  }
}

// A message's last partial block, the 0x80 that ends it, zeros and its length in bits: one or
// two blocks.
struct Tail {
  unsigned char bytes[128];
  size_t blocks = 0;

  // A 100-byte message gives whole 64 and rest 36, with 0x80 at byte 36, one block, and 800
  // written low byte first into bytes 56 to 63. With 56 to 63 bytes left over, the length no
  // longer fits after the 0x80, so a second block holds it at 120 to 127. An empty message gives
  // one block that starts with 0x80.
  void make(std::string_view message) {
    const size_t whole = message.size() / 64 * 64;
    const size_t rest = message.size() - whole;
    std::memset(bytes, 0, sizeof bytes);
    if (rest)
      std::memcpy(bytes, message.data() + whole, rest);
    bytes[rest] = 0x80;
    blocks = rest < 56 ? 1 : 2;
    const uint64_t bits = static_cast<uint64_t>(message.size()) * 8;
    for (int i = 0; i < 8; ++i)
      bytes[blocks * 64 - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
  }
};

// Each state word is written low byte first, two lower-case hex digits per byte, which is the
// usual printed order of an MD5 digest.
std::string hexOf(const uint32_t words[4]) {
  static const char* hex = "0123456789abcdef";
  std::string out(32, '0');
  for (int w = 0; w < 4; ++w) {
    for (int i = 0; i < 4; ++i) {
      const unsigned byte = (words[w] >> (8 * i)) & 0xff;
      out[w * 8 + i * 2] = hex[byte >> 4];
      out[w * 8 + i * 2 + 1] = hex[byte & 15];
    }
  }
  return out;
}

constexpr int kMaxLanes = 16;

// One lane's message: its whole blocks are read where they lie, its tail from a copy.
struct Lane {
  bool busy = false;
  uint64_t tag = 0;
  std::string_view message;
  size_t wholeBlocks = 0;
  size_t block = 0;  // next block to compress
  Tail tail;

  // Blocks below wholeBlocks are read from the caller's own bytes, which is why those bytes must
  // stay unchanged; the last one or two blocks come from tail.
  const unsigned char* nextBlock() const {
    return block < wholeBlocks ? reinterpret_cast<const unsigned char*>(message.data()) + block * 64
                               : tail.bytes + (block - wholeBlocks) * 64;
  }
  size_t blocksLeft() const { return wholeBlocks + tail.blocks - block; }
};

}  // namespace

struct Md5Lanes::State {
  // add only makes lanes below width busy, so a compressor of W lanes, with W equal to that width,
  // never meets a busy lane at W or beyond.
  int width = 1;
  Lane lanes[kMaxLanes];
  alignas(64) uint32_t words[4][kMaxLanes] = {};  // a, b, c and d of each lane
};

namespace {

// Compresses blocks in W lanes of vector type V until a busy lane has no block left. Inlined into
// one function per instruction set, so the same code is compiled for each.
template <typename V, int W>
[[gnu::always_inline]] inline void compressUntilOneEnds(Md5Lanes::State& s) {
  const uint32_t* sine = sineTable().k;
  // steps becomes the fewest blocks any busy lane has left, so after the loop at least one lane
  // has none. If it stays SIZE_MAX, no lane was busy and the stored words are left untouched.
  size_t steps = SIZE_MAX;
  for (int l = 0; l < W; ++l) {
    if (s.lanes[l].busy)
      steps = std::min(steps, s.lanes[l].blocksLeft());
  }
  if (steps == SIZE_MAX)
    return;
  V a, b, c, d;
  // State::words is laid out by word and then by lane, so one memcpy loads word a of the first W
  // lanes into one vector.
  std::memcpy(&a, s.words[0], sizeof a);
  std::memcpy(&b, s.words[1], sizeof b);
  std::memcpy(&c, s.words[2], sizeof c);
  std::memcpy(&d, s.words[3], sizeof d);
  // Word j of every lane's block side by side, so one vector holds it for all lanes. Idle lanes
  // hash zeros that nobody reads.
  alignas(64) uint32_t words[16][W] = {};
  for (size_t step = 0; step < steps; ++step) {
    for (int l = 0; l < W; ++l) {
      Lane& lane = s.lanes[l];
      if (!lane.busy)
        continue;
      const unsigned char* block = lane.nextBlock();
      ++lane.block;
      for (int j = 0; j < 16; ++j)
        std::memcpy(&words[j][l], block + 4 * j, 4);
    }
    V m[16];
    std::memcpy(m, words, sizeof m);
    // This is each lane's state before the block; it is added back after the 64 steps.
    const V a0 = a, b0 = b, c0 = c, d0 = d;
#pragma GCC unroll 64
    for (int i = 0; i < 64; ++i) {
      V f;
      switch (i / 16) {
        case 0:
          f = d ^ (b & (c ^ d));
          break;
        case 1:
          f = c ^ (d & (b ^ c));
          break;
        case 2:
          f = b ^ c ^ d;
          break;
        default:
          f = c ^ (b | ~d);
          break;
      }
      const V sum = a + f + sine[i] + m[wordIndex(i)];
      const int bits = kShift[i / 16][i % 4];
      // Written out rather than called: a vector returned across functions changes the ABI.
      const V rotated = (sum << bits) | (sum >> (32 - bits));
      a = d;
      d = c;
      c = b;
      b = b + rotated;
    }
    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  std::memcpy(s.words[0], &a, sizeof a);
  std::memcpy(s.words[1], &b, sizeof b);
  std::memcpy(s.words[2], &c, sizeof c);
  std::memcpy(s.words[3], &d, sizeof d);
}

#if defined(__x86_64__)
using Vector4 = uint32_t __attribute__((vector_size(16)));
using Vector8 = uint32_t __attribute__((vector_size(32)));
using Vector16 = uint32_t __attribute__((vector_size(64)));

void compressSse2(Md5Lanes::State& s) {
  compressUntilOneEnds<Vector4, 4>(s);
}

__attribute__((target("avx2"))) void compressAvx2(Md5Lanes::State& s) {
  compressUntilOneEnds<Vector8, 8>(s);
}

__attribute__((target("avx512f,avx512vl"))) void compressAvx512(Md5Lanes::State& s) {
  compressUntilOneEnds<Vector16, 16>(s);
}
#endif

}  // namespace

bool md5UnitAvailable(Md5Unit unit) {
#if defined(__x86_64__)
  switch (unit) {
    case Md5Unit::kOneAtATime:
    case Md5Unit::kSse2:
      return true;
    case Md5Unit::kAvx2:
      return __builtin_cpu_supports("avx2");
    case Md5Unit::kAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  }
  return false;
#else
  return unit == Md5Unit::kOneAtATime;
#endif
}

Md5Unit md5BestUnit() {
  // Tries the widest unit first, so the first available one hashes the most messages per step.
  for (Md5Unit unit : {Md5Unit::kAvx512, Md5Unit::kAvx2, Md5Unit::kSse2}) {
    if (md5UnitAvailable(unit))
      return unit;
  }
  return Md5Unit::kOneAtATime;
}

int md5LaneCount(Md5Unit unit) {
  switch (unit) {
    case Md5Unit::kOneAtATime:
      return 1;
    case Md5Unit::kSse2:
      return 4;
    case Md5Unit::kAvx2:
      return 8;
    case Md5Unit::kAvx512:
      return 16;
  }
  return 1;
}

Md5Lanes::Md5Lanes(Md5Unit unit)
    : unit_(md5UnitAvailable(unit) ? unit : md5BestUnit()), state_(std::make_unique<State>()) {
  state_->width = md5LaneCount(unit_);
}

Md5Lanes::~Md5Lanes() = default;

int Md5Lanes::lanes() const {
  return state_->width;
}

int Md5Lanes::busy() const {
  int n = 0;
  for (int l = 0; l < state_->width; ++l)
    n += state_->lanes[l].busy;
  return n;
}

// Takes the lowest free lane below the width and starts its digest from MD5's initial words. The
// tail is built here, so compression never reads the message past its whole blocks.
bool Md5Lanes::add(std::string_view message, uint64_t tag) {
  for (int l = 0; l < state_->width; ++l) {
    Lane& lane = state_->lanes[l];
    if (lane.busy)
      continue;
    lane.busy = true;
    lane.tag = tag;
    lane.message = message;
    lane.wholeBlocks = message.size() / 64;
    lane.block = 0;
    lane.tail.make(message);
    for (int w = 0; w < 4; ++w)
      state_->words[w][l] = kInit[w];
    return true;
  }
  return false;
}

void Md5Lanes::runUntilOneEnds(std::vector<Digest>& ended) {
  State& s = *state_;
  switch (unit_) {
#if defined(__x86_64__)
    case Md5Unit::kSse2:
      compressSse2(s);
      break;
    case Md5Unit::kAvx2:
      compressAvx2(s);
      break;
    case Md5Unit::kAvx512:
      compressAvx512(s);
      break;
#endif
    // kOneAtATime ends up here, as does every unit on builds without the vector code. Each call
    // finishes the single message, so ended gains at most one digest.
    default:
      // One lane: the library's tuned code hashes the whole message.
      if (s.lanes[0].busy) {
        s.lanes[0].busy = false;
        ended.push_back({s.lanes[0].tag, md5Hex(s.lanes[0].message)});
      }
      return;
  }
  // Every lane with no block left ends in this run, possibly several at once, and becomes free for
  // add.
  for (int l = 0; l < s.width; ++l) {
    Lane& lane = s.lanes[l];
    if (!lane.busy || lane.blocksLeft() != 0)
      continue;
    const uint32_t digest[4] = {s.words[0][l], s.words[1][l], s.words[2][l], s.words[3][l]};
    ended.push_back({lane.tag, hexOf(digest)});
    lane.busy = false;
  }
}

// Each message's index is its tag, so digests arrive in finishing order but land in their own
// slot. Free lanes are filled before every run, and the loop ends once every message has been
// added and no lane is busy; a count of 0 does nothing.
void md5Many(const std::string_view* messages, size_t count, std::string* digests, Md5Unit unit) {
  Md5Lanes lanes(unit);
  std::vector<Md5Lanes::Digest> ended;
  size_t next = 0;
  while (next < count || lanes.busy() > 0) {
    while (next < count && lanes.add(messages[next], next))
      ++next;
    ended.clear();
    lanes.runUntilOneEnds(ended);
    for (auto& digest : ended)
      digests[digest.tag] = std::move(digest.md5);
  }
}

}  // namespace arden
