/*
 * Builds a patch that turns one byte buffer into another. The old data is suffix-sorted with
 * divsufsort, and MatchFinder binary-searches that array for the old position sharing the longest
 * prefix with a place in the new data. buildParts walks the new data with it, emitting control
 * triples, byte-wise difference bytes and literal extra bytes. makePatch then optionally rewrites
 * the triples for the compact format, encodes the header and control block, and packs everything
 * into the chosen container. makePatchFile wraps this with whole-file reads and a write that
 * either completes or leaves the target alone.
 */
#include "patch/patch_maker.h"

#include <divsufsort.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "patch/patch_compact.h"
#include "patch/patch_excursions.h"
#include "patch/patch_files.h"
#include "patch/patch_format.h"

namespace arden {
namespace {

using Bytes = const unsigned char*;

// Stops at the shorter input: "abcx" against "abcy" gives 3.
int64_t commonPrefix(Bytes a, int64_t aSize, Bytes b, int64_t bSize) {
  const int64_t limit = std::min(aSize, bSize);
  int64_t i = 0;
  while (i < limit && a[i] == b[i])
    ++i;
  return i;
}

// Finds the old suffix sharing the longest prefix with target; returns that length.
class MatchFinder {
 public:
  MatchFinder(Bytes old, int64_t oldSize, std::unique_ptr<saidx_t[]> suffixes)
      : old_(old), oldSize_(oldSize), sa_(std::move(suffixes)) {}

  int64_t longest(Bytes target, int64_t targetSize, int64_t& pos) const {
    pos = 0;
    if (oldSize_ == 0)
      return 0;
    int64_t lo = 0;
    int64_t hi = oldSize_ - 1;
    // The binary search narrows lo and hi over the sorted suffixes until they are adjacent, and
    // the answer is then taken from the better of those two. With one byte of old data, lo and hi
    // are both 0 and the loop is skipped.
    while (hi - lo > 1) {
      const int64_t mid = lo + (hi - lo) / 2;
      const int64_t start = sa_[(mid)];
      const int64_t n = std::min(oldSize_ - start, targetSize);
      // Only min(suffix length, target length) bytes are compared, so a suffix that is a prefix of
      // target counts as not greater and moves lo.
      if (std::memcmp(old_ + start, target, size_t(n)) <= 0)
        lo = mid;
      else
        hi = mid;
    }
    const int64_t loStart = sa_[(lo)];
    const int64_t hiStart = sa_[(hi)];
    const int64_t loLen = commonPrefix(old_ + loStart, oldSize_ - loStart, target, targetSize);
    const int64_t hiLen = commonPrefix(old_ + hiStart, oldSize_ - hiStart, target, targetSize);
    // On equal lengths, lo's position is returned.
    pos = loLen >= hiLen ? loStart : hiStart;
    return std::max(loLen, hiLen);
  }

