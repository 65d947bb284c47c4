#include "manifest/version_map_fast.h"

#include <rapidjson/document.h>

namespace arden {
namespace {

using Document = rapidjson::Document;
using Value = rapidjson::Value;

// Strict JSON only, and no recursion in the parser, so a hostile nesting depth cannot overflow
// the stack; comments, trailing text and the like go to the general reader.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag;
// Deeper documents go to the general reader, whose own nesting limit then decides.
constexpr int kMaxDepth = 64;
constexpr char kVersionKey[] = "version";

std::string_view view(const Value& v) {
  return {v.GetString(), v.GetStringLength()};
}

bool shallow(const Value& v, int budget) {
  if (budget < 0)
    return false;
  if (v.IsObject()) {
    for (const auto& m : v.GetObject()) {
      if (!shallow(m.value, budget - 1))
        return false;
    }
  } else if (v.IsArray()) {
    for (const Value& item : v.GetArray()) {
      if (!shallow(item, budget - 1))
        return false;
    }
  }
  return true;
}

// Duplicate members: the last one counts, as with the general reader.
bool readEntry(const Value& value, FileEntry& entry) {
  if (!value.IsObject())
    return false;
  const Value* md5 = nullptr;
  const Value* size = nullptr;
  for (const auto& m : value.GetObject()) {
    const std::string_view name = view(m.name);
    if (name == "md5")
      md5 = &m.value;
    else if (name == "size")
      size = &m.value;
  }
  if (md5 && !md5->IsNull()) {
    if (!md5->IsString())
      return false;
    entry.md5.assign(md5->GetString(), md5->GetStringLength());
  }
  if (size && !size->IsNull()) {
    if (!size->IsInt64() || size->GetInt64() < 0 || size->GetInt64() > kMaxManifestFileSize)
      return false;
    entry.size = size->GetInt64();
  }
  return true;
}

bool readMembers(const Value& members, bool flatForm, VersionMap& map) {
  for (const auto& m : members.GetObject()) {
    const std::string_view path = view(m.name);
    FileEntry entry;
    if (flatForm && path == kVersionKey && m.value.IsString()) {
      entry.md5.assign(m.value.GetString(), m.value.GetStringLength());
    } else {
      if (path != kVersionKey && !isSafeManifestPath(path))
        return false;
      if (!readEntry(m.value, entry))
        return false;
    }
    // Generated manifests list paths in order, so the end is almost always the right place.
    map.insert_or_assign(map.end(), std::string(path), std::move(entry));
  }
  return true;
}

bool readDocument(const Document& doc, VersionMap& map) {
  if (doc.HasParseError() || !doc.IsObject() || !shallow(doc, kMaxDepth))
    return false;
  const Value* list = nullptr;
  for (const auto& m : doc.GetObject()) {
    if (view(m.name) == "list")
      list = &m.value;
  }
  if (list && !list->IsObject())
    return false;
  if (!readMembers(list ? *list : doc, list == nullptr, map)) {
    map.clear();
    return false;
  }
  return true;
}

}  // namespace

bool readVersionMapQuick(std::string_view text, VersionMap& map) {
  map.clear();
  if (text.empty())
    return false;
  Document doc;
  doc.Parse<kParseFlags>(text.data(), text.size());
  return readDocument(doc, map);
}

bool readVersionMapQuickInPlace(std::string& text, VersionMap& map) {
  map.clear();
  // The in-place parser stops at the first NUL byte; such texts take the general path.
  if (text.empty() || text.find('\0') != std::string::npos)
    return false;
  Document doc;
  doc.ParseInsitu<kParseFlags>(text.data());
  return readDocument(doc, map);
}

}  // namespace arden
