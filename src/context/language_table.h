#pragma once

// The eighteen interface languages and the mapping from a locale identifier to one of them.

#include <string>
#include <string_view>

namespace arden {

inline constexpr int kLanguageCount = 18;

// Code of a language index; an index outside 0..17 gives "en".
const std::string& languageCode(int index);
// Index of a code in the table, or -1.
int languageIndex(std::string_view code);
// Language index for a locale identifier (1041 -> 2, "ja"); unknown identifiers give 0.
int languageForLocaleId(int localeId);

// The language the window shows. configured is "ui_language" of launcher_config.json: empty or
// an unknown code keeps the channel's Simplified Chinese, "auto" takes settingsLanguage (the
// saved choice, or the locale's on a first run), a code forces that language. A valid
// commandLine code (set_language) wins over all of them: the player asked for it.
int chooseUiLanguage(std::string_view configured,
                     int settingsLanguage,
                     std::string_view commandLine);

}  // namespace arden
