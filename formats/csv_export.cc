/*
 * Writes the CSV header, then each record as a row at the caller's cursor.
 */
#include "formats/csv_export.h"

#include "formats/digits.h"

namespace ev {

void CsvExport::begin(std::string& out) {
  out.append("number,day,month,text\r\n");
}

char* CsvExport::write(char* out, std::uint64_t number, const EventRecord& record) {
  out = write_number(out, number);
  *out++ = ',';
  out = write_number(out, record.day);
  *out++ = ',';
  out = write_number(out, record.month);
  out = write_literal(out, ",\"");
  // table_ doubles each quote, so only the last literal closes the field.
  out = write_text(out, record, table_);
  return write_literal(out, "\"\r\n");
}

}  // namespace ev
