#include "formats/ics_import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <string>

#include "tests/formats/import_run.h"

namespace ev {
namespace {

using test::run_import;
using ::testing::HasSubstr;

std::string calendar_of(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + body + "END:VCALENDAR\r\n";
}

std::string event_of(const std::string& properties) {
  return "BEGIN:VEVENT\r\nUID:1@test\r\n" + properties + "END:VEVENT\r\n";
}

// Every case's time zone is one hour east of UTC, so that a time in UTC late in the evening
// falls on the next local day.
class IcsImport : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    if (tz) saved_tz_ = tz;
    setenv("TZ", "CET-1", 1);
    tzset();
  }
  void TearDown() override {
    saved_tz_ ? setenv("TZ", saved_tz_->c_str(), 1) : unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> saved_tz_;
};

struct Accepted {
  const char* name;
  std::string properties;
  std::uint16_t day, month;
  std::string text;
};

TEST_F(IcsImport, YearlyAndSingleDatedEventsBecomeRecords) {
  const Accepted cases[] = {
      {"yearly all-day", "DTSTART;VALUE=DATE:19800314\r\nRRULE:FREQ=YEARLY\r\nSUMMARY:Ana\r\n", 14,
       3, "Ana"},
      {"single, timed", "DTSTART:20240503T100000\r\nSUMMARY:Meeting\r\n", 3, 5, "Meeting"},
      {"yearly, its own date spelled out",
       "DTSTART;VALUE=DATE:19800314\r\nRRULE:FREQ=YEARLY;INTERVAL=1;BYMONTH=3;BYMONTHDAY=14;"
       "WKST=MO\r\nSUMMARY:x\r\n",
       14, 3, "x"},
      {"leap day", "DTSTART;VALUE=DATE:20000229\r\nRRULE:FREQ=YEARLY\r\nSUMMARY:Leap\r\n", 29, 2,
       "Leap"},
      {"time zone by name: the date as written",
       "DTSTART;TZID=\"Europe/Zagreb\":20240101T233000\r\nSUMMARY:x\r\n", 1, 1, "x"},
      {"UTC: the local date", "DTSTART:20240101T233000Z\r\nSUMMARY:x\r\n", 2, 1, "x"},
      {"names in lower case", "dtstart;value=date:19800314\r\nrrule:freq=yearly\r\nsummary:x\r\n",
       14, 3, "x"},
      {"no SUMMARY", "DTSTART;VALUE=DATE:19800101\r\n", 1, 1, ""},
      {"escapes undone", "DTSTART;VALUE=DATE:19800101\r\nSUMMARY:a\\, b\\; c\\\\ d\r\n", 1, 1,
       "a, b; c\\ d"},
      {"an alarm inside",
       "DTSTART;VALUE=DATE:19800101\r\nSUMMARY:x\r\nBEGIN:VALARM\r\nDTSTART:20000101T000000\r\n"
       "SUMMARY:alarm\r\nEND:VALARM\r\n",
       1, 1, "x"},
      {"exceptions dropped",
       "DTSTART;VALUE=DATE:19800101\r\nRRULE:FREQ=YEARLY\r\nEXDATE;VALUE=DATE:19900101\r\n"
       "SUMMARY:x\r\n",
       1, 1, "x"},
  };
  for (const Accepted& c : cases) {
    const auto got = run_import("ics", calendar_of(event_of(c.properties)));
    ASSERT_FALSE(got.error) << c.name << ": " << got.error->message;
    ASSERT_EQ(got.records.size(), 1u) << c.name << "\n" << got.notes;
    EXPECT_EQ(got.records[0].day, c.day) << c.name;
    EXPECT_EQ(got.records[0].month, c.month) << c.name;
    EXPECT_EQ(got.records[0].text(), c.text) << c.name;
    EXPECT_EQ(got.skipped, 0u) << c.name;
  }
}

struct Skipped {
  const char* name;
  std::string properties;
  std::string note;
};

TEST_F(IcsImport, OtherRulesAreSkippedWithTheReason) {
  const std::string start = "DTSTART;VALUE=DATE:19800314\r\nSUMMARY:Ana\r\n";
  const Skipped cases[] = {
      {"weekly", "RRULE:FREQ=WEEKLY;BYDAY=MO\r\n", "repeats weekly"},
      {"every other year", "RRULE:FREQ=YEARLY;INTERVAL=2\r\n", "repeats every 2 years"},
      {"an end", "RRULE:FREQ=YEARLY;COUNT=3\r\n", "has an end (COUNT=3)"},
      {"a weekday", "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\r\n", "sets its dates by BYDAY=2SU"},
      {"another month", "RRULE:FREQ=YEARLY;BYMONTH=4\r\n", "falls in other months (BYMONTH=4)"},
      {"another calendar", "RRULE:FREQ=YEARLY;RSCALE=HEBREW\r\n", "RSCALE=HEBREW"},
      {"two rules", "RRULE:FREQ=YEARLY\r\nRRULE:FREQ=YEARLY\r\n", "more than one RRULE"},
      {"extra dates", "RDATE;VALUE=DATE:19800401\r\n", "dates besides DTSTART (RDATE)"},
      {"a changed occurrence", "RECURRENCE-ID;VALUE=DATE:19900314\r\n", "RECURRENCE-ID"},
      {"cancelled", "STATUS:CANCELLED\r\n", "cancelled"},
  };
  for (const Skipped& c : cases) {
    const auto got = run_import("ics", calendar_of(event_of(start + c.properties)));
    ASSERT_FALSE(got.error) << c.name << ": " << got.error->message;
    EXPECT_TRUE(got.records.empty()) << c.name;
    EXPECT_EQ(got.skipped, 1u) << c.name;
    EXPECT_THAT(got.notes, HasSubstr("event \"Ana\" skipped: ")) << c.name;
    EXPECT_THAT(got.notes, HasSubstr(c.note)) << c.name;
  }
}

TEST_F(IcsImport, ComponentsThatAreNoEventsAreSkippedButTimeZonesQuietly) {
  const auto got = run_import(
      "ics", calendar_of("BEGIN:VTIMEZONE\r\nTZID:X\r\nEND:VTIMEZONE\r\n"
                         "BEGIN:VTODO\r\nDTSTART:20240101T100000\r\nSUMMARY:todo\r\nEND:VTODO\r\n" +
                         event_of("DTSTART;VALUE=DATE:19800101\r\nSUMMARY:kept\r\n")));
  ASSERT_FALSE(got.error);
  ASSERT_EQ(got.records.size(), 1u);
  EXPECT_EQ(got.records[0].text(), "kept");
  EXPECT_EQ(got.notes, "evconvert: src:7: a VTODO is no event: skipped\n");
}

struct Refused {
  const char* name;
  std::string source;
  std::uint64_t line;
  std::string message;
};

TEST_F(IcsImport, WhatIsNoICalendarIsRefusedAtItsLine) {
  const Refused cases[] = {
      {"empty", "", 1, "no BEGIN:VCALENDAR"},
      {"something else", "number,day,month,text\r\n", 1, "is no property"},
      {"a property first", "VERSION:2.0\r\n", 1, "outside any component"},
      {"END of another component", calendar_of("BEGIN:VEVENT\r\nEND:VTODO\r\n"), 5,
       "END:VTODO where BEGIN:VEVENT of line 4 ends"},
      {"no END", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n", 2, "BEGIN:VEVENT has no END"},
      {"a calendar inside a calendar", calendar_of("BEGIN:VCALENDAR\r\n"), 4, "inside VCALENDAR"},
  };
  for (const Refused& c : cases) {
    const auto got = run_import("ics", c.source);
    ASSERT_TRUE(got.error) << c.name;
    EXPECT_EQ(got.error->line, c.line) << c.name << ": " << got.error->message;
    EXPECT_THAT(got.error->message, HasSubstr(c.message)) << c.name;
  }
}

// An event that cannot be read is skipped with its line and the reason; the next one is read.
TEST_F(IcsImport, AnEventThatCannotBeReadIsSkippedAtItsLine) {
  const Refused cases[] = {
      {"no DTSTART", event_of("SUMMARY:x\r\n"), 4, "it has no DTSTART"},
      {"no date", event_of("DTSTART;VALUE=DATE:20230229\r\n"), 6, "is no date of the calendar"},
      {"a time where a date is said", event_of("DTSTART;VALUE=DATE:20230301T1000\r\n"), 6,
       "has a time, but VALUE=DATE"},
      {"a period", event_of("DTSTART;VALUE=PERIOD:20230301\r\n"), 6, "VALUE=PERIOD"},
      {"a line folded without its blank",
       event_of("DTSTART;VALUE=DATE:19800101\r\nDESCRIPTION:a long\r\ntext goes on\r\n"), 8,
       "the line \"text goes on\" is no property"},
      {"a line without a colon", event_of("DTSTART;VALUE=DATE:19800101\r\nSUMMARY x\r\n"), 7,
       "is no property (no \":\" after the name \"SUMMARY\""},
      {"an unclosed parameter", event_of("SUMMARY;X=\"a:b\r\n"), 6, "never closed"},
      {"a second DTSTART", event_of("DTSTART:20240101T000000\r\nDTSTART:20240101T000000\r\n"), 7,
       "a second DTSTART"},
      {"a rule without FREQ", event_of("DTSTART;VALUE=DATE:19800101\r\nRRULE:INTERVAL=1\r\n"), 7,
       "RRULE has no FREQ"},
      {"an empty rule", event_of("DTSTART;VALUE=DATE:19800101\r\nRRULE:\r\n"), 7,
       "its RRULE is empty"},
      {"an unknown frequency", event_of("DTSTART;VALUE=DATE:19800101\r\nRRULE:FREQ=SOMETIMES\r\n"),
       7, "FREQ=SOMETIMES is no frequency"},
      {"a text that is no UTF-8", event_of("DTSTART;VALUE=DATE:19800101\r\nSUMMARY:caf\xE9\r\n"), 7,
       "is not UTF-8"},
  };
  const std::string good =
      "BEGIN:VEVENT\r\nDTSTART;VALUE=DATE:19800102\r\nSUMMARY:good\r\n"
      "RRULE:FREQ=YEARLY\r\nEND:VEVENT\r\n";
  for (const Refused& c : cases) {
    const auto got = run_import("ics", calendar_of(c.source + good));
    ASSERT_FALSE(got.error) << c.name << ": " << got.error->message;
    ASSERT_EQ(got.records.size(), 1u) << c.name;
    EXPECT_EQ(got.records[0].text(), "good") << c.name;
    EXPECT_EQ(got.skipped, 1u) << c.name;
    EXPECT_THAT(got.notes, HasSubstr("src:" + std::to_string(c.line) + ": ")) << c.name;
    EXPECT_THAT(got.notes, HasSubstr(c.message)) << c.name << ": " << got.notes;
  }
  // Outside an event, such a line is passed over.
  const auto outside = run_import("ics", calendar_of("X-WR-CALDESC:a\r\nlong\r\n" + good));
  ASSERT_FALSE(outside.error) << outside.error->message;
  EXPECT_EQ(outside.records.size(), 1u);
  EXPECT_EQ(outside.skipped, 0u);
  EXPECT_THAT(outside.notes, HasSubstr("src:5: the line \"long\" is no property"));
}

TEST_F(IcsImport, SingleEventsKeepTheirYearAndYearlyOnesHaveNone) {
  const auto got = run_import(
      "ics", calendar_of(event_of("DTSTART;VALUE=DATE:20240305\r\nSUMMARY:once\r\n") +
                         event_of("DTSTART;VALUE=DATE:19800314\r\nRRULE:FREQ=YEARLY\r\n")));
  ASSERT_FALSE(got.error) << got.error->message;
  EXPECT_EQ(got.years, (std::vector<std::int32_t>{2024, 0}));
}

TEST_F(IcsImport, ComponentNamesInAnyCaseOneAfterAnother) {
  const std::string events = calendar_of(
      "BEGIN:vevent\r\nDTSTART;VALUE=DATE:19800101\r\nSUMMARY:a\r\nEND:VEvent\r\n"
      "BEGIN:VTodo\r\nEND:vtodo\r\n"
      "BEGIN:VEVENT\r\nDTSTART;VALUE=DATE:19800102\r\nSUMMARY:b\r\nEND:vevent\r\n");
  const auto got = run_import("ics", events);
  ASSERT_FALSE(got.error) << got.error->message;
  ASSERT_EQ(got.records.size(), 2u);
  EXPECT_EQ(got.records[1].text(), "b");
  EXPECT_EQ(got.notes, "evconvert: src:8: a VTODO is no event: skipped\n");

  // The END must match the component open now, not the one before it at its depth.
  const auto mismatched =
      run_import("ics", calendar_of("BEGIN:VTODO\r\nEND:VTODO\r\nBEGIN:VEVENT\r\nEND:VTODO\r\n"));
  ASSERT_TRUE(mismatched.error);
  EXPECT_EQ(mismatched.error->line, 7u);
  EXPECT_EQ(mismatched.error->message, "END:VTODO where BEGIN:VEVENT of line 6 ends");
}

TEST_F(IcsImport, FoldedLinesAndLineEndsOfAnyKindInPiecesOfAnySize) {
  // A byte order mark, LF and CRLF mixed, lines folded with a blank and with a tab (one
  // inside a character), a line break in the text; the error's line counts physical lines.
  const std::string source =
      "\xEF\xBB\xBF"
      "BEGIN:VCALENDAR\nVERSION:2.0\r\n"
      "BEGIN:VEVENT\r\nDTSTART;VALUE=DATE:\r\n 19800314\nSUMMARY:Ro\xC4\r\n\t\x91\x65ndan\\nAne\r\n"
      "END:VEVENT\n"
      "BEGIN:VEVENT\r\nDTST\r\n ART:x\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  for (const std::size_t piece : {0, 1, 2, 3, 7}) {
    const auto got = run_import("ics", source, piece);
    ASSERT_FALSE(got.error) << piece << ": " << got.error->message;
    EXPECT_EQ(got.records.size(), 1u) << piece;
    EXPECT_THAT(got.notes, HasSubstr("evconvert: src:6: text \"Rođendan?Ane\": U+000A became a "
                                     "blank\n"))
        << piece;
    EXPECT_THAT(got.notes, HasSubstr("src:10: event without SUMMARY of line 9 skipped: it cannot "
                                     "be read: DTSTART \"x\" is no date"))
        << piece;
  }
  const std::string good = source.substr(0, source.rfind("BEGIN:VEVENT")) + "END:VCALENDAR";
  const auto got = run_import("ics", good, 1);
  ASSERT_FALSE(got.error) << got.error->message;
  ASSERT_EQ(got.records.size(), 1u);
  EXPECT_EQ(got.records[0].text(), "Rodjendan Ane");
  EXPECT_EQ(got.records[0].day, 14);
}

TEST_F(IcsImport, OverLongLinesKeepTheirStart) {
  const std::string huge(200 * 1024, 'x');
  const std::string dated = "DTSTART;VALUE=DATE:19800101\r\n";
  const auto ignored = run_import(
      "ics", calendar_of(event_of(dated + "X-PHOTO:" + huge + "\r\nSUMMARY:ok\r\n")), 4096);
  ASSERT_FALSE(ignored.error) << ignored.error->message;
  EXPECT_EQ(ignored.records.at(0).text(), "ok");

  const auto cut = run_import("ics", calendar_of(event_of(dated + "SUMMARY:" + huge + "\r\n")));
  ASSERT_FALSE(cut.error) << cut.error->message;
  EXPECT_EQ(cut.records.at(0).text(), std::string(40, 'x'));
  EXPECT_THAT(cut.notes, HasSubstr("text cut to 40 characters"));

  const auto skipped =
      run_import("ics", calendar_of(event_of("DTSTART;VALUE=DATE:" + huge + "\r\n")));
  ASSERT_FALSE(skipped.error) << skipped.error->message;
  EXPECT_TRUE(skipped.records.empty());
  EXPECT_THAT(skipped.notes, HasSubstr("DTSTART on a line longer than 64 KiB"));
}

}  // namespace
}  // namespace ev
