#include "evconvert/event_text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "console/cp437.h"
#include "evconvert/entry_text.h"

namespace ev {

namespace {

// Every character of the code-page-437 table with its code, sorted by character, so that an
// import finds a code without searching the table one code at a time.
const std::vector<std::pair<char32_t, std::uint8_t>>& codes_by_character() {
  static const std::vector<std::pair<char32_t, std::uint8_t>> table = [] {
    std::vector<std::pair<char32_t, std::uint8_t>> t;
    // Code 0 is left out, so this table never turns a character into it.
    for (int code = 1; code < 256; ++code)
      t.emplace_back(cp437_to_unicode(static_cast<std::uint8_t>(code)),
                     static_cast<std::uint8_t>(code));
    // Pairs sort by character, then by code, so of two codes with the same character the lower
    // comes first and is the one found.
    std::sort(t.begin(), t.end());
    return t;
  }();
  return table;
}

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

constexpr std::size_t kMostStandInsKept = 65536;

}  // namespace

const std::array<CodeUtf8, 256>& utf8_of_codes() {
  static const std::array<CodeUtf8, 256> table = [] {
    std::array<CodeUtf8, 256> t{};
    for (int code = 0; code < 256; ++code) {
      // Code 0 is shown as a blank, so it gets a space's UTF-8.
      const char32_t c = code == 0 ? U' ' : cp437_to_unicode(static_cast<std::uint8_t>(code));
      std::string s;
      append_utf8(s, c);
      // Bytes after the character stay zero. CodesText copies four bytes whatever the size, then
      // moves on by the size.
      std::copy(s.begin(), s.end(), t[code].bytes.begin());
      t[code].size = static_cast<std::uint8_t>(s.size());
    }
    return t;
  }();
  return table;
}

std::size_t append_text_utf8(std::string& out, const EventRecord& record) {
  const CodesText text(record, utf8_of_codes());
  const std::size_t start = out.size();
  // Grown to the most a text can need, because write() checks no bounds, then cut back to the end
  // it returns. What `out` held before stays in front.
  out.resize(start + CodesText::kMostBytes);
  char* const end = text.write<NoEscapes>(out.data() + start);
  out.resize(static_cast<std::size_t>(end - out.data()));
  return text.zeros();
}

std::size_t zero_codes(const EventRecord& record) {
  std::uint8_t codes[kPaddedCodes] = {};
  std::memcpy(codes, record.text_bytes.data(), kTextCapacity);
  // Only codes within the text's length count: the zeros that pad the buffer lie beyond it.
  return count_zero_codes(codes, std::min<std::size_t>(record.text_length, kTextCapacity));
}

// Needs pos < s.size(). Moves pos past the character on success and leaves it unchanged on
// failure.
std::optional<char32_t> next_utf8(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) return s[pos++];
  std::size_t size = 0;
  char32_t c = 0;
  char32_t least = 0;
  // 0xC0 and 0xC1 are no lead bytes, as they could only begin an overlong form. Example: E2 82 AC
  // starts with c = 0x02, grows to 0x82, then 0x20AC, which is not below the least value 0x800.
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2, c = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, c = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4, c = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + size > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < size; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 gives 0, below 0x800), values past the end of Unicode, and
  // surrogates.
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  pos += size;
  return c;
}

// The reference lasts only until a later call clears the table. An empty result is kept as well,
// and import() writes "?" for it.
const std::string& TextImporter::cp437_of(char32_t c) {
  const auto known = stand_ins_.find(c);
  if (known != stand_ins_.end()) return known->second;
  std::string bytes;
  const auto& table = codes_by_character();
  // Code 0 sorts before any stored code, so the search lands on the first entry of c, if there is
  // one.
  const auto it = std::lower_bound(table.begin(), table.end(), std::make_pair(c, std::uint8_t{0}));
  if (it != table.end() && it->first == c) {
    bytes.assign(1, static_cast<char>(it->second));
  } else {
    bytes = unicode_to_cp437_text(c);
  }
  // A source of every character there is would fill the memory: beyond a limit, the table
  // is dropped and built anew.
  if (stand_ins_.size() >= kMostStandInsKept) stand_ins_.clear();
  return stand_ins_.emplace(c, std::move(bytes)).first->second;
}

// Returns false only for invalid UTF-8, and `out` then holds what was converted up to there. Text
// that is too long is no failure: the rest goes to cut_off.
bool TextImporter::import(std::string_view utf8, bool truncated, ImportedText& out) {
  out.cp437.clear();
  out.cut_off.clear();
  out.replaced.clear();
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::size_t start = pos;
    const auto lead = static_cast<std::uint8_t>(utf8[pos]);
    std::string_view bytes;
    if (lead >= 0x20 && lead < 0x7F) {
      // A run of printable ASCII, which is its own code-page-437 text.
      while (pos < utf8.size() && static_cast<std::uint8_t>(utf8[pos]) >= 0x20 &&
             static_cast<std::uint8_t>(utf8[pos]) < 0x7F)
        ++pos;
      bytes = utf8.substr(start, pos - start);
    } else {
      const auto c = next_utf8(utf8, pos);
      if (!c) {
        // A line cut short may end inside a character; anything else is no UTF-8.
        if (truncated && utf8.size() - start < 4) break;
        return false;
      }
      if (is_control(*c)) {
        bytes = " ";
        out.replaced.push_back(*c);
      } else {
        bytes = cp437_of(*c);
        if (bytes.empty()) {
          bytes = "?";
          out.replaced.push_back(*c);
        }
      }
    }
    // A text of exactly 40 codes passes. With 38 codes held and a run of five ASCII characters,
    // room is 2: two are kept and cut_off begins at the third.
    if (out.cp437.size() + bytes.size() > kTextCapacity) {
      const std::size_t room = kTextCapacity - out.cp437.size();
      out.cp437.append(bytes.substr(0, room));
      // Within a run of ASCII the cut falls after the characters that fit.
      const bool ascii = lead >= 0x20 && lead < 0x7F;
      out.cut_off.assign(utf8.substr(ascii ? start + room : start));
      break;
    }
    out.cp437.append(bytes);
  }
  return true;
}

std::string describe_character(char32_t c) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  std::string s = code;
  // A control character is given by number alone, as U+0007, since printing it could upset the
  // terminal; others follow in quotes, as U+0041 "A".
  if (!is_control(c)) {
    s += " \"";
    append_utf8(s, c);
    s += '"';
  }
  return s;
}

}  // namespace ev
