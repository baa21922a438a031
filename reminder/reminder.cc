#include "reminder/reminder.h"

namespace ev {

void ReminderMain(Reminder& rem) {
  Console& con = rem.con;
  con.put_text("Launching Orvanhall...");
  con.new_line();
  rem.file.reopen();
  // Two readings on purpose: the walk starts from the first, the alerts compare with the
  // second, so a run across midnight alerts for the new day.
  const Date walk_from = con.today();
  NextEventReport(rem, walk_from);
  rem.today = con.today();
  AlertScan(rem);
}

}  // namespace ev
