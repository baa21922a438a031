/*
 * Builds the per-code tables that write_text copies from, and picks the exporter for a format
 * name, null for an unknown one.
 */
#include "formats/export_format.h"

#include <algorithm>

#include "formats/calendar.h"
#include "formats/csv.h"
#include "formats/event_text.h"
#include "formats/ics.h"
#include "formats/remind.h"

namespace ev {

CodeTable code_table(std::initializer_list<std::pair<char, std::string_view>> escapes) {
  CodeTable table;
  const auto set = [&](std::size_t code, std::string_view text) {
    // Zero-filled because the whole eight bytes are stored below even for a shorter text; size
    // tells how many count.
    char bytes[8] = {};
    std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 8), bytes);
    std::memcpy(&table.text[code], bytes, 8);
    table.size[code] = static_cast<std::uint8_t>(text.size());
  };
  const auto& utf8 = utf8_of_codes();
  for (std::size_t code = 0; code < 256; ++code)
    set(code, std::string_view(utf8[code].bytes.data(), utf8[code].size));
  // Runs after the plain characters so that an escape overwrites its entry: with CSV's, code 34
  // grows from one byte to two.
  for (const auto& [byte, escape] : escapes) set(static_cast<unsigned char>(byte), escape);
  return table;
}

std::unique_ptr<ExportFormat> make_export_format(std::string_view name, std::time_t modified,
                                                 std::uint64_t records) {
  if (name == "ics") return std::make_unique<IcsExport>(modified, records);
  if (name == "calendar") return std::make_unique<CalendarExport>();
  if (name == "remind") return std::make_unique<RemindExport>();
  if (name == "csv") return std::make_unique<CsvExport>();
  return nullptr;
}

}  // namespace ev
