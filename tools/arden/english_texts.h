#pragma once

#include <string>

namespace arden::cli {

// The English text of a language id; anything that is no id of the table comes back unchanged.
std::string englishText(const std::string& id);

}  // namespace arden::cli
