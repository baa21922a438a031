/*
 * Does the calendar arithmetic once, when an AlertDays is built, reducing the date and its two
 * kinds of tomorrow to integer keys that the inline tests compare per record.
 */
#include "reminder/alert_days.h"

#include <algorithm>

namespace ev {

namespace {

bool is_leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 31;  // no calendar date; only a faked clock gives one
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[month - 1];
}

Date next_calendar_day(const Date& d) {
  Date next = d;
  // 30 April fails this test (30 < 30) and becomes 1 May; 31 December falls through to the last
  // branch.
  if (d.day < days_in_month(d.year, d.month)) {
    ++next.day;
  } else if (d.month < 12) {
    next.day = 1;
    ++next.month;
  } else {
    next.day = 1;
    next.month = 1;
    ++next.year;
  }
  return next;
}

}  // namespace

std::uint64_t AlertDays::key(int month, int day) {
  // Stored keys fit in 32 bits, so bit 40 matches none of them.
  if (month < 0 || month > 0xFFFF || day < 0 || day > 0xFFFF) return std::uint64_t{1} << 40;
  return key(static_cast<std::uint16_t>(month), static_cast<std::uint16_t>(day));
}

// On 30 April the keys are 262174, 262175 and 327681, giving a span of 65507; keys below the
// lowest wrap around and exceed it too.
AlertDays::AlertDays(const Date& today)
    : today_(today),
      tomorrow_(next_calendar_day(today)),
      today_key_(key(today_.month, today_.day)),
      day_after_key_(key(today_.month, today_.day + 1)),
      tomorrow_key_(key(tomorrow_.month, tomorrow_.day)),
      lowest_key_(std::min({today_key_, day_after_key_, tomorrow_key_})),
      key_span_(std::max({today_key_, day_after_key_, tomorrow_key_}) - lowest_key_) {}

bool same_day(const Date& a, const Date& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

}  // namespace ev
