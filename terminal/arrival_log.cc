/*
 * Keeps a queue of batches with rising ends, one for each look that found more bytes; lookups
 * search it, reading drops batches from the front, and a smaller total trims the back.
 */
#include "terminal/arrival_log.h"

#include <algorithm>

namespace ev {

void ArrivalLog::seen(std::uint64_t total, std::int64_t since, std::int64_t now) {
  if (total < total_) {
    cut_to(total);
    return;
  }
  if (total == total_) return;
  batches_.push_back(Batch{total, Span{since, now}});
  total_ = total;
}

ArrivalLog::Span ArrivalLog::arrival(std::uint64_t index) const {
  // Ends are exclusive: with ends 3 and 7, index 3 falls in the second batch.
  const auto it = std::upper_bound(batches_.begin(), batches_.end(), index,
                                   [](std::uint64_t i, const Batch& b) { return i < b.end; });
  return it != batches_.end() ? it->span : Span{0, 0};
}

void ArrivalLog::forget_before(std::uint64_t index) {
  while (!batches_.empty() && batches_.front().end <= index) batches_.pop_front();
}

void ArrivalLog::cut_to(std::uint64_t total) {
  while (!batches_.empty() && batches_.back().end > total) {
    const std::uint64_t start = batches_.size() > 1 ? batches_[batches_.size() - 2].end : 0;
    // A batch across the cut keeps its span: ends 3 and 7 cut to 5 become 3 and 5.
    if (start < total) {
      batches_.back().end = total;
      break;
    }
    batches_.pop_back();
  }
  total_ = std::min(total_, total);
}

}  // namespace ev
