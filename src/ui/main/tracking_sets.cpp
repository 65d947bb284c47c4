/*
 * Maps each tracking set to an action id, an attribution event and an action name, then sends four
 * telemetry reports in a fixed order. rowOf returns the update row for kUpdate and for any value
 * outside the enum.
 */
#include "ui/main/tracking_sets.h"

#include "telemetry/telemetry.h"

namespace arden {

namespace {

struct SetRow {
  const char* actionId;
  const char* eventName;
  const char* action;
};

SetRow rowOf(TrackingSet set) {
  switch (set) {
    case TrackingSet::kInstall:
      return {"14", "click_launch_download_game", "install"};
    case TrackingSet::kPlay:
      return {"18", "click_launch_play_game", "play"};
    case TrackingSet::kContinue:
      return {"16", "click_launch_continue_download_game", "continue"};
    case TrackingSet::kUpdate:
      break;
  }
  return {"20", "click_launch_update_game", "update"};
}

}  // namespace

void sendTrackingSet(TrackingSet set) {
  const SetRow row = rowOf(set);
  TrackLauncherDetail(row.actionId, "", "", "");
  TrackAttribution(row.eventName, "", "", "");
  TrackUiClick("click_button", row.action);
  TrackLauncherStep("", "", "", "", row.action, false);
}

}  // namespace arden
