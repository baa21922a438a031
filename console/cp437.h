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
// The code-page-437 text a character becomes when it is typed or imported: its own code where
// code page 437 has one (control-code glyphs such as U+263A give their code below 0x20),
// otherwise a plain-letter stand-in for a Latin letter that code page 437 lacks (č ć → c,
// ž → z, š → s, đ → dj, Ł → L, ő → ö, and their capitals) or for common typographic
// punctuation (’ → ', „ → ", – → -, € → EUR); empty when there is none.
std::string unicode_to_cp437_text(char32_t c);
// A printable ASCII character that looks like `code` (box drawing as + - |, shades as #).
char cp437_to_ascii(std::uint8_t code);

void append_utf8(std::string& out, char32_t c);

}  // namespace ev
