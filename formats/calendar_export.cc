#include "formats/calendar_export.h"

#include "formats/digits.h"

namespace ev {

namespace {

bool is_identifier_code(std::uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char* write_word_joiner(char* out) {
  return write_literal(out, "\u2060");
}

}  // namespace

void CalendarExport::begin(std::string& out) {
  out.append("LANG=utf-8\n");
}

char* CalendarExport::write(char* out, std::uint64_t /*number*/, const EventRecord& record) {
  out = write_two_digits(out, record.month);
  *out++ = '/';
  out = write_two_digits(out, record.day);
  *out++ = '\t';
  const auto& codes = record.text_bytes;
  const std::size_t n = text_size(record);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = codes[i];
    std::memcpy(out, &table_.text[c], 8);
    out += table_.size[c];
    // A joiner between "/" and "*", and after an underscore that starts a word (the codes
    // outside ASCII are no identifier characters).
    if (c == '/' || c == '_') [[unlikely]] {
      const bool comment = c == '/' && i + 1 < n && codes[i + 1] == '*';
      const bool macro = c == '_' && (i == 0 || !is_identifier_code(codes[i - 1]));
      if (comment || macro) out = write_word_joiner(out);
    }
  }
  // At the end, a backslash would join the next line to this one, and calendar drops blanks
  // (code 0 is written as one) and lists no event whose text is empty.
  if (n == 0 || codes[n - 1] == ' ' || codes[n - 1] == 0 || codes[n - 1] == '\\')
    out = write_word_joiner(out);
  *out++ = '\n';
  return out;
}

}  // namespace ev
