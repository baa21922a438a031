#include "store/upcoming_walk.h"

#include <algorithm>
#include <vector>

namespace ev {

namespace {

// Each batch after the first is this many times larger, up to a bound: a long walk costs
// few reads of the file and little memory.
constexpr std::size_t kBatchGrowth = 64;
constexpr std::size_t kMaxBatch = 4096;

}  // namespace

void UpcomingWalk(EventFile& file, std::uint16_t today_month, std::uint16_t today_day,
                  const WalkVisitor& visitor, std::source_location where) {
  // With no day to scan the file is not even opened.
  if (!walk_detail::has_day_to_scan(today_month, today_day)) return;
  file.reopen(where);
  UpcomingWalk(
      file, today_month, today_day, visitor, [](RecordView, std::uint32_t) {}, where);
}

namespace walk_detail {

void visit_later_hits(EventFile& file, const LaterThisYear& later, EarliestHits batch,
                      const WalkVisitor& visitor, std::source_location where) {
  // The first read got to the end, so the file has no fragment that a later read could meet.
  const std::uint32_t record_count = file.position();
  bool visited = false;
  for (;;) {
    const bool more = batch.more();
    const std::size_t capacity = batch.capacity();
    const std::vector<HitKey> keys = batch.take_in_order();
    for (const HitKey key : keys) {
      file.seek(index_of(key), where);
      file.read_record(where);
      visited = true;
      if (!visitor()) return;
    }
    if (!more) break;
    batch = EarliestHits(std::min(capacity * kBatchGrowth, kMaxBatch), keys.back() + 1);
    file.seek(0, where);
    file.scan_until(
        [&](const std::uint8_t* bytes, std::uint32_t index) {
          const RecordView r(bytes);
          if (later(r.date_key())) batch.offer(date_order_key(r.month(), r.day(), index));
          return false;
        },
        where);
  }
  // The first read already left the file at its end with the last record in the buffer.
  if (!visited) return;
  // A walk that ran to its end stops past the last record with that record in the buffer.
  file.seek(record_count - 1, where);
  file.read_record(where);
}

}  // namespace walk_detail

}  // namespace ev
