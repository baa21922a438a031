// What evconvert exports as iCalendar, expanded by ical.js (the parser of Thunderbird) over
// ten years: each record on its own date every year, and 29 February in the leap years only
// (a plain yearly rule from 29 February is shown on 1 March in the other years). ical.js
// comes from npm, the version of tests/evconvert/tools/npm/package-lock.json, installed into
// the build tree with `npm ci` the first time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "tests/e2e/process.h"
#include "tests/evconvert/tools/evconvert_run.h"
#include "tests/support/harness.h"

namespace ev {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The ical.js module of the lock file, installed into the build tree unless it is there
// already; or why it cannot be had, for a skip: EV_OFFLINE is set, or the npm registry
// cannot be reached. A registry that answers and an install that fails is a failure.
std::optional<std::string> install_ical_js(const fs::path& prefix, const fs::path& module) {
  const fs::path lock = fs::path(ICALJS_PACKAGE) / "package-lock.json";
  if (fs::exists(module) && contents(prefix / "package-lock.json") == contents(lock))
    return std::nullopt;
  if (std::getenv("EV_OFFLINE"))
    return "EV_OFFLINE is set: ical.js is not fetched from the npm registry";
  e2e::RunOptions options;
  options.time_limit = std::chrono::milliseconds(60000);
  const auto ping = e2e::run_command(
      {"npm", "ping", "--fetch-timeout=15000", "--fetch-retries=0", "--loglevel=error"}, options);
  if (ping.exit_code != 0)
    return "the npm registry cannot be reached (npm ping failed): ical.js is not installed; "
           "EV_OFFLINE=1 skips this test without trying";
  fs::create_directories(prefix);
  for (const char* name : {"package.json", "package-lock.json"})
    fs::copy_file(fs::path(ICALJS_PACKAGE) / name, prefix / name,
                  fs::copy_options::overwrite_existing);
  options.time_limit = std::chrono::milliseconds(180000);
  const auto r = e2e::run_command(
      {"npm", "ci", "--no-audit", "--no-fund", "--prefix", prefix.string()}, options);
  EXPECT_EQ(r.exit_code, 0) << "npm ci of " << lock << " into " << prefix;
  return std::nullopt;
}

TEST(EvconvertIcalJs, EveryRecordFallsOnItsDateEveryYearAndTheLeapDayInLeapYearsOnly) {
  const fs::path prefix = ICALJS_PREFIX;
  const fs::path module = prefix / "node_modules/ical.js/dist/ical.js";
  if (const auto why_not = install_ical_js(prefix, module)) GTEST_SKIP() << *why_not;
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
