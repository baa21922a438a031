#include "sync/sync_ics.h"

#include <memory>
#include <sstream>

#include "formats/calendar_date.h"
#include "formats/content_lines.h"
#include "formats/diagnostics.h"
#include "formats/ics.h"
#include "formats/import_format.h"
#include "formats/import_rules.h"

namespace ev {

namespace {

// The value of the first property `name` (in capitals) in the resource's first VEVENT,
// unfolded. Only for the two properties the reader does not hand out.
std::string property_of_event(std::string_view ics, std::string_view name) {
  std::string value;
  bool in_event = false, done = false;
  read_content_lines(ics, [&](const ContentLine& line) {
    if (done || line.fault != ContentLine::Fault::kNone) return;
    if (line.is("BEGIN") && is_named(line.value, "VEVENT")) {
      in_event = true;
    } else if (line.is("END") && is_named(line.value, "VEVENT")) {
      done = true;
    } else if (in_event && line.is(name)) {
      value = line.value;
      done = true;
    }
  });
  return value;
}

}  // namespace

ServerEvent read_server_event(std::string_view ics, const std::string& name) {
  ServerEvent event;
  std::ostringstream said;
  Diagnostics notes(said, name);
  try {
    // The import's own rules: yearly events only (a resource's single event cannot repeat
    // over years), transliterated and cut as an import does. No duplicates of the file's
    // records is the plan's part (sync_plan.h), as it knows the file.
    ImportPlan plan = plan_import(read_candidates("ics", ics, notes), {}, ImportRules{});
    for (const ImportPlan::Skip& skip : plan.skips) notes.line_note(skip.line, skip.reason);
    event.uid = property_of_event(ics, "UID");
    if (plan.records.size() == 1) {
      event.record = plan.records.front();
    } else if (plan.records.size() > 1) {
      said << "evconvert: " << sanitized(name)
           << ": more than one event in one resource: left out of the file\n";
    }
  } catch (const SourceError& e) {
    said << "evconvert: " << sanitized(name) << ':' << e.line << ": " << sanitized(e.message)
         << ": left out of the file\n";
  }
  event.notes = said.str();
  return event;
}

LocalEvents::LocalEvents(std::span<const EventRecord> records, std::time_t stamp, int year) {
  IcsExport exporter(stamp, records.size());
  exporter.begin(head_);
  exporter.end(tail_);
  std::string room(ExportFormat::kRecordRoom, '\0');
  events_.reserve(records.size());
  uids_.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    char* const end = exporter.write(room.data(), i + 1, records[i]);
    std::string event(room.data(), static_cast<std::size_t>(end - room.data()));
    // The export's "DTSTART;VALUE=DATE:2000MMDD", in the year asked for.
    constexpr std::string_view kStart = "\r\nDTSTART;VALUE=DATE:";
    const std::size_t start = event.find(kStart) + kStart.size();
    int y = year;
    if (records[i].month == 2 && records[i].day == 29)
      while (!is_leap_year(y)) --y;
    const std::string digits = std::to_string(10000 + y % 10000).substr(1);
    event.replace(start, 4, digits);
    const std::size_t uid = event.find("\r\nUID:");
    const std::size_t uid_end = event.find("\r\n", uid + 6);
    uids_.push_back(event.substr(uid + 6, uid_end - uid - 6));
    events_.push_back(std::move(event));
  }
}

std::string LocalEvents::resource(std::size_t i, const std::string& uid) const {
  const std::string& event = events_[i];
  const std::size_t start = event.find("\r\nUID:") + 6;
  const std::size_t end = event.find("\r\n", start);
  return head_ + event.substr(0, start) + uid + event.substr(end) + tail_;
}

}  // namespace ev
