/*
 * Works out which character set the user's locale uses and builds the two tables that depend on
 * it: bytes to send for each code-page-437 code, and characters for typed bytes 0x80-0xFF. A
 * LocaleCharset comes from the loaded locale or from the environment's names alone, and its kind
 * then decides how both tables are filled. Only single-byte charsets go through iconv, one
 * character at a time; entries that cannot be converted stay empty or 0.
 */
#include "terminal/locale_charset.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "console/cp437.h"

namespace ev {

namespace {

// A conversion descriptor that is closed on every way out.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  // iconv_open reports failure as -1 cast to iconv_t, not as null.
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // `in` converted whole, or empty when a character has no form in the target.
  std::string convert(const char* in, std::size_t size) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
    // Room for one character; a longer result makes iconv fail and so counts as no form.
    char out[16];
    char* src = const_cast<char*>(in);
    char* dst = out;
    std::size_t in_left = size, out_left = sizeof out;
    if (iconv(cd_, &src, &in_left, &dst, &out_left) == static_cast<std::size_t>(-1) ||
        in_left != 0) {
      return {};
    }
    // Some charsets need a shift back to the initial state at the end.
    if (iconv(cd_, nullptr, nullptr, &dst, &out_left) == static_cast<std::size_t>(-1)) return {};
    return std::string(out, static_cast<std::size_t>(dst - out));
  }

 private:
  iconv_t cd_;
};

// Only bytes that every terminal draws: no C0 or C1 control, no DEL.
bool drawable_byte(unsigned char b) {
  return (b >= 0x20 && b < 0x7F) || b >= 0xA0;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

LocaleCharset load_locale_charset() {
  // Must come first: nl_langinfo and MB_CUR_MAX both answer for the locale set here.
  std::setlocale(LC_CTYPE, "");
  LocaleCharset c;
  c.name = nl_langinfo(CODESET);
  if (c.name == "UTF-8") {
    c.kind = LocaleCharset::Kind::kUtf8;
  } else if (c.name == "ANSI_X3.4-1968") {
    c.kind = LocaleCharset::Kind::kAscii;
  } else {
    c.kind = MB_CUR_MAX == 1 ? LocaleCharset::Kind::kSingleByte : LocaleCharset::Kind::kMultiByte;
  }
  return c;
}

LocaleCharset environment_charset() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    // An empty variable counts as unset; the first one with a value decides alone.
    if (value == nullptr || *value == '\0') continue;
    const std::string v = lower(value);
    if (v == "c" || v == "posix") break;
    if (v.find("utf-8") != std::string::npos || v.find("utf8") != std::string::npos)
      return LocaleCharset{LocaleCharset::Kind::kUtf8, "UTF-8"};
    // A name such as "de_DE" does not tell its charset, so the locale has to be loaded.
    return load_locale_charset();
  }
  return LocaleCharset{LocaleCharset::Kind::kAscii, "ANSI_X3.4-1968"};
}

std::array<std::string, 256> encode_cp437(const LocaleCharset& charset) {
  std::array<std::string, 256> out;
  if (charset.kind == LocaleCharset::Kind::kUtf8) {
    for (int code = 1; code < 256; ++code)
      append_utf8(out[code], cp437_to_unicode(static_cast<std::uint8_t>(code)));
    return out;
  }
  for (int code = 0x20; code < 0x7F; ++code) out[code] = std::string(1, static_cast<char>(code));
  // Multi-byte charsets stop here with printable ASCII only.
  if (charset.kind != LocaleCharset::Kind::kSingleByte) return out;
  Converter to_charset(charset.name.c_str(), "WCHAR_T");
  if (!to_charset.ok()) return out;
  for (int code = 1; code < 256; ++code) {
    if (code >= 0x20 && code < 0x7F) continue;
    const auto c = static_cast<wchar_t>(cp437_to_unicode(static_cast<std::uint8_t>(code)));
    std::string bytes = to_charset.convert(reinterpret_cast<const char*>(&c), sizeof c);
    // In ISO-8859-1, code 0x82 (e acute, U+00E9) becomes the single byte 0xE9 and is kept; a
    // result in 0x80-0x9F would act as a control and is refused.
    if (bytes.size() == 1 && drawable_byte(static_cast<unsigned char>(bytes[0])))
      out[code] = std::move(bytes);
  }
  return out;
}

HighBytes decode_high_bytes(const LocaleCharset& charset) {
  HighBytes high{};
  if (charset.kind != LocaleCharset::Kind::kSingleByte) return high;
  Converter from_charset("WCHAR_T", charset.name.c_str());
  if (!from_charset.ok()) return high;
  for (int b = 0x80; b < 0x100; ++b) {
    const char byte = static_cast<char>(b);
    const std::string wide = from_charset.convert(&byte, 1);
    // Exactly one wchar_t, so the memcpy below fills c completely; a failed conversion is empty
    // and leaves 0.
    if (wide.size() != sizeof(wchar_t)) continue;
    wchar_t c = 0;
    std::memcpy(&c, wide.data(), sizeof c);
    // Starting at 0xA0 drops the C1 controls; byte 0xE9 is stored at index 0x69.
    if (c >= 0xA0) high[b - 0x80] = static_cast<char32_t>(c);
  }
  return high;
}

}  // namespace ev
