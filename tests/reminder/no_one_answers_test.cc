// The reminder where no one can answer (standard input or output no terminal): the same texts
// as plain lines, no pause, no tone, no key taken.
#include <gtest/gtest.h>

#include <regex>

#include "tests/reminder/reminder_run.h"

namespace ev::test {
namespace {

const char* const kLaunch = "Launching Orvanhall...\n";

TEST(NoOneAnswersTest, AlertsAsPlainLinesWithoutPauseToneOrKey) {
  struct Case {
    const char* name;
    std::function<void(ReminderTerminal&)> input;
    bool keys_left;
  };
  const std::vector<Case> cases = {
      {"no input at all", [](ReminderTerminal&) {}, false},
      {"input at its end", [](ReminderTerminal& t) { t.input_ends(); }, false},
      {"keys typed ahead stay", [](ReminderTerminal& t) { t.text("ab"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The announcement picks the earliest date from today on, but the scan keeps the stored order:
    // 20.7. is passed over, tomorrow's 16.3. comes first, then both rows of 15.3., the second with
    // an empty line for its empty text. Only the alert for tomorrow adds a line with today's date.
    dir.write_events(
        {{20, 7, "elsewhere"}, {16, 3, "sutra"}, {15, 3, "danas"}, {1, 1, "past"}, {15, 3, ""}});
    ReminderRun r(dir, {2026, 3, 15});
    r.term.no_one_answers();
    c.input(r.term);
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(r.term.stream(), std::string(kLaunch) +
                                   "Slijedeci dogadjaj: danas\n"
                                   "Datum: 15.3.\n"
                                   "Orvanhal event tommorow!\n"
                                   "sutra\n"
                                   "(Datum: 16.3.)\n"
                                   "[Danas je: 15.3.]\n"
                                   "Orvanhal event today!\n"
                                   "danas\n"
                                   "(Datum: 15.3.)\n"
                                   "Orvanhal event today!\n"
                                   "\n"
                                   "(Datum: 15.3.)\n"
                                   "No (more) events!\n");
    EXPECT_FALSE(r.term.screen_mode());
    EXPECT_EQ(r.term.now_ms(), 0) << "no pause";
    // Switching the tone off makes no sound, so that entry may appear in the log; an entry of
    // another kind fails the test.
    for (const LogEntry& e : r.term.log())
      EXPECT_TRUE(e.kind == LogEntry::kToneOff) << "a pause, a tone or a key wait: " << e.kind;
    // Keys typed ahead have to be still waiting after the run, which shows that no alert took one
    // as its answer.
    EXPECT_EQ(r.term.keys_left(), c.keys_left);
  }
}

TEST(NoOneAnswersTest, FailuresAndBreaksEndAsOnTheScreen) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    bool break_during_walk;
    int code;
    // Matched as a whole by std::regex_match, so dots, brackets and the caret of the expected text
    // are escaped.
    std::string stream;  // a pattern
  };
  auto damaged = bytes_of({{15, 3, "danas"}, {16, 3, "sutra"}});
  // 90 bytes of records and 20 of a fragment. The walk stops at its hit in the first record and
  // does not reach the fragment; the scan shows both alerts and fails on its third read, which
  // gets 20 of 45 bytes.
  damaged.resize(damaged.size() + 20, 'x');
  const std::vector<Case> cases = {
      {"a damaged file: its alerts, then the report where the scan meets the fragment", damaged,
       false, 100,
       std::string(kLaunch) +
           "Slijedeci dogadjaj: danas\nDatum: 15\\.3\\.\n"
           "Orvanhal event today!\ndanas\n\\(Datum: 15\\.3\\.\\)\n"
           "Orvanhal event tommorow!\nsutra\n\\(Datum: 16\\.3\\.\\)\n\\[Danas je: 15\\.3\\.\\]\n"
           "Runtime error 100 at 050D:[0-9A-F]{4}\\.\n"},
      {"Ctrl-C while the check is on", bytes_of({{15, 3, "danas"}}), true, 255,
       std::string(kLaunch) + "\\^C\n"},
      {"an empty file", {}, false, 0, std::string(kLaunch) + "No events!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write_bytes(c.file);
    ReminderRun r(dir, {2026, 3, 15});
    r.term.no_one_answers();
    // The break is marked right after the first reading of the clock, before the announcement, so
    // the stream has ^C but no event text although the file holds one for today.
    r.term.break_during_walk = c.break_during_walk;
    EXPECT_EQ(r.run(), c.code);
    EXPECT_TRUE(std::regex_match(r.term.stream(), std::regex(c.stream))) << r.term.stream();
    EXPECT_EQ(r.term.now_ms(), 0);
    EXPECT_FALSE(r.term.screen_mode());
  }
}

}  // namespace
}  // namespace ev::test
