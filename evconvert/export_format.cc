#include "evconvert/export_format.h"

#include "evconvert/calendar_export.h"
#include "evconvert/csv_export.h"
#include "evconvert/ics_export.h"
#include "evconvert/remind_export.h"

namespace ev {

std::unique_ptr<ExportFormat> make_export_format(std::string_view name, std::time_t modified) {
  if (name == "ics") return std::make_unique<IcsExport>(modified);
  if (name == "calendar") return std::make_unique<CalendarExport>();
  if (name == "remind") return std::make_unique<RemindExport>();
  if (name == "csv") return std::make_unique<CsvExport>();
  return nullptr;
}

}  // namespace ev
