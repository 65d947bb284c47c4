#pragma once

// Small readers shared by the configuration parsers: bounded file reads and conversions of JSON
// values that never throw (jsoncpp's as*() do on a type mismatch).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <json/value.h>

namespace arden {

// Files the context reads are small; anything larger is treated as unreadable.
inline constexpr int64_t kMaxConfigFileSize = 4 * 1024 * 1024;

bool readSmallFile(const std::string& path, std::string& text, int64_t limit = kMaxConfigFileSize);
// Parses text whose root must be an object.
bool parseJsonObject(std::string_view text, Json::Value& root);

// Integer JSON values only (not reals), within the 32-bit range.
std::optional<int32_t> strictInt32(const Json::Value& v);
// Conversions as the JSON reader makes them, where it can: bool from bool or number, int from
// number or bool (in range), text from string, number or bool. nullopt where it would throw.
std::optional<bool> looseBool(const Json::Value& v);
std::optional<int32_t> looseInt32(const Json::Value& v);
std::optional<std::string> looseText(const Json::Value& v);

}  // namespace arden
