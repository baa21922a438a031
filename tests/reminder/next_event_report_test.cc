/*
 * Runs the reminder against a scripted terminal and compares its exit code and output stream:
 * which event is announced, what an empty file prints, and how a file that cannot be used ends the
 * run. Each case arranges the events file in its own TempDir before ReminderRun runs on that
 * directory, with a set date where the outcome depends on it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/reminder/reminder_run.h"

namespace ev::test {
namespace {

TEST(NextEventReportTest, NamesTheFirstEventFromTodayThenScans) {
  struct Case {
    const char* name;
    DateTime today;
    std::vector<Row> rows;
    std::string stream;
  };
  // Rows are day, month, text. In the third case today is 1.3.: 2.1. is past, 7.3. comes before
  // 20.5. though stored after it, and of the two rows for 7.3. the first stored is named. Nothing
  // there falls on today or tomorrow, so the scan adds only its closing line.
  const std::vector<Case> cases = {
      {"empty file", {2026, 3, 15}, {}, "Launching Orvanhall...\nNo events!"},
      {"only events earlier in the year",
       {2026, 3, 15},
       {{14, 3, "yesterday"}, {1, 1, "new year"}},
       "Launching Orvanhall...\nNo (more) events!\n"},
      {"earliest date, first stored of that date",
       {2026, 3, 1},
       {{20, 5, "later"}, {7, 3, "Dan zena"}, {7, 3, "same day, stored later"}, {2, 1, "past"}},
       "Launching Orvanhall...\nSlijedeci dogadjaj: Dan zena\nDatum: 7.3.\nNo (more) events!\n"},
      {"empty text on the last day of the year",
       {2026, 12, 1},
       {{30, 11, "gone"}, {31, 12, ""}},
       "Launching Orvanhall...\nSlijedeci dogadjaj: \nDatum: 31.12.\nNo (more) events!\n"},
      {"the walk stops at its first hit, which is today's (the stream ends at the alert)",
       {2026, 5, 20},
       {{21, 5, "tomorrow"}, {20, 5, "today"}},
       "Launching Orvanhall...\nSlijedeci dogadjaj: today\nDatum: 20.5.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write_events(c.rows);
    ReminderRun r(dir, c.today);
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(r.term.stream(), c.stream);
  }
}

TEST(NextEventReportTest, NoEventsLeavesTheCursorBehindTheText) {
  TempDir dir;
  dir.write_events({});
  ReminderRun r(dir);
  EXPECT_EQ(r.run(), 0);
  EXPECT_FALSE(r.term.screen_mode());
  // No line end after the text: the cursor stays behind it, on its line.
  EXPECT_EQ(r.term.stream(), "Launching Orvanhall...\nNo events!");
}

TEST(NextEventReportTest, FileFailuresEndWithTheReportAfterTheLaunchLine) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> arrange;
    int code;
    // The digits after the colon follow the source line of the failing call, so the patterns leave
    // them open and fix only the part before it, which holds operation and caller.
    const char* report;  // the report line, as a pattern
  };
  const std::vector<Case> cases = {
      {"missing file", [](const TempDir&) {}, 2, "Runtime error 002 at 0310:[0-9A-F]{4}\\."},
      {"read-only file",
       [](const TempDir& d) {
         d.write_events({{1, 1, "x"}});
         std::filesystem::permissions(d.events(), std::filesystem::perms::owner_read);
       },
       5, "Runtime error 005 at 0310:[0-9A-F]{4}\\."},
      {"directory of that name",
       [](const TempDir& d) { std::filesystem::create_directory(d.events()); }, 5,
       "Runtime error 005 at 0310:[0-9A-F]{4}\\."},
      // Two records and a fragment: the walk's third read is short, reported at its call.
      {"damaged file",
       [](const TempDir& d) {
         auto bytes = bytes_of({{1, 1, "a"}, {2, 1, "b"}});
         // Two records are 90 bytes, so 10 bytes of a third remain. Both dates lie before 15.3.,
         // so the walk finds no hit and reads on into the fragment.
         bytes.resize(100, 0);
         d.write_bytes(bytes);
       },
       100, "Runtime error 100 at 050C:[0-9A-F]{4}\\."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.arrange(dir);
    const bool existed = std::filesystem::exists(dir.events());
    const bool is_file = std::filesystem::is_regular_file(dir.events());
    const auto before = is_file ? dir.read_bytes() : std::vector<std::uint8_t>{};
    ReminderRun r(dir, {2026, 3, 15});
    EXPECT_EQ(r.run(), c.code);
    const std::string stream = r.term.stream();
    const std::string launch = "Launching Orvanhall...\n";
    // An ASSERT, because the substr below throws when the stream is shorter than the launch line.
    ASSERT_EQ(stream.substr(0, launch.size()), launch);
    EXPECT_TRUE(
        std::regex_match(stream.substr(launch.size()), std::regex(std::string(c.report) + "\n")))
        << stream;
    EXPECT_EQ(std::filesystem::exists(dir.events()), existed) << "the reminder never creates it";
    if (is_file) {
      EXPECT_EQ(dir.read_bytes(), before);
    }
  }
}

}  // namespace
}  // namespace ev::test
