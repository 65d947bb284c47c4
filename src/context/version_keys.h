/*
 * Names the twelve manifests that the context keeps in memory. There are four for each of
 * launcher, game and pre-download: patch, local, remote and update. kVersionKeys gathers all of
 * them, so code that handles every manifest can loop over one array instead of naming each
 * constant.
 */
#pragma once

// Names of the in-memory manifests the context holds; none is a file name.

#include <array>
#include <string_view>

namespace arden {

inline constexpr std::string_view kLauncherPatchVersion = "_launcher_patch_version_";
inline constexpr std::string_view kLocalLauncherVersion = "_local_launcher_version_";
inline constexpr std::string_view kRemoteLauncherVersion = "_remote_launcher_version_";
inline constexpr std::string_view kUpdateLauncherVersion = "_update_launcher_version_";
inline constexpr std::string_view kGamePatchVersion = "_game_patch_version_";
inline constexpr std::string_view kLocalGameVersion = "_local_game_version_";
inline constexpr std::string_view kRemoteGameVersion = "_remote_game_version_";
inline constexpr std::string_view kUpdateGameVersion = "_update_game_version_";
inline constexpr std::string_view kPreDownloadPatchVersion = "_predownload_patch_version_";
inline constexpr std::string_view kLocalPreDownloadVersion = "_local_predownload_version_";
inline constexpr std::string_view kRemotePreDownloadVersion = "_remote_predownload_version_";
inline constexpr std::string_view kUpdatePreDownloadVersion = "_update_predownload_version_";

// The size 12 must match the number of entries. The order runs launcher, game, pre-download, and
// within each group patch, local, remote, update.
inline constexpr std::array<std::string_view, 12> kVersionKeys = {
    kLauncherPatchVersion,    kLocalLauncherVersion,     kRemoteLauncherVersion,
    kUpdateLauncherVersion,   kGamePatchVersion,         kLocalGameVersion,
    kRemoteGameVersion,       kUpdateGameVersion,        kPreDownloadPatchVersion,
    kLocalPreDownloadVersion, kRemotePreDownloadVersion, kUpdatePreDownloadVersion,
};

}  // namespace arden
