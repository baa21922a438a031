// The stored events from today to 31 December in date order (month, day, then file order),
// found by scanning the file once for every day. Each hit is handed to the visitor with the
// record buffer holding it and the file positioned just past it; the visitor returns whether
// the walk goes on. It never goes on into January.
#pragma once

#include <cstdint>
#include <functional>

#include "store/event_file.h"

namespace ev {

using WalkVisitor = std::function<bool()>;

void UpcomingWalk(EventFile& file, std::uint16_t today_month, std::uint16_t today_day,
                  const WalkVisitor& visitor,
                  std::source_location where = std::source_location::current());

}  // namespace ev
