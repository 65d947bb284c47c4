#pragma once

// The launcher's working folders, relative to its own folder (the current directory). Each text
// is fixed for the life of the process.

#include <string>

namespace arden {

const std::string& launcherFolder();     // "."
const std::string& saveFolder();         // "./save"
const std::string& updateFolder();       // "./update"
const std::string& exceptionFolder();    // "./exception"
const std::string& preDownloadFolder();  // "./update/predownload"
// The executable's folder followed by "Ardenvale Game"; absolute, blanks kept.
const std::string& defaultGameFolder();
// Absolute folder of the running executable, with a trailing "/".
const std::string& executableFolder();

}  // namespace arden
