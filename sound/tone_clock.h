// The monotonic clock that the tone outputs pace their pauses by.
#pragma once

#include <cstdint>

namespace ev {

std::int64_t tone_clock_ns();
// Sleeps until the clock reaches deadline_ns; signals do not cut it short.
void tone_sleep_until(std::int64_t deadline_ns);

inline std::int64_t tone_deadline_after(int ms) {
  return tone_clock_ns() + std::int64_t{ms} * 1'000'000;
}

}  // namespace ev
