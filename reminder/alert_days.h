// Which events are today's and which tomorrow's for the alerts, worked out once per date.
#pragma once

#include <cstdint>

#include "console/device.h"

namespace ev {

enum class AlertKind { kNone, kToday, kTomorrow };

// Tomorrow is the same month with the day number plus one (so 31 April counts on 30 April)
// and also the real next calendar day, which rolls over into the next month and year.
class AlertDays {
 public:
  explicit AlertDays(const Date& today);
  AlertKind kind_of(std::uint16_t day, std::uint16_t month) const {
    if (month == today_.month) {
      if (day == today_.day) return AlertKind::kToday;
      if (day == today_.day + 1) return AlertKind::kTomorrow;
    }
    // The day-plus-one rule above never leaves the month; the real tomorrow does.
    if (month == tomorrow_.month && day == tomorrow_.day) return AlertKind::kTomorrow;
    return AlertKind::kNone;
  }

 private:
  Date today_;
  Date tomorrow_;
};

// The same calendar day (the day of the week is not compared).
bool same_day(const Date& a, const Date& b);

}  // namespace ev
