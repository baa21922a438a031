#include "store/upcoming_walk.h"

namespace ev {

void UpcomingWalk(EventFile& file, std::uint16_t today_month, std::uint16_t today_day,
                  const WalkVisitor& visitor, std::source_location where) {
  std::uint16_t start_day = today_day;
  bool reset = false;
  if (today_month > 12) return;
  for (std::uint16_t month = today_month; month <= 12; ++month) {
    if (start_day > 31) continue;
    for (std::uint16_t day = start_day; day <= 31; ++day) {
      file.reopen(where);
      while (!file.at_end(where)) {
        file.read_record(where);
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

}  // namespace ev
