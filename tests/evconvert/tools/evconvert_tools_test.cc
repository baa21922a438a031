// The real evconvert against the real tools: calendar(1) and remind(1) list exactly the
// events of each date from what it exports, an independent iCalendar parser reads the same
// events, and what it exports it imports back byte for byte. Also its exit codes and notes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/calendar_date.h"
#include "formats/event_text.h"
#include "tests/e2e/process.h"
#include "tests/evconvert/tools/evconvert_run.h"
#include "tests/formats/record_text.h"
#include "tests/support/harness.h"

namespace ev {
namespace {

using test::Row;
using test::TempDir;
using ::testing::HasSubstr;

// Texts that would turn into something else in one format or another if they were not
// written with care, and blocks of every code from 1 to 255.
std::vector<std::string> hard_texts() {
  std::vector<std::string> texts = {
      "",
      " ",
      "  lead and trail  ",
      "100% [x] %a %% [1+2] [\"] ]",
      "a /* b */ c /",
      "*/ __LINE__ __FILE__ _STDC_PREDEF_H __STDC__",
      "\x82__LINE__ x_y __DATE__",
      "back\\",
      "back\\  ",
      "semi; comma, back\\slash \\n \\,",
      "\"quoted\" 'single' `tick`",
      "#include <stdio.h>",
      "#define X Y",
      "REM 1 Jan MSG inner",
      "%",
      "[",
      "\\",
      "END:VEVENT",
      "BEGIN:VCALENDAR",
      "\x01\x02\x03 \x0D\x0A\x09 \x1B[31m \x7F",
      std::string(40, '\xDB'),
      std::string(40, '\xB0'),
      "=1+1",
      "abcdefghijklmnopqrstuvwxyz0123456789ABCD",
  };
  for (int first = 1; first < 256; first += 40) {
    std::string block;
    for (int code = first; code < std::min(first + 40, 256); ++code)
      block.push_back(static_cast<char>(code));
    texts.push_back(block);
  }
  return texts;
}

// A record on every date of the year, 29 February included, and a second one on every
// seventh date.
std::vector<Row> every_date() {
  const auto texts = hard_texts();
  std::vector<Row> rows;
  std::size_t i = 0;
  for (int month = 1; month <= 12; ++month) {
    for (int day = 1; day <= days_in_month(month, 2024); ++day, ++i) {
      const auto d = static_cast<std::uint16_t>(day);
      const auto m = static_cast<std::uint16_t>(month);
      rows.push_back({d, m, texts[i % texts.size()]});
      if (i % 7 == 0) rows.push_back({d, m, texts[(i + 5) % texts.size()]});
    }
  }
  return rows;
}

std::string utf8_of(const Row& row) {
  return test::utf8_of(test::make_record(row));
}

std::string without_joiners(std::string s) {
  for (std::size_t at; (at = s.find("\u2060")) != std::string::npos;) s.erase(at, 3);
  return s;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class EvconvertTools : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"calendar", "remind", "/usr/bin/python3"})
      ASSERT_TRUE(e2e::on_path(tool) || access(tool, X_OK) == 0)
          << tool << " is missing: bash tools/deps.sh test installs it";
    rows_ = every_date();
    dir_.write_events(rows_);
  }
  std::vector<std::string> texts_on(int day, int month) const {
    std::vector<std::string> texts;
    for (const Row& r : rows_)
      if (r.day == day && r.month == month) texts.push_back(utf8_of(r));
    return texts;
  }

  TempDir dir_;
  std::vector<Row> rows_;
};

TEST_F(EvconvertTools, AnICalendarParserReadsTheSameYearlyEvents) {
  const test::ConvertRun run = test::run_evconvert(dir_, "export ics", "> events.ics");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto lines = lines_of(test::output_of(
      {"/usr/bin/python3", ICS_EVENTS_PY, (dir_.path() / "events.ics").string()}, dir_));
  ASSERT_EQ(lines.size(), rows_.size());
  std::set<std::string> uids;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    std::istringstream fields(lines[i]);
    int month, day;
    std::string kind, freq, years, uid, hex;
    fields >> month >> day >> kind >> freq >> years >> uid >> hex;
    std::string summary;
    for (std::size_t k = 0; hex != "-" && k + 1 < hex.size(); k += 2)
      summary.push_back(static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
    EXPECT_EQ(month, rows_[i].month) << i;
    EXPECT_EQ(day, rows_[i].day) << i;
    EXPECT_EQ(kind, "date") << i;
    EXPECT_EQ(freq, "YEARLY") << i;
    // The parser of Debian 12 (python3-icalendar 4.0.3) undoes the escapes one kind after the
    // other, so an escaped backslash before n, N, "," or ";" comes back wrong there (fixed in
    // later versions); the unit tests pin how such a text is escaped.
    const std::string text = utf8_of(rows_[i]);
    bool parser_fault = false;
    for (std::size_t k = 0; k + 1 < text.size(); ++k)
      if (text[k] == '\\' && std::string_view("nN,;").find(text[k + 1]) != std::string_view::npos)
        parser_fault = true;
    if (!parser_fault) {
      EXPECT_EQ(summary, text) << i;
    }
    // 29 February in the leap years only, every other date in every year.
    const std::string expected_years =
        month == 2 && day == 29 ? "2004,2008,2012,2016,2020,2024,2028"
                                : "2001,2002,2003,2004,2005,2006,2007,2008,2009,2010,2011,2012,"
                                  "2013,2014,2015,2016,2017,2018,2019,2020,2021,2022,2023,2024,"
                                  "2025,2026,2027,2028,2029,2030";
    EXPECT_EQ(years, expected_years) << i;
    EXPECT_TRUE(uids.insert(uid).second) << "UID " << uid << " twice";
  }
  // The same file gives the same document, UIDs included.
  EXPECT_EQ(test::run_evconvert(dir_, "export ics").out, test::read_file(dir_, "events.ics"));
}

