#pragma once

// MD5 of many independent byte strings at once. One MD5 stream is a chain of dependent steps that
// leaves most of a core idle; here each lane of the processor's vector unit carries a message of
// its own, so a stream of small files costs a fraction of hashing them one after another. A step
// costs the same however many lanes are busy, so lanes pay only while most of them are.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace arden {

// The ways of hashing, slowest first; a vector unit is used only where the processor and the
// system offer it.
enum class Md5Unit { kOneAtATime, kSse2, kAvx2, kAvx512 };

Md5Unit md5BestUnit();
bool md5UnitAvailable(Md5Unit unit);
// Messages hashed side by side by unit.
int md5LaneCount(Md5Unit unit);

// A set of lanes that messages enter and leave one by one, so a steady stream of files keeps them
// all busy. Not thread-safe: one thread adds and runs. An unavailable unit falls back to the best.
class Md5Lanes {
 public:
  explicit Md5Lanes(Md5Unit unit = md5BestUnit());
  ~Md5Lanes();
  Md5Lanes(const Md5Lanes&) = delete;
  Md5Lanes& operator=(const Md5Lanes&) = delete;

  int lanes() const;
  int busy() const;
  bool full() const { return busy() == lanes(); }

  // Puts a message in a free lane, under the caller's tag. Its bytes must stay unchanged until its
  // digest comes back. False when every lane is busy.
  bool add(std::string_view message, uint64_t tag);

  struct Digest {
    uint64_t tag;
    std::string md5;  // 32 lower-case hex characters
  };
  // Hashes in every busy lane until at least one message ends, and appends the ended ones.
  void runUntilOneEnds(std::vector<Digest>& ended);

  struct State;

 private:
  Md5Unit unit_;
  std::unique_ptr<State> state_;
};

// Sets digests[i] to the MD5 of messages[i], for i < count.
void md5Many(const std::string_view* messages,
             size_t count,
             std::string* digests,
             Md5Unit unit = md5BestUnit());

}  // namespace arden
