// An export format: what comes before the events, one entry per record, and what comes
// after. Records reach it with a calendar date only.
//
// An entry is written straight into the output buffer at a cursor that has room for it, so
// that a million records cost little more than their bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "evconvert/event_text.h"
#include "store/event_record.h"

namespace ev {

class ExportFormat {
  static constexpr std::size_t kRoomBeyondText = 320;

 public:
  virtual ~ExportFormat() = default;
  // The most bytes an entry takes whose text has `text_bytes` bytes of UTF-8.
  static constexpr std::size_t room_for(std::size_t text_bytes) {
    return kRoomBeyondText + 6 * text_bytes;
  }
  // The most bytes an entry written from a record's codes takes.
  static constexpr std::size_t kRecordRoom = kRoomBeyondText + 6 * kTextCapacity;

  virtual void begin(std::string& /*out*/) {}
  // Shown the records whose entries are to be written next, in that order, a format may
  // work out at once what it needs of each (the work of many records overlaps where that of
  // one would wait). A write() of a record of that span, at its turn, then takes what was
  // worked out; any other record is worked out at its write().
  virtual void look_ahead(std::span<const EventRecord> /*records*/) {}
  // Writes the entry of one record at `out`, which has room for kRecordRoom bytes, its text
  // from the record's codes; returns its end. `number` is the record's 1-based record number.
  virtual char* write(char* out, std::uint64_t number, const EventRecord& record) = 0;
  // The same entry with the text given in UTF-8 (as append_text_utf8 gives it); the room
  // is room_for(text.size()).
  virtual char* write(char* out, std::uint64_t number, const EventRecord& record,
                      std::string_view text) = 0;
  virtual void end(std::string& /*out*/) {}

  // The entry with the text given, appended to `out`.
  void add(std::string& out, std::uint64_t number, const EventRecord& record,
           std::string_view text);

 protected:
  const std::array<CodeUtf8, 256>& utf8_ = utf8_of_codes();
};

// "ics", "calendar", "remind" or "csv"; nothing for another name. `modified` is the time the
// events file was last changed (the iCalendar DTSTAMP), `records` how many it holds.
std::unique_ptr<ExportFormat> make_export_format(std::string_view name, std::time_t modified,
                                                 std::uint64_t records);

}  // namespace ev
