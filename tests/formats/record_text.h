// A record's text in UTF-8 as the exports write it before their escapes: each of its first 40
// codes as the character the PC shows.
#pragma once

#include <string>

#include "formats/export_format.h"

namespace ev::test {

inline std::string utf8_of(const EventRecord& record) {
  char text[8 * kTextCapacity];
  return std::string(text, write_text(text, record, code_table()));
}

}  // namespace ev::test
