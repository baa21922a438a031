// The reminder's program-wide state and its steps: the launch line, the next event, and the
// today and tomorrow alerts.
#pragma once

#include <filesystem>

#include "console/console.h"
#include "store/event_file.h"

namespace ev {

struct Reminder {
  Console& con;
  EventRecord record;
  EventFile file;
  // The date the alerts compare with: the second reading of the clock.
  Date today;

  explicit Reminder(Console& console, std::filesystem::path directory = ".")
      : con(console), file(record, std::move(directory)) {}
};

// The main sequence; ends by returning (exit code 0) or by throwing.
void ReminderMain(Reminder& rem);

// Names the first event that the walk from `from` meets, in two lines; nothing when none.
void NextEventReport(Reminder& rem, const Date& from);

enum class AlertKind { kNone, kToday, kTomorrow };

// Every record of the file in stored order, with an AlertScreen for each of today or
// tomorrow; then "No (more) events!". An empty file ends the program with code 0. Tomorrow is
// the same month with the day number plus one (so 31 April counts on 30 April) and also the
// real next calendar day, which rolls over into the next month and year.
void AlertScan(Reminder& rem);

// The full-screen alert for the record in the buffer: headings, the swept bar with its
// rising tone, the blinking text and the countdown that a key cuts short.
void AlertScreen(Reminder& rem, AlertKind kind);

}  // namespace ev
