#include <optional>

#include "console/failure.h"
#include "reminder/reminder.h"

namespace ev {

void AlertScan(Reminder& rem) {
  Console& con = rem.con;
  EventFile& file = rem.file;
  // From here on Ctrl-C is a key that cuts a countdown short, not a break.
  con.set_break_check(false);
  const AlertDays days(rem.today);
  // Asked at the first alert: without one the terminal is never looked at.
  std::optional<bool> interactive;
  auto alert = [&] {
    const AlertKind kind = days.kind_of(rem.record.day, rem.record.month);
    if (!interactive) interactive = con.interactive();
    if (*interactive) {
      AlertScreen(rem, kind);
    } else {
      AlertLines(rem, kind);
    }
  };

  // On the walk's date, the records the walk read are done with: their alerts were noted.
  // Across midnight the scan starts afresh.
  const bool walk_read_for_today = rem.met.noted && same_day(rem.met.date, rem.today);
  if (walk_read_for_today) {
    file.seek(0);
  } else {
    file.reopen();
  }
  if (file.at_end()) {
    con.put_text("No events!");
    throw ProgramExit{0};
  }
  if (walk_read_for_today) {
    for (const std::uint32_t index : rem.met.records) {
      file.seek(index);
      file.read_record();
      alert();
    }
    file.seek(rem.met.read_to);
  }
  auto is_alert = [&](const std::uint8_t* bytes, std::uint32_t) {
    const RecordView r(bytes);
    return days.is_alert(r.day(), r.month());
  };
  while (file.scan_until(is_alert)) alert();
  con.put_text("No (more) events!");
  con.new_line();
}

}  // namespace ev
