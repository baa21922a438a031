#include "evconvert/ics_export.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "evconvert/digits.h"

namespace ev {

namespace {

constexpr std::size_t kFoldAt = 75;

// FNV-1a over what makes the event: day, month and the significant text.
std::uint64_t event_hash(const EventRecord& r) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  const auto mix = [&](std::uint8_t b) {
    h ^= b;
    h *= 0x100000001b3ULL;
  };
  mix(static_cast<std::uint8_t>(r.day)), mix(static_cast<std::uint8_t>(r.day >> 8));
  mix(static_cast<std::uint8_t>(r.month)), mix(static_cast<std::uint8_t>(r.month >> 8));
  const std::size_t n = std::min<std::size_t>(r.text_length, kTextCapacity);
  mix(static_cast<std::uint8_t>(n));
  for (std::size_t i = 0; i < n; ++i) mix(r.text_bytes[i]);
  return h;
}

}  // namespace

void append_folded_line(std::string& out, std::string_view line) {
  if (line.size() <= kFoldAt) {
    out.append(line);
    out.append("\r\n");
    return;
  }
  std::size_t width = 0;
  for (std::size_t i = 0; i < line.size();) {
    const auto lead = static_cast<std::uint8_t>(line[i]);
    std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    n = std::min(n, line.size() - i);
    if (width + n > kFoldAt) {
      out.append("\r\n ");
      width = 1;
    }
    out.append(line.substr(i, n));
    width += n;
    i += n;
  }
  out.append("\r\n");
}

void append_ics_text(std::string& out, std::string_view text) {
  // Written in place: an escape doubles a character at most.
  const std::size_t start = out.size();
  out.resize(start + 2 * text.size());
  char* p = out.data() + start;
  for (const char c : text) {
    if (c == '\\' || c == ';' || c == ',') {
      *p++ = '\\';
      *p++ = c;
    } else if (c == '\n') {
      *p++ = '\\';
      *p++ = 'n';
    } else {
      *p++ = c;
    }
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
}

std::size_t IcsExport::HashCounts::slot(std::uint64_t hash) const {
  // The high bits of a multiplication: FNV's low bits alone cluster for texts that differ in
  // a digit or two.
  const std::size_t mask = slots_.size() - 1;
  auto i = static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
  while (slots_[i].count != 0 && slots_[i].hash != hash) i = (i + 1) & mask;
  return i;
}

std::uint32_t IcsExport::HashCounts::count(std::uint64_t hash) {
  if (2 * (used_ + 1) > slots_.size()) grow();
  Slot& s = slots_[slot(hash)];
  if (s.count == 0) {
    s.hash = hash;
    ++used_;
  }
  return s.count++;
}

void IcsExport::HashCounts::grow() {
  const std::vector<Slot> old = std::move(slots_);
  slots_.assign(std::max<std::size_t>(1024, 2 * old.size()), Slot{});
  for (const Slot& s : old)
    if (s.count != 0) slots_[slot(s.hash)] = s;
}

IcsExport::IcsExport(std::time_t modified) {
  std::tm t{};
  gmtime_r(&modified, &t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02dZ", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  stamp_ = buf;
}

void IcsExport::begin(std::string& out) {
  out.append(
      "BEGIN:VCALENDAR\r\n"
      "VERSION:2.0\r\n"
      "PRODID:-//Orvanhall//evconvert//EN\r\n"
      "CALSCALE:GREGORIAN\r\n");
}

void IcsExport::add(std::string& out, std::uint64_t /*number*/, const EventRecord& record,
                    std::string_view text) {
  const std::uint64_t hash = event_hash(record);
  out.append("BEGIN:VEVENT\r\nUID:");
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kHex[(hash >> shift) & 0xF]);
  out.push_back('-');
  append_number(out, seen_.count(hash));
  out.append("@evconvert\r\n");
  out.append("DTSTAMP:").append(stamp_).append("\r\n");
  out.append("DTSTART;VALUE=DATE:2000");
  append_two_digits(out, record.month);
  append_two_digits(out, record.day);
  out.append("\r\nRRULE:FREQ=YEARLY\r\n");
  line_.assign("SUMMARY:");
  append_ics_text(line_, text);
  append_folded_line(out, line_);
  out.append("END:VEVENT\r\n");
}

void IcsExport::end(std::string& out) {
  out.append("END:VCALENDAR\r\n");
}

}  // namespace ev
