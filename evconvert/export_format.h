// An export format: what comes before the events, one entry per record, and what comes
// after. Records reach it with a calendar date only.
//
// An entry is written straight into the output buffer at a cursor that has room for it, so
// that a million records cost little more than their bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "store/event_record.h"

namespace ev {

class ExportFormat {
 public:
  virtual ~ExportFormat() = default;
  // The most bytes an entry takes whose text has `text_bytes` bytes.
  static constexpr std::size_t room_for(std::size_t text_bytes) { return 320 + 6 * text_bytes; }

  virtual void begin(std::string& /*out*/) {}
  // Shown the records whose entries are to be written next, in that order, a format may
  // work out at once what it needs of each (the work of many records overlaps where that of
  // one would wait). A write() of a record of that span, at its turn, then takes what was
  // worked out; any other record is worked out at its write().
  virtual void look_ahead(std::span<const EventRecord> /*records*/) {}
  // Writes the entry of one record at `out`, which has room_for(text.size()) bytes, and
  // returns its end. `number` is the record's 1-based record number, `text` its text in UTF-8.
  virtual char* write(char* out, std::uint64_t number, const EventRecord& record,
                      std::string_view text) = 0;
  virtual void end(std::string& /*out*/) {}

  // The entry appended to `out`.
  void add(std::string& out, std::uint64_t number, const EventRecord& record,
           std::string_view text);
};

// "ics", "calendar", "remind" or "csv"; nothing for another name. `modified` is the time the
// events file was last changed (the iCalendar DTSTAMP), `records` how many it holds.
std::unique_ptr<ExportFormat> make_export_format(std::string_view name, std::time_t modified,
                                                 std::uint64_t records);

}  // namespace ev
