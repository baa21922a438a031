#include "reminder/reminder.h"
#include "store/upcoming_walk.h"

namespace ev {

void NextEventReport(Reminder& rem, const Date& from) {
  bool found = false;
  UpcomingWalk(
      rem.file, static_cast<std::uint16_t>(from.month), static_cast<std::uint16_t>(from.day),
      [&] {
        found = true;
        return false;
      },
      NoteAlerts(rem, from));
  if (!found) return;
  // The walk stopped at once, so the buffer still holds the hit.
  Console& con = rem.con;
  const EventRecord& r = rem.record;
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
