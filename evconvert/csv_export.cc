/*
 * Writes the rows of a CSV export at a bare cursor. Both write() overloads wrap their text, codes
 * or UTF-8, in a type with the same templated write(), and entry() lays out the row around it.
 */
#include "evconvert/csv_export.h"

#include "evconvert/entry_text.h"

namespace ev {

namespace {

// A quote is doubled.
struct CsvEscapes {
  static constexpr std::string_view kSpecials = "\"";
  static char* escape(char* out, char /*byte*/, char /*before*/, char /*after*/) {
    // The text say "hi" becomes "say ""hi""" in its row. Commas need no escape, since the text
    // always stands in quotes.
    return write_literal(out, "\"\"");
  }
};

}  // namespace

void CsvExport::begin(std::string& out) {
  out.append("number,day,month,text\r\n");
}

template <typename Text>
char* CsvExport::entry(char* out, std::uint64_t number, const EventRecord& record,
                       const Text& text) {
  out = number_.write(out, number);
  *out++ = ',';
  out = write_small_number(out, record.day);
  *out++ = ',';
  out = write_small_number(out, record.month);
  out = write_literal(out, ",\"");
  out = text.template write<CsvEscapes>(out);
  return write_literal(out, "\"\r\n");
}

char* CsvExport::write(char* out, std::uint64_t number, const EventRecord& record) {
  return entry(out, number, record, CodesText(record, utf8_));
}

char* CsvExport::write(char* out, std::uint64_t number, const EventRecord& record,
                       std::string_view text) {
  return entry(out, number, record, Utf8Text(text));
}

}  // namespace ev
