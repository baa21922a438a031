#include "store/upcoming_walk.h"

#include <algorithm>
#include <vector>

namespace ev {

namespace {

constexpr std::uint16_t kLastMonth = 12;
constexpr std::uint16_t kLastDay = 31;
// The first batch is the one earliest later hit, all that the reminder visits; each further
// batch is larger, up to a bound, so that a long walk costs few reads of the file.
constexpr std::size_t kFirstBatch = 1;
constexpr std::size_t kBatchGrowth = 64;
constexpr std::size_t kMaxBatch = 4096;

// A later hit as one number in visiting order: month, day, then the record's index.
using HitKey = std::uint64_t;

HitKey date_order_key(std::uint16_t month, std::uint16_t day, std::uint32_t index) {
  return (HitKey{month} << 48) | (HitKey{day} << 32) | index;
}

std::uint32_t index_of(HitKey key) {
  return static_cast<std::uint32_t>(key);
}

// The `capacity` smallest keys from `from` on among those offered, in a max-heap.
class EarliestHits {
 public:
  EarliestHits(std::size_t capacity, HitKey from) : capacity_(capacity), from_(from) {
    heap_.reserve(capacity);
  }

  void offer(HitKey key) {
    if (key < from_) return;
    if (heap_.size() < capacity_) {
      heap_.push_back(key);
      std::push_heap(heap_.begin(), heap_.end());
      return;
    }
    more_ = true;
    if (key >= heap_.front()) return;
    std::pop_heap(heap_.begin(), heap_.end());
    heap_.back() = key;
    std::push_heap(heap_.begin(), heap_.end());
  }
  // Whether some key offered did not fit: another batch follows this one.
  bool more() const { return more_; }
  std::vector<HitKey> take_in_order() {
    std::sort_heap(heap_.begin(), heap_.end());
    return std::move(heap_);
  }

 private:
  std::size_t capacity_;
  HitKey from_;
  std::vector<HitKey> heap_;
  bool more_ = false;
};

}  // namespace

void UpcomingWalk(EventFile& file, std::uint16_t today_month, std::uint16_t today_day,
                  const WalkVisitor& visitor, std::source_location where) {
  UpcomingWalk(file, today_month, today_day, visitor, WalkReader{}, where);
}

void UpcomingWalk(EventFile& file, std::uint16_t today_month, std::uint16_t today_day,
                  const WalkVisitor& visitor, const WalkReader& reader,
                  std::source_location where) {
  // With no day to scan the file is not even opened.
  if (today_month > kLastMonth || today_day > kLastDay) return;

  // Every later day of today's month and every day 1-31 of the later months.
  auto later_this_year = [&](std::uint16_t month, std::uint16_t day) {
    if (month == today_month) return day > today_day && day <= kLastDay;
    return month > today_month && month <= kLastMonth && day >= 1 && day <= kLastDay;
  };

  // The first read is today's pass: its hits are visited in file order as they are read, so
  // a damaged file fails only after them, where that pass reaches its fragment.
  EarliestHits batch(kFirstBatch, 0);
  auto first_read = [&](const std::uint8_t* bytes, std::uint32_t index) {
    const RecordView r(bytes);
    if (reader) reader(r, index);
    const std::uint16_t month = r.month(), day = r.day();
    if (month == today_month && day == today_day) return true;
    if (later_this_year(month, day)) batch.offer(date_order_key(month, day, index));
    return false;
  };
  file.reopen(where);
  while (file.read_until(first_read, where))
    if (!visitor()) return;

  // The read got to the end, so the file has no fragment that a later read could meet.
  const std::uint32_t record_count = file.position();
  bool visited_later = false;
  std::size_t capacity = kFirstBatch;
  for (;;) {
    const bool more = batch.more();
    const std::vector<HitKey> keys = batch.take_in_order();
    for (const HitKey key : keys) {
      file.seek(index_of(key), where);
      file.read_record(where);
      visited_later = true;
      if (!visitor()) return;
    }
    if (!more) break;
    capacity = std::min(capacity * kBatchGrowth, kMaxBatch);
    batch = EarliestHits(capacity, keys.back() + 1);
    file.seek(0, where);
    file.read_until(
        [&](const std::uint8_t* bytes, std::uint32_t index) {
          const RecordView r(bytes);
          const std::uint16_t month = r.month(), day = r.day();
          if (later_this_year(month, day)) batch.offer(date_order_key(month, day, index));
          return false;
        },
        where);
  }
  // The first read already left the file at its end with the last record in the buffer.
  if (!visited_later) return;
  // A walk that ran to its end stops past the last record with that record in the buffer.
  file.seek(record_count - 1, where);
  file.read_record(where);
}

}  // namespace ev
