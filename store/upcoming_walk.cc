#include "store/upcoming_walk.h"

#include <algorithm>
#include <vector>

namespace ev {

namespace {

constexpr std::uint16_t kLastMonth = 12;
constexpr std::uint16_t kLastDay = 31;

// A later hit as one sortable number: month, day, then the record's index in the file.
std::uint64_t date_order_key(std::uint16_t month, std::uint16_t day, std::uint32_t index) {
  return (std::uint64_t{month} << 48) | (std::uint64_t{day} << 32) | index;
}

}  // namespace

void UpcomingWalk(EventFile& file, std::uint16_t today_month, std::uint16_t today_day,
                  const WalkVisitor& visitor, std::source_location where) {
  // With no day to scan the file is not even opened.
  if (today_month > kLastMonth || today_day > kLastDay) return;

  // The one read of the file is today's pass itself: its hits are visited in file order as
  // they are read, so a damaged file fails only after them, where that pass reaches its
  // fragment. Every later day of today's month and every day 1-31 of the later months are
  // candidates to come back to.
  auto later_this_year = [&](std::uint16_t month, std::uint16_t day) {
    if (month == today_month) return day > today_day && day <= kLastDay;
    return month > today_month && month <= kLastMonth && day >= 1 && day <= kLastDay;
  };
  std::vector<std::uint64_t> later;
  auto today_hit = [&](const std::uint8_t* bytes, std::uint32_t index) {
    const auto day = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    const auto month = static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8));
    if (month == today_month && day == today_day) return true;
    if (later_this_year(month, day)) later.push_back(date_order_key(month, day, index));
    return false;
  };
  file.reopen(where);
  while (file.read_until(today_hit, where))
    if (!visitor()) return;
  if (later.empty()) return;  // already at the end with the last record in the buffer

  const std::uint32_t record_count = file.position();
  std::sort(later.begin(), later.end());
  for (const std::uint64_t entry : later) {
    file.seek(static_cast<std::uint32_t>(entry), where);
    file.read_record(where);
    if (!visitor()) return;
  }
  // A walk that ran to its end stops past the last record with that record in the buffer.
  file.seek(record_count - 1, where);
  file.read_record(where);
}

}  // namespace ev
