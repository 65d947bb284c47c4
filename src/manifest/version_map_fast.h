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
// The same over a text it may modify in place, which saves copying every string.
bool readVersionMapQuickInPlace(std::string& text, VersionMap& map);

}  // namespace arden
