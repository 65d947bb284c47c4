#pragma once

// The figures the main window shows (sizes, percentages, times) and the filling of language
// templates, kept in one place so every page formats them alike. Pure functions; any thread.

#include <cstdint>
#include <string>

namespace arden {

// Index of Turkish in the language table: its percent sign goes before the number.
inline constexpr int kTurkishLanguage = 10;
// Longest text a label is given, in bytes; longer texts are cut at a character boundary.
inline constexpr size_t kMaxLabelText = 259;

// "%5.2fKB", "%5.2fM" or "%5.2fG" of the byte count, computed in single precision (the rule the
// whole launcher shares). Negative counts show as 0.
std::string sizeText(int64_t bytes);
// "hh:mm:ss" with as many hour digits as needed; negative values show as 00:00:00.
std::string timeText(int64_t seconds);
// "50.00% (done/all)", or "%50.00 (done/all)" for Turkish.
std::string downloadPercentText(float percent,
                                const std::string& done,
                                const std::string& all,
                                bool turkish);
// "42%", or "%42" for Turkish.
std::string wholePercentText(int percent, bool turkish);
// "(low/high)" of the packed file counts of a check, empty for 0.
std::string countsText(int64_t packed);
// A language text used as a template: the first "%ls" (or "%s") takes arg, "%%" becomes "%";
// any other conversion is left as it is, so a translated text can never read beyond arg. The
// result is cut to kMaxLabelText bytes.
std::string fillTemplate(const std::string& templ, const std::string& arg);
// Cuts UTF-8 text to at most maxBytes without splitting a character.
std::string cutText(const std::string& text, size_t maxBytes);
// Percentage of done in total (single precision), or -1 for figures that make no sense
// (total < 1 gives 100, as a finished transfer of nothing).
float progressPercent(int64_t total, int64_t done);

}  // namespace arden