TEST_F(EvconvertTools, CalendarListsExactlyTheEventsOfEachDate) {
  ASSERT_EQ(test::run_evconvert(dir_, "export calendar", "> calendar").exit_code, 0);
  // The whole of 2024 in one listing: each line is "Mon DD", a mark, a tab and the text.
  std::map<std::pair<int, int>, std::vector<std::string>> listed;
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  for (const std::string& line : lines_of(
           test::output_of({"calendar", "-f", "calendar", "-t", "20240101", "-A", "365"}, dir_))) {
    const int month = static_cast<int>(kMonths.find(line.substr(0, 3)) / 3 + 1);
    const int day = std::stoi(line.substr(4, 2));
    listed[{day, month}].push_back(without_joiners(line.substr(line.find('\t') + 1)));
  }
  for (int month = 1; month <= 12; ++month) {
    for (int day = 1; day <= days_in_month(month, 2024); ++day) {
      auto expected = texts_on(day, month);
      auto got = listed[{day, month}];
      std::sort(expected.begin(), expected.end());
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, expected) << day << "." << month << ".";
    }
  }
  // In another year calendar itself shows 29 February's events on 1 March.
  const auto on = [&](const char* date) {
    std::vector<std::string> texts;
    for (const std::string& line :
         lines_of(test::output_of({"calendar", "-f", "calendar", "-t", date, "-A", "0"}, dir_)))
      texts.push_back(without_joiners(line.substr(line.find('\t') + 1)));
    std::sort(texts.begin(), texts.end());
    return texts;
  };
  auto march_first = texts_on(1, 3);
  for (const std::string& t : texts_on(29, 2)) march_first.push_back(t);
  std::sort(march_first.begin(), march_first.end());
  auto february_28 = texts_on(28, 2);
  std::sort(february_28.begin(), february_28.end());
  EXPECT_EQ(on("20250228"), february_28);
  EXPECT_EQ(on("20250301"), march_first);
}

TEST_F(EvconvertTools, RemindListsExactlyTheEventsOfEachDate) {
  ASSERT_EQ(test::run_evconvert(dir_, "export remind", "> events.rem").exit_code, 0);
  // "Reminders for ...:", a blank line, then each text followed by a blank line.
  const auto listed = [&](const std::string& date) {
    const auto lines = lines_of(test::output_of({"remind", "events.rem", date}, dir_));
    std::vector<std::string> texts;
    if (lines.size() == 1 && lines[0] == "No reminders.") return texts;
    EXPECT_THAT(lines.at(0), HasSubstr("Reminders for")) << date;
    for (std::size_t k = 2; k < lines.size(); k += 2) texts.push_back(lines[k]);
    return texts;
  };
  char date[32];
  for (int month = 1; month <= 12; ++month) {
    for (int day = 1; day <= days_in_month(month, 2024); ++day) {
      std::snprintf(date, sizeof date, "2024-%02d-%02d", month, day);
      EXPECT_EQ(listed(date), texts_on(day, month)) << date;
    }
  }
  // remind keeps 29 February to leap years.
  EXPECT_EQ(listed("2025-02-28"), texts_on(28, 2));
  EXPECT_EQ(listed("2025-03-01"), texts_on(1, 3));
}

TEST_F(EvconvertTools, ExportThenImportGivesBackEveryRecordByteForByte) {
  const auto original = dir_.read_bytes();
  for (const std::string format : {"ics", "csv", "calendar", "remind"}) {
    ASSERT_EQ(test::run_evconvert(dir_, "export " + format, "> out." + format).exit_code, 0);
    std::filesystem::remove(dir_.path() / "back.dat");
    const test::ConvertRun in =
        test::run_evconvert(dir_, "import " + format + " out." + format + " back.dat");
    EXPECT_EQ(in.exit_code, 0) << in.err;
    EXPECT_THAT(in.err, ::testing::EndsWith("evconvert: out." + format + ": " +
                                            std::to_string(rows_.size()) +
                                            " events appended to back.dat\n"))
        << format;
    EXPECT_EQ(dir_.read_bytes("back.dat"), original) << format;
    // Again, from standard input: every record is there already, nothing is added.
    const test::ConvertRun again =
        test::run_evconvert(dir_, "import " + format + " - back.dat", "< out." + format);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_THAT(again.err, ::testing::EndsWith(": 0 events appended to back.dat, " +
                                               std::to_string(rows_.size()) + " already there\n"))
        << format;
    EXPECT_EQ(dir_.read_bytes("back.dat"), original) << format;
  }
}

}  // namespace
}  // namespace ev
