#include "sync/event_edit.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "formats/calendar_date.h"
#include "formats/content_lines.h"
#include "formats/event_text.h"

namespace ev {

namespace {

constexpr std::size_t kFoldAt = 75;

// A content line of the resource: where its bytes are (its folds and its line end
// included), its text unfolded, and where its value begins there.
struct Line {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string text;
  std::string name;  // in capitals; empty for a line that is no property
  std::size_t value_at = 0;
  std::string_view value() const { return std::string_view(text).substr(value_at); }
  bool is(std::string_view upper) const { return name == upper; }
};

// The content lines of the resource, by the formats' reader: nothing when their raw bytes are
// not the resource's own (a source in UTF-16, which the reader converts).
std::optional<std::vector<Line>> content_lines(std::string_view ics) {
  std::vector<Line> lines;
  bool own = true;
  read_content_lines(ics, [&](const ContentLine& c) {
    const char* at = c.raw.data();
    if (at < ics.data() || at + c.raw.size() > ics.data() + ics.size()) own = false;
    if (!own) return;
    Line line;
    line.begin = static_cast<std::size_t>(at - ics.data());
    line.end = line.begin + c.raw.size();
    line.text.assign(c.text);
    if (c.fault == ContentLine::Fault::kNone && !c.truncated) {
      line.name = ascii_upper(c.name);
      line.value_at = c.text.size() - c.value.size();
    }
    lines.push_back(std::move(line));
  });
  if (!own) return std::nullopt;
  return lines;
}

// The line break the line ends with.
std::string_view line_break(std::string_view ics, const Line& line) {
  if (line.end >= line.begin + 2 && ics.substr(line.end - 2, 2) == "\r\n") return "\r\n";
  return "\n";
}

// `text` as a content line, folded at 75 octets between characters.
std::string folded(std::string_view text, std::string_view line_end) {
  std::string out;
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    n = std::min(n, text.size() - i);
    if (width + n > kFoldAt) {
      out += line_end;
      out += ' ';
      width = 1;
    }
    out.append(text.substr(i, n));
    width += n;
    i += n;
  }
  out += line_end;
  return out;
}

// The record's text as an iCalendar TEXT value.
std::string text_value(const EventRecord& r) {
  const auto& utf8 = utf8_of_codes();
  std::string out;
  const std::size_t n = std::min<std::size_t>(r.text_length, kTextCapacity);
  for (std::size_t i = 0; i < n; ++i) {
    const CodeUtf8& c = utf8[r.text_bytes[i]];
    if (c.size == 1 && (c.bytes[0] == '\\' || c.bytes[0] == ';' || c.bytes[0] == ',')) out += '\\';
    out.append(c.bytes.data(), c.size);
  }
  return out;
}

struct Date {
  int y, m, d;
};

// Days since 1970-01-01 of a date of the Gregorian calendar (a day past the month's end
// counts on into the next month), and back.
long days_of(int y, int m, int d) {
  using namespace std::chrono;
  const sys_days first{year{y} / month{static_cast<unsigned>(m)} / day{1}};
  return (first + days{d - 1}).time_since_epoch().count();
}

Date date_of(long n) {
  using namespace std::chrono;
  const year_month_day date{sys_days{days{n}}};
  return {static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day()))};
}

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number(std::string_view s) {
  int v = 0;
  for (const char c : s) v = v * 10 + (c - '0');
  return v;
}

// The date at the start of a DATE or DATE-TIME value.
std::optional<Date> value_date(std::string_view v) {
  if (v.size() < 8 || !digits(v.substr(0, 8))) return std::nullopt;
  const Date d{number(v.substr(0, 4)), number(v.substr(4, 2)), number(v.substr(6, 2))};
  if (d.m < 1 || d.m > 12 || d.d < 1 || d.d > days_in_month(d.m, d.y)) return std::nullopt;
  return d;
}

std::string eight_digits(const Date& d) {
  std::string s = std::to_string(10000 + d.y % 10000).substr(1);
  s += static_cast<char>('0' + d.m / 10);
  s += static_cast<char>('0' + d.m % 10);
  s += static_cast<char>('0' + d.d / 10);
  s += static_cast<char>('0' + d.d % 10);
  return s;
}

// The line with its value's date moved by `delta` days; the rest of it as it was.
std::string moved(const Line& line, long delta) {
  const std::size_t at = line.value_at;
  const std::optional<Date> d = value_date(line.value());
  if (!d) return line.text;
  std::string text = line.text;
  text.replace(at, 8, eight_digits(date_of(days_of(d->y, d->m, d->d) + delta)));
  return text;
}

// The rule with BYMONTH and BYMONTHDAY on the new date (added for 29 February).
std::string rule_on(const Line& line, const Date& to) {
  const std::size_t at = line.value_at;
  const std::string_view rule = line.value();
  std::string out = line.text.substr(0, at);
  bool month = false;
  bool day = false;
  std::size_t pos = 0;
  bool first = true;
  while (pos <= rule.size()) {
    const std::size_t end = std::min(rule.find(';', pos), rule.size());
    std::string part(rule.substr(pos, end - pos));
    pos = end + 1;
    const std::string name = ascii_upper(part.substr(0, part.find('=')));
    if (name == "BYMONTH") {
      part = part.substr(0, part.find('=') + 1) + std::to_string(to.m);
      month = true;
    } else if (name == "BYMONTHDAY") {
      part = part.substr(0, part.find('=') + 1) + std::to_string(to.d);
      day = true;
    }
    if (!first) out += ';';
    out += part;
    first = false;
  }
  if (to.m == 2 && to.d == 29) {
    if (!month) out += ";BYMONTH=2";
    if (!day) out += ";BYMONTHDAY=29";
  }
  return out;
}

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

}  // namespace

