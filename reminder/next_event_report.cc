#include "reminder/reminder.h"
#include "store/upcoming_walk.h"

namespace ev {

void NextEventReport(Reminder& rem, const Date& from) {
  AlertNotes notes(rem.met, from);
  const auto month = static_cast<std::uint16_t>(from.month);
  const auto day = static_cast<std::uint16_t>(from.day);
  bool found = false;
  UpcomingWalk(
      rem.file, month, day,
      [&] {
        found = true;
        return false;
      },
      notes);
  // The walk stopped at once, so the buffer still holds the hit. Its one read of the file
  // ended just past that hit when it is today's; a later hit comes only after the read got
  // to the end. Without a hit the position is where the read ended: at the end, or at 0 when
  // the walk had no day to read.
  const EventRecord& r = rem.record;
  const bool todays = found && r.day == day && r.month == month;
  if (!found || todays) notes.read_ended_at(rem.file.position());
  if (!found) return;
  Console& con = rem.con;
  con.put_text("Slijedeci dogadjaj: ");
  con.put_text(r.text());
  con.new_line();
  con.put_text("Datum: ");
  con.put_number(r.day);
  con.put_char('.');
  con.put_number(r.month);
  con.put_char('.');
  con.new_line();
}

}  // namespace ev
