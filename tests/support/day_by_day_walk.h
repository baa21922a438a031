// The upcoming-date walk as a plain day-by-day scan: the whole file read once for every day
// from today to 31 December. The real walk must be indistinguishable from it (the walk's
// tests and its fuzz target hold it to that).
#pragma once

#include <cstdint>

#include "store/event_file.h"
#include "store/upcoming_walk.h"

namespace ev::test {

inline void DayByDayWalk(EventFile& file, std::uint16_t today_month, std::uint16_t today_day,
                         const WalkVisitor& visitor) {
  std::uint16_t start_day = today_day;
  bool reset = false;
  if (today_month > 12) return;
  for (std::uint16_t month = today_month; month <= 12; ++month) {
    if (start_day > 31) continue;
    for (std::uint16_t day = start_day; day <= 31; ++day) {
      file.reopen();
      while (!file.at_end()) {
        file.read_record();
        const EventRecord& r = file.buffer();
        if (r.day == day && r.month == month && !visitor()) return;
        if (!reset) {
          start_day = 1;
          reset = true;
        }
      }
    }
  }
}

}  // namespace ev::test
