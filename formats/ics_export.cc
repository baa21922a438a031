#include "formats/ics_export.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "formats/digits.h"

namespace ev {

namespace {

constexpr std::size_t kFoldAt = 75;

char* write_hex(char* out, std::uint64_t v) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 15; i >= 0; --i, v >>= 4) out[i] = kHex[v & 0xF];
  return out + 16;
}

// Writes `line` and CRLF, folded so that no line is longer than 75 octets: a line break and
// a blank go in before the character that would pass the limit. Returns the end.
char* write_folded_line(char* out, std::string_view line) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < line.size();) {
    const auto lead = static_cast<std::uint8_t>(line[i]);
    std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    n = std::min(n, line.size() - i);
    if (width + n > kFoldAt) {
      out = write_literal(out, "\r\n ");
      width = 1;
    }
    std::memcpy(out, line.data() + i, n);
    out += n;
    width += n;
    i += n;
  }
  return write_literal(out, "\r\n");
}

}  // namespace

IcsExport::IcsExport(std::time_t modified, std::uint64_t records)
    : uids_(static_cast<std::size_t>(records)) {
  std::tm t{};
  gmtime_r(&modified, &t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02dZ", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  stamp_ = std::string("DTSTAMP:") + buf + "\r\nDTSTART;VALUE=DATE:2000";
}

void IcsExport::begin(std::string& out) {
  out.append(
      "BEGIN:VCALENDAR\r\n"
      "VERSION:2.0\r\n"
      "PRODID:-//Orvanhall//evconvert//EN\r\n"
      "CALSCALE:GREGORIAN\r\n");
}

void IcsExport::look_ahead(std::span<const EventRecord> records) {
  ahead_.resize(records.size());
  for (std::size_t k = 0; k < records.size(); ++k) ahead_[k].hash = event_hash(records[k]);
  for (Uid& uid : ahead_) uid.count = uids_.count(uid.hash);
  next_ = 0;
}

char* IcsExport::write(char* out, std::uint64_t /*number*/, const EventRecord& record) {
  Uid uid;
  if (next_ < ahead_.size()) {
    uid = ahead_[next_++];
  } else {
    uid.hash = event_hash(record);
    uid.count = uids_.count(uid.hash);
  }
  out = write_literal(out, "BEGIN:VEVENT\r\nUID:");
  out = write_hex(out, uid.hash);
  *out++ = '-';
  out = write_number(out, uid.count);
  out = write_literal(out, "@evconvert\r\n");
  std::memcpy(out, stamp_.data(), stamp_.size());
  out += stamp_.size();
  out = write_two_digits(out, record.month);
  out = write_two_digits(out, record.day);
  // 29 February only in the years that have it: from a plain yearly rule some clients
  // (ical.js) show it on 1 March in the others.
  out = record.month == 2 && record.day == 29
            ? write_literal(out, "\r\nRRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29\r\n")
            : write_literal(out, "\r\nRRULE:FREQ=YEARLY\r\n");
  // SUMMARY is written in place; the rare line that is too long is folded from a copy.
  char* const line = out;
  out = write_text(write_literal(out, "SUMMARY:"), record, table_);
  const auto length = static_cast<std::size_t>(out - line);
  if (length <= kFoldAt) return write_literal(out, "\r\nEND:VEVENT\r\n");
  std::array<char, ExportFormat::kRecordRoom> copy;
  std::memcpy(copy.data(), line, length);
  out = write_folded_line(line, std::string_view(copy.data(), length));
  return write_literal(out, "END:VEVENT\r\n");
}

void IcsExport::end(std::string& out) {
  out.append("END:VCALENDAR\r\n");
}

}  // namespace ev
