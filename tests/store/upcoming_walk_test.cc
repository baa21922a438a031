/*
 * Tests the walk over coming dates in two ways: against hand-written cases and against
 * DayByDayWalk, the slow scan that defines the right answer. run_walk runs either walk on a fresh
 * handle and gathers the visits, the failure code, the final position and the buffer into an
 * Outcome, so that two walks can be compared with one ==. The cases fix order, early stops,
 * damaged and missing files; the random files then look for differences in all of these at once.
 * The last test watches the optional reader callback instead.
 */
#include "store/upcoming_walk.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "tests/support/day_by_day_walk.h"
#include "tests/support/harness.h"

namespace ev::test {
namespace {

using WalkFunction = void (*)(EventFile&, std::uint16_t, std::uint16_t, const WalkVisitor&);

// Gives UpcomingWalk the four-parameter shape of WalkFunction, so that run_walk can take it or
// DayByDayWalk; the last test calls it with a further reader argument.
void FastWalk(EventFile& file, std::uint16_t month, std::uint16_t day, const WalkVisitor& v) {
  UpcomingWalk(file, month, day, v);
}

// The position is the one the visitor sees, just past the hit: the first record of the file is
// visited at position 1. It thus serves as a record number counted from 1.
struct Visit {
  std::uint32_t position;
  EventRecord record;
  bool operator==(const Visit&) const = default;
};

// Everything a caller can observe of one walk.
struct Outcome {
  std::vector<Visit> visits;
  std::optional<int> failure;
  std::uint32_t position = 0;  // after the walk, when it did not fail
  EventRecord buffer;
  bool operator==(const Outcome&) const = default;
};

// Runs a walk on a fresh handle of the file in `dir`; the visitor goes on for `go_on` hits.
Outcome run_walk(WalkFunction walk, const TempDir& dir, std::uint16_t month, std::uint16_t day,
                 std::size_t go_on = SIZE_MAX) {
  Outcome out;
  // A record no test file holds, so that a walk which reads nothing can be told by the buffer it
  // leaves alone.
  out.buffer = make_record({77, 77, "before the walk"});
  EventFile file(out.buffer, dir.path());
  try {
    walk(file, month, day, [&] {
      out.visits.push_back({file.position(), out.buffer});
      // The hit is stored before the count is compared: with go_on 1 the first visit gives 1 < 1
      // and stops the walk, so go_on is the number of visits made when there are enough hits.
      return out.visits.size() < go_on;
    });
    out.position = file.position();
  } catch (const RuntimeFailure& f) {
    out.failure = f.code;
    // What a failed walk leaves in the buffer is not compared: it is blanked here and the position
    // stays 0, so two failed walks are equal when their visits and codes are.
    out.buffer = EventRecord{};
  }
  return out;
}

std::vector<std::uint32_t> record_numbers(const Outcome& o) {
  std::vector<std::uint32_t> out;
  for (const Visit& v : o.visits) out.push_back(v.position);
  return out;
}

// Records with the given (day, month) pairs, each with its own text.
std::vector<Row> dated(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& dates) {
  // The numbered text keeps records of the same date apart; without it a walk that showed the
  // wrong one of two equal dates would pass.
  std::vector<Row> rows;
  for (const auto& [day, month] : dates)
    rows.push_back({day, month, "event " + std::to_string(rows.size() + 1)});
  return rows;
}

TEST(UpcomingWalkTest, VisitsInDateOrderFromTodayToTheEndOfTheYear) {
  struct Case {
    const char* what;
    std::uint16_t month, day;
    // Day first, then month, the reverse of the two fields above.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> dates;
    std::vector<std::uint32_t> visited;
  };
  // For 15 March, records 1 (10 March) and 3 (5 January) are past; 2 and 4 share 20 March and come
  // in file order, then 5 on 1 April. With today's day 0 in April, record 1 (day 0, April) is a
  // hit, but record 2 (day 0, May) is not, since later months start at day 1.
  const std::vector<Case> cases = {
      {"mid-March", 3, 15, {{10, 3}, {20, 3}, {5, 1}, {20, 3}, {1, 4}}, {2, 4, 5}},
      {"31 December", 12, 31, {{31, 12}, {1, 1}, {30, 12}, {31, 12}, {1, 12}}, {1, 4}},
      {"a record dated today comes first", 6, 5, {{6, 6}, {5, 6}, {5, 7}, {5, 6}}, {2, 4, 1, 3}},
      {"31 February in its place",
       2,
       1,
       {{31, 2}, {1, 3}, {28, 2}, {30, 2}, {29, 2}, {1, 2}},
       {6, 3, 5, 4, 1, 2}},
      {"no calendar values beyond 12 and 31, no day 0",
       1,
       1,
       {{0, 5}, {5, 0}, {32, 5}, {5, 13}, {1, 1}, {31, 12}},
       {5, 6}},
      {"never into January", 11, 30, {{1, 1}, {29, 11}, {30, 11}, {1, 12}}, {3, 4}},
      {"today's month 13", 13, 1, {{1, 13}, {2, 13}}, {}},
      {"today's day 32", 3, 32, {{32, 3}, {1, 4}}, {}},
      {"today's day 0 is scanned in today's month only", 4, 0, {{0, 4}, {0, 5}, {1, 4}}, {1, 3}},
      {"empty file", 3, 15, {}, {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::vector<Row> rows = dated(c.dates);
    dir.write_events(rows);
    const Outcome o = run_walk(FastWalk, dir, c.month, c.day);
    EXPECT_EQ(o.failure, std::nullopt) << c.what;
    EXPECT_EQ(record_numbers(o), c.visited) << c.what;
    for (const Visit& v : o.visits)
      EXPECT_EQ(v.record, make_record(rows[v.position - 1])) << c.what << ": hit in buffer";
    // A month above 12 or a day above 31 leaves no day to scan, not even in later months: with
    // today's day 32 in March, the record of 1 April is not visited.
    const bool scanned = c.month <= 12 && c.day <= 31 && !rows.empty();
    if (scanned) {
      // The end state is that of a whole last pass, not of the last hit: in the 31 December case
      // the last hit is record 4, yet the walk ends at position 5 with record 5 in the buffer.
      EXPECT_EQ(o.position, rows.size()) << c.what << ": ends at the end of the file";
      EXPECT_EQ(o.buffer, make_record(rows.back())) << c.what << ": last record in buffer";
    } else {
      EXPECT_EQ(o.position, 0u) << c.what;
      EXPECT_EQ(o.buffer.text(), "before the walk") << c.what << ": nothing read";
    }
  }
}

TEST(UpcomingWalkTest, StoppingLeavesTheHitInTheBufferAndReadsNoFurther) {
  TempDir dir;
  const std::vector<Row> rows = {{1, 5, "a"}, {20, 3, "today"}, {25, 3, "later"}, {20, 3, "again"}};
  dir.write_events(rows);
  // Today's hits are records 2 and 4, then comes record 3 of 25 March. Stopping at the third visit
  // must therefore take the position back from 4 to 3 and leave "later" in the buffer.
  for (std::size_t stop_at : {1u, 2u, 3u}) {
    const Outcome o = run_walk(FastWalk, dir, 3, 20, stop_at);
    ASSERT_EQ(o.visits.size(), stop_at);
    EXPECT_EQ(o.position, o.visits.back().position) << "just past the hit " << stop_at;
    EXPECT_EQ(o.buffer, o.visits.back().record);
  }
  EXPECT_EQ(record_numbers(run_walk(FastWalk, dir, 3, 20)),
            (std::vector<std::uint32_t>{2, 4, 3, 1}));

  // A fragment after the records would fail any further read of today's pass.
  auto bytes = bytes_of(rows);
  bytes.insert(bytes.end(), 10, 0);
  dir.write_bytes(bytes);
  const Outcome o = run_walk(FastWalk, dir, 3, 20, 1);
  EXPECT_EQ(o.failure, std::nullopt);
  EXPECT_EQ(o.position, 2u);
}

TEST(UpcomingWalkTest, DamagedFileFailsAfterTodaysHits) {
  TempDir dir;
  auto bytes = bytes_of({{20, 3, "today"}, {25, 3, "later"}, {20, 3, "today too"}});
  bytes.insert(bytes.end(), 44, 'x');
  dir.write_bytes(bytes);
  // The first pass shows records 1 and 3 and then meets the 44 stray bytes. Record 2 belongs to a
  // later day, so the failure comes before its turn.
  Outcome o = run_walk(FastWalk, dir, 3, 20);
  EXPECT_EQ(o.failure, 100);
  EXPECT_EQ(record_numbers(o), (std::vector<std::uint32_t>{1, 3}));
  // From the 21st there is no hit for today, so the failure must come with no visit at all,
  // although record 2 lies ahead.
  o = run_walk(FastWalk, dir, 3, 21);
  EXPECT_EQ(o.failure, 100);
  EXPECT_TRUE(o.visits.empty()) << "the later hit is never reached";
  dir.write_bytes({1, 2, 3});
  EXPECT_EQ(run_walk(FastWalk, dir, 1, 1).failure, 100) << "a fragment alone";
}

TEST(UpcomingWalkTest, OpensTheFileOnlyWhenThereIsADayToScan) {
  TempDir dir;  // no events.dat at all
  EXPECT_EQ(run_walk(FastWalk, dir, 13, 1).failure, std::nullopt);
  EXPECT_EQ(run_walk(FastWalk, dir, 5, 32).failure, std::nullopt);
  // 31 December still has one day to scan, so here the missing file is met and fails with code 2;
  // the two walks above must end without touching it.
  EXPECT_EQ(run_walk(FastWalk, dir, 12, 31).failure, 2);
}

// The real walk against the day-by-day scan on random files: dates in and around the
// calendar's range, random today, visitors that stop early, damaged files, and files that
// span several read-ahead slices.
TEST(UpcomingWalkTest, SameAsTheDayByDayScanOnRandomFiles) {
  // The seed is fixed, so a trial number named in a failure leads to the same file on the next run
  // of the same build.
  std::mt19937 rng(20260430);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  TempDir dir;
  int failures = 0, stops = 0, visits = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    // Ten of the 2000 trials (0, 200, 400 and so on) get a large file; the rest stay small, as the
    // day-by-day scan reads the file once for each day.
    const int n = trial % 200 == 0 ? uniform(1400, 3000) : uniform(0, 40);
    // Narrow date ranges in some files, so that days share many hits.
    const int max_month = uniform(0, 1) ? 14 : uniform(0, 14);
    const int max_day = uniform(0, 1) ? 33 : uniform(0, 33);
    std::vector<Row> rows;
    for (int i = 0; i < n; ++i)
      rows.push_back({static_cast<std::uint16_t>(uniform(0, max_day)),
                      static_cast<std::uint16_t>(uniform(0, max_month)),
                      std::string("r").append(std::to_string(i)).append(uniform(0, 30), '.')});
    auto bytes = bytes_of(rows);
    // About one file in four gets a tail of 1 to 44 bytes, for walks that fail on reaching it.
    if (uniform(0, 3) == 0) bytes.insert(bytes.end(), uniform(1, 44), 'f');
    dir.write_bytes(bytes);
    const auto month = static_cast<std::uint16_t>(uniform(0, 14));
    const auto day = static_cast<std::uint16_t>(uniform(0, 33));
    // About a third of the visitors stop after 1 to 5 hits; the others go on to the end.
    const std::size_t go_on = uniform(0, 2) == 0 ? uniform(1, 5) : SIZE_MAX;

    const Outcome expected = run_walk(DayByDayWalk, dir, month, day, go_on);
    const Outcome actual = run_walk(FastWalk, dir, month, day, go_on);
    ASSERT_EQ(actual, expected) << "trial " << trial << ": " << n << " records, today " << day
                                << "." << month << ".";
    failures += expected.failure.has_value();
    // An unlimited go_on is not reached by the number of visits, so this counts just the walks
    // that were stopped at their limit.
    stops += expected.visits.size() == go_on;
    visits += static_cast<int>(expected.visits.size());
  }
  // The random files must exercise every kind of outcome.
  EXPECT_GT(failures, 100);
  EXPECT_GT(stops, 100);
  EXPECT_GT(visits, 3000);
}

// A file with thousands of later hits: a visitor that goes on to the end, and visitors that
// stop anywhere, see what the day-by-day scan shows them.
TEST(UpcomingWalkTest, SameAsTheDayByDayScanOverThousandsOfLaterHits) {
  std::mt19937 rng(7);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  TempDir dir;
  std::vector<Row> rows;
  for (int i = 0; i < 9000; ++i)
    rows.push_back({static_cast<std::uint16_t>(uniform(0, 32)),
                    static_cast<std::uint16_t>(uniform(3, 13)),
                    std::string("r").append(std::to_string(i))});
  dir.write_events(rows);
  const Outcome all = run_walk(DayByDayWalk, dir, 3, 10);
  // Of 33 days by 11 months, 22 days of March and 9 times 31 later days are hits: 301 of 363
  // pairs, or about 7460 of 9000 records. The bound makes sure there are thousands of later hits
  // to order.
  ASSERT_GT(all.visits.size(), 7000u);
  ASSERT_EQ(run_walk(FastWalk, dir, 3, 10), all);

  std::vector<std::size_t> stops;
  for (std::size_t k = 1; k <= 100; ++k) stops.push_back(k);
  // The first hundred stops are tried one by one; after them a step of 37 keeps the number of
  // walks down while still reaching far into the list.
  for (std::size_t k = 101; k <= all.visits.size(); k += 37) stops.push_back(k);
  for (const std::size_t k : stops) {
    const Outcome o = run_walk(FastWalk, dir, 3, 10, k);
    // The slow scan is not run again for a stop at k: the k-th visit of its full run already tells
    // the position and the record such a stop must leave.
    const Visit& last = all.visits[k - 1];
    ASSERT_EQ(o.visits.size(), k);
    ASSERT_EQ(o.visits.back(), last) << "stopped at visit " << k;
    ASSERT_EQ(o.position, last.position) << "stopped at visit " << k;
    ASSERT_EQ(o.buffer, last.record) << "stopped at visit " << k;
  }
}

// What a reader of the first read sees: every record up to where the walk's read ends.
TEST(UpcomingWalkTest, TheReaderSeesEveryRecordOfTheFirstReadInFileOrder) {
  TempDir dir;
  dir.write_events({{1, 5, "later"}, {20, 3, "today"}, {25, 3, "later too"}, {20, 3, "again"}});
  struct Case {
    const char* name;
    std::size_t go_on;
    std::vector<std::uint32_t> seen;
  };
  // Indices count from 0, so "today" is index 1 and "again" index 3. A stop at the first hit ends
  // the read there; a stop at the third comes after the first read has passed the whole file, and
  // no record may be reported a second time.
  const std::vector<Case> cases = {
      {"to the end", SIZE_MAX, {0, 1, 2, 3}},
      {"stopped at the first of today's hits", 1, {0, 1}},
      {"stopped at the second", 2, {0, 1, 2, 3}},
      {"stopped at a later hit", 3, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    EventRecord buffer;
    EventFile file(buffer, dir.path());
    file.reopen();  // this walk reads the file as opened
    std::vector<std::uint32_t> seen;
    std::string texts;
    std::size_t visits = 0;
    // The visitor counts before it compares, so go_on 1 stops at the first hit.
    UpcomingWalk(
        file, 3, 20, [&] { return ++visits < c.go_on; },
        [&](RecordView r, std::uint32_t index) {
          seen.push_back(index);
          texts += std::string(r.text()) + "|";
        });
    EXPECT_EQ(seen, c.seen) << c.name;
    if (c.go_on == SIZE_MAX) {
      EXPECT_EQ(texts, "later|today|later too|again|");
    }
  }
}

}  // namespace
}  // namespace ev::test
