// What iCalendar (RFC 5545) and vCard (RFC 6350) content lines share.
#pragma once

#include <string>
#include <string_view>

namespace ev {

// A letter in ASCII capitals, and a name or value so: property and parameter names, and the
// values that are names (FREQ=yearly), compare without case.
inline char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
inline std::string ascii_upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = ascii_upper(c);
  return u;
}

}  // namespace ev
