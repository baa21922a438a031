// Days and months as calendars know them: which (day, month) pairs of a record name a date
// that recurs every year, and the length of a month in a given year.
#pragma once

#include <cstdint>

namespace ev {

bool is_leap_year(int year);
// 28 to 31; 0 for a month outside 1-12.
int days_in_month(int month, int year);
// Month 1-12 and day 1 to the month's length in a leap year: 29 February counts, as a date
// that comes in leap years only.
bool is_yearly_date(std::uint16_t day, std::uint16_t month);

}  // namespace ev
