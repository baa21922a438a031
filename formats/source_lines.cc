/*
 * Helpers for reading dates and filling in names. The date parser tries each layout by testing
 * digits at fixed offsets, then checks what follows and whether the day exists.
 */
#include "formats/source_lines.h"

#include "formats/calendar_date.h"

namespace ev {

namespace {

// The length test comes first, so number_at may read the same range once this has returned true.
bool digits_at(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return false;
  for (std::size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

int number_at(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

}  // namespace

std::optional<ContactDate> parse_contact_date(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  ContactDate d;
  // Where the matched layout stops: "--0314" gives month 3, day 14 and end 6, and only a time may
  // start there.
  std::size_t end = 0;
  if (s.starts_with("--")) {
    if (digits_at(s, 2, 2) && s.size() > 4 && s[4] == '-' && digits_at(s, 5, 2)) {
      d.month = number_at(s, 2, 2), d.day = number_at(s, 5, 2), end = 7;
    } else if (digits_at(s, 2, 4)) {
      d.month = number_at(s, 2, 2), d.day = number_at(s, 4, 2), end = 6;
    } else {
      return std::nullopt;
    }
  } else if (digits_at(s, 0, 4) && s.size() > 4 && s[4] == '-' && digits_at(s, 5, 2) &&
             s.size() > 7 && s[7] == '-' && digits_at(s, 8, 2)) {
    d.year = number_at(s, 0, 4), d.month = number_at(s, 5, 2), d.day = number_at(s, 8, 2);
    end = 10;
  } else if (digits_at(s, 0, 8)) {
    d.year = number_at(s, 0, 4), d.month = number_at(s, 4, 2), d.day = number_at(s, 6, 2);
    end = 8;
  } else {
    return std::nullopt;
  }
  // A time may follow; nothing else may.
  if (end < s.size() && s[end] != 'T' && s[end] != 't') return std::nullopt;
  // The month is checked here before it reaches days_in_month.
  if (d.month < 1 || d.month > 12 || d.day < 1) return std::nullopt;
  // Year 0 stands for no year and is measured by the leap year 2000.
  if (d.day > (d.year ? days_in_month(d.month, d.year) : days_in_month(d.month, 2000)))
    return std::nullopt;
  return d;
}

void with_name(std::string_view format, std::string_view name, std::string& out) {
  // Cleared before the inputs are read, so neither view may point into out.
  out.clear();
  for (;;) {
    const std::size_t at = format.find("{name}");
    if (at == std::string_view::npos) break;
    out.append(format.substr(0, at));
    out.append(name);
    // Only the rest of the format is searched, so a name that itself contains "{name}" is not
    // expanded again.
    format.remove_prefix(at + 6);
  }
  out.append(format);
}

}  // namespace ev
