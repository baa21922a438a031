/*
 * Writes a record as one remind(1) line, such as REM 5 Mar MSG text, which names no year and so
 * applies yearly. Both write methods share one entry template and differ in the text they wrap:
 * the record's own codes or UTF-8 handed in. The caller provides room at the cursor and gets back
 * its new end.
 */
#include "evconvert/remind_export.h"

#include "evconvert/digits.h"
#include "evconvert/entry_text.h"

namespace ev {

namespace {

constexpr const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

struct RemindEscapes {
  static constexpr std::string_view kSpecials = "%[";
  static char* escape(char* out, char byte, char /*before*/, char /*after*/) {
    return byte == '%' ? write_literal(out, "%%") : write_literal(out, "[\"[\"]");
  }
};

}  // namespace

template <typename Text>
char* RemindExport::entry(char* out, const EventRecord& record, const Text& text) {
  out = write_literal(out, "REM ");
  out = write_small_number(out, record.day);
  *out++ = ' ';
  // The month must be 1 to 12, as nothing checks it here: 3 gives offset 6, the start of Mar.
  const char* month = kMonths + 3 * (record.month - 1);
  out[0] = month[0], out[1] = month[1], out[2] = month[2];
  out = write_literal(out + 3, " MSG ");
  out = text.template write<RemindEscapes>(out);
  // A backslash at the end would join the next line.
  if (!text.empty() && text.last_byte() == '\\') out = write_literal(out, "[\"\"]");
  *out++ = '\n';
  return out;
}

char* RemindExport::write(char* out, std::uint64_t /*number*/, const EventRecord& record) {
  return entry(out, record, CodesText(record, utf8_));
}

char* RemindExport::write(char* out, std::uint64_t /*number*/, const EventRecord& record,
                          std::string_view text) {
  return entry(out, record, Utf8Text(text));
}

}  // namespace ev
