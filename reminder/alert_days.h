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
  // The quick test for a scan, where almost no record is an alert.
  bool is_alert(std::uint16_t day, std::uint16_t month) const {
    const std::uint64_t k = key(month, day);
    // Most records lie outside the few days the three keys span: one comparison.
    if (k - lowest_key_ > key_span_) [[likely]]
      return false;
    return k == today_key_ || k == day_after_key_ || k == tomorrow_key_;
  }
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
  // A stored month and day as one number, month in the high half (the first four bytes of a
  // record, read as one word, give the same number).
  static std::uint64_t key(std::uint16_t month, std::uint16_t day) {
    return (std::uint64_t{month} << 16) | day;
  }
  // The same for a date, or a number no record has when the date cannot be stored.
  static std::uint64_t key(int month, int day);

  Date today_;
  Date tomorrow_;
  std::uint64_t today_key_, day_after_key_, tomorrow_key_;
  std::uint64_t lowest_key_;  // the least of the three
  std::uint64_t key_span_;    // the greatest of them less the least
};

// The same calendar day (the day of the week is not compared).
bool same_day(const Date& a, const Date& b);

}  // namespace ev
