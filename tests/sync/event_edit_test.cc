/*
 * The tests give edit_event a calendar, the record as it was and the record wanted, and mostly
 * compare the whole text that comes back, so that a change to any other byte shows. event() puts
 * the lines under test between a fixed head and tail. Several results are also read back with
 * read_server_event, which must give the wanted record. The note is checked too: it is empty
 * unless the edit had to drop something.
 */
#include "sync/event_edit.h"

#include <gtest/gtest.h>

#include "sync/sync_ics.h"
#include "tests/support/harness.h"

namespace ev {
namespace {

EventRecord rec(std::uint16_t day, std::uint16_t month, const std::string& text) {
  return test::make_record({day, month, text});
}

// A phone's event with what a sync must keep: folds (a tab among them), LF line ends, an
// alarm with its own texts, a time zone, X- properties with quoted colons.
const std::string kHead =
    "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Phone//EN\nBEGIN:VTIMEZONE\nTZID:Europe/Zagreb\n"
    "BEGIN:STANDARD\nDTSTART:19701025T030000\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\n"
    "END:STANDARD\nEND:VTIMEZONE\nBEGIN:VEVENT\nUID:phone-1\nDTSTAMP:20250101T000000Z\n";
// The alarm's SUMMARY and DTSTART, like the DTSTART of the time zone in kHead, share names with
// the event's own properties. An edit that went by name alone, without regard to nesting, would
// change them.
const std::string kTail =
    "DESCRIPTION:A long note that the phone folded at some width of its own and\n\t that "
    "goes on\nX-PHONE;X-P=\"a:b;c\":value:with:colons\nBEGIN:VALARM\nACTION:DISPLAY\n"
    "SUMMARY:Alarm text\nDTSTART:20250101T000000Z\nTRIGGER:-P1D\nEND:VALARM\nEND:VEVENT\n"
    "END:VCALENDAR\n";

// The lines must end in a line feed, as kTail follows directly.
std::string event(const std::string& lines) {
  return kHead + lines + kTail;
}

TEST(EventEdit, ANewTextReplacesTheSummaryAndNothingElse) {
  const std::string before = event(
      "DTSTART;VALUE=DATE:19850312\nRRULE:FREQ=YEARLY\nSUMMARY;LANGUAGE=hr:Rođendan "
      "baka 🎂 with a\n  long text\n");
  // The old record has the text as the file holds it: "dj" for the Croatian letter and "?" for the
  // emoji. The fold takes out the line end and one space, and the second space stays between "a"
  // and "long".
  const auto edited = edit_event(before, rec(12, 3, "Rodjendan baka ? with a long text"),
                                 rec(12, 3, "Baka, mama; a\\b"));
  ASSERT_TRUE(edited);
  // The continuation line goes with the old value, the LANGUAGE parameter stays, and the comma,
  // semicolon and backslash each get a backslash before them.
  EXPECT_EQ(edited->ics, event("DTSTART;VALUE=DATE:19850312\nRRULE:FREQ=YEARLY\n"
                               "SUMMARY;LANGUAGE=hr:Baka\\, mama\\; a\\\\b\n"));
  EXPECT_EQ(edited->note, "");
  const ServerEvent back = read_server_event(edited->ics, "x");
  EXPECT_EQ(back.record, rec(12, 3, "Baka, mama; a\\b"));

  // An event without SUMMARY gets one after DTSTART.
  const auto added = edit_event(event("DTSTART;VALUE=DATE:19850312\nRRULE:FREQ=YEARLY\n"),
                                rec(12, 3, ""), rec(12, 3, "Anna"));
  ASSERT_TRUE(added);
  EXPECT_EQ(added->ics, event("DTSTART;VALUE=DATE:19850312\nSUMMARY:Anna\nRRULE:FREQ=YEARLY\n"));
}

TEST(EventEdit, ANewDateMovesTheStartInItsYearWithTheEndTheRuleAndWhatWasOfTheOldDate) {
  struct Case {
    const char* what;
    std::string before;
    EventRecord from, to;
    std::string after;
    // Whether the edit must leave a note.
    bool note;
  };
  // In the first case 13 March is one day after the start, so the end becomes 1 April 1945, one
  // day after 31 March, and the EXDATE of the old 12 March goes, with a note. In the third, 1990
  // has no 29 February, so the start goes back to 1988. In the last, 1992 stays, and the rule's
  // parts keep their order and letter case while 29 becomes 1 and 2 becomes 3.
  const std::vector<Case> cases = {
      {"a date, its end, an EXDATE; the text kept",
       event("DTSTART;VALUE=DATE:19450312\nDTEND;VALUE=DATE:19450313\nRRULE:FREQ=YEARLY\n"
             "EXDATE;VALUE=DATE:20200312\nSUMMARY:Baka 🎂\n"),
       rec(12, 3, "Baka ?"), rec(31, 3, "Baka ?"),
       event("DTSTART;VALUE=DATE:19450331\nDTEND;VALUE=DATE:19450401\nRRULE:FREQ=YEARLY\n"
             "SUMMARY:Baka 🎂\n"),
       true},
      {"a time in a time zone, the end the same number of days later",
       event("DTSTART;TZID=Europe/Zagreb:19780621T090000\n"
             "DTEND;TZID=Europe/Zagreb:19780622T100000\nRRULE:FREQ=YEARLY\nSUMMARY:Marko\n"),
       rec(21, 6, "Marko"), rec(2, 7, "Marko"),
       event("DTSTART;TZID=Europe/Zagreb:19780702T090000\n"
             "DTEND;TZID=Europe/Zagreb:19780703T100000\nRRULE:FREQ=YEARLY\nSUMMARY:Marko\n"),
       false},
      {"to 29 February: the latest leap year, the rule's month and day",
       event("DTSTART;VALUE=DATE:19900301\nRRULE:FREQ=YEARLY\nSUMMARY:Ivana\n"), rec(1, 3, "Ivana"),
       rec(29, 2, "Ivana"),
       event("DTSTART;VALUE=DATE:19880229\nRRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29\n"
             "SUMMARY:Ivana\n"),
       false},
      {"from 29 February: the rule follows",
       event("DTSTART;VALUE=DATE:19920229\nRRULE:FREQ=YEARLY;bymonthday=29;BYMONTH=2\n"
             "SUMMARY:Ivana\n"),
       rec(29, 2, "Ivana"), rec(1, 3, "Ivana"),
       event("DTSTART;VALUE=DATE:19920301\nRRULE:FREQ=YEARLY;bymonthday=1;BYMONTH=3\n"
             "SUMMARY:Ivana\n"),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto edited = edit_event(c.before, c.from, c.to);
    // An assertion that ends the test, as the lines below dereference the result.
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->ics, c.after);
    EXPECT_EQ(!edited->note.empty(), c.note) << edited->note;
    EXPECT_EQ(read_server_event(edited->ics, "x").record, c.to);
  }
}

TEST(EventEdit, AChangedOccurrenceOfTheOldDateGoesWithANote) {
  const std::string master =
      "BEGIN:VEVENT\r\nUID:p\r\nDTSTART;VALUE=DATE:19950415\r\n"
      "RRULE:FREQ=YEARLY\r\nSUMMARY:Petra\r\nEND:VEVENT\r\n";
  // The RECURRENCE-ID names 15 April, a date on which the moved series no longer falls, so the
  // occurrence has nothing left to replace.
  const std::string occurrence =
      "BEGIN:VEVENT\r\nUID:p\r\nRECURRENCE-ID;VALUE=DATE:20240415\r\n"
      "DTSTART;VALUE=DATE:20240416\r\nSUMMARY:Petra later\r\nEND:VEVENT\r\n";
  const std::string calendar = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
  const std::string end = "END:VCALENDAR\r\n";
  // The occurrence before the master, as some servers write it.
  const auto edited =
      edit_event(calendar + occurrence + master + end, rec(15, 4, "Petra"), rec(16, 4, "Petra"));
  // The master is the event without a RECURRENCE-ID, wherever it stands in the calendar.
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->ics, calendar +
                             "BEGIN:VEVENT\r\nUID:p\r\nDTSTART;VALUE=DATE:19950416\r\n"
                             "RRULE:FREQ=YEARLY\r\nSUMMARY:Petra\r\nEND:VEVENT\r\n" +
                             end);
  EXPECT_NE(edited->note.find("1 changed occurrence (RECURRENCE-ID)"), std::string::npos);
  // A new text alone keeps it.
  const auto renamed =
      edit_event(calendar + master + occurrence + end, rec(15, 4, "Petra"), rec(15, 4, "Petra K."));
  ASSERT_TRUE(renamed);
  EXPECT_NE(renamed->ics.find("RECURRENCE-ID"), std::string::npos);
  // The occurrence has a text of its own, which the master's new one does not touch.
  EXPECT_NE(renamed->ics.find("SUMMARY:Petra later"), std::string::npos);
  // No event of its own to change: nothing.
  EXPECT_FALSE(edit_event(calendar + occurrence + end, rec(15, 4, "Petra"), rec(16, 4, "Petra")));
  // Two events without a RECURRENCE-ID leave no single one to edit, so the result is empty here
  // too.
  EXPECT_FALSE(
      edit_event(calendar + master + master + end, rec(15, 4, "Petra"), rec(16, 4, "Petra")));
}

}  // namespace
}  // namespace ev
