// The alert for one record of today or tomorrow: on the screen, or as plain lines.
#include <cstdint>
#include <string>
#include <string_view>

#include "console/screen_idioms.h"
#include "reminder/reminder.h"

namespace ev {

namespace {

constexpr int kBarRow = 10;
constexpr int kSweepPauseMs = 100;
constexpr int kCountPauseMs = 9000;
constexpr std::string_view kTodayHeading = "Orvanhal event today!";
constexpr std::string_view kTomorrowHeading = "Orvanhal event tommorow!";

void put_date(Console& con, std::string_view open, unsigned day, unsigned month,
              std::string_view close) {
  con.put_text(open);
  con.put_number(day);
  con.put_char('.');
  con.put_number(month);
  con.put_text(close);
}

void put_event_date(Reminder& rem) {
  put_date(rem.con, "(Datum: ", rem.record.day, rem.record.month, ".)");
}

void put_today(Reminder& rem) {
  put_date(rem.con, "[Danas je: ", static_cast<unsigned>(rem.today.day),
           static_cast<unsigned>(rem.today.month), ".]");
}

}  // namespace

void AlertScreen(Reminder& rem, AlertKind kind) {
  Console& con = rem.con;
  const EventRecord& r = rem.record;
  // The first alert clears the whole screen (and so takes it over); later ones the rows
  // 1-23 that the previous alert left as the window.
  con.clear_window();
  if (kind == AlertKind::kToday) {
    con.go_to(28, 8);
    con.put_text(kTodayHeading);
    con.go_to(31, 13);
    put_event_date(rem);
  } else {
    con.go_to(27, 8);
    con.put_text(kTomorrowHeading);
    con.go_to(29, 13);
    put_today(rem);
    con.go_to(31, 12);
    put_event_date(rem);
  }

  con.set_background(7);
  field_sweep(con, kBarRow, 2, 78, kSweepPauseMs, /*with_tone=*/true);
  con.set_window(15, kBarRow, 70, kBarRow);
  con.set_foreground(32);  // black, blinking
  con.put_text(r.text());

  con.set_window(1, 1, 80, 23);
  con.set_foreground(7);
  con.set_background(0);
  std::int16_t counter = 10;
  for (;;) {
    con.go_to(1, 1);
    con.put_text("(Any key to override delay.)");
    con.go_to(59, 1);
    con.put_text("Delay: ");
    con.put_number(counter);
    con.put_char(' ');  // wipes the second digit of 10
    con.go_to(66, 1);
    --counter;
    con.pause_ms(kCountPauseMs);
    if (con.key_ready() || counter == 0) break;
  }
  // One key is taken; the rest (and an extended key's second code) stay waiting.
  if (con.key_ready()) con.read_key();

  con.go_to(1, 1);
  con.put_text(std::string(69, ' '));
  con.new_line();
  con.go_to(1, 14);
}

// The screen's texts from top to bottom: heading, event text, the date lines.
void AlertLines(Reminder& rem, AlertKind kind) {
  Console& con = rem.con;
  con.put_text(kind == AlertKind::kToday ? kTodayHeading : kTomorrowHeading);
  con.new_line();
  con.put_text(rem.record.text());
  con.new_line();
  put_event_date(rem);
  con.new_line();
  if (kind == AlertKind::kTomorrow) {
    put_today(rem);
    con.new_line();
  }
}

}  // namespace ev
