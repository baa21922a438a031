// The stored events from today to 31 December in date order (month, day, then file order).
// Each hit is handed to the visitor with the record buffer holding it and the file positioned
// just past it; the visitor returns whether the walk goes on. It never goes on into January.
//
// The order is that of a day-by-day scan (the first month from today's day to 31, every later
// month from 1 to 31, all whole 16-bit values), without reading the file once for every day.
// The first read is today's pass itself: its hits are visited as they are read, and it keeps
// the earliest later hit. Later hits are visited in batches, each the earliest of those not
// yet visited, and only a visitor that goes on past a batch costs another read of the file for
// the next one. Batches grow to a bound, so a walk's memory does not grow with the file. A
// damaged file fails where the day-by-day scan fails, after today's hits, and a walk that runs
// to its end leaves the file at its end with the last record in the buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <source_location>

#include "store/earliest_hits.h"
#include "store/event_file.h"
#include "store/record_view.h"

namespace ev {

using WalkVisitor = std::function<bool()>;

// The walk opens the file afresh.
void UpcomingWalk(EventFile& file, std::uint16_t today_month, std::uint16_t today_day,
                  const WalkVisitor& visitor,
                  std::source_location where = std::source_location::current());

// The same walk with a reader, reader(RecordView, std::uint32_t index), that sees every record
// of the first read in file order, before the walk matches it: a caller that looks at each
// record anyway does so here instead of reading the file again. When the visitor stops at
// one of today's hits, the read ends there. The reader only looks: it runs while a reader
// of the file holds its lock. This walk reads the file as the caller has opened it, from its
// first record, so that a caller that has just opened it does not open it twice.
template <typename Reader>
void UpcomingWalk(EventFile& file, std::uint16_t today_month, std::uint16_t today_day,
                  const WalkVisitor& visitor, Reader&& reader,
                  std::source_location where = std::source_location::current());

namespace walk_detail {

inline constexpr std::uint16_t kLastMonth = 12;
inline constexpr std::uint16_t kLastDay = 31;

// False for a date past 31 December (only a faked clock gives one): nothing to walk.
inline bool has_day_to_scan(std::uint16_t month, std::uint16_t day) {
  return month <= kLastMonth && day <= kLastDay;
}

// Every later day of today's month and every day 1-31 of the later months. Month and day as
// one number, month in the high half, so that most records are told apart by one comparison.
struct LaterThisYear {
  static constexpr std::uint32_t key(std::uint16_t month, std::uint16_t day) {
    return (std::uint32_t{month} << 16) | day;
  }
  std::uint32_t today;  // key(today's month, today's day)
  // k is a RecordView::date_key().
  bool operator()(std::uint32_t k) const {
    return k > today && k <= key(kLastMonth, kLastDay) && (k & 0xFFFF) - 1U < kLastDay;
  }
};

// After a first read that got to the end: the later hits, batch by batch, starting with the
// one that read kept.
void visit_later_hits(EventFile& file, const LaterThisYear& later, EarliestHits batch,
                      const WalkVisitor& visitor, std::source_location where);

}  // namespace walk_detail

template <typename Reader>
void UpcomingWalk(EventFile& file, std::uint16_t today_month, std::uint16_t today_day,
                  const WalkVisitor& visitor, Reader&& reader, std::source_location where) {
  if (!walk_detail::has_day_to_scan(today_month, today_day)) return;
  const walk_detail::LaterThisYear later{walk_detail::LaterThisYear::key(today_month, today_day)};

  // The first read is today's pass: its hits are visited in file order as they are read, so
  // a damaged file fails only after them, where that pass reaches its fragment. Of the later
  // hits it keeps the earliest, all that a visitor stopping there needs.
  EarliestHits batch(1, 0);
  auto first_read = [later, &batch, &reader](const std::uint8_t* bytes, std::uint32_t index) {
    const RecordView r(bytes);
    reader(r, index);
    const std::uint32_t k = r.date_key();
    if (k < later.today) [[likely]]
      return false;  // most records of a file on most days
    if (k == later.today) return true;
    if (later(k)) batch.offer(date_order_key(r.month(), r.day(), index));
    return false;
  };
  file.seek(0, where);
  while (file.scan_until(first_read, where))
    if (!visitor()) return;
  walk_detail::visit_later_hits(file, later, std::move(batch), visitor, where);
}

}  // namespace ev
