// The character set of the user's locale, as far as the terminal device needs it: how each
// code-page-437 character is written in it, and what a typed 8-bit byte stands for.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ev {

struct LocaleCharset {
  enum class Kind {
    kUtf8,
    kAscii,       // C, POSIX: no character above 0x7F
    kSingleByte,  // ISO-8859-x, KOI8-R, ...: one byte a character
    kMultiByte,   // EUC-JP, GB18030, ...: used as if it were ASCII
  };
  Kind kind = Kind::kAscii;
  std::string name;  // as iconv knows it (nl_langinfo(CODESET))
};

// Loads LC_CTYPE from the environment (setlocale) and names its character set.
LocaleCharset load_locale_charset();
// The same without loading the locale where the environment's name tells it (C, POSIX, a name
// with UTF-8 in it): enough for plain text written to a file or a pipe.
LocaleCharset environment_charset();

// Each code's character in the charset, empty where the charset lacks it (UTF-8 has them all).
// Never a control byte, C1 controls (0x80-0x9F) included.
std::array<std::string, 256> encode_cp437(const LocaleCharset& charset);

// The Unicode characters of bytes 0x80-0xFF in a single-byte charset (index byte - 0x80),
// 0 where a byte stands for none or for a control.
using HighBytes = std::array<char32_t, 128>;
HighBytes decode_high_bytes(const LocaleCharset& charset);

}  // namespace ev
