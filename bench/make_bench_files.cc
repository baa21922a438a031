// Writes DIR/events.dat and DIR/calendar (the same events for BSD calendar) with COUNT events,
// none of them from the given date to 31 December: they are spread over the days from
// 1 January to the day before, or all dated 1 January with "--first-only". With "--later"
// they are spread over the days after tomorrow up to 31 December instead: every event comes
// later in the year, none today or tomorrow.
//   make_bench_files DIR COUNT MONTH DAY [--first-only | --later]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "store/event_record.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s DIR COUNT MONTH DAY [--first-only | --later]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const int count = std::atoi(argv[2]);
  const int month = std::atoi(argv[3]);
  const int day = std::atoi(argv[4]);
  const bool first_only = argc > 5 && std::strcmp(argv[5], "--first-only") == 0;
  const bool later = argc > 5 && std::strcmp(argv[5], "--later") == 0;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  static constexpr const char* kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::vector<std::pair<int, int>> dates;  // (month, day) before the given date, or later
  for (int m = 1; m <= 12; ++m) {
    for (int d = 1; d <= kDays[m - 1]; ++d) {
      const bool before = m < month || (m == month && d < day);
      // Past tomorrow, which may be the first of the next month (in any year's February).
      const bool may_be_tomorrow = m == month + 1 && d == 1 && day >= 28;
      const bool after_tomorrow = m > month ? !may_be_tomorrow : m == month && d > day + 1;
      if (later ? after_tomorrow : before) dates.emplace_back(m, d);
    }
  }
  if (first_only) dates.resize(std::min<std::size_t>(dates.size(), 1));
  if (dates.empty()) {
    std::fprintf(stderr, "no day of the year lies %s %d.%d.\n", later ? "two days after" : "before",
                 day, month);
    return 2;
  }
  std::ofstream events(dir / "events.dat", std::ios::binary | std::ios::trunc);
  std::ofstream calendar(dir / "calendar", std::ios::trunc);
  for (int i = 0; i < count; ++i) {
    const auto [m, d] = dates[static_cast<std::size_t>(i) % dates.size()];
    ev::EventRecord r;
    r.month = static_cast<std::uint16_t>(m);
    r.day = static_cast<std::uint16_t>(d);
    const std::string text = "Benchmark event number " + std::to_string(i + 1);
    r.set_text(text);
    const auto bytes = r.to_bytes();
    events.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    calendar << kNames[m - 1] << ' ' << d << '\t' << text << '\n';
  }
  return events && calendar ? 0 : 1;
}
