#include "evconvert/remind_export.h"

#include "evconvert/byte_words.h"
#include "evconvert/digits.h"

namespace ev {

namespace {

constexpr const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

}  // namespace

char* write_remind_text(char* out, std::string_view text) {
  out = copy_escaping(
      out, text, [](std::uint64_t w) { return bytes_equal(w, '%') | bytes_equal(w, '['); },
      [&](char* to, std::size_t i) {
        if (text[i] == '%') return write_literal(to, "%%");
        if (text[i] == '[') return write_literal(to, "[\"[\"]");
        *to++ = text[i];
        return to;
      });
  if (!text.empty() && text.back() == '\\') out = write_literal(out, "[\"\"]");
  return out;
}

char* RemindExport::write(char* out, std::uint64_t /*number*/, const EventRecord& record,
                          std::string_view text) {
  out = write_literal(out, "REM ");
  out = write_small_number(out, record.day);
  *out++ = ' ';
  const char* month = kMonths + 3 * (record.month - 1);
  out[0] = month[0], out[1] = month[1], out[2] = month[2];
  out = write_literal(out + 3, " MSG ");
  out = write_remind_text(out, text);
  *out++ = '\n';
  return out;
}

}  // namespace ev
