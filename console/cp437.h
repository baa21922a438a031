// Code page 437, the PC's character set: every code's Unicode character, the way back for
// typed characters, and a plain ASCII stand-in for terminals without UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ev {

// The character the PC shows for `code`, control codes included (1 is U+263A, 0x7F U+2302);
// code 0 gives U+0000, which is drawn as a blank.
char32_t cp437_to_unicode(std::uint8_t code);
// The code of a typed character, if code page 437 has it.
std::optional<std::uint8_t> unicode_to_cp437(char32_t c);
// A printable ASCII character that looks like `code` (box drawing as + - |, shades as #).
char cp437_to_ascii(std::uint8_t code);

void append_utf8(std::string& out, char32_t c);

}  // namespace ev
