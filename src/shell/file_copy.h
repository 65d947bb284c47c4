#pragma once

// Whole-file writes and copies that never leave a truncated target: the bytes go to a temporary
// name beside the target, are flushed, given their mode and renamed over it.

#include <sys/types.h>
#include <string>
#include <string_view>

namespace arden {

bool writeFileAtomically(const std::string& path,
                         std::string_view data,
                         mode_t mode,
                         std::string* error);
bool copyFileAtomically(const std::string& from,
                        const std::string& to,
                        mode_t mode,
                        std::string* error);

}  // namespace arden

namespace arden {

// Whether a name from an update list stays inside the folder it is joined to: relative, with no
// "." or ".." segment.
bool isPlainRelativeName(const std::string& name);

}  // namespace arden
