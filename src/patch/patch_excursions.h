#pragma once

// A pass over a maker's triples that folds short excursions back into the alignment around them.
// The suffix-array scan leaves the current alignment for any match elsewhere that is 8 bytes
// longer, so an inserted or deleted byte in text often becomes a jump of a few bytes across the old
// file and a jump back: two far seeks where one short insertion or deletion would do. Internal to
// the patch library; values only.

#include <cstdint>
#include <string>
#include <vector>

#include "patch/patch_format.h"

namespace arden {

// Rewrites control where an excursion folds at no more mismatched bytes (plus a small allowance),
// then rebuilds diff and extra from the triples. Every triple must lie inside both files.
void foldShortExcursions(const unsigned char* old,
                         int64_t oldSize,
                         const unsigned char* now,
                         int64_t newSize,
                         std::vector<PatchTriple>& control,
                         std::string& diff,
                         std::string& extra);

}  // namespace arden
