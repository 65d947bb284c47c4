#pragma once

// The publisher's patch maker: a bsdiff-style patch (matches found through a suffix array of the
// old data) packed into the launcher's container. Values only; safe from any thread.

#include <string>
#include <string_view>

namespace arden {

// The container a patch is written in: the standard one (one zlib stream) every launcher reads,
// or the compact one (see patch_compact.h) that only newer launchers read.
enum class PatchFormat { kStandard, kCompact };

// Largest old or new file the format can describe (its values carry 31 bits).
inline constexpr int64_t kMaxPatchedFileSize = 0x7FFFFFFF;

// The whole patch file for turning oldData into newData.
bool makePatch(std::string_view oldData,
               std::string_view newData,
               std::string& patchFile,
               std::string& error,
               PatchFormat format = PatchFormat::kStandard);
// Reads both files and writes the patch to outPath (complete or not at all).
bool makePatchFile(const std::string& oldPath,
                   const std::string& newPath,
                   const std::string& outPath,
                   std::string& error,
                   PatchFormat format = PatchFormat::kStandard);

}  // namespace arden
