#pragma once

// The quick path for reading big manifests. It accepts only texts whose meaning is plain (a
// well-formed document, entries with a string md5 and a non-negative integer size, safe paths);
// anything else is left to the general reader, which owns every message and refusal.

#include <string>
#include <string_view>

#include "manifest/version_map.h"

namespace arden {

// True when the text was read into map (emptied first). False means "not decided here": map is
// left empty and the caller must read the text with the general reader.
bool readVersionMapQuick(std::string_view text, VersionMap& map);
// Reads a manifest file through the quick reader. False when the file cannot be read or the
// quick reader cannot decide; the caller then reads it the general way.
bool loadVersionMapQuick(const std::string& path, VersionMap& map);

}  // namespace arden
