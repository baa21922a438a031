#include "evconvert/export_format.h"

#include "evconvert/calendar_export.h"
#include "evconvert/csv_export.h"
#include "evconvert/ics_export.h"
#include "evconvert/remind_export.h"

namespace ev {

void ExportFormat::add(std::string& out, std::uint64_t number, const EventRecord& record,
                       std::string_view text) {
  const std::size_t start = out.size();
  out.resize(start + room_for(text.size()));
  char* const end = write(out.data() + start, number, record, text);
  out.resize(static_cast<std::size_t>(end - out.data()));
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
