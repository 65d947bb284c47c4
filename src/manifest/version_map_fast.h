#pragma once

// The two manifest readers. The quick one accepts only texts whose meaning is plain (a
// well-formed document, entries with a string md5 and a non-negative integer size, safe paths);
// anything else is left to the general reader, which owns every message and refusal.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/manifest_table.h"
#include "manifest/version_map.h"

namespace arden {

// Reads text[0, size) in place (text[size] must be zero) into rows, in the file's order, possibly
// with repeated paths; the rows point into text. False means "not decided here": rows is left
// empty and the caller must read the original text with the general reader.
bool readManifestRowsQuick(char* text, size_t size, std::vector<ManifestRow>& rows);

// The general reader alone, for callers that have tried the quick one.
bool parseVersionMapGeneral(std::string_view text, VersionMap& map, std::string& error);

}  // namespace arden
