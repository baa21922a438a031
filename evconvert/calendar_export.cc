#include "evconvert/calendar_export.h"

#include "evconvert/byte_words.h"
#include "evconvert/digits.h"

namespace ev {

namespace {

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char* write_word_joiner(char* out) {
  return write_literal(out, "\u2060");
}

}  // namespace

char* write_calendar_text(char* out, std::string_view text) {
  out = copy_escaping(
      out, text, [](std::uint64_t w) { return bytes_equal(w, '/') | bytes_equal(w, '_'); },
      [&](char* to, std::size_t i) {
        const char c = text[i];
        *to++ = c;
        const bool comment = c == '/' && i + 1 < text.size() && text[i + 1] == '*';
        // A byte of a UTF-8 character before it counts as no identifier character: a joiner
        // too many does no harm, one too few lets a macro through.
        const bool macro = c == '_' && (i == 0 || !is_identifier_char(text[i - 1]));
        return comment || macro ? write_word_joiner(to) : to;
      });
  // At the end, a backslash would join the next line to this one, and calendar drops blanks
  // (and lists no event whose text is empty).
  if (text.empty() || text.back() == ' ' || text.back() == '\\') out = write_word_joiner(out);
  return out;
}

void CalendarExport::begin(std::string& out) {
  out.append("LANG=utf-8\n");
}

char* CalendarExport::write(char* out, std::uint64_t /*number*/, const EventRecord& record,
                            std::string_view text) {
  out = write_two_digits(out, record.month);
  *out++ = '/';
  out = write_two_digits(out, record.day);
  *out++ = '\t';
  out = write_calendar_text(out, text);
  *out++ = '\n';
  return out;
}

}  // namespace ev
