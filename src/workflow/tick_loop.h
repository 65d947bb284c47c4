#pragma once

// The headless updater's stand-in for the worker thread's repeated tick. Values and functions
// only; runs on the calling thread.

#include <chrono>
#include <functional>

namespace arden::workflow {

struct TickLoopClock {
  using TimePoint = std::chrono::steady_clock::time_point;
  std::function<TimePoint()> now;
  std::function<void(TimePoint)> sleepUntil;
  // The steady clock and a real sleep.
  static TickLoopClock system();
};

// Calls tick until done() holds, one tick per period at most. A tick that returns within its
// period is followed by a sleep to the period's end; one that used it up (the transfer engine
// waits on its sockets inside the tick while data flows) is followed at once, since a sleep then
// would only leave the data waiting.
void runTickLoop(const std::function<void()>& tick,
                 const std::function<bool()>& done,
                 std::chrono::milliseconds period,
                 const TickLoopClock& clock = TickLoopClock::system());

}  // namespace arden::workflow
