#pragma once

// The four reports the main window sends for each start of the game workflow from a click.

namespace arden {

enum class TrackingSet { kInstall, kPlay, kContinue, kUpdate };

// Detail, attribution, UI click, then the queued step report. Any thread.
void sendTrackingSet(TrackingSet set);

}  // namespace arden
