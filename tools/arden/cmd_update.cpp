/*
 * Turns the update subcommand's words into workflow::HeadlessOptions and hands them to
 * runHeadlessUpdate, whose result becomes the exit code. Any mistake on the command line returns 2
 * before any work starts. The game folder may be missing, since the updater installs into it, but
 * it must not name a file. English texts are attached so the headless run's messages read as the
 * launcher's do.
 */
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "commands.h"
#include "english_texts.h"
#include "workflow/headless_updater.h"

namespace arden::cli {

namespace {

// Written to stdout for --help and to stderr before the command-line errors that also print it.
void printHelp(std::FILE* out) {
  std::fprintf(
      out,
      "usage: arden update <game-folder> [--config setting.json] [--ca FILE] [--yes]\n"
      "                    [--predownload] [--repair] [--home DIR] [--public-key PUBLIC]\n\n"
      "Installs or updates the game in <game-folder> from the servers the configuration\n"
      "names (\"GateURLs\", optionally \"DlcURLs\"), resuming an interrupted run, and exits\n"
      "0 only when the folder matches the published manifest.\n\n"
      "  --config FILE   the remote configuration (setting.json)\n"
      "  --ca FILE       extra trusted CA certificates (PEM); verification stays on\n"
      "  --yes           go on when free disk space is short\n"
      "  --predownload   afterwards, pre-download the next version when one is offered\n"
      "  --repair        check every installed file again, heal damaged ones by fetching\n"
      "                  only their bad blocks where the server has a block index, and\n"
      "                  print how many files were checked and healed and bytes fetched\n"
      "  --home DIR      folder for \"save\", \"update\" and \"exception\" (default: .)\n"
      "  --public-key F  accept only manifests and patch lists signed for this Ed25519\n"
      "                  public key (PEM); without it they are taken unsigned\n");
}

}  // namespace

int runUpdate(const Args& args) {
  workflow::HeadlessOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // Consumes the word after the option by moving i past it. It returns false when the option is
    // the last word, leaving the target unchanged.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size())
        return false;
      out = args[++i];
      return true;
    };
    if (word == "--help" || word == "-h") {
      printHelp(stdout);
      return 0;
    } else if (word == "--yes") {
      options.yes = true;
    } else if (word == "--repair") {
      options.repair = true;
    } else if (word == "--predownload") {
      options.predownload = true;
    } else if (word == "--config" || word == "--ca" || word == "--home" || word == "--public-key") {
      // The four options that take a value share one branch; the conditional chooses the field,
      // and --home, the only remaining case, falls to options.home.
      std::string& target = word == "--config"       ? options.configPath
                            : word == "--ca"         ? options.caPath
                            : word == "--public-key" ? options.contentKey
                                                     : options.home;
      if (!value(target)) {
        std::fprintf(stderr, "arden update: %s needs a value\n", word.c_str());
        return 2;
      }
    } else if (!word.empty() && word[0] == '-') {
      std::fprintf(stderr, "arden update: unknown option '%s'\n", word.c_str());
      printHelp(stderr);
      return 2;
    } else if (options.gameFolder.empty()) {
      options.gameFolder = word;
    } else {
      std::fprintf(stderr, "arden update: more than one game folder given\n");
      return 2;
    }
  }
  if (options.gameFolder.empty()) {
    printHelp(stderr);
    return 2;
  }
  // The error_code overloads keep filesystem failures from throwing. When exists fails it returns
  // false, and the path is then left for the updater to handle.
  std::error_code ec;
  if (std::filesystem::exists(options.gameFolder, ec) &&
      !std::filesystem::is_directory(options.gameFolder, ec)) {
    std::fprintf(stderr, "arden update: %s: is a file, not a folder; give the game's folder\n",
                 options.gameFolder.c_str());
    return 2;
  }
  // The headless workflow looks its message ids up through this function; ids the table lacks come
  // back unchanged.
  options.languageText = englishText;
  return workflow::runHeadlessUpdate(options);
}

}  // namespace arden::cli
