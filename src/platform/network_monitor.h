#pragma once

// What the system knows about the network the computer is on.

namespace arden {

// True when the system's network monitor reports the connection as metered (charged by volume or
// capped), so large downloads should wait for the user's consent. False when it is not, or when no
// monitor can tell. Any thread; later changes reach it through the main context that was current
// on the thread that asked first.
bool connectionMetered();

}  // namespace arden
