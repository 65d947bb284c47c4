#pragma once

// The one gate a fetched manifest or patch list passes before the workflow reads it: with a
// content key configured, its signature is fetched from beside it on the same server list and
// must match the exact bytes received. Worker thread only.

#include <string>

namespace arden::workflow {

class Workflow;

// True when no content key is configured, or remotePath's signature verifies over body. The
// request for the signature uses the active address list, which must be the one body came from.
// error names the file and the reason.
bool signedContentAccepted(Workflow& workflow,
                           const std::string& remotePath,
                           const std::string& body,
                           std::string& error);

}  // namespace arden::workflow
