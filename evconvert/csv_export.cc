#include "evconvert/csv_export.h"

#include "evconvert/digits.h"

namespace ev {

void CsvExport::begin(std::string& out) {
  out.append("number,day,month,text\r\n");
}

void CsvExport::add(std::string& out, std::uint32_t number, const EventRecord& record,
                    std::string_view text) {
  append_number(out, number);
  out.push_back(',');
  append_number(out, record.day);
  out.push_back(',');
  append_number(out, record.month);
  out.append(",\"");
  for (const char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.append("\"\r\n");
}

}  // namespace ev
