// The headless updater's tick loop on a hand-stepped clock: short ticks are spaced to the period,
// ticks that use the period up follow each other at once.

#include <gtest/gtest.h>

#include <vector>

#include "workflow/tick_loop.h"

namespace arden::workflow {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using TimePoint = TickLoopClock::TimePoint;

// One scenario: how far each tick moves the hand-stepped clock, and whether the loop should then
// sleep before the next tick.
struct Case {
  const char* name;
  microseconds tickTakes;
  // Expected sleeps, each until the end of its tick's period.
  bool sleeps;
};

// The period is 2 ms. A 500 µs tick that starts at 0 ends at 0.5 ms, so the loop sleeps until 2 ms
// and the next tick starts there. A 2000 µs tick ends exactly at the period's end, which leaves
// nothing to sleep.
TEST(TickLoopTest, SleepsOnlyAfterTicksThatLeaveTimeInTheirPeriod) {
  const Case cases[] = {
      {"idle tick", microseconds(0), true},
      {"short tick", microseconds(500), true},
      {"tick of exactly one period", microseconds(2000), false},
      {"engine pumping for its whole budget", microseconds(20000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // now is the only source of time. Only the tick and the sleep callback move it, so each run
    // gives the same result.
    TimePoint now{};
    std::vector<TimePoint> tickStarts, sleptUntil;
    TickLoopClock clock{[&now] { return now; },
                        [&](TimePoint until) {
                          // A wake time at or before now would be a sleep with nothing to wait
                          // for. A failure here returns only from the callback, not from the test.
                          ASSERT_GT(until, now);
                          sleptUntil.push_back(until);
                          // Sleeping jumps the clock straight to the wake time, so the next tick
                          // must start exactly there.
                          now = until;
                        }};
    int ticks = 0;
    // done is only asked between ticks, so the loop stops after the fifth tick.
    runTickLoop(
        [&] {
          tickStarts.push_back(now);
          now += c.tickTakes;
          ++ticks;
        },
        [&] { return ticks == 5; }, milliseconds(2), clock);
    ASSERT_EQ(5u, tickStarts.size());
    if (!c.sleeps) {
      EXPECT_TRUE(sleptUntil.empty());
      for (size_t i = 1; i < tickStarts.size(); ++i) {
        // With no sleeping, each tick starts where the one before ended. For example, 20 ms ticks
        // start at 0, 20, 40, 60 and 80 ms.
        EXPECT_EQ(tickStarts[i - 1] + c.tickTakes, tickStarts[i]) << "tick " << i;
      }
      continue;
    }
    // There are five sleeps for five ticks: the loop also sleeps out the last tick's period before
    // it sees done.
    ASSERT_EQ(5u, sleptUntil.size());
    for (size_t i = 0; i < sleptUntil.size(); ++i) {
      // The wake time counts from the tick's start, not its end. A 500 µs tick that starts at 2 ms
      // still wakes at 4 ms.
      EXPECT_EQ(tickStarts[i] + milliseconds(2), sleptUntil[i]) << "tick " << i;
      if (i + 1 < tickStarts.size()) {
        EXPECT_EQ(sleptUntil[i], tickStarts[i + 1]) << "tick " << i;
      }
    }
  }
}

TEST(TickLoopTest, NeverTicksOnceDone) {
  int ticks = 0;
  TimePoint now{};
  TickLoopClock clock{[&now] { return now; }, [&now](TimePoint until) { now = until; }};
  // done is already true, so it is asked before the first tick.
  runTickLoop([&] { ++ticks; }, [] { return true; }, milliseconds(2), clock);
  EXPECT_EQ(0, ticks);
}

}  // namespace
}  // namespace arden::workflow
