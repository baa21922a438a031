// An event's text between code page 437 (as events.dat holds it) and UTF-8 (as every other
// calendar holds it).
//
// Out, every code becomes the character the PC shows for it, so the control codes below
// 0x20 are the PC's symbols (1 is ☺, 13 ♪) and come back as the same codes; code 0, which the
// PC shows as a blank, becomes a space and does not come back.
//
// In, every character becomes its code-page-437 code, or the stand-in the editor takes when
// it is typed (č → c, đ → dj, € → EUR). A tab, a line break or another control character
// becomes a blank, and a character with neither code nor stand-in becomes "?"; both are
// reported. The result is cut to 40 characters, and the cut is reported too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/event_record.h"

namespace ev {

// The UTF-8 of a code, in the first `size` of four bytes: one store of four writes it.
struct CodeUtf8 {
  std::array<char, 4> bytes{};
  std::uint8_t size = 0;
};
// The UTF-8 of every code as the PC shows it, code 0 as a space.
const std::array<CodeUtf8, 256>& utf8_of_codes();

// How many of the record's text codes (at most 40) are 0.
std::size_t zero_codes(const EventRecord& record);

// The next character of `s` from `pos`, which moves past it; nothing (and `pos` unmoved)
// when the bytes there are not UTF-8: a stray or missing continuation byte, an overlong
// form, a surrogate or a value above U+10FFFF.
std::optional<char32_t> next_utf8(std::string_view s, std::size_t& pos);

struct ImportedText {
  std::string cp437;               // at most 40 bytes
  std::string cut_off;             // the UTF-8 text that did not fit, empty when none
  std::vector<char32_t> replaced;  // characters written as a blank or "?", in order
  std::string latin;               // the text in Latin letters it was read as; empty: none
};

// Imports texts; it keeps the stand-ins it has looked up, as finding one searches the whole
// code page: those of the Basic Multilingual Plane in a table with a slot for each (made
// when the first text that needs one comes), the rest not at all (code page 437 has none
// of them).
//
// A text with characters that neither code page 437 nor the stand-ins place (Cyrillic,
// Greek, Korean, Japanese, ...) is first written in Latin letters by ICU's transliterators:
// Serbian-Latin/BGN where it holds a letter of Serbian Cyrillic (ђ ј љ њ ћ џ: "Рођендан"
// becomes "Rođendan", then "Rodjendan"), Any-Latin for the rest, its modifier letters (the
// soft sign's ʹ) dropped, and Latin-ASCII on each letter that code page 437 still cannot
// place (ṓ as o). What none of them places becomes "?". The transliterators are made at
// the first text that needs them.
class TextImporter {
 public:
  TextImporter();
  ~TextImporter();
  TextImporter(const TextImporter&) = delete;
  TextImporter& operator=(const TextImporter&) = delete;

  // Fills `out`; false when `utf8` is not UTF-8. With `truncated`, the text was cut before
  // this call (the end of an over-long line): a character left incomplete at its end is
  // dropped.
  bool import(std::string_view utf8, bool truncated, ImportedText& out);

 private:
  struct Transliterators;
  // The code-page-437 step alone.
  bool to_cp437(std::string_view utf8, bool truncated, ImportedText& out);
  // `utf8` in Latin letters, as far as the transliterators place them.
  std::string in_latin(std::string_view utf8);

  // The code-page-437 bytes of a character that is no control character; empty for none.
  std::string_view cp437_of(char32_t c);

  struct StandIn {
    char bytes[7];
    std::uint8_t size;  // kNotLooked: not looked up yet
  };
  static constexpr std::uint8_t kNotLooked = 0xFF;
  std::vector<StandIn> stand_ins_;  // by character, below U+10000
  std::string other_;               // the bytes of the last character without a slot
  std::unique_ptr<Transliterators> latin_;
};

// How a note names a character: U+00E9 "é", or U+0009 for a control character.
std::string describe_character(char32_t c);

}  // namespace ev
