// The reminder's program-wide state and its steps: the launch line, the next event, and the
// today and tomorrow alerts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "console/console.h"
#include "reminder/alert_days.h"
#include "store/event_file.h"
#include "store/upcoming_walk.h"

namespace ev {

// The alerts among the records that the next event's walk read, for the date the walk started
// from, so that the alert scan, on that same date, need not read those records again.
struct AlertsMet {
  bool noted = false;
  Date date;
  // The records before this one are accounted for: each alert among them is in `records`.
  std::uint32_t read_to = 0;
  std::vector<std::uint32_t> records;  // 0-based, in file order
};

struct Reminder {
  Console& con;
  EventRecord record;
  EventFile file;
  // The date the alerts compare with: the second reading of the clock.
  Date today;
  AlertsMet met;

  explicit Reminder(Console& console, std::filesystem::path directory = ".")
      : con(console), file(record, std::move(directory)) {}
};

// The main sequence; ends by returning (exit code 0) or by throwing.
void ReminderMain(Reminder& rem);

// Names the first event that the walk from `from` meets, in two lines; nothing when none.
// The walk's read of the file also notes the alerts for `from` in rem.met.
void NextEventReport(Reminder& rem, const Date& from);

// The reader for that walk: notes in rem.met the alerts for `from` among the records it sees.
WalkReader NoteAlerts(Reminder& rem, const Date& from);

// Every record of the file in stored order, with an alert for each of today or tomorrow
// (AlertDays); then "No (more) events!". An empty file ends the program with code 0. The
// records that the walk already read for this same date are not read again.
void AlertScan(Reminder& rem);

// The full-screen alert for the record in the buffer: headings, the swept bar with its
// rising tone, the blinking text and the countdown that a key cuts short.
void AlertScreen(Reminder& rem, AlertKind kind);
// The same alert where no one can answer: its texts as plain lines, with no pause or tone.
void AlertLines(Reminder& rem, AlertKind kind);

}  // namespace ev