 private:
  Bytes old_;
  int64_t oldSize_;
  std::unique_ptr<saidx_t[]> sa_;
};

struct PatchParts {
  std::vector<PatchTriple> control;
  std::string diff;
  std::string extra;
};

// The bsdiff scheme: walk the new data looking for stretches that match the old data well at one
// offset; between two such stretches, emit the approximate match extended forward from the last
// one (as diff bytes) and the unmatched middle (as extra bytes).
void buildParts(Bytes old,
                int64_t oldSize,
                Bytes now,
                int64_t newSize,
                const MatchFinder& finder,
                PatchParts& parts) {
  // Positions outside the old data read as -1, which no new byte equals, so an alignment test past
  // either end counts as a mismatch.
  auto oldAt = [&](int64_t i) { return i >= 0 && i < oldSize ? int(old[i]) : -1; };
  // lastOffset is the old position minus the new position of the current alignment; lastScan and
  // lastPos mark where the next diff copy starts in the new and old data.
  int64_t scan = 0, len = 0, pos = 0;
  int64_t lastScan = 0, lastPos = 0, lastOffset = 0;
  while (scan < newSize) {
    int64_t oldScore = 0;
    scan += len;
    // oldScore counts how many bytes of the window scan..scan+len already match at lastOffset;
    // scored records how far that count has reached, so each byte is compared once as scan
    // advances.
    int64_t scored = scan;
    for (; scan < newSize; ++scan) {
      len = finder.longest(now + scan, newSize - scan, pos);
      for (; scored < scan + len; ++scored) {
        if (oldAt(scored + lastOffset) == now[scored])
          ++oldScore;
      }
      // Stop at a match that is exact where the old offset already agrees, or clearly better.
      if ((len == oldScore && len != 0) || len > oldScore + 8)
        break;
      // The byte at scan leaves the window as scan moves on, so its match is taken back out of the
      // count.
      if (oldAt(scan + lastOffset) == now[scan])
        --oldScore;
    }
    // A match that only repeats the current alignment is no new place to jump to, so the scan
    // skips past it (scan += len at the top) and keeps searching.
    if (len == oldScore && scan != newSize)
      continue;

    // Forward from the last match: the length with the best matches-minus-mismatches balance.
    int64_t forward = 0;
    for (int64_t i = 0, s = 0, best = 0; lastScan + i < scan && lastPos + i < oldSize; ++i) {
      if (old[lastPos + i] == now[lastScan + i])
        ++s;
      // Maximises matches minus mismatches, 2s minus length. For match, match, mismatch, match,
      // lengths 1 and 2 score 1 and 2, length 3 scores 1, and length 4 scores 2 without beating
      // it, so forward ends at 2.
      if (s * 2 - (i + 1) > best * 2 - forward) {
        best = s;
        forward = i + 1;
      }
    }
    // Backward from the new match, the same way.
    int64_t backward = 0;
    // At the end of the new data there is no next match to extend backward from.
    if (scan < newSize) {
      for (int64_t i = 1, s = 0, best = 0; scan >= lastScan + i && pos >= i; ++i) {
        if (old[pos - i] == now[scan - i])
          ++s;
        if (s * 2 - i > best * 2 - backward) {
          best = s;
          backward = i;
        }
      }
    }
    // Where the two extensions overlap, split them at the best point.
    if (lastScan + forward > scan - backward) {
      // If forward reaches new position 110 and backward starts at 104, overlap is 6 and split
      // says how many of those 6 bytes the forward side keeps.
      const int64_t overlap = (lastScan + forward) - (scan - backward);
      int64_t s = 0, best = 0, split = 0;
      for (int64_t i = 0; i < overlap; ++i) {
        // s rises where the forward alignment matches and falls where the backward one does, so
        // the best split gives each side the stretch it fits better.
        if (now[lastScan + forward - overlap + i] == old[lastPos + forward - overlap + i])
          ++s;
        if (now[scan - backward + i] == old[pos - backward + i])
          --s;
        if (s > best) {
          best = s;
          split = i + 1;
        }
      }
      forward += split - overlap;
      backward -= split;
    }

    const size_t diffStart = parts.diff.size();
    parts.diff.resize(diffStart + size_t(forward));
    for (int64_t i = 0; i < forward; ++i)
      parts.diff[diffStart + size_t(i)] = char(now[lastScan + i] - old[lastPos + i]);
    const int64_t extraLength = (scan - backward) - (lastScan + forward);
    parts.extra.append(reinterpret_cast<const char*>(now + lastScan + forward),
                       size_t(extraLength));
    // z moves the old position from the end of the diff copy (lastPos + forward) to where the next
    // copy starts (pos - backward); it may be negative.
    parts.control.push_back({forward, extraLength, (pos - backward) - (lastPos + forward)});

    lastScan = scan - backward;
    lastPos = pos - backward;
    lastOffset = pos - scan;
  }
}

}  // namespace

bool makePatch(std::string_view oldData,
               std::string_view newData,
               std::string& patchFile,
               std::string& error,
               PatchFormat format) {
  patchFile.clear();
  if (int64_t(oldData.size()) > kMaxPatchedFileSize ||
      int64_t(newData.size()) > kMaxPatchedFileSize) {
    error = "patch: files above " + std::to_string(kMaxPatchedFileSize) +
            " bytes cannot be described by the patch format";
    return false;
  }
  const auto* old = reinterpret_cast<const unsigned char*>(oldData.data());
  const auto* now = reinterpret_cast<const unsigned char*>(newData.data());
  const int64_t oldSize = int64_t(oldData.size());
  const int64_t newSize = int64_t(newData.size());
  PatchParts parts;
  {
    // Left uninitialised: the sort writes every slot.
    std::unique_ptr<saidx_t[]> suffixes(new (std::nothrow) saidx_t[size_t(oldSize) + 1]);
    if (!suffixes) {
      error = "patch: no memory for the suffix array of the old file";
      return false;
    }
    // Sorting is skipped for empty old data; longest then returns 0 at once without touching the
    // one-slot array.
    if (oldSize > 0 && divsufsort(old, suffixes.get(), saidx_t(oldSize)) != 0) {
      error = "patch: suffix sorting of the old file failed";
      return false;
    }
    MatchFinder finder(old, oldSize, std::move(suffixes));
    parts.diff.reserve(size_t(newSize));
    // The enclosing braces end here, so the suffix array, one saidx_t per old byte, is released
    // before encoding starts.
    buildParts(old, oldSize, now, newSize, finder, parts);
  }
  // The standard container keeps the scan's triples as they were; the compact one codes every seek
  // apart, where two far ones cost more than the bytes they save.
  if (format == PatchFormat::kCompact)
    foldShortExcursions(old, oldSize, now, newSize, parts.control, parts.diff, parts.extra);
  const std::string control = encodeControlBlock(parts.control);
  const std::string header =
      encodeInnerHeader(int64_t(control.size()), int64_t(parts.diff.size()), newSize);
  // The encoded control block is 24 bytes per triple, and its size must fit the header's 32-bit
  // field.
  if (int64_t(control.size()) > kMaxPatchValue) {
    error = "patch: control block too large for the patch format";
    return false;
  }
  if (format == PatchFormat::kCompact)
    return writeCompactContainer(header, control, parts.diff, parts.extra, patchFile, error);
  return writePatchContainer({header, control, parts.diff, parts.extra}, patchFile, error);
}

bool makePatchFile(const std::string& oldPath,
                   const std::string& newPath,
                   const std::string& outPath,
                   std::string& error,
                   PatchFormat format) {
  std::string oldData, newData, patch;
  if (!readFileBytes(oldPath, oldData)) {
    error = oldPath + ": cannot read: " + std::strerror(errno);
    return false;
  }
  if (!readFileBytes(newPath, newData)) {
    error = newPath + ": cannot read: " + std::strerror(errno);
    return false;
  }
  if (!makePatch(oldData, newData, patch, error, format))
    return false;
  // The inputs are not needed once the patch is built, so the write holds only the patch.
  oldData = std::string();
  newData = std::string();
  PendingFile out(outPath);
  // Whichever step fails leaves errno from that step, and PendingFile's destructor removes the
  // unfinished temporary, so outPath changes only through a successful rename.
  if (out.create() < 0 || !out.writeAll(patch) || !out.commit()) {
    error = outPath + ": cannot write: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace arden
