#pragma once

// The one gate a fetched manifest or patch list passes before the workflow reads it: with a
// content key configured, its signature is fetched from beside it on the same server list and
// must vouch for the exact bytes received, for what the file is fetched as, for this product, be
// unexpired and not older than what this computer accepted before. Worker thread only.

#include <string>
#include <string_view>

namespace arden::workflow {

class Workflow;

// What a fetched file is taken as.
enum class ContentRole {
  kGameManifest,
  kLauncherManifest,
  kPreDownloadManifest,
  kPatchList,
  kBlockIndex
};

// True when no content key is configured, or remotePath's signature vouches for body as role.
// The request for the signature uses the active address list, which must be the one body came
// from. An accepted manifest's serial is kept in the save folder, so a replayed older release is
// refused later. error names the file and the reason.
bool signedContentAccepted(Workflow& workflow,
                           const std::string& remotePath,
                           ContentRole role,
                           const std::string& body,
                           std::string& error);

// The language id that explains a refused signature to the player, and the file it names; empty
// when message is no such refusal.
std::string contentRefusalTextId(std::string_view message, std::string& file);

}  // namespace arden::workflow
