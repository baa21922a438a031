// What evconvert exports as iCalendar, expanded by ical.js (the parser of Thunderbird) over
// ten years: each record on its own date every year, and 29 February in the leap years only
// (a plain yearly rule from 29 February is shown on 1 March in the other years). ical.js
// comes from npm, installed into the build tree the first time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tests/e2e/process.h"
#include "tests/evconvert/tools/evconvert_run.h"
#include "tests/support/harness.h"

namespace ev {
namespace {

using test::TempDir;

// The ical.js module, installed into the build tree when it is not there yet.
std::filesystem::path ical_js() {
  const std::filesystem::path prefix = ICALJS_PREFIX;
  const std::filesystem::path module = prefix / "node_modules/ical.js/dist/ical.js";
  if (!std::filesystem::exists(module)) {
    std::filesystem::create_directories(prefix);
    e2e::RunOptions options;
    options.time_limit = std::chrono::milliseconds(180000);
    const auto r = e2e::run_command({"npm", "install", "--no-audit", "--no-fund", "--no-save",
                                     "--prefix", prefix.string(), "ical.js@2"},
                                    options);
    EXPECT_EQ(r.exit_code, 0) << "npm install ical.js into " << prefix;
  }
  return module;
}

TEST(EvconvertIcalJs, EveryRecordFallsOnItsDateEveryYearAndTheLeapDayInLeapYearsOnly) {
  // A build without a network (a Debian package build) says so; everywhere else a missing
  // ical.js fails the test.
  if (std::getenv("EV_OFFLINE") && !std::filesystem::exists(std::filesystem::path(ICALJS_PREFIX) /
                                                            "node_modules/ical.js/dist/ical.js"))
    GTEST_SKIP() << "EV_OFFLINE is set: ical.js is not fetched from npm";
  const std::filesystem::path module = ical_js();
  ASSERT_TRUE(std::filesystem::exists(module)) << "ical.js is not installed";
  TempDir dir;
  dir.write_events({{29, 2, "Leap day"}, {28, 2, "Before"}, {1, 3, "After"}, {31, 12, "Last"}});
  const test::ConvertRun out = test::run_evconvert(dir, "export ics", "> events.ics");
  ASSERT_EQ(out.exit_code, 0) << out.err;
  const std::string listed = test::output_of(
      {"node", ICALJS_DATES, module.string(), (dir.path() / "events.ics").string(), "2024", "2033"},
      dir);
  // One line per event: its UID, then its dates.
  std::map<std::string, std::string> dates;
  std::istringstream lines(listed);
  for (std::string uid, list; lines >> uid >> list;) dates[uid.substr(0, uid.find('@'))] = list;
  ASSERT_EQ(dates.size(), 4u) << listed;
  const auto every_year = [](const std::string& month_day) {
    std::string all;
    for (int year = 2024; year <= 2033; ++year)
      all += (all.empty() ? "" : ",") + std::to_string(year) + "-" + month_day;
    return all;
  };
  // Each record on its own date in each of the ten years, the leap day in leap years only.
  std::multiset<std::string> lists;
  for (const auto& [uid, list] : dates) lists.insert(list);
  EXPECT_EQ(lists,
            (std::multiset<std::string>{every_year("02-28"), every_year("03-01"),
                                        every_year("12-31"), "2024-02-29,2028-02-29,2032-02-29"}))
      << listed;
}

}  // namespace
}  // namespace ev