std::optional<EditedEvent> edit_event(std::string_view ics, const EventRecord& from,
                                      const EventRecord& to) {
  const std::optional<std::vector<Line>> read = content_lines(ics);
  if (!read || read->empty()) return std::nullopt;
  const std::vector<Line>& lines = *read;
  // The components: the event to change (a VEVENT of the VCALENDAR without RECURRENCE-ID)
  // and the VEVENTs that change one of its occurrences.
  struct Event {
    std::size_t first, last;  // its BEGIN and END lines
    bool recurrence_id = false;
  };
  std::vector<Event> events;
  std::size_t depth = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    if (l.is("BEGIN")) {
      ++depth;
      if (depth == 2 && ascii_upper(l.value()) == "VEVENT") events.push_back({i, i});
    } else if (l.is("END")) {
      if (depth == 2 && !events.empty() && events.back().last == events.back().first &&
          ascii_upper(l.value()) == "VEVENT")
        events.back().last = i;
      if (depth > 0) --depth;
    } else if (depth == 2 && !events.empty() && events.back().last == events.back().first &&
               l.is("RECURRENCE-ID")) {
      events.back().recurrence_id = true;
    }
  }
  const auto master = std::find_if(events.begin(), events.end(), [](const Event& e) {
    return !e.recurrence_id && e.last > e.first;
  });
  if (master == events.end() || std::count_if(events.begin(), events.end(),
                                              [](const Event& e) { return !e.recurrence_id; }) != 1)
    return std::nullopt;

  // The master's own properties (not those of a VALARM in it).
  std::optional<std::size_t> dtstart, dtend, summary, rrule;
  std::vector<std::size_t> exdates;
  depth = 0;
  for (std::size_t i = master->first + 1; i < master->last; ++i) {
    const Line& l = lines[i];
    if (l.is("BEGIN")) ++depth;
    if (l.is("END") && depth > 0) --depth;
    if (depth > 0) continue;
    if (l.is("DTSTART") && !dtstart) dtstart = i;
    if (l.is("DTEND") && !dtend) dtend = i;
    if (l.is("SUMMARY") && !summary) summary = i;
    if (l.is("RRULE") && !rrule) rrule = i;
    if (l.is("EXDATE")) exdates.push_back(i);
  }
  if (!dtstart) return std::nullopt;
  const std::optional<Date> start = value_date(lines[*dtstart].value());
  if (!start) return std::nullopt;

  const bool new_text = from.text() != to.text();
  const bool new_date = from.day != to.day || from.month != to.month;
  // The new DTSTART: the file's day and month in the event's year, and the same distance
  // from it as the event's date is from the record's (a time in UTC can fall on the day
  // before or after it here).
  long delta = 0;
  if (new_date) {
    int year = start->y;
    if (to.month == 2 && to.day == 29)
      while (!is_leap_year(year)) --year;
    const long offset =
        days_of(start->y, start->m, start->d) - days_of(start->y, from.month, from.day);
    delta = days_of(year, to.month, to.day) + offset - days_of(start->y, start->m, start->d);
  }
  const Date new_start = date_of(days_of(start->y, start->m, start->d) + delta);

  EditedEvent out;
  out.ics.reserve(ics.size() + 128);
  out.ics.append(ics.substr(0, lines.front().begin));  // a byte order mark
  std::size_t overrides = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    const std::string_view brk = line_break(ics, l);
    if (new_date) {
      const auto of = std::find_if(events.begin(), events.end(), [&](const Event& e) {
        return e.recurrence_id && i >= e.first && i <= e.last;
      });
      if (of != events.end()) {
        overrides += i == of->first;
        continue;
      }
      if (std::find(exdates.begin(), exdates.end(), i) != exdates.end()) continue;
      if (i == *dtstart || (dtend && i == *dtend)) {
        out.ics += folded(moved(l, delta), brk);
        continue;
      }
      if (rrule && i == *rrule) {
        out.ics += folded(rule_on(l, new_start), brk);
        continue;
      }
    }
    if (new_text && summary && i == *summary) {
      out.ics += folded(l.text.substr(0, l.value_at) + text_value(to), brk);
      continue;
    }
    out.ics.append(ics.substr(l.begin, l.end - l.begin));
    if (new_text && !summary && i == *dtstart) out.ics += folded("SUMMARY:" + text_value(to), brk);
  }
  if (new_date && (!exdates.empty() || overrides > 0)) {
    std::string what;
    if (!exdates.empty())
      what = plural(exdates.size(), "EXDATE (years left out)", "EXDATEs (years left out)");
    if (overrides > 0) {
      if (!what.empty()) what += " and ";
      what += plural(overrides, "changed occurrence (RECURRENCE-ID)",
                     "changed occurrences (RECURRENCE-ID)");
    }
    out.note = "moved to " + std::to_string(to.day) + '.' + std::to_string(to.month) + ".: its " +
               what + " of the old date dropped";
  }
  return out;
}

}  // namespace ev
