/*
 * Tests the first-frame report. It is wanted only when ARDEN_REPORT_FIRST_FRAME holds a value
 * other than empty or "0". firstFrameLine gives one line: the word "first-frame", the wall clock
 * in milliseconds, then the process and thread CPU times in milliseconds.
 */
#include "shell/first_frame_report.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <sstream>

namespace arden {
namespace {

TEST(FirstFrameReport, WantedOnlyWhenTheVariableIsSetToSomething) {
  struct Case {
    const char* value;  // nullptr: unset
    bool wanted;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      ::setenv("ARDEN_REPORT_FIRST_FRAME", c.value, 1);
    else
      ::unsetenv("ARDEN_REPORT_FIRST_FRAME");
    EXPECT_EQ(firstFrameReportWanted(), c.wanted);
  }
  ::unsetenv("ARDEN_REPORT_FIRST_FRAME");
}

TEST(FirstFrameReport, TheLineCarriesTheWallClockAndTheProcessAndThreadCpuTimes) {
  timespec before{};
  ::clock_gettime(CLOCK_REALTIME, &before);
  // Some CPU time of this process, so that the figure cannot be read as zero by accident.
  volatile unsigned long spin = 0;
  timespec cpu{};
  // The loop spins until the process has used 2 ms of CPU time (2000000 ns); the volatile keeps
  // the work from being dropped.
  do {
    for (int i = 0; i < 100000; ++i)
      spin = spin + static_cast<unsigned long>(i);
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  } while (cpu.tv_sec == 0 && cpu.tv_nsec < 2000000);
  const std::string line = firstFrameLine();
  timespec after{};
  ::clock_gettime(CLOCK_REALTIME, &after);

  std::istringstream words(line);
  std::string word;
  long long wallMs = 0, cpuMs = -1, threadMs = -1;
  // Four words must parse: the name and three whole numbers.
  ASSERT_TRUE(words >> word >> wallMs >> cpuMs >> threadMs) << line;
  EXPECT_EQ(word, "first-frame");
  // Milliseconds are seconds × 1000 plus nanoseconds / 1000000, so 5 s and 250000000 ns give 5250;
  // the reported time must lie between the readings taken before and after.
  EXPECT_GE(wallMs, static_cast<long long>(before.tv_sec) * 1000 + before.tv_nsec / 1000000);
  EXPECT_LE(wallMs, static_cast<long long>(after.tv_sec) * 1000 + after.tv_nsec / 1000000);
  EXPECT_GE(cpuMs, 2);
  // This thread did the spinning; the process's time includes it.
  EXPECT_GE(threadMs, 2);
  // The thread's time is part of the process's, so it cannot be larger.
  EXPECT_LE(threadMs, cpuMs);
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace arden
