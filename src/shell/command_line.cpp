/*
 * Turns the launcher's argument list into a CommandLine. The argument count and the word in
 * argument 1 pick the mode or the overrides, and any list that matches none of them leaves Normal
 * mode with no overrides.
 */
#include "shell/command_line.h"

namespace arden {
namespace {

// The overrides were fixed 32-character buffers; keep the first 31 characters, never cutting a
// UTF-8 sequence in half.
std::string overrideText(const std::string& text) {
  constexpr size_t kMaxCharacters = 31;
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 sequence and are not counted, so a character is
    // counted only at its lead byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
      continue;
    // The cut falls at the lead byte of the 32nd character: a 40-letter ASCII text keeps bytes 0
    // to 30, and a text of 31 or fewer characters comes back whole.
    if (characters++ == kMaxCharacters)
      return text.substr(0, i);
  }
  return text;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& argv) {
  CommandLine line;
  if (argv.size() == 5 && argv[1] == "replace") {
    line.mode = StartMode::Replace;
    line.replaceSource = argv[2];
    line.replaceTarget = argv[3];
    line.replaceProgram = argv[4];
  } else if (argv.size() == 3) {
    const std::string& word = argv[1];
    if (word == "make_version") {
      line.mode = StartMode::MakeVersion;
      line.modeArgument = argv[2];
    } else if (word == "make_dependence_version") {
      line.mode = StartMode::MakeDependenceVersion;
      line.modeArgument = argv[2];
    } else if (word == "set_language") {
      line.languageOverride = overrideText(argv[2]);
    } else if (word == "set_platform") {
      line.platformOverride = overrideText(argv[2]);
    }
  } else if (argv.size() == 4 && argv[1] == "set_language") {
    line.languageOverride = overrideText(argv[2]);
    line.antiAliasOption = overrideText(argv[3]);
  }
  return line;
}

}  // namespace arden
