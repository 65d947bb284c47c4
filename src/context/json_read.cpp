/*
 * Implements the bounded file read and the non-throwing JSON conversions. Each converter switches
 * on the value's stored type and calls an as*() accessor only for types it accepts, giving nullopt
 * otherwise.
 */
#include "context/json_read.h"

#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "manifest/file_util.h"

namespace arden {

bool readSmallFile(const std::string& path, std::string& text, int64_t limit) {
  struct stat st;
  // Only regular files count. The size is checked before reading and again after, since the file
  // may grow in between.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit)
    return false;
  return readWholeFile(path, text) && static_cast<int64_t>(text.size()) <= limit;
}

bool parseJsonObject(std::string_view text, Json::Value& root) {
  std::string errors;
  return parseJson(text, root, errors) && root.isObject();
}

std::optional<int32_t> strictInt32(const Json::Value& v) {
  // isInt() rejects values outside int32, so 3000000000 stored as unsigned gives nullopt.
  if ((v.type() == Json::intValue || v.type() == Json::uintValue) && v.isInt())
    return v.asInt();
  return std::nullopt;
}

std::optional<bool> looseBool(const Json::Value& v) {
  switch (v.type()) {
    case Json::booleanValue:
      return v.asBool();
    case Json::intValue:
      return v.asLargestInt() != 0;
    case Json::uintValue:
      return v.asLargestUInt() != 0;
    // Any nonzero real is true, including NaN.
    case Json::realValue:
      return v.asDouble() != 0.0;
    case Json::nullValue:
      return false;
    default:
      return std::nullopt;
  }
}

std::optional<int32_t> looseInt32(const Json::Value& v) {
  switch (v.type()) {
    case Json::intValue:
    case Json::uintValue:
      if (v.isInt())
        return v.asInt();
      return std::nullopt;
    case Json::realValue: {
      const double d = v.asDouble();
      // In-range reals are truncated toward zero: 2.9 gives 2 and -2.9 gives -2. NaN and
      // infinities give nullopt.
      if (std::isfinite(d) && d >= std::numeric_limits<int32_t>::min() &&
          d <= std::numeric_limits<int32_t>::max())
        return static_cast<int32_t>(d);
      return std::nullopt;
    }
    case Json::booleanValue:
      return v.asBool() ? 1 : 0;
    case Json::nullValue:
      return 0;
    default:
      return std::nullopt;
  }
}

std::optional<std::string> looseText(const Json::Value& v) {
  switch (v.type()) {
    case Json::stringValue:
      return v.asString();
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
    case Json::booleanValue:
    case Json::nullValue:
      // Numbers, bools and null go through asString(); arrays and objects give nullopt.
      return v.asString();
    default:
      return std::nullopt;
  }
}

}  // namespace arden
