#include "evconvert/csv_export.h"

#include "evconvert/digits.h"

namespace ev {

void CsvExport::begin(std::string& out) {
  out.append("number,day,month,text\r\n");
}

void CsvExport::add(std::string& out, std::uint64_t number, const EventRecord& record,
                    std::string_view text) {
  append_number(out, number);
  out.push_back(',');
  append_number(out, record.day);
  out.push_back(',');
  append_number(out, record.month);
  out.append(",\"");
  // Written in place: a quote is doubled.
  const std::size_t start = out.size();
  out.resize(start + 2 * text.size());
  char* p = out.data() + start;
  for (const char c : text) {
    if (c == '"') *p++ = '"';
    *p++ = c;
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
  out.append("\"\r\n");
}

}  // namespace ev
