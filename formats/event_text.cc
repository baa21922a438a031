#include "formats/event_text.h"

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "console/cp437.h"
#include "store/address_space.h"

namespace ev {

namespace {

// The room the transliterators take as ICU builds them, and some to spare.
constexpr std::size_t kTransliteratorRoom = 2 << 20;

// Every character of the code-page-437 table with its code, sorted by character, so that an
// import finds a code without searching the table one code at a time.
const std::vector<std::pair<char32_t, std::uint8_t>>& codes_by_character() {
  static const std::vector<std::pair<char32_t, std::uint8_t>> table = [] {
    std::vector<std::pair<char32_t, std::uint8_t>> t;
    for (int code = 1; code < 256; ++code)
      t.emplace_back(cp437_to_unicode(static_cast<std::uint8_t>(code)),
                     static_cast<std::uint8_t>(code));
    std::sort(t.begin(), t.end());
    return t;
  }();
  return table;
}

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

constexpr char32_t kPlaneEnd = 0x10000;

bool is_printable_ascii(std::uint8_t b) {
  return b >= 0x20 && b < 0x7F;
}

}  // namespace

const std::array<CodeUtf8, 256>& utf8_of_codes() {
  static const std::array<CodeUtf8, 256> table = [] {
    std::array<CodeUtf8, 256> t{};
    for (int code = 0; code < 256; ++code) {
      const char32_t c = code == 0 ? U' ' : cp437_to_unicode(static_cast<std::uint8_t>(code));
      std::string s;
      append_utf8(s, c);
      std::copy(s.begin(), s.end(), t[code].bytes.begin());
      t[code].size = static_cast<std::uint8_t>(s.size());
    }
    return t;
  }();
  return table;
}

std::size_t zero_codes(const EventRecord& record) {
  const std::size_t n = std::min<std::size_t>(record.text_length, kTextCapacity);
  unsigned zeros = 0;
  for (std::size_t i = 0; i < n; ++i) zeros += record.text_bytes[i] == 0;
  return zeros;
}

std::optional<char32_t> next_utf8(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) return s[pos++];
  std::size_t size = 0;
  char32_t c = 0;
  char32_t least = 0;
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
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  pos += size;
  return c;
}

std::string_view TextImporter::cp437_of(char32_t c) {
  const auto look_up = [](char32_t ch) {
    const auto& table = codes_by_character();
    const auto it =
        std::lower_bound(table.begin(), table.end(), std::make_pair(ch, std::uint8_t{0}));
    if (it != table.end() && it->first == ch) return std::string(1, static_cast<char>(it->second));
    return unicode_to_cp437_text(ch);
  };
  if (c >= kPlaneEnd) {
    other_ = look_up(c);
    return other_;
  }
  if (stand_ins_.empty()) stand_ins_.assign(kPlaneEnd, StandIn{{}, kNotLooked});
  StandIn& slot = stand_ins_[c];
  if (slot.size == kNotLooked) {
    std::string bytes = look_up(c);
    if (bytes.size() > sizeof slot.bytes) {
      // Too long for a slot: looked up again each time rather than cut.
      other_ = std::move(bytes);
      return other_;
    }
    slot.size = static_cast<std::uint8_t>(bytes.size());
    std::copy_n(bytes.begin(), slot.size, slot.bytes);
  }
  return std::string_view(slot.bytes, slot.size);
}

struct TextImporter::Transliterators {
  std::unique_ptr<icu::Transliterator> serbian, any, ascii;
};

TextImporter::TextImporter() = default;
TextImporter::~TextImporter() = default;

bool TextImporter::import(std::string_view utf8, bool truncated, ImportedText& out) {
  out.latin.clear();
  if (!to_cp437(utf8, truncated, out)) return false;
  // Only a character that became "?" asks for the transliterators.
  const bool unplaced = std::any_of(out.replaced.begin(), out.replaced.end(),
                                    [](char32_t c) { return !is_control(c); });
  if (!unplaced) return true;
  std::string latin = in_latin(utf8);
  if (latin == utf8) return true;
  to_cp437(latin, truncated, out);
  out.latin = std::move(latin);
  return true;
}

