#include "evconvert/calendar_export.h"

#include "evconvert/digits.h"
#include "evconvert/entry_text.h"

namespace ev {

namespace {

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char* write_word_joiner(char* out) {
  return write_literal(out, "\u2060");
}

// A joiner between "/" and "*" and after an underscore that starts a word.
struct CalendarEscapes {
  static constexpr std::string_view kSpecials = "/_";
  static char* escape(char* out, char byte, char before, char after) {
    *out++ = byte;
    const bool comment = byte == '/' && after == '*';
    // A byte of a UTF-8 character before it counts as no identifier character: a joiner
    // too many does no harm, one too few lets a macro through.
    const bool macro = byte == '_' && !is_identifier_char(before);
    return comment || macro ? write_word_joiner(out) : out;
  }
};

}  // namespace

void CalendarExport::begin(std::string& out) {
  out.append("LANG=utf-8\n");
}

template <typename Text>
char* CalendarExport::entry(char* out, const EventRecord& record, const Text& text) {
  out = write_two_digits(out, record.month);
  *out++ = '/';
  out = write_two_digits(out, record.day);
  *out++ = '\t';
  out = text.template write<CalendarEscapes>(out);
  // At the end, a backslash would join the next line to this one, and calendar drops blanks
  // (and lists no event whose text is empty).
  if (text.empty() || text.last_byte() == ' ' || text.last_byte() == '\\')
    out = write_word_joiner(out);
  *out++ = '\n';
  return out;
}

char* CalendarExport::write(char* out, std::uint64_t /*number*/, const EventRecord& record) {
  return entry(out, record, CodesText(record, utf8_));
}

char* CalendarExport::write(char* out, std::uint64_t /*number*/, const EventRecord& record,
                            std::string_view text) {
  return entry(out, record, Utf8Text(text));
}

}  // namespace ev
