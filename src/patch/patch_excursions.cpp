#include "patch/patch_excursions.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace arden {
namespace {

// Excursions this short are worth folding; the alignment may move by at most kLargestShift.
constexpr int64_t kShortExcursion = 32;
constexpr int64_t kLargestShift = 16;
// Two far seeks cost more than a couple of mismatched bytes.
constexpr int64_t kMismatchAllowance = 2;
constexpr int64_t kNoFit = std::numeric_limits<int64_t>::max() / 4;

struct Files {
  const unsigned char* old;
  int64_t oldSize;
  const unsigned char* now;
  int64_t newSize;

  // Bytes of now[from, to) that differ from the old file at alignment d (old = new + d); kNoFit
  // when the old bytes are not all there.
  int64_t mismatches(int64_t from, int64_t to, int64_t d) const {
    if (from >= to)
      return 0;
    if (from + d < 0 || to + d > oldSize || from < 0 || to > newSize)
      return kNoFit;
    int64_t count = 0;
    for (int64_t i = from; i < to; ++i)
      count += now[i] != old[i + d];
    return count;
  }
};

bool fits(int64_t value) {
  return value >= -kMaxPatchValue && value <= kMaxPatchValue;
}

}  // namespace

void foldShortExcursions(const unsigned char* old,
                         int64_t oldSize,
                         const unsigned char* now,
                         int64_t newSize,
                         std::vector<PatchTriple>& control,
                         std::string& diff,
                         std::string& extra) {
  const Files files{old, oldSize, now, newSize};
  std::vector<PatchTriple> out;
  out.reserve(control.size());
  int64_t newPos = 0, oldPos = 0;
  for (size_t i = 0; i < control.size(); ++i) {
    PatchTriple a = control[i];
    if (i + 2 < control.size()) {
      const PatchTriple& e = control[i + 1];
      PatchTriple& next = control[i + 2];
      const int64_t d = oldPos - newPos;
      const int64_t away = d + a.z - a.y;
      const int64_t back = away + e.z - e.y;
      const int64_t shift = back - d;
      const int64_t start = newPos + a.x;
      const int64_t length = e.x;
      const int64_t inserted = std::max<int64_t>(0, -shift);
      if (a.y == 0 && e.y == 0 && away != d && length <= kShortExcursion &&
          std::abs(shift) <= kLargestShift && length >= inserted) {
        const int64_t before = files.mismatches(start, start + length, away);
        int64_t best = kNoFit, bestSplit = 0;
        for (int64_t k = 0; k + inserted <= length; ++k) {
          const int64_t cost = files.mismatches(start, start + k, d) +
                               files.mismatches(start + k + inserted, start + length, back);
          if (cost < best)
            best = cost, bestSplit = k;
        }
        const PatchTriple folded{a.x + bestSplit, inserted, shift > 0 ? shift : 0};
        const int64_t grown = next.x + length - bestSplit - inserted;
        if (best < kNoFit && best <= before + kMismatchAllowance && fits(folded.x) && fits(grown)) {
          a = folded;
          next.x = grown;
          ++i;  // the excursion is gone; the next triple now starts where the fold ends
        }
      }
    }
    out.push_back(a);
    newPos += a.x + a.y;
    oldPos += a.x + a.z;
  }
  control.swap(out);

  diff.clear();
  extra.clear();
  newPos = oldPos = 0;
  for (const PatchTriple& t : control) {
    for (int64_t j = 0; j < t.x; ++j)
      diff.push_back(char(now[newPos + j] - old[oldPos + j]));
    extra.append(reinterpret_cast<const char*>(now + newPos + t.x), size_t(t.y));
    newPos += t.x + t.y;
    oldPos += t.x + t.z;
  }
}

}  // namespace arden
