/*
 * Maps between language indexes, codes and locale ids using fixed tables built once on first use.
 * chooseUiLanguage picks the UI language by priority: a listed command-line code first, then the
 * configured value (with "auto" deferring to the saved settings), then index 1.
 */
#include "context/language_table.h"

#include <array>
#include <map>
#include <vector>

namespace arden {

namespace {

const std::array<std::string, kLanguageCount>& codes() {
  // A code's position here is its language index, which applySettings and the locale table use.
  // Index 0 is the fallback for out-of-range requests.
  static const std::array<std::string, kLanguageCount> table = {
      "en", "zh_CN", "ja", "ko",    "zh_TW", "vi", "fr", "id", "it",
      "es", "tr",    "th", "pt_BR", "ar",    "ru", "de", "pl", "ms",
  };
  return table;
}

}  // namespace

const std::string& languageCode(int index) {
  // An out-of-range index gives "en" rather than failing.
  if (index < 0 || index >= kLanguageCount)
    return codes()[0];
  return codes()[static_cast<size_t>(index)];
}

int languageIndex(std::string_view code) {
  for (int i = 0; i < kLanguageCount; ++i)
    if (codes()[static_cast<size_t>(i)] == code)
      return i;
  // Returns -1 when the code is not listed; matching is exact and case-sensitive.
  return -1;
}

int languageForLocaleId(int localeId) {
  static const std::map<int, int> table = [] {
    const std::pair<int, std::vector<int>> groups[] = {
        {1, {2052, 133124}},
        {2, {1041}},
        {3, {1042}},
        {4, {1028, 3076, 4100, 5124, 197636}},
        {5, {1066}},
        {6, {1036}},
        {7, {1057}},
        {8, {1040, 2064}},
        {9, {1034,  2058,  3082,  4106,  5130,  6154,  7178,  8202,  9226,  10250,
             11274, 12298, 13322, 14346, 15370, 16394, 17418, 18442, 19466, 20490}},
        {10, {1055}},
        {11, {1054}},
        {12, {1046, 2070}},
        {13, {2049, 3073, 4097, 5121, 6145, 11265, 12289, 13313, 14337, 15361}},
        {14, {1049}},
        {15, {1031, 2055, 3079, 4103, 5127, 66567}},
        {16, {1045}},
        {17, {1086, 2110}},
    };
    std::map<int, int> m;
    for (const auto& [index, ids] : groups)
      for (int id : ids)
        m[id] = index;
    return m;
  }();
  auto it = table.find(localeId);
  // Unlisted locale ids give index 0.
  return it == table.end() ? 0 : it->second;
}

int chooseUiLanguage(std::string_view configured,
                     int settingsLanguage,
                     std::string_view commandLine) {
  constexpr int kChannelLanguage = 1;  // zh_CN
  // A command-line code wins only when it is non-empty and listed: "ja" gives 2, while "xx" falls
  // through.
  if (const int asked = languageIndex(commandLine); !commandLine.empty() && asked >= 0)
    return asked;
  // "auto" takes the saved index when valid, else index 1: settingsLanguage -1 gives 1.
  if (configured == "auto")
    return settingsLanguage >= 0 && settingsLanguage < kLanguageCount ? settingsLanguage
                                                                      : kChannelLanguage;
  // A listed configured code is forced; an empty or unknown one falls back to index 1.
  if (const int forced = languageIndex(configured); !configured.empty() && forced >= 0)
    return forced;
  return kChannelLanguage;
}

}  // namespace arden
