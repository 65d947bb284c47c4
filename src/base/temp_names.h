#pragma once

#include <string>
#include <string_view>

namespace arden {

// Files written beside their targets are first written under a marked name and renamed into
// place. A run killed mid-write leaves the marked name behind; the next run recognises the mark
// and clears it, and nothing else ever carries it.
inline constexpr std::string_view kTempMark = ".arden-tmp";
inline constexpr size_t kTempUniqueChars = 6;

// A mkstemp template for a temporary sibling of target.
inline std::string tempTemplateFor(const std::string& target) {
  return target + std::string(kTempMark) + std::string(kTempUniqueChars, 'X');
}

// True for a file name (not a path) that tempTemplateFor could have produced.
inline bool isTempName(std::string_view name) {
  if (name.size() <= kTempMark.size() + kTempUniqueChars)
    return false;
  const std::string_view unique = name.substr(name.size() - kTempUniqueChars);
  for (char c : unique) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum)
      return false;
  }
  return name.substr(name.size() - kTempUniqueChars - kTempMark.size(), kTempMark.size()) ==
         kTempMark;
}

}  // namespace arden
