/*
 * Turns a format's name into the object that writes it, and builds a table of output bytes for
 * each character code, with the escapes a format asks for. An unknown name gives a null pointer,
 * which the caller must test for.
 */
#include "evconvert/export_format.h"

#include <algorithm>

#include "evconvert/calendar_export.h"
#include "evconvert/csv_export.h"
#include "evconvert/event_text.h"
#include "evconvert/ics_export.h"
#include "evconvert/remind_export.h"

namespace ev {

static_assert(sizeof(CodeText) == 8);

CodeTable code_table(std::initializer_list<std::pair<char, std::string_view>> escapes) {
  CodeTable table{};
  const auto& utf8 = utf8_of_codes();
  for (std::size_t code = 0; code < table.size(); ++code) {
    std::copy_n(utf8[code].bytes.begin(), utf8[code].size, table[code].bytes.begin());
    table[code].size = utf8[code].size;
  }
  // Each escape replaces the UTF-8 of its code. The bytes are cleared first, so that none of a
  // longer text stay behind a shorter escape, which must itself fit in them.
  for (const auto& [byte, escape] : escapes) {
    CodeText& code = table[static_cast<unsigned char>(byte)];
    code.bytes = {};
    std::copy(escape.begin(), escape.end(), code.bytes.begin());
    code.size = static_cast<std::uint8_t>(escape.size());
  }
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
