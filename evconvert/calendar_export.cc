#include "evconvert/calendar_export.h"

#include "evconvert/digits.h"

namespace ev {

namespace {

constexpr std::string_view kWordJoiner = "\u2060";

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

void append_calendar_text(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    out.push_back(c);
    const bool comment = c == '/' && i + 1 < text.size() && text[i + 1] == '*';
    // A byte of a UTF-8 character before it counts as no identifier character: a joiner too
    // many does no harm, one too few lets a macro through.
    const bool macro = c == '_' && (i == 0 || !is_identifier_char(text[i - 1]));
    if (comment || macro) out.append(kWordJoiner);
  }
  // At the end, a backslash would join the next line to this one, and calendar drops blanks
  // (and lists no event whose text is empty).
  if (text.empty() || text.back() == ' ' || text.back() == '\\') out.append(kWordJoiner);
}

void CalendarExport::begin(std::string& out) {
  out.append("LANG=utf-8\n");
}

void CalendarExport::add(std::string& out, std::uint64_t /*number*/, const EventRecord& record,
                         std::string_view text) {
  append_two_digits(out, record.month);
  out.push_back('/');
  append_two_digits(out, record.day);
  out.push_back('\t');
  append_calendar_text(out, text);
  out.push_back('\n');
}

}  // namespace ev
