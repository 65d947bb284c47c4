// arden patch: make a binary patch between two files, or apply one with the launcher's own code.

#include <cstdio>
#include <string>

#include "commands.h"
#include "patch/patch_applier.h"
#include "patch/patch_maker.h"

namespace arden::cli {
namespace {

constexpr const char* kUsage =
    "usage: arden patch make <old> <new> <out> [--format standard|compact]\n"
    "       arden patch apply <old> <new> <patch> [--streaming]\n"
    "\n"
    "make   writes a patch that turns <old> into <new>; --format compact uses the smaller compact\n"
    "       container, which only launchers from this version on read.\n"
    "apply  writes <new> from <old> and <patch>; the launcher's in-memory applier by default,\n"
    "       its streaming applier (memory flat in file size, 50 MiB pieces) with --streaming.\n";

// Usage mistakes exit with 2 and repeat the full usage text. Failures of the patch work itself
// exit with 1 and print only their reason.
int usageError(const char* message) {
  std::fprintf(stderr, "arden patch: %s\n%s", message, kUsage);
  return 2;
}

}  // namespace

int runPatch(const Args& args) {
  // Help wins over everything else. It is looked for in every position before the action is read,
  // so "make a b --bogus -h" prints the usage and returns 0.
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  if (args.empty())
    return usageError("missing 'make' or 'apply'");
  if (args[0] == "make") {
    PatchFormat format = PatchFormat::kStandard;
    Args files;
    for (size_t i = 1; i < args.size(); ++i) {
      // A trailing --format with no value fails the bound check and falls to the next branch, so
      // it is reported as an unknown option.
      if (args[i] == "--format" && i + 1 < args.size()) {
        // The pre-increment consumes the value, keeping it out of the file list.
        const std::string& name = args[++i];
        if (name != "standard" && name != "compact")
          return usageError("--format is standard or compact");
        format = name == "compact" ? PatchFormat::kCompact : PatchFormat::kStandard;
      } else if (args[i].rfind("--", 0) == 0) {
        return usageError(("unknown option " + args[i]).c_str());
      } else {
        // Options may sit anywhere among the file names. The remaining words keep their order, and
        // that order decides which is old, new and out.
        files.push_back(args[i]);
      }
    }
    if (files.size() != 3)
      return usageError("make takes <old> <new> <out>");
    std::string error;
    if (!makePatchFile(files[0], files[1], files[2], error, format)) {
      std::fprintf(stderr, "arden patch make: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if (args[0] == "apply") {
    bool streaming = false;
    Args files;
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--streaming")
        streaming = true;
      else if (args[i].rfind("--", 0) == 0)
        return usageError(("unknown option " + args[i]).c_str());
      else
        files.push_back(args[i]);
    }
    if (files.size() != 3)
      return usageError("apply takes <old> <new> <patch>");
    if (streaming) {
      // Filled by the streaming applier alongside its result code; both are only printed as
      // numbers here.
      int detail = 0;
      const int rc = applyPatchStreaming(files[0], files[1], files[2], detail);
      if (rc != 0) {
        std::fprintf(stderr, "arden patch apply: %s: result %d, detail %d\n", files[2].c_str(), rc,
                     detail);
        return 1;
      }
      return 0;
    }
    const int rc = applyPatchInMemory(files[0], files[1], files[2]);
    // Whatever is buffered on stdout is flushed first, and the message starts with a newline, so
    // the error follows that output on a line of its own.
    std::fflush(stdout);
    if (rc != 0) {
      std::fprintf(stderr, "\narden patch apply: %s: the patch could not be applied\n",
                   files[2].c_str());
      return 1;
    }
    return 0;
  }
  return usageError(("unknown action '" + args[0] + "'").c_str());
}

}  // namespace arden::cli
