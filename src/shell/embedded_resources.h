#pragma once

// Files built into the executable, looked up by (type, id): the skin package, the four fonts and
// the icon. The bytes live in the executable's read-only data for the life of the process.

#include <string_view>
#include <vector>

namespace arden {

enum class ResourceType { Resources, Fonts, Icon };

inline constexpr int kSkinPackageResource = 129;
inline constexpr int kIconResource = 107;

// Empty when the build carried nothing under that type and id.
std::string_view findResource(ResourceType type, int id);
// The icon resource's pictures (PNG), one per size, smallest first; empty when the build carried
// no icon.
const std::vector<std::string_view>& iconPictures();

}  // namespace arden
