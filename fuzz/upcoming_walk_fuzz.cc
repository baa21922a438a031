// Random files and dates through the upcoming-date walk and through its day-by-day
// transcription: the same visits in the same order (record numbers and records), the same
// failure at a damaged file, the same position and buffer at the end.
//
// Input: today's month and day (one byte each), how many hits the visitor goes on for (one
// byte), then the file's bytes (a trailing fragment included, when there is one).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "store/event_file.h"
#include "store/upcoming_walk.h"
#include "tests/support/day_by_day_walk.h"
#include "tests/support/harness.h"

namespace {

using ev::EventFile;
using ev::EventRecord;

struct Outcome {
  std::vector<std::pair<std::uint32_t, EventRecord>> visits;
  std::optional<int> failure;
  std::uint32_t position = 0;
  EventRecord buffer;
  bool operator==(const Outcome&) const = default;
};

template <typename Walk>
Outcome run(Walk walk, const ev::test::TempDir& dir, std::uint16_t month, std::uint16_t day,
            std::size_t go_on) {
  Outcome out;
  EventFile file(out.buffer, dir.path());
  try {
    walk(file, month, day, [&] {
      out.visits.emplace_back(file.position(), out.buffer);
      return out.visits.size() < go_on;
    });
    out.position = file.position();
  } catch (const ev::RuntimeFailure& f) {
    out.failure = f.code;
    out.buffer = EventRecord{};
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The files live in memory where there is room for them.
  if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || size > 3 + 300 * ev::kRecordSize) return 0;
  // Months and days near the calendar's, with the rest of the byte's range now and then.
  const std::uint16_t month = data[0] < 240 ? data[0] % 14 : data[0];
  const std::uint16_t day = data[1] < 240 ? data[1] % 33 : data[1];
  const std::size_t go_on = data[2] == 0 ? SIZE_MAX : data[2];
  std::vector<std::uint8_t> bytes(data + 3, data + size);
  // Make dates in the year common: the byte pairs of day and month folded into range.
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += ev::kRecordSize) {
    if (bytes[at + 1] < 0x80) bytes[at] %= 33, bytes[at + 1] = 0;
    if (bytes[at + 3] < 0x80) bytes[at + 2] %= 14, bytes[at + 3] = 0;
  }
  ev::test::TempDir dir;
  dir.write_bytes(bytes);
  const Outcome fast = run([](EventFile& f, std::uint16_t m, std::uint16_t d,
                              const ev::WalkVisitor& v) { ev::UpcomingWalk(f, m, d, v); },
                           dir, month, day, go_on);
  const Outcome plain = run(ev::test::DayByDayWalk, dir, month, day, go_on);
  if (!(fast == plain)) std::abort();
  return 0;
}
