// The stored events from today to 31 December in date order (month, day, then file order).
// Each hit is handed to the visitor with the record buffer holding it and the file positioned
// just past it; the visitor returns whether the walk goes on. It never goes on into January.
//
// The order is that of a day-by-day scan (the first month from today's day to 31, every later
// month from 1 to 31, all whole 16-bit values), but the file is read only once: today's hits
// are visited during that read, later candidates are noted as record numbers and visited in
// date order afterwards. A damaged file therefore fails after today's hits, and a walk that
// runs to its end leaves the file at its end with the last record in the buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <source_location>

#include "store/event_file.h"

namespace ev {

using WalkVisitor = std::function<bool()>;

void UpcomingWalk(EventFile& file, std::uint16_t today_month, std::uint16_t today_day,
                  const WalkVisitor& visitor,
                  std::source_location where = std::source_location::current());

}  // namespace ev
