#include "sound/tone_clock.h"

#include <ctime>

namespace ev {

std::int64_t tone_clock_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// Relative sleeps recomputed from the clock, so an interrupted sleep resumes for what is left
// (and a faked clock that scales both stays consistent).
void tone_sleep_until(std::int64_t deadline_ns) {
  for (;;) {
    const std::int64_t left = deadline_ns - tone_clock_ns();
    if (left <= 0) return;
    const timespec t{static_cast<time_t>(left / 1'000'000'000),
                     static_cast<long>(left % 1'000'000'000)};
    nanosleep(&t, nullptr);
  }
}

}  // namespace ev
