/*
 * Paces repeated ticks through an injected clock whose now and sleepUntil are plain functions;
 * system() binds them to real time.
 */
#include "workflow/tick_loop.h"

#include <thread>

namespace arden::workflow {

TickLoopClock TickLoopClock::system() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](TimePoint until) { std::this_thread::sleep_until(until); }};
}

void runTickLoop(const std::function<void()>& tick,
                 const std::function<bool()>& done,
                 std::chrono::milliseconds period,
                 const TickLoopClock& clock) {
  while (!done()) {
    // The deadline is set before the tick, so a 1.5 ms tick in a 2 ms period sleeps only 0.5 ms.
    const TickLoopClock::TimePoint end = clock.now() + period;
    tick();
    if (clock.now() < end)
      clock.sleepUntil(end);
  }
}

}  // namespace arden::workflow
