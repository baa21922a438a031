#include "console/failure.h"
#include "reminder/reminder.h"

namespace ev {

namespace {

bool is_leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[month - 1];
}

Date next_calendar_day(const Date& d) {
  Date next = d;
  if (d.day < days_in_month(d.year, d.month)) {
    ++next.day;
  } else if (d.month < 12) {
    next.day = 1;
    ++next.month;
  } else {
    next.day = 1;
    next.month = 1;
    ++next.year;
  }
  return next;
}

}  // namespace

AlertKind alert_kind(const EventRecord& record, const Date& today) {
  if (record.month == today.month) {
    if (record.day == today.day) return AlertKind::kToday;
    if (record.day == today.day + 1) return AlertKind::kTomorrow;
  }
  // The day-plus-one rule above never leaves the month; the real tomorrow does.
  const Date tomorrow = next_calendar_day(today);
  if (record.month == tomorrow.month && record.day == tomorrow.day) return AlertKind::kTomorrow;
  return AlertKind::kNone;
}

void AlertScan(Reminder& rem) {
  Console& con = rem.con;
  // From here on Ctrl-C is a key that cuts a countdown short, not a break.
  con.set_break_check(false);
  rem.file.reopen();
  if (rem.file.at_end()) {
    con.put_text("No events!");
    throw ProgramExit{0};
  }
  while (!rem.file.at_end()) {
    rem.file.read_record();
    const AlertKind kind = alert_kind(rem.record, rem.today);
    if (kind != AlertKind::kNone) AlertScreen(rem, kind);
  }
  con.put_text("No (more) events!");
  con.new_line();
}

}  // namespace ev
