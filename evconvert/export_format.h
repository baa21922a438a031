// An export format: what comes before the events, one entry per record, and what comes
// after, each appended to the output buffer. Records reach it with a calendar date only.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "store/event_record.h"

namespace ev {

class ExportFormat {
 public:
  virtual ~ExportFormat() = default;
  virtual void begin(std::string& /*out*/) {}
  // `number` is the record's 1-based record number, `text` its text in UTF-8.
  virtual void add(std::string& out, std::uint64_t number, const EventRecord& record,
                   std::string_view text) = 0;
  virtual void end(std::string& /*out*/) {}
};

// "ics", "calendar", "remind" or "csv"; nothing for another name. `modified` is the time the
// events file was last changed (the iCalendar DTSTAMP).
std::unique_ptr<ExportFormat> make_export_format(std::string_view name, std::time_t modified);

}  // namespace ev
