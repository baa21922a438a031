// An export format: what comes before the events, one entry per record, and what comes
// after. Records reach it with a calendar date only.
//
// An entry is written straight into the output buffer at a cursor that has room for it. A
// record's text is written through a table of what each of its codes becomes in the format:
// the character the PC shows, in UTF-8, or the escape the format has for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "store/event_record.h"

namespace ev {

// What each code becomes: the first size[code] of the eight bytes of text[code] (in memory
// order), copied by one store.
struct CodeTable {
  std::array<std::uint64_t, 256> text{};
  std::array<std::uint8_t, 256> size{};
};

// Every code as the PC shows it in UTF-8 (code 0 as a space), but for the ASCII characters
// given with their escapes (eight bytes at most).
CodeTable code_table(std::initializer_list<std::pair<char, std::string_view>> escapes = {});
// How many codes of the record's text are written: at most 40, whatever its length byte.
inline std::size_t text_size(const EventRecord& record) {
  return record.text_length < kTextCapacity ? record.text_length : kTextCapacity;
}
// Writes the record's text through `table` at `out`, which has room for 8 bytes a code;
// returns its end.
inline char* write_text(char* out, const EventRecord& record, const CodeTable& table) {
  const std::size_t n = text_size(record);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t code = record.text_bytes[i];
    std::memcpy(out, &table.text[code], 8);
    out += table.size[code];
  }
  return out;
}

class ExportFormat {
 public:
  // The most bytes an entry takes.
  static constexpr std::size_t kRecordRoom = 320 + 8 * kTextCapacity;

  virtual ~ExportFormat() = default;
  virtual void begin(std::string& /*out*/) {}
  // Writes the entry of one record at `out`, which has room for kRecordRoom bytes; returns
  // its end. `number` is the record's 1-based record number.
  virtual char* write(char* out, std::uint64_t number, const EventRecord& record) = 0;
  virtual void end(std::string& /*out*/) {}
};

// "ics", "calendar", "remind" or "csv"; nothing for another name. `modified` is the time the
// events file was last changed (the iCalendar DTSTAMP), `records` how many it holds.
std::unique_ptr<ExportFormat> make_export_format(std::string_view name, std::time_t modified,
                                                 std::uint64_t records);

}  // namespace ev
