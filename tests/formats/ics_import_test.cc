/*
 * Checks how iCalendar text becomes event records, by wrapping properties in a calendar, passing
 * it to run_import and comparing records, years, notes, skipped count and error. A broken
 * component structure ends the import with an error, while an event that cannot be read or does
 * not fit is skipped with a note and reading goes on. Yearly events come out with year 0, others
 * as one record for each date. The line numbers expected depend on how many lines the two wrapping
 * helpers write before their argument. The tests share a fixture that fixes the time zone, as
 * times in UTC are turned into local dates.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "formats/ics.h"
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
  // The value is copied into a string before setenv, which may invalidate the pointer that getenv
  // returned.
  void SetUp() override {
    const char* tz = getenv("TZ");
    if (tz) saved_tz_ = tz;
    // In a POSIX TZ string the sign counts west of UTC, so -1 is one hour east. No summer time is
    // named, so the offset is the same all year.
    setenv("TZ", "CET-1", 1);
    // Makes the C library take up the changed variable.
    tzset();
  }
  // Runs after a failed ASSERT in the test body too, so the zone does not leak into later tests. A
  // variable that was not set is removed again, since an empty TZ is not the same as none.
  void TearDown() override {
    saved_tz_ ? setenv("TZ", saved_tz_->c_str(), 1) : unsetenv("TZ");
    tzset();
  }
  // Empty when TZ was not set before the test.
  std::optional<std::string> saved_tz_;
};

// One event's properties and the single record they must give.
struct Accepted {
  const char* name;
  std::string properties;
  std::uint16_t day, month;
  std::string text;
};

TEST_F(IcsImport, YearlyAndSingleDatedEventsBecomeRecords) {
  // 23:30 UTC on 1 January is 00:30 on 2 January one hour east, so the case with "Z" expects day
  // 2, while the same time with a TZID keeps day 1 as written. The alarm has a DTSTART and a
  // SUMMARY of its own, which must not count as the event's: a second DTSTART would make the event
  // unreadable. The yearly rule with an EXDATE still gives its one record.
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
    // Must hold before records[0] is read; the notes are printed because they tell why an event is
    // missing.
    ASSERT_EQ(got.records.size(), 1u) << c.name << "\n" << got.notes;
    EXPECT_EQ(got.records[0].day, c.day) << c.name;
    EXPECT_EQ(got.records[0].month, c.month) << c.name;
    EXPECT_EQ(got.records[0].text(), c.text) << c.name;
    EXPECT_EQ(got.skipped, 0u) << c.name;
  }
}

// Properties added to a dated event, and a part of the note that must give the reason for skipping
// it.
struct Skipped {
  const char* name;
  std::string properties;
  std::string note;
};

TEST_F(IcsImport, RulesNotOnceAYearAreSkippedWithTheReason) {
  const std::string start = "DTSTART;VALUE=DATE:19800314\r\nSUMMARY:Ana\r\n";
  // In the last case DTSTART gives 14 March 1980 and RDATE adds 14 March 1981; EXDATE takes out
  // both, so no date is left and the event is skipped. The rules with COUNT=3 and UNTIL are
  // refused for their end, and the note quotes the part at fault.
  const Skipped cases[] = {
      {"weekly", "RRULE:FREQ=WEEKLY;BYDAY=MO\r\n", "repeats weekly"},
      {"every other year", "RRULE:FREQ=YEARLY;INTERVAL=2\r\n", "repeats every 2 years"},
      {"an end", "RRULE:FREQ=YEARLY;COUNT=3\r\n", "has an end (COUNT=3)"},
      {"an end by date", "RRULE:FREQ=YEARLY;BYDAY=1MO;UNTIL=19900101\r\n",
       "has an end (UNTIL=19900101)"},
      {"another calendar", "RRULE:FREQ=YEARLY;RSCALE=HEBREW\r\n", "RSCALE=HEBREW"},
      {"two rules", "RRULE:FREQ=YEARLY\r\nRRULE:FREQ=YEARLY\r\n", "more than one RRULE"},
      {"cancelled", "STATUS:CANCELLED\r\n", "cancelled"},
      {"every date left out",
       "RDATE;VALUE=DATE:19810314\r\nEXDATE;VALUE=DATE:19800314,19810314\r\n",
       "it has no dates left (EXDATE)"},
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

// What the reader gives of each event: its dates, each as "YYYY-MM-DD text", or "yearly".
std::vector<std::string> dates_of(const test::ImportOutcome& got) {
  // years runs parallel to records, and year 0 marks a yearly event. For such a record the buffer
  // holds "0000-04-12", and date + 5 steps over the "0000-" to give "yearly 04-12".
  std::vector<std::string> out;
  for (std::size_t k = 0; k < got.records.size(); ++k) {
    char date[48];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", got.years[k], got.records[k].month,
                  got.records[k].day);
    out.push_back((got.years[k] ? std::string(date) : "yearly " + std::string(date + 5)) + " " +
                  got.records[k].text());
  }
  return out;
}

TEST_F(IcsImport, SetsOfDatesRulesThatMoveAndChangedOccurrencesGiveTheirDates) {
  struct Case {
    const char* name;
    std::string events;
    std::vector<std::string> dates;
    // The year asked for in the import options; 0 asks for none.
    int year = 0;
  };
  // Follows the UID that event_of writes, so the event has two UID lines. The changes below carry
  // "ana" and find it by this later one.
  const std::string ana = "UID:ana\r\nSUMMARY:Ana\r\nDTSTART;VALUE=DATE:20240412\r\n";
  // Makes a changed occurrence of the event "ana": the occurrence on the date "of" moves to the
  // date "to", and "more" adds properties such as a new SUMMARY.
  const auto change = [](const std::string& of, const std::string& to, const std::string& more) {
    return "BEGIN:VEVENT\r\nUID:ana\r\nRECURRENCE-ID;VALUE=DATE:" + of +
           "\r\nDTSTART;VALUE=DATE:" + to + "\r\n" + more + "END:VEVENT\r\n";
  };
  // In the birthday case COUNT=1 leaves the rule only 2024-04-12, and the RDATEs add 2025 and
  // 2026. The changes then rename 2025, move 2026 to the 13th and cancel 2024, so two dates
  // remain. One change stands before its event, so the order in the source must not matter. The
  // change of 2026 has no SUMMARY and keeps the event's "Ana". A period counts by the date it
  // starts on.
  const Case cases[] = {
      {"an empty RRULE is no rule", event_of(ana + "RRULE:\r\n"), {"2024-04-12 Ana"}},
      {"RDATEs, in lists and as periods, less EXDATE",
       event_of(ana + "RDATE;VALUE=DATE:20250412,20260412\r\n"
                      "RDATE;VALUE=PERIOD:20270412T100000/PT1H\r\nEXDATE;VALUE=DATE:20250412\r\n"),
       {"2024-04-12 Ana", "2026-04-12 Ana", "2027-04-12 Ana"}},
      // Google Calendar's birthdays: one date, RDATEs, and a change for each year.
      {"COUNT=1, RDATEs and a change of each: its dates, changed",
       change("20250412", "20250412", "SUMMARY:Ana!\r\n") +
           event_of(ana + "RRULE:FREQ=YEARLY;COUNT=1\r\nRDATE;VALUE=DATE:20250412,20260412\r\n") +
           change("20260412", "20260413", "") +
           change("20240412", "20240412", "STATUS:CANCELLED\r\n"),
       {"2025-04-12 Ana!", "2026-04-13 Ana"}},
      {"a plain yearly rule keeps its day whatever its changes do",
       event_of(ana + "RRULE:FREQ=YEARLY\r\n") + change("20250412", "20250501", ""),
       {"yearly 04-12 Ana"}},
      // Thanksgiving: ten years from the rule's start, as the source has no other dates.
      {"a rule that moves, over ten years from its start",
       event_of("SUMMARY:Thanksgiving\r\nDTSTART;VALUE=DATE:20211125\r\n"
                "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=4TH\r\n"),
       {"2021-11-25 Thanksgiving", "2022-11-24 Thanksgiving", "2023-11-23 Thanksgiving",
        "2024-11-28 Thanksgiving", "2025-11-27 Thanksgiving", "2026-11-26 Thanksgiving",
        "2027-11-25 Thanksgiving", "2028-11-23 Thanksgiving", "2029-11-22 Thanksgiving",
        "2030-11-28 Thanksgiving"}},
      // Over the years the source's other dates cover, and the year asked for.
      {"a rule over the years of the source, and the year asked for",
       event_of("SUMMARY:x\r\nDTSTART;VALUE=DATE:20250101\r\n") +
           event_of("SUMMARY:x\r\nDTSTART;VALUE=DATE:20260101\r\n") +
           event_of("SUMMARY:Thanksgiving\r\nDTSTART;VALUE=DATE:20001123\r\n"
                    "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=4TH\r\n"),
       {"2025-01-01 x", "2026-01-01 x", "2025-11-27 Thanksgiving", "2026-11-26 Thanksgiving",
        "2040-11-22 Thanksgiving"},
       2040},
      {"a rule on other months than DTSTART's, and an RDATE",
       event_of(ana + "RRULE:FREQ=YEARLY;BYMONTH=4,5\r\nRDATE;VALUE=DATE:20241224\r\n"
                      "EXDATE;VALUE=DATE:20250512\r\n"),
       {"2024-04-12 Ana", "2024-05-12 Ana", "2024-12-24 Ana", "2025-04-12 Ana", "2026-04-12 Ana",
        "2026-05-12 Ana", "2027-04-12 Ana", "2027-05-12 Ana", "2028-04-12 Ana", "2028-05-12 Ana",
        "2029-04-12 Ana", "2029-05-12 Ana", "2030-04-12 Ana", "2030-05-12 Ana", "2031-04-12 Ana",
        "2031-05-12 Ana", "2032-04-12 Ana", "2032-05-12 Ana", "2033-04-12 Ana", "2033-05-12 Ana"}},
  };
  for (const Case& c : cases) {
    // With 2040 asked for, the rule that starts in 2000 gives 2025 and 2026, the years of the two
    // other events, and 2040. Without a year and without other dates, it runs for ten years from
    // its start.
    const auto got = run_import("ics", calendar_of(c.events), 0, ImportOptions{{}, c.year});
    ASSERT_FALSE(got.error) << c.name << ": " << got.error->message;
    // The lists are compared whole, so order counts too. In the last case two months over ten
    // years, 2024 to 2033, give 20 dates; EXDATE takes out 2025-05-12 and RDATE adds 2024-12-24,
    // which leaves 20.
    EXPECT_EQ(dates_of(got), c.dates) << c.name << "\n" << got.notes;
    // Dates taken out by EXDATE or a cancelled change are not counted as skipped.
    EXPECT_EQ(got.skipped, 0u) << c.name << "\n" << got.notes;
  }
}

TEST_F(IcsImport, AChangeOfAYearlyOrUnknownEventIsPassedOverWithANote) {
  // The source has no event with the UID "x" but this change, so there is nothing to apply it to.
  // It gives no record, not even for its own DTSTART, and is not counted as skipped.
  const auto got = run_import(
      "ics", calendar_of("BEGIN:VEVENT\r\nUID:x\r\nRECURRENCE-ID;VALUE=DATE:20250101\r\n"
                         "DTSTART;VALUE=DATE:20250102\r\nSUMMARY:moved\r\nEND:VEVENT\r\n"));
  ASSERT_FALSE(got.error) << got.error->message;
  EXPECT_TRUE(got.records.empty());
  EXPECT_EQ(got.skipped, 0u);
  EXPECT_THAT(got.notes, HasSubstr("src:8: the change of one occurrence (RECURRENCE-ID) of event "
                                   "\"moved\" is passed over"));
}

TEST_F(IcsImport, WhatFollowsTheEndOfTheCalendarIsPassedOverWithANote) {
  const auto got = run_import(
      "ics", calendar_of(event_of("DTSTART;VALUE=DATE:19800101\r\nRRULE:FREQ=YEARLY\r\n")) +
                 "X-PODIO-EXPORT:1\r\nBEGIN:VEVENT\r\nno property\r\nEND:VEVENT\r\nX:2\r\n" +
                 calendar_of(event_of("DTSTART;VALUE=DATE:19800102\r\nRRULE:FREQ=YEARLY\r\n")));
  ASSERT_FALSE(got.error) << got.error->message;
  EXPECT_EQ(got.records.size(), 2u);
  EXPECT_EQ(got.skipped, 0u);
  EXPECT_EQ(got.notes, "evconvert: src:10: what follows END:VCALENDAR is passed over\n");
}

TEST_F(IcsImport, ComponentsThatAreNoEventsAreSkippedButTimeZonesQuietly) {
  const auto got = run_import(
      "ics", calendar_of("BEGIN:VTIMEZONE\r\nTZID:X\r\nEND:VTIMEZONE\r\n"
                         "BEGIN:VTODO\r\nDTSTART:20240101T100000\r\nSUMMARY:todo\r\nEND:VTODO\r\n" +
                         event_of("DTSTART;VALUE=DATE:19800101\r\nSUMMARY:kept\r\n")));
  ASSERT_FALSE(got.error);
  ASSERT_EQ(got.records.size(), 1u);
  EXPECT_EQ(got.records[0].text(), "kept");
  // Compared whole, which also shows that the time zone left no note.
  EXPECT_EQ(got.notes, "evconvert: src:7: a VTODO is no event: skipped\n");
}

// Used for sources refused as a whole and for single events skipped: in both, the line and a part
// of the message must match.
struct Refused {
  const char* name;
  std::string source;
  std::uint64_t line;
  std::string message;
};

TEST_F(IcsImport, WhatIsNoICalendarIsRefusedAtItsLine) {
  // These faults leave it unclear which component a line belongs to, so there is an error and not
  // a skipped event. In the case without END both components are open, and the message names the
  // inner one.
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
      {"an RDATE that is no date",
       event_of("DTSTART;VALUE=DATE:19800101\r\nRDATE;VALUE=DATE:19810101,x\r\n"), 7,
       "RDATE \"x\" is no date"},
      {"an unknown frequency", event_of("DTSTART;VALUE=DATE:19800101\r\nRRULE:FREQ=SOMETIMES\r\n"),
       7, "FREQ=SOMETIMES is no frequency"},
      {"a text that is no UTF-8", event_of("DTSTART;VALUE=DATE:19800101\r\nSUMMARY:caf\xE9\r\n"), 7,
       "is not UTF-8"},
  };
  // Stands after each bad event, to show that the reader finds its way back at the next BEGIN.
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
  // The yearly event's 1980 is only where its rule starts, so it is not kept.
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
  // Cuts the source before its second event, the unreadable one. The closing END has no line end,
  // so the last line must be taken when the source ends.
  const std::string good = source.substr(0, source.rfind("BEGIN:VEVENT")) + "END:VCALENDAR";
  const auto got = run_import("ics", good, 1);
  ASSERT_FALSE(got.error) << got.error->message;
  ASSERT_EQ(got.records.size(), 1u);
  // "đ" is written "dj", and the escaped line break has become a blank.
  EXPECT_EQ(got.records[0].text(), "Rodjendan Ane");
  EXPECT_EQ(got.records[0].day, 14);
}

TEST_F(IcsImport, OverLongLinesKeepTheirStart) {
  // Well above the 64 KiB that the last message in this test names as the limit of a line.
  const std::string huge(200 * 1024, 'x');
  const std::string dated = "DTSTART;VALUE=DATE:19800101\r\n";
  // An over-long property that is not needed does no harm, and the line after it is read from its
  // proper start although the long one spans many pieces.
  const auto ignored = run_import(
      "ics", calendar_of(event_of(dated + "X-PHOTO:" + huge + "\r\nSUMMARY:ok\r\n")), 4096);
  ASSERT_FALSE(ignored.error) << ignored.error->message;
  EXPECT_EQ(ignored.records.at(0).text(), "ok");

  // The start that is kept is far more than the 40 characters a record holds, so the event is
  // still good.
  const auto cut = run_import("ics", calendar_of(event_of(dated + "SUMMARY:" + huge + "\r\n")));
  ASSERT_FALSE(cut.error) << cut.error->message;
  EXPECT_EQ(cut.records.at(0).text(), std::string(40, 'x'));
  EXPECT_THAT(cut.notes, HasSubstr("text cut to 40 characters"));

  // The start of a date line is not enough to go by, so the event is skipped and no date is read
  // from the cut value.
  const auto skipped =
      run_import("ics", calendar_of(event_of("DTSTART;VALUE=DATE:" + huge + "\r\n")));
  ASSERT_FALSE(skipped.error) << skipped.error->message;
  EXPECT_TRUE(skipped.records.empty());
  EXPECT_THAT(skipped.notes, HasSubstr("DTSTART on a line longer than 64 KiB"));
}

}  // namespace
}  // namespace ev
