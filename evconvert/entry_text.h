// An entry's text, written with the escapes of its format: from the codes of a record (an
// export writes every text so) or from a text in UTF-8. Either way each ASCII byte the
// format escapes goes through its escape(), and everything else is copied, many bytes at a
// time up to the next that is not plain.
//
// Escapes, one type a format:
//   static constexpr std::string_view kSpecials: the bytes to escape (ASCII);
//   static char* escape(char* out, char byte, char before, char after): writes what a byte
//       to escape becomes, at most five bytes; `before` and `after` are the bytes of the text
//       in UTF-8 around it ('\0' at its ends). Returns the end.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "evconvert/byte_words.h"
#include "evconvert/code_scan.h"
#include "evconvert/event_text.h"
#include "store/event_record.h"

namespace ev {

// The text as it stands.
struct NoEscapes {
  static constexpr std::string_view kSpecials = {};
  static char* escape(char* out, char byte, char /*before*/, char /*after*/) {
    *out++ = byte;
    return out;
  }
};

// A record's text: its first 40 codes (at most), each as the character the PC shows.
class CodesText {
 public:
  // The room a write needs: five bytes a code at the most, and 48 more.
  static constexpr std::size_t kMostBytes = 5 * kTextCapacity + kPaddedCodes;

  CodesText(const EventRecord& record, const std::array<CodeUtf8, 256>& utf8)
      : utf8_(utf8), size_(std::min<std::size_t>(record.text_length, kTextCapacity)) {
    std::memcpy(codes_, record.text_bytes.data(), kTextCapacity);
    std::memset(codes_ + kTextCapacity, 0, kPaddedCodes - kTextCapacity);
  }
  bool empty() const { return size_ == 0; }
  // The last byte of the text in UTF-8 (not empty()).
  char last_byte() const { return last_of(codes_[size_ - 1]); }
  // How many codes are 0 (written as spaces).
  std::size_t zeros() const { return count_zero_codes(codes_, size_); }

  template <typename Escapes>
  char* write(char* out) const {
    std::size_t from = 0;  // the first code not written yet
    for (std::uint64_t flagged = codes_to_escape(codes_, size_, Escapes::kSpecials); flagged != 0;
         flagged &= flagged - 1) {
      const auto at = static_cast<std::size_t>(std::countr_zero(flagged));
      out = copy_plain(out, from, at);
      const std::uint8_t code = codes_[at];
      if (code >= 0x20 && code < 0x7F) {
        // Printable ASCII, its own UTF-8: a byte to escape.
        const char before = at > 0 ? last_of(codes_[at - 1]) : '\0';
        const char after = at + 1 < size_ ? utf8_[codes_[at + 1]].bytes[0] : '\0';
        out = Escapes::escape(out, static_cast<char>(code), before, after);
      } else {
        // Four bytes stored, the character's kept: never a byte to escape.
        std::memcpy(out, utf8_[code].bytes.data(), 4);
        out += utf8_[code].size;
      }
      from = at + 1;
    }
    return copy_plain(out, from, size_);
  }

 private:
  char last_of(std::uint8_t code) const { return utf8_[code].bytes[utf8_[code].size - 1]; }
  // Codes [from, to), printable ASCII: copied eight at a time.
  char* copy_plain(char* out, std::size_t from, std::size_t to) const {
    for (std::size_t i = from; i < to; i += 8) std::memcpy(out + (i - from), codes_ + i, 8);
    return out + (to - from);
  }

  const std::array<CodeUtf8, 256>& utf8_;
  std::uint8_t codes_[kPaddedCodes];
  std::size_t size_;
};

// A text given in UTF-8.
class Utf8Text {
 public:
  explicit Utf8Text(std::string_view text) : text_(text) {}
  // The room a write needs: five bytes a byte at the most, and eight more.
  std::size_t most_bytes() const { return 5 * text_.size() + 8; }
  bool empty() const { return text_.empty(); }
  char last_byte() const { return text_.back(); }

  template <typename Escapes>
  char* write(char* out) const {
    const auto special = [](std::uint64_t word) {
      std::uint64_t flags = 0;
      for (const char c : Escapes::kSpecials) flags |= bytes_equal(word, c);
      return flags;
    };
    return copy_escaping(out, text_, special, [&](char* to, std::size_t i) {
      const char byte = text_[i];
      if (Escapes::kSpecials.find(byte) == std::string_view::npos) {
        *to++ = byte;
        return to;
      }
      const char before = i > 0 ? text_[i - 1] : '\0';
      const char after = i + 1 < text_.size() ? text_[i + 1] : '\0';
      return Escapes::escape(to, byte, before, after);
    });
  }

 private:
  std::string_view text_;
};

}  // namespace ev
