// The reminder's program-wide state and its steps: the launch line, the next event, and the
// today and tomorrow alerts.
#pragma once

#include <algorithm>
#include <cstddef>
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
  static constexpr std::uint32_t kWholeFile = UINT32_MAX;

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

// The reader for that walk: notes in `met` the alerts for `from` among the records it sees.
// How far the walk's read went is for the caller to set in met.read_to; at most kAlertsNoted
// are noted, and read_to is cut back to the first that found no room (the alert scan reads on
// from there), so that memory stays bounded. Nothing is stored for the other records.
class AlertNotes {
 public:
  static constexpr std::size_t kAlertsNoted = 256;

  AlertNotes(AlertsMet& met, const Date& from) : met_(met), days_(from) {
    met_ = AlertsMet{true, from, AlertsMet::kWholeFile, {}};
  }
  void operator()(RecordView r, std::uint32_t index) {
    if (!days_.is_alert(r.day(), r.month())) return;
    if (met_.records.size() < kAlertsNoted) {
      met_.records.push_back(index);
    } else {
      met_.read_to = std::min(met_.read_to, index);
    }
  }
  // The walk's read ended before record `index`.
  void read_ended_at(std::uint32_t index) { met_.read_to = std::min(met_.read_to, index); }

 private:
  AlertsMet& met_;
  AlertDays days_;
};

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
