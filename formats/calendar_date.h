// Days and months as calendars know them: which (day, month) pairs of a record name a date
// that recurs every year, and the length of a month in a given year.
#pragma once

#include <cstdint>

namespace ev {

bool is_leap_year(int year);
// 28 to 31; 0 for a month outside 1-12.
int days_in_month(int month, int year);
// Month 1-12 and day 1 to the month's length in a leap year: 29 February counts, as a date
// that comes in leap years only. (Asked of every record an export writes.)
inline bool is_yearly_date(std::uint16_t day, std::uint16_t month) {
  constexpr std::uint8_t kLeapYearDays[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month >= 1 && month <= 12 && day >= 1 && day <= kLeapYearDays[month];
}

}  // namespace ev
