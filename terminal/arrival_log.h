// When the bytes waiting in the terminal arrived, as far as looking at how many wait now and
// then tells. The bytes stay in the terminal until a key is read (what the program never
// reads is left for the shell), so their times come from counting: the bytes found at a
// look arrived after the look before it and by this one.
#pragma once

#include <cstdint>
#include <deque>

namespace ev {

class ArrivalLog {
 public:
  struct Span {
    std::int64_t earliest, latest;  // microseconds
  };

  // By `now`, `total` bytes have arrived since the start; the previous look was at `since`.
  void seen(std::uint64_t total, std::int64_t since, std::int64_t now);
  // When byte number `index` (0-based since the start) arrived, if a look has seen it.
  bool has(std::uint64_t index) const { return index < total_; }
  Span arrival(std::uint64_t index) const;
  // Bytes before `index` have been read: their times are not needed any more.
  void forget_before(std::uint64_t index);
  // Only `total` bytes have arrived as far as the terminal knows now (the rest were
  // dropped from its input).
  void cut_to(std::uint64_t total);
  std::uint64_t total() const { return total_; }

 private:
  struct Batch {
    std::uint64_t end;  // the bytes before `end` and after the previous batch's
    Span span;
  };
  std::deque<Batch> batches_;
  std::uint64_t total_ = 0;
};

}  // namespace ev
