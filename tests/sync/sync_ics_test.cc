/*
 * The test wraps event lines in a minimal calendar and checks what read_server_event makes of
 * them: a yearly event gives a record, while the three others give none, only a note.
 */
#include "sync/sync_ics.h"

#include <gtest/gtest.h>

namespace ev {
namespace {

// The lines must end in CRLF, as END:VEVENT follows directly.
std::string calendar(const std::string& event_lines) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\n" + event_lines +
         "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

TEST(SyncIcs, OnlyYearlyEventsOfOneDateComeIn) {
  // The UID is folded: the CRLF and the one space after it fall out, which joins "abc" and "def".
  const ServerEvent yearly = read_server_event(
      calendar("UID:abc\r\n def\r\nDTSTART;VALUE=DATE:20010704\r\nRRULE:FREQ=YEARLY\r\n"
               "SUMMARY:Zo\xc3\xab's day\r\n"),
      "/cal/a.ics");
  ASSERT_TRUE(yearly.record);
  EXPECT_EQ(yearly.uid, "abcdef");
  EXPECT_EQ(yearly.record->day, 4);
  EXPECT_EQ(yearly.record->month, 7);
  EXPECT_EQ(yearly.record->text(), "Zo\x89's day");  // e diaeresis in code page 437
  // In turn: no rule, a weekly rule, and no start.
  for (const std::string& lines :
       {std::string("UID:x\r\nDTSTART;VALUE=DATE:20010704\r\nSUMMARY:Once\r\n"),
        std::string("UID:x\r\nDTSTART;VALUE=DATE:20010704\r\nRRULE:FREQ=WEEKLY\r\nSUMMARY:W\r\n"),
        std::string("UID:x\r\nSUMMARY:no start\r\n")}) {
    const ServerEvent e = read_server_event(calendar(lines), "/cal/b.ics");
    EXPECT_FALSE(e.record) << lines;
    EXPECT_NE(e.notes.find("/cal/b.ics"), std::string::npos) << "the note names the event";
  }
}

}  // namespace
}  // namespace ev
