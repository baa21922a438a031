/*
 * Runs the whole reminder on a scripted terminal over a temporary event file, and checks which
 * records raise an alert, what the screen shows and how keys or a break change the course. A test
 * writes its rows and sets up keys, date readings or a break on r.term before it calls run().
 * Afterwards it reads what the terminal kept: the log of tones and pauses, a screen for each
 * count, the final screen and the plain stream. Time is the terminal's own clock, so a key can be
 * set for an exact millisecond.
 */
#include <gtest/gtest.h>

#include "tests/reminder/reminder_run.h"

namespace ev::test {
namespace {

// 77 tones, 102 to 178 Hz, of 100 ms each: 7700 ms before the first count.
constexpr std::int64_t kSweepMs = 77 * 100;

// The countdown pauses of each alert, in the order of the alerts (an alert starts with the
// sweep's first tone).
std::vector<int> counts_per_alert(const std::vector<LogEntry>& log) {
  // One number for each alert: an uninterrupted one gives {10}, two alerts cut short at once give
  // {1, 1}. A count pause logged before a first tone would have no element for back() to reach, so
  // the tone has to come first.
  std::vector<int> counts;
  for (const LogEntry& e : log) {
    if (e.kind == LogEntry::kTone && e.value == 102) counts.push_back(0);
    if (e.kind == LogEntry::kPause && e.value == kCountPauseMs) ++counts.back();
  }
  return counts;
}

// The dot after the month belongs to `close`: "(Datum: ", 15, 3 and ".)" give "(Datum: 15.3.)".
std::string date_text(const char* open, int day, int month, const char* close) {
  return open + std::to_string(day) + "." + std::to_string(month) + close;
}

TEST(AlertScanTest, AlertsForTodayAndTomorrowWithTheirHeadings) {
  enum Want { kNone, kToday, kTomorrow };
  struct Case {
    DateTime today;
    Row row;
    Want want;
  };
  // Tomorrow is matched in two ways: the real next calendar day, and today's day plus one in the
  // same month even if no such date exists. On 31 January both 1.2. and 32.1. alert; on 28
  // February 2027 both 1.3. and 29.2. do.
  const std::vector<Case> cases = {
      {{2026, 3, 15}, {15, 3, "today"}, kToday},
      {{2026, 3, 15}, {16, 3, "tomorrow"}, kTomorrow},
      {{2026, 3, 15}, {14, 3, "yesterday"}, kNone},
      {{2026, 3, 15}, {17, 3, "in two days"}, kNone},
      {{2026, 3, 15}, {15, 4, "same day, next month"}, kNone},
      {{2026, 3, 15}, {16, 2, "tomorrow's day, earlier month"}, kNone},
      {{2026, 4, 30}, {31, 4, "a day that does not exist"}, kTomorrow},
      // The real next calendar day, across month and year ends.
      {{2026, 4, 30}, {1, 5, "first of May"}, kTomorrow},
      {{2026, 1, 31}, {1, 2, "first of February"}, kTomorrow},
      {{2026, 1, 31}, {32, 1, "day plus one"}, kTomorrow},
      {{2027, 2, 28}, {1, 3, "common year"}, kTomorrow},
      {{2027, 2, 28}, {29, 2, "common year, day plus one"}, kTomorrow},
      {{2028, 2, 28}, {29, 2, "leap day"}, kTomorrow},
      {{2028, 2, 28}, {1, 3, "two days off in a leap year"}, kNone},
      {{2028, 2, 29}, {1, 3, "after the leap day"}, kTomorrow},
      {{2026, 12, 31}, {1, 1, "new year"}, kTomorrow},
      {{2026, 12, 31}, {31, 12, "new year's eve"}, kToday},
      {{2026, 12, 30}, {1, 1, "two days off"}, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row.text);
    TempDir dir;
    // The record of 20 July matches in none of the cases, so the scan has to get past it to reach
    // the one under test.
    dir.write_events({{20, 7, "elsewhere"}, c.row});
    ReminderRun r(dir, c.today);
    r.term.key(' ');  // shortens the countdown
    EXPECT_EQ(r.run(), 0);
    const std::size_t alerts = counts_per_alert(r.term.log()).size();
    if (c.want == kNone) {
      EXPECT_EQ(alerts, 0u);
      // Without an alert the program never enters screen mode, and the closing line goes to the
      // plain stream.
      EXPECT_FALSE(r.term.screen_mode());
      EXPECT_TRUE(r.term.stream().ends_with("No (more) events!\n"));
      continue;
    }
    EXPECT_EQ(alerts, 1u);
    // The row checks below describe a single alert's screen, and EXPECT_EQ does not stop the test
    // by itself.
    if (alerts != 1) continue;
    const std::string datum = date_text("(Datum: ", c.row.day, c.row.month, ".)");
    if (c.want == kToday) {
      // An alert for today has one date line, on row 13, and leaves row 12 empty. One for tomorrow
      // puts the event's date on row 12 and today's on row 13.
      EXPECT_EQ(r.term.row(8), at_column(28, "Orvanhal event today!"));
      EXPECT_EQ(r.term.row(12), std::string(80, ' '));
      EXPECT_EQ(r.term.row(13), at_column(31, datum));
    } else {
      EXPECT_EQ(r.term.row(8), at_column(27, "Orvanhal event tommorow!"));
      EXPECT_EQ(r.term.row(12), at_column(31, datum));
      EXPECT_EQ(r.term.row(13),
                at_column(29, date_text("[Danas je: ", c.today.day, c.today.month, ".]")));
    }
  }
}

TEST(AlertScanTest, AlertScreenSweepAndCountdownWithoutAKey) {
  TempDir dir;
  // 40 characters fill the text field completely: columns 15 to 54 of row 10, with 14 blanks
  // before and 26 after.
  const std::string text(40, 'X');
  dir.write_events({{15, 3, text}});
  const auto file_before = dir.read_bytes();
  ReminderRun r(dir, {2026, 3, 15});
  EXPECT_EQ(r.run(), 0);

  // The sweep: 77 steps from 102 Hz to 178 Hz, each sounding through a 100 ms pause, then off;
  // then ten counts of 9 s.
  std::vector<std::pair<LogEntry::Kind, int>> expected;
  for (int hz = 102; hz <= 178; ++hz) {
    expected.emplace_back(LogEntry::kTone, hz);
    expected.emplace_back(LogEntry::kPause, 100);
  }
  expected.emplace_back(LogEntry::kToneOff, 0);
  for (int i = 0; i < 10; ++i) expected.emplace_back(LogEntry::kPause, kCountPauseMs);
  std::vector<std::pair<LogEntry::Kind, int>> got;
  // Key waits are left out, so the comparison covers just the order of tones and pauses.
  for (const LogEntry& e : r.term.log())
    if (e.kind != LogEntry::kKeyWait) got.emplace_back(e.kind, e.value);
  // The console turns the tone off once more when the program ends.
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().first, LogEntry::kToneOff);
  got.pop_back();
  EXPECT_EQ(got, expected);
  // The clock has moved by the pauses alone: 7700 ms of sweep and ten counts.
  EXPECT_EQ(r.term.now_ms(), kSweepMs + 10 * kCountPauseMs);

