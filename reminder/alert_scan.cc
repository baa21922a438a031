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

// Today and the real next calendar day, worked out once for the whole scan.
struct AlertDays {
  Date today;
  Date tomorrow;
};

AlertKind kind_on(const EventRecord& record, const AlertDays& days) {
  if (record.month == days.today.month) {
    if (record.day == days.today.day) return AlertKind::kToday;
    if (record.day == days.today.day + 1) return AlertKind::kTomorrow;
  }
  // The day-plus-one rule above never leaves the month; the real tomorrow does.
  if (record.month == days.tomorrow.month && record.day == days.tomorrow.day)
    return AlertKind::kTomorrow;
  return AlertKind::kNone;
}

}  // namespace

void AlertScan(Reminder& rem) {
  Console& con = rem.con;
  // From here on Ctrl-C is a key that cuts a countdown short, not a break.
  con.set_break_check(false);
  rem.file.reopen();
  if (rem.file.at_end()) {
    con.put_text("No events!");
    throw ProgramExit{0};
  }
  const AlertDays days{rem.today, next_calendar_day(rem.today)};
  while (!rem.file.at_end()) {
    rem.file.read_record();
    const AlertKind kind = kind_on(rem.record, days);
    if (kind != AlertKind::kNone) AlertScreen(rem, kind);
  }
  con.put_text("No (more) events!");
  con.new_line();
}

}  // namespace ev