std::string TextImporter::in_latin(std::string_view utf8) {
  if (!latin_) {
    // ICU (72) crashes when an allocation fails while it builds a transliterator (a table it
    // could not make is used all the same): with less room than they take (some 1.2 MiB), the
    // import is out of memory before it asks.
    if (address_space_short_of(kTransliteratorRoom)) throw std::bad_alloc();
    auto made = std::make_unique<Transliterators>();
    const auto make = [](const char* id) {
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::Transliterator> t(
          icu::Transliterator::createInstance(id, UTRANS_FORWARD, status));
      if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
      return U_SUCCESS(status) ? std::move(t) : nullptr;
    };
    made->serbian = make("Serbian-Latin/BGN");
    made->any = make("Any-Latin");
    made->ascii = make("Latin-ASCII");
    latin_ = std::move(made);
  }
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  static constexpr char16_t kSerbian[] = u"ЂЈЉЊЋЏђјљњћџ";
  const bool serbian = std::any_of(std::begin(kSerbian), std::end(kSerbian) - 1,
                                   [&](char16_t c) { return text.indexOf(c) >= 0; });
  if (serbian && latin_->serbian) latin_->serbian->transliterate(text);
  if (latin_->any) latin_->any->transliterate(text);
  // A string ICU could not allocate is "bogus": its letters are lost, not placed.
  if (text.isBogus()) throw std::bad_alloc();
  // The transliterators may leave a letter and its accent apart (Serbian-Latin/BGN's ć is
  // c and U+0301): composed, it is the one character that code page 437 places.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_SUCCESS(status)) {
    icu::UnicodeString composed = nfc->normalize(text, status);
    if (U_SUCCESS(status)) text = std::move(composed);
  }
  if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  std::string out;
  // The modifier letters of the soft and hard signs go; what code page 437 still cannot
  // place goes through Latin-ASCII, a character at a time.
  for (std::int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    if (c == 0x02B9 || c == 0x02BA) continue;
    const char32_t ch = static_cast<char32_t>(c);
    if (ch < 0x80 || is_control(ch) || !cp437_of(ch).empty() || !latin_->ascii) {
      append_utf8(out, ch);
      continue;
    }
    icu::UnicodeString one(c);
    latin_->ascii->transliterate(one);
    if (one.isBogus()) throw std::bad_alloc();
    std::string ascii;
    one.toUTF8String(ascii);
    out += ascii;
  }
  return out;
}

bool TextImporter::to_cp437(std::string_view utf8, bool truncated, ImportedText& out) {
  out.cut_off.clear();
  out.replaced.clear();
  char text[kTextCapacity];
  std::size_t size = 0;
  const char* const in = utf8.data();
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(in[i]); };
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    if (is_printable_ascii(byte(pos))) {
      // Printable ASCII is its own code-page-437 text; the cut falls after what fits.
      if (size == kTextCapacity) {
        out.cut_off.assign(utf8.substr(pos));
        out.cp437.assign(text, size);
        return true;
      }
      text[size++] = in[pos++];
      continue;
    }
    const std::size_t start = pos;
    const std::optional<char32_t> c = next_utf8(utf8, pos);
    if (!c) {
      // A line cut short may end inside a character; anything else is no UTF-8.
      if (truncated && utf8.size() - start < 4) break;
      out.cp437.assign(text, size);
      return false;
    }
    std::string_view bytes;
    if (is_control(*c)) {
      bytes = " ";
      out.replaced.push_back(*c);
    } else {
      bytes = cp437_of(*c);
    }
    if (bytes.empty()) {
      bytes = "?";
      out.replaced.push_back(*c);
    }
    if (size + bytes.size() > kTextCapacity) {
      // What fits of the character's stand-in is kept; the cut names the character whole.
      for (std::size_t i = 0; size < kTextCapacity; ++i) text[size++] = bytes[i];
      out.cut_off.assign(utf8.substr(start));
      break;
    }
    for (const char b : bytes) text[size++] = b;
  }
  out.cp437.assign(text, size);
  return true;
}

std::string describe_character(char32_t c) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  std::string s = code;
  if (!is_control(c)) {
    s += " \"";
    append_utf8(s, c);
    s += '"';
  }
  return s;
}

}  // namespace ev
