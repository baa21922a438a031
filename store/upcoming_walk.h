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

#include "store/event_file.h"
#include "store/record_view.h"

namespace ev {

using WalkVisitor = std::function<bool()>;
// Sees every record of the walk's first read, in file order, before the walk matches it, with
// its 0-based index: a caller that looks at each record anyway does so here instead of reading
// the file again. When the visitor stops at one of today's hits, the read ends there.
using WalkReader = std::function<void(RecordView record, std::uint32_t index)>;

void UpcomingWalk(EventFile& file, std::uint16_t today_month, std::uint16_t today_day,
                  const WalkVisitor& visitor,
                  std::source_location where = std::source_location::current());
void UpcomingWalk(EventFile& file, std::uint16_t today_month, std::uint16_t today_day,
                  const WalkVisitor& visitor, const WalkReader& reader,
                  std::source_location where = std::source_location::current());

}  // namespace ev
