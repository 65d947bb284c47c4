// Speed estimates and remaining time, stepped by a clock the test holds.

#include "transfer_fixture.h"

namespace arden::test {
namespace {

constexpr int64_t kNoMinimum = 100000000000;

TEST_F(TransferTest, SpeedEstimatesFollowTheSamplesOfTheLastMinute) {
  int64_t clock = 0;
  DownloadManager& m = engine([&clock] { return clock; });
  m.beginDownloadSet(1000000);
  struct Step {
    const char* name;
    int64_t at;  // clock when the samples arrive
    std::vector<double> samples;
    bool togglePauseBefore;
    int sent;  // 2128 messages this step sends
    int64_t speed, minSpeed, maxSpeed;
    int64_t remaining;  // of the last 2128 message
  } steps[] = {
      {"first sample", 5000, {100.9}, false, 1, 100, kNoMinimum, 100, 10000},
      {"within a second", 5999, {300}, false, 0, 100, kNoMinimum, 100, 10000},
      {"a second later", 6000, {500}, false, 1, 300, kNoMinimum, 300, 3333},
      // Only the first of samples arriving together is counted at once; the others wait.
      {"many at once", 7000, std::vector<double>(28, 600), false, 1, 375, kNoMinimum, 375, 2666},
      // 32 samples held: now a slowest speed is kept.
      {"more than thirty", 8000, {0}, false, 1, 553, 553, 553, 1808},
      {"forty more", 9000, std::vector<double>(40, 0), false, 1, 536, 536, 553, 1865},
      // 60 held: 100.9, 300, 500 and ten of the 600s are gone.
      {"a minute's window", 10000, {0}, false, 1, 180, 180, 553, 5555},
      {"sixty zeros", 11000, std::vector<double>(60, 0), false, 1, 170, 170, 553, 5882},
      {"standing still", 12000, {0}, false, 1, 0, 0, 553, 0},
      {"paused", 14000, {1000}, true, 0, 0, 0, 553, 0},
      // Resuming starts the figures afresh; the samples stay, so a slowest speed is kept at once.
      {"resumed", 14000, {1000}, true, 1, 33, 33, 33, 30303},
      {"across the tick's wrap, early", 2147483640, {0}, false, 1, 33, 33, 33, 30303},
      {"across the tick's wrap, too soon", 992, {0}, false, 0, 33, 33, 33, 30303},
      {"across the tick's wrap, a second", 993, {0}, false, 1, 33, 33, 33, 30303},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.togglePauseBefore)
      m.togglePause();
    clock = s.at;
    const size_t before = notifier.of(kMsgDownloadSpeed).size();
    for (double sample : s.samples)
      m.reportSpeedSample(sample);
    const std::vector<SentMessage> sent = notifier.of(kMsgDownloadSpeed);
    ASSERT_EQ(before + s.sent, sent.size());
    EXPECT_EQ(s.speed, m.speed());
    const TransferFigures f = m.figures();
    EXPECT_EQ(s.minSpeed, f.minSpeed);
    EXPECT_EQ(s.maxSpeed, f.maxSpeed);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(s.remaining, sent.back().wParam);
    EXPECT_EQ(m.speed(), sent.back().lParam);
  }
}

}  // namespace
}  // namespace arden::test