  // The countdown's first, second and last counts.
  ASSERT_EQ(r.term.count_screens.size(), 10u);
  const std::string prompt = "(Any key to override delay.)";
  // The prompt is 28 characters long, so 30 blanks bring the counter to column 59; offset 58 in
  // the lines below is that same column.
  EXPECT_EQ(row_of(r.term.count_screens[0], 1),
            prompt + std::string(58 - prompt.size(), ' ') + "Delay: 10 " + std::string(12, ' '));
  // The blank after the 9 matters: it covers the 0 left from "10".
  EXPECT_EQ(row_of(r.term.count_screens[1], 1).substr(58, 10), "Delay: 9  ");
  EXPECT_EQ(row_of(r.term.count_screens[9], 1).substr(58, 10), "Delay: 1  ");
  EXPECT_EQ(row_of(r.term.count_screens[0], 8), at_column(28, "Orvanhal event today!"));

  // What stays: headings, the bar with the blinking text, an empty row 1, the closing line.
  EXPECT_TRUE(r.term.screen_mode());
  EXPECT_EQ(r.term.row(1), std::string(80, ' '));
  EXPECT_EQ(r.term.row(10), std::string(14, ' ') + text + std::string(26, ' '));
  // The bar covers columns 2 to 78, so 1, 79 and 80 keep the plain attribute.
  for (int x = 1; x <= 80; ++x) {
    std::uint8_t want = 0x07;
    if (x >= 2 && x <= 78) want = 0x77;   // light grey, the text colour kept
    if (x >= 15 && x <= 54) want = 0xF0;  // black, blinking, on light grey
    EXPECT_EQ(r.term.attr(x, 10), want) << "column " << x;
  }
  EXPECT_EQ(r.term.attr(28, 8), 0x07);
  EXPECT_EQ(r.term.row(14), at_column(1, "No (more) events!"));
  EXPECT_EQ(r.term.attr(1, 14), 0x07);
  // The closing line on row 14 ends with a newline, which leaves the cursor at the start of row
  // 15.
  EXPECT_EQ(r.term.cursor_x(), 1);
  EXPECT_EQ(r.term.cursor_y(), 15);
  EXPECT_EQ(dir.read_bytes(), file_before) << "the reminder never writes the file";
}

// A key does not stop a count that has begun: the pause runs to its end and the key then ends the
// countdown. So even a key typed before the start costs one count, and each countdown takes one
// key code from the buffer.
TEST(AlertScanTest, KeysCutCountdownsShort) {
  struct Case {
    const char* name;
    std::function<void(ReminderTerminal&)> keys;
    int alerts;
    std::vector<int> counts;
    bool keys_left;
  };
  // One second into the second count: 7700 + 9000 + 1000 = 17700 ms. That count still runs out,
  // which makes two.
  const std::int64_t second_count = kSweepMs + kCountPauseMs + 1000;
  const std::vector<Case> cases = {
      {"no key", [](ReminderTerminal&) {}, 1, {10}, false},
      {"typed before the start", [](ReminderTerminal& t) { t.key('a'); }, 1, {1}, false},
      {"during the sweep", [](ReminderTerminal& t) { t.key('a', 3000); }, 1, {1}, false},
      {"during the second count",
       [&](ReminderTerminal& t) { t.key('a', second_count); },
       1,
       {2},
       false},
      {"two keys in one countdown: the second ends the next alert's",
       [&](ReminderTerminal& t) {
         // Both keys fall in the first alert's second count. That alert takes 'a'; 'b' waits in
         // the buffer through the second sweep and ends the next countdown after one count.
         t.key('a', second_count);
         t.key('b', second_count + 10);
       },
       2,
       {2, 1},
       false},
      {"an extended key: its second code ends the next alert's",
       [](ReminderTerminal& t) { t.down(); },
       2,
       {1, 1},
       false},
      {"a key left after the last alert stays",
       [](ReminderTerminal& t) { t.text("ab"); },
       1,
       {1},
       true},
      {"Ctrl-C with the check off is a key",
       [&](ReminderTerminal& t) { t.ctrl_break(second_count); },
       1,
       {2},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<Row> rows = {{15, 3, "one"}};
    // The second alert is one for tomorrow; the date under test is 15 March.
    if (c.alerts == 2) rows.push_back({16, 3, "two"});
    dir.write_events(rows);
    ReminderRun r(dir, {2026, 3, 15});
    c.keys(r.term);
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(counts_per_alert(r.term.log()), c.counts);
    // Left-over codes show that the reminder does not empty the buffer: of "ab" a single alert
    // takes the 'a' and the 'b' remains.
    EXPECT_EQ(r.term.keys_left(), c.keys_left);
    EXPECT_EQ(r.term.row(14), at_column(1, "No (more) events!"));
    // The first count shows 10 in every case, even with a key already waiting.
    EXPECT_EQ(row_of(r.term.count_screens.at(0), 1).substr(58, 10), "Delay: 10 ");
  }
}

// File order decides, not the date: tomorrow's record is stored first and alerts before today's.
// The two keys end one countdown each.
TEST(AlertScanTest, TwoMatchesAlertInFileOrderTheSecondInTheFirstsEndState) {
  TempDir dir;
  dir.write_events({{16, 3, "tomorrow's, stored first"}, {1, 1, "x"}, {15, 3, "today's"}});
  ReminderRun r(dir, {2026, 3, 15});
  r.term.key('a');
  r.term.key('b');
  EXPECT_EQ(r.run(), 0);
  ASSERT_EQ(counts_per_alert(r.term.log()), (std::vector<int>{1, 1}));
  const ScreenCells& first = r.term.count_screens.at(0);
  const ScreenCells& second = r.term.count_screens.at(1);
  EXPECT_EQ(row_of(first, 8), at_column(27, "Orvanhal event tommorow!"));
  EXPECT_EQ(row_of(first, 10).substr(14, 24), "tomorrow's, stored first");
  EXPECT_EQ(row_of(second, 8), at_column(28, "Orvanhal event today!"));
  EXPECT_EQ(row_of(second, 12), std::string(80, ' ')) << "the first alert's rows are cleared";
  EXPECT_EQ(row_of(second, 13), at_column(31, "(Datum: 15.3.)"));
  // The first text was 24 characters long and this one has 7, so the blanks after it show that the
  // field was cleared before the new text.
  EXPECT_EQ(row_of(second, 10), std::string(14, ' ') + "today's" + std::string(59, ' '));
  // Cells count from 0: row 8, column 28, the first letter of the heading.
  EXPECT_EQ(second[7 * kColumns + 27].attr, 0x07) << "headings in light grey on black";
  EXPECT_EQ(r.term.row(14), at_column(1, "No (more) events!"));
}

// A break that comes during the walk takes effect at the next output. "^C" then stands where that
// line would have begun, and the program ends with 255. The cases differ in which output comes
// next: three on the plain stream, one on the alert screen.
TEST(AlertScanTest, ABreakFromBeforeTheCheckWentOffStillEndsWith255) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::vector<Date> readings;
    std::string stream;
    bool screen;
  };
  const std::vector<Case> cases = {
      {"at the next event's line", {{20, 3, "next"}}, {}, "Launching Orvanhall...\n^C\n", false},
      {"at No events!", {}, {}, "Launching Orvanhall...\n^C\n", false},
      {"at No (more) events!", {{1, 1, "past"}}, {}, "Launching Orvanhall...\n^C\n", false},
      // The walk from 31 December finds nothing; the scan on 1 January alerts.
      {"at the first alert's heading",
       {{1, 1, "new year"}},
       {{2026, 12, 31, 4}, {2027, 1, 1, 5}},
       "Launching Orvanhall...\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write_events(c.rows);
    ReminderRun r(dir, {2026, 3, 15});
    r.term.readings = c.readings;
    r.term.break_during_walk = true;
    r.term.key('k');  // emptied by the break
    EXPECT_EQ(r.run(), 255);
    EXPECT_EQ(r.term.stream(), c.stream);
    EXPECT_EQ(r.term.screen_mode(), c.screen);
    if (c.screen) {
      // Columns 28 and 29 of row 8 are where the heading for today would start.
      EXPECT_EQ(r.term.span(8, 28, 29), "^C");
    }
    EXPECT_FALSE(r.term.keys_left());
    // No pause was logged, so the run ended before the first step of the sweep.
    EXPECT_TRUE(r.term.pauses().empty());
  }
}

// The walk takes 31 March from the first reading and names "march" as the next event. The scan
// takes 1 April from the second, so "march" raises no alert, 1.4. counts as today and 2.4. as
// tomorrow.
TEST(AlertScanTest, ARunAcrossMidnightWalksFromTheFirstReadingAndAlertsOnTheSecond) {
  TempDir dir;
  dir.write_events({{31, 3, "march"}, {1, 4, "april fool"}, {2, 4, "second of april"}});
  ReminderRun r(dir, {2026, 3, 31});
  r.term.readings = {{2026, 3, 31, 2}, {2026, 4, 1, 3}};
  // One key for each of the two alerts, so both countdowns end after one count.
  r.term.text("ab");
  EXPECT_EQ(r.run(), 0);
  EXPECT_EQ(r.term.stream(), "Launching Orvanhall...\nSlijedeci dogadjaj: march\nDatum: 31.3.\n");
  EXPECT_EQ(counts_per_alert(r.term.log()), (std::vector<int>{1, 1}));
  EXPECT_EQ(row_of(r.term.count_screens.at(0), 8), at_column(28, "Orvanhal event today!"));
  EXPECT_EQ(row_of(r.term.count_screens.at(0), 10).substr(14, 10), "april fool");
  // The final screen is the second alert's: today's date comes from the second reading.
  EXPECT_EQ(r.term.row(13), at_column(29, "[Danas je: 1.4.]"));
  EXPECT_EQ(r.term.row(12), at_column(31, "(Datum: 2.4.)"));
}

// However far the next event's walk read the file (to its end, or to today's first event),
// and however many alerts lie in that part, each alert comes once and in file order.
TEST(AlertScanTest, EveryAlertOnceInFileOrderWhereverTheWalkStopped) {
  // Blocks of records, each "count x day" in March; the texts number the records.
  using Blocks = std::vector<std::pair<int, std::uint16_t>>;
  struct Case {
    const char* name;
    Blocks blocks;
    std::string next_event;
  };
  // The number in next_event follows from the blocks: 400 + 10 records come before the first one
  // of the 15th, so that is r410. With nothing on the 15th the walk settles on r0 of the 16th. In
  // the last case the alerts are r0, r6, r7, r8 and r9.
  const std::vector<Case> cases = {
      {"no event today: the walk reads to the end", {{700, 16}, {50, 20}, {300, 16}}, "r0 16.3."},
      {"today's event after many tomorrow's",
       {{400, 16}, {10, 1}, {1, 15}, {300, 16}, {2, 15}},
       "r410 15.3."},
      {"today's event first", {{1, 15}, {5, 20}, {3, 16}, {1, 15}}, "r0 15.3."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Row> rows;
    std::string alerts;
    // The expected alerts are built in the order in which the rows are stored. Records of other
    // days add no text but still use up a number.
    for (const auto& [count, day] : c.blocks) {
      for (int i = 0; i < count; ++i) {
        const std::string text = std::string("r").append(std::to_string(rows.size()));
        rows.push_back({day, 3, text});
        if (day == 15) alerts += "Orvanhal event today!\n" + text + "\n(Datum: 15.3.)\n";
        if (day == 16)
          alerts += "Orvanhal event tommorow!\n" + text + "\n(Datum: 16.3.)\n[Danas je: 15.3.]\n";
      }
    }
    TempDir dir;
    dir.write_events(rows);
    ReminderRun r(dir, {2026, 3, 15});
    // In this mode the alerts come out as plain lines on the stream, so one text comparison covers
    // their number, order and wording.
    r.term.no_one_answers();
    EXPECT_EQ(r.run(), 0);
    // "r410 15.3." splits at its first space into the text "r410" and the date "15.3.".
    const std::string text = c.next_event.substr(0, c.next_event.find(' '));
    const std::string date = c.next_event.substr(c.next_event.find(' ') + 1);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both texts, which hold a
    // thousand alerts in the first case.
    EXPECT_TRUE(r.term.stream() == "Launching Orvanhall...\nSlijedeci dogadjaj: " + text +
                                       "\nDatum: " + date + "\n" + alerts + "No (more) events!\n");
  }
}

}  // namespace
}  // namespace ev::test
