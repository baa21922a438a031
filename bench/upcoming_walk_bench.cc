// Cost of the upcoming walk against one sequential read of the same file, measured side by
// side in one process (rounds interleaved, medians compared, since absolute times drift), and
// the memory a walk needs beyond the process's base.
//
//   upcoming_walk_bench [rounds]
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "console/failure.h"
#include "store/event_file.h"
#include "store/upcoming_walk.h"
#include "tests/support/day_by_day_walk.h"

namespace {

using ev::bench::median;
using ev::bench::open_and_read;
using ev::bench::Scratch;
using ev::bench::seconds;

// Heap bytes in use and their high-water mark, counted by the replaced operator new below.
std::atomic<std::size_t> heap_live{0};
std::atomic<std::size_t> heap_peak{0};

constexpr std::uint32_t kRecords = 32767;

// Writes the file record by record, so that building it does not raise the memory base.
void write_file(const std::filesystem::path& dir,
                const std::function<void(std::uint32_t, ev::EventRecord&)>& date) {
  std::ofstream out(dir / "events.dat", std::ios::binary | std::ios::trunc);
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    ev::EventRecord r;
    r.set_text("event number " + std::to_string(i));
    date(i, r);
    const auto bytes = r.to_bytes();
    out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
}

long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const std::size_t live = heap_live += malloc_usable_size(p);
  std::size_t peak = heap_peak.load();
  while (live > peak && !heap_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  heap_live -= malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 41;
  Scratch scratch;
  ev::EventRecord buffer;
  ev::EventFile file(buffer, scratch.dir);
  std::size_t visits = 0;
  const ev::WalkVisitor count_visit = [&] {
    ++visits;
    return true;
  };

  // No record dated in the calendar's range: every one has month 0 or 13-40, or day 0 or 32-60.
  std::mt19937 rng(1);
  write_file(scratch.dir, [&](std::uint32_t i, ev::EventRecord& r) {
    const bool bad_month = i % 2 == 0;
    r.month =
        static_cast<std::uint16_t>(bad_month ? (rng() % 2 ? 0 : 13 + rng() % 28) : 1 + rng() % 12);
    r.day =
        static_cast<std::uint16_t>(bad_month ? 1 + rng() % 31 : (rng() % 2 ? 0 : 32 + rng() % 29));
  });
  // Warm the page cache and every buffer before measuring.
  open_and_read(scratch.dir);
  file.count_records();
  UpcomingWalk(file, 1, 1, count_visit);

  std::vector<double> t_read, t_count, t_walk;
  for (int i = 0; i < rounds; ++i) {
    t_read.push_back(seconds([&] { open_and_read(scratch.dir); }));
    t_count.push_back(seconds([&] { file.count_records(); }));
    t_walk.push_back(seconds([&] { UpcomingWalk(file, 1, 1, count_visit); }));
  }
  const double read = median(t_read), count = median(t_count), walk = median(t_walk);
  std::printf("%u records (%u bytes), none dated in the year; %d rounds, medians:\n", kRecords,
              kRecords * 45, rounds);
  std::printf("  read(2) of the file     %9.1f us\n", read * 1e6);
  std::printf("  count_records           %9.1f us\n", count * 1e6);
  std::printf("  walk from 1 January     %9.1f us   (%zu visits)\n", walk * 1e6, visits);
  std::printf("  walk / read(2)          %9.2f\n", walk / read);
  std::printf("  walk / count_records    %9.2f\n", walk / count);
  const double old = seconds([&] { ev::test::DayByDayWalk(file, 1, 1, count_visit); });
  std::printf("  day-by-day scan         %9.1f us   (%.0f x the walk)\n", old * 1e6, old / walk);

  // Memory: every record a hit, the most a walk has to note. The base is the process after a
  // full read of the file.
  write_file(scratch.dir, [&](std::uint32_t, ev::EventRecord& r) {
    r.month = static_cast<std::uint16_t>(2 + rng() % 11);
    r.day = static_cast<std::uint16_t>(1 + rng() % 31);
  });
  file.count_records();
  const long rss_base = peak_rss_kib();
  const std::size_t heap_base = heap_live;
  heap_peak = heap_base;
  visits = 0;
  const double full = seconds([&] { UpcomingWalk(file, 1, 1, count_visit); });
  std::printf("%u records, all dated from 1 February on: walk %.1f us, %zu visits\n", kRecords,
              full * 1e6, visits);
  std::printf("  heap beyond base: peak %zu KiB; peak RSS beyond base: %ld KiB\n",
              (heap_peak - heap_base) / 1024, peak_rss_kib() - rss_base);
  return 0;
}
