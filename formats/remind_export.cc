/*
 * Formats a record as one reminder line in the caller's buffer and returns the position just
 * behind it, where the next write can go on.
 */
#include "formats/remind_export.h"

#include "formats/digits.h"

namespace ev {

namespace {

constexpr const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

}  // namespace

char* RemindExport::write(char* out, std::uint64_t /*number*/, const EventRecord& record) {
  out = write_literal(out, "REM ");
  out = write_number(out, record.day);
  *out++ = ' ';
  // Month 3 gives offset 6, where "Mar" starts; the month must be 1 to 12.
  const char* month = kMonths + 3 * (record.month - 1);
  out[0] = month[0], out[1] = month[1], out[2] = month[2];
  out = write_literal(out + 3, " MSG ");
  out = write_text(out, record, table_);
  // A backslash at the end would join the next line.
  const std::size_t n = text_size(record);
  if (n > 0 && record.text_bytes[n - 1] == '\\') out = write_literal(out, "[\"\"]");
  *out++ = '\n';
  return out;
}

}  // namespace ev
