#include "evconvert/csv_export.h"

#include "evconvert/byte_words.h"
#include "evconvert/digits.h"

namespace ev {

void CsvExport::begin(std::string& out) {
  out.append("number,day,month,text\r\n");
}

char* CsvExport::write(char* out, std::uint64_t number, const EventRecord& record,
                       std::string_view text) {
  out = number_.write(out, number);
  *out++ = ',';
  out = write_small_number(out, record.day);
  *out++ = ',';
  out = write_small_number(out, record.month);
  out = write_literal(out, ",\"");
  // A quote is doubled.
  out = copy_escaping(
      out, text, [](std::uint64_t w) { return bytes_equal(w, '"'); },
      [&](char* to, std::size_t i) {
        if (text[i] == '"') *to++ = '"';
        *to++ = text[i];
        return to;
      });
  return write_literal(out, "\"\r\n");
}

}  // namespace ev
