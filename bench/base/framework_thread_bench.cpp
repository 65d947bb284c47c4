// Rate of a 2 ms repeated task over one second, the period of the workflow tick. On an idle
// machine the rate should stay within a few percent of 500 runs a second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <vector>

#include "base/framework_thread.h"

namespace {

using Clock = std::chrono::steady_clock;

// Registers under the worker id; its destructor calls stop() so the loop ends before the base part
// is torn down.
class BenchThread : public nbase::FrameworkThread {
 public:
  BenchThread() : FrameworkThread("BenchThread", nbase::kThreadWorker) {}
  ~BenchThread() override { stop(); }
};

void repeatedTaskRate(benchmark::State& state) {
  const auto period = std::chrono::milliseconds(state.range(0));
  const auto window = std::chrono::seconds(1);
  BenchThread thread;
  // start() returns only once the worker's id is registered, so the repeated task posted below is
  // not dropped with an inactive handle.
  thread.start();
  double rate = 0, deviation = 0, worstLateMs = 0;
  for (auto _ : state) {
    std::vector<Clock::time_point> runs;
    runs.reserve(1024);
    std::promise<void> done;
    const Clock::time_point start = Clock::now();
    bool finished = false;
    nbase::RepeatedTaskHandle handle;
    handle = nbase::FrameworkThread::postRepeatedTask(
        nbase::kThreadWorker,
        [&] {
          const auto now = Clock::now();
          if (finished)
            return;
          runs.push_back(now);
          // With a 2 ms period the first run comes after one period, and the run that reaches 1 s
          // ends the window, so about 500 runs are kept.
          if (now - start >= window) {
            finished = true;
            done.set_value();
          }
        },
        period);
    done.get_future().wait();
    handle.cancel();
    // runs is never empty here, since done is only set after a push; 500 runs over 1.000 s give
    // 500 runs/s.
    rate = static_cast<double>(runs.size()) /
           std::chrono::duration<double>(runs.back() - start).count();
    const double expected = 1000.0 / static_cast<double>(period.count());
    deviation = 100.0 * std::abs(rate - expected) / expected;
    for (size_t i = 0; i < runs.size(); ++i) {
      // Run i is due i+1 periods after start, e.g. run 0 at 2 ms; an early run never lowers the
      // worst lateness below zero.
      const auto due = start + period * static_cast<int>(i + 1);
      worstLateMs =
          std::max(worstLateMs, std::chrono::duration<double, std::milli>(runs[i] - due).count());
    }
  }
  state.counters["runs_per_s"] = rate;
  state.counters["deviation_pct"] = deviation;
  state.counters["worst_late_ms"] = worstLateMs;
}
BENCHMARK(repeatedTaskRate)->Arg(2)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

void postedTaskThroughput(benchmark::State& state) {
  BenchThread thread;
  thread.start();
  for (auto _ : state) {
    std::promise<void> done;
    constexpr int kTasks = 10000;
    int count = 0;
    for (int i = 0; i < kTasks; ++i) {
      nbase::FrameworkThread::postTask(nbase::kThreadWorker, [&] {
        // count is touched only on the worker, and tasks run in the order posted, so the last task
        // sets done.
        if (++count == kTasks)
          done.set_value();
      });
    }
    done.get_future().wait();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(postedTaskThroughput)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
