/*
 * Reads an iCalendar file given in blocks and passes on the day, month and text of events that can
 * be kept as one yearly date. consume() joins folded lines across block borders, parse_line()
 * splits a line into name, parameters and value, and BEGIN and END lines keep a stack of open
 * components. Properties directly inside a VEVENT collect in event_ until its END, when
 * end_event() judges them and calls add_event(). A malformed file throws SourceError; an event
 * that does not fit is skipped with a note. end() must follow the last block, as the last line may
 * still be waiting.
 */
#include "evconvert/ics_import.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "evconvert/calendar_date.h"

namespace ev {

namespace {

// The message in begin_component() spells this number out, so both must change together.
constexpr std::size_t kMaxDepth = 64;

// ASCII letters only, whatever the locale; the bytes of other UTF-8 characters pass unchanged.
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string to_upper(std::string_view s) {
  std::string u(s);
  std::transform(u.begin(), u.end(), u.begin(), upper);
  return u;
}

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// `s` in any letter case is `name` (in upper case).
bool is_named(std::string_view s, std::string_view name) {
  return s.size() == name.size() &&
         std::equal(s.begin(), s.end(), name.begin(), [](char a, char b) { return upper(a) == b; });
}

IcsImport::Known known_name(std::string_view name) {
  using Known = IcsImport::Known;
  static constexpr std::pair<std::string_view, Known> kNames[] = {
      {"BEGIN", Known::kBegin},     {"END", Known::kEnd},
      {"DTSTART", Known::kDtstart}, {"SUMMARY", Known::kSummary},
      {"RRULE", Known::kRrule},     {"RDATE", Known::kRdate},
      {"EXDATE", Known::kExdate},   {"RECURRENCE-ID", Known::kRecurrenceId},
      {"STATUS", Known::kStatus}};
  for (const auto& [known, kind] : kNames)
    if (is_named(name, known)) return kind;
  return Known::kOther;
}

// Where a parameter value ends: at ; : , or a quote.
std::size_t parameter_end(std::string_view s, std::size_t pos) {
  while (pos < s.size() && s[pos] != ';' && s[pos] != ':' && s[pos] != ',' && s[pos] != '"') ++pos;
  return pos;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks nothing: callers pass digits only, nine at most, which an int holds.
int number_of(std::string_view digits) {
  int v = 0;
  for (const char c : digits) v = v * 10 + (c - '0');
  return v;
}

// A value of the source in a note: its first 40 bytes.
std::string shown(std::string_view value) {
  return std::string(value.substr(0, 40));
}

// The TEXT value with its escapes undone.
std::string unescape_text(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  // Each backslash is taken together with the byte after it, from left to right, so \\n gives a
  // backslash and the letter n, not a line break. A lone backslash at the very end stays.
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out.push_back(v[i]);
      continue;
    }
    const char next = v[++i];
    out.push_back(next == 'n' || next == 'N' ? '\n' : next);
  }
  return out;
}

struct Date {
  int year, month, day;
};

// The date of DTSTART: a DATE, or the date part of a DATE-TIME; a time in UTC counts on its
// date in the local time zone.
Date start_date(const std::string& v, const std::string& type, bool has_tzid, std::uint64_t line) {
  const auto fail = [&](const std::string& why) -> SourceError {
    return SourceError{line, "DTSTART " + quoted(v) + " " + why};
  };
  if (!type.empty() && type != "DATE" && type != "DATE-TIME")
    throw fail("is of VALUE=" + type + ", not a date");
  const std::string_view s = v;
  if (s.size() < 8 || !all_digits(s.substr(0, 8))) throw fail("is no date (YYYYMMDD)");
  Date d{number_of(s.substr(0, 4)), number_of(s.substr(4, 2)), number_of(s.substr(6, 2))};
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in_month(d.month, d.year))
    throw fail("is no date of the calendar");
  if (s.size() == 8) {
    if (type == "DATE-TIME") throw fail("has no time, but VALUE=DATE-TIME");
    return d;
  }
  if (type == "DATE") throw fail("has a time, but VALUE=DATE");
  const bool utc = s.size() == 16 && s[15] == 'Z';
  if ((s.size() != 15 && !utc) || s[8] != 'T' || !all_digits(s.substr(9, 6)))
    throw fail("is no date-time (YYYYMMDDTHHMMSS)");
  const int hour = number_of(s.substr(9, 2));
  const int minute = number_of(s.substr(11, 2));
  const int second = number_of(s.substr(13, 2));
  // Second 60 is let through for leap seconds; timegm() carries it into the next minute.
  if (hour > 23 || minute > 59 || second > 60) throw fail("is no time of day");
  // A time without Z, or one with a TZID, keeps the date as written: no conversion from the named
  // zone is made.
  if (!utc || has_tzid) return d;
  std::tm t{};
  t.tm_year = d.year - 1900;
  t.tm_mon = d.month - 1;
  t.tm_mday = d.day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // timegm() reads the fields as UTC, where mktime() would take them as local time.
  // 20240301T230000Z gives 2 March where local time is an hour ahead.
  const time_t when = timegm(&t);
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return d;
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// Why a rule is not "every year on DTSTART's date", or nothing when it is.
std::optional<std::string> rule_problem(std::string_view rule, const Date& start,
                                        std::uint64_t line) {
  // Parts may come in any order, so a problem is only remembered in the loop and FREQ is judged
  // after it. A later part that is malformed still throws, even when a problem has been found.
  std::optional<std::string> freq;
  std::optional<std::string> problem;
  const auto first_problem = [&](std::string why) {
    if (!problem) problem = std::move(why);
  };
  std::size_t pos = 0;
  while (pos <= rule.size()) {
    const std::size_t end = std::min(rule.find(';', pos), rule.size());
    const std::string_view part = rule.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos || eq == 0)
      throw SourceError{line, "RRULE part " + quoted(part) + " is not NAME=VALUE"};
    const std::string name = to_upper(part.substr(0, eq));
    const std::string_view value = part.substr(eq + 1);
    if (name == "FREQ") {
      if (freq) throw SourceError{line, "RRULE has two FREQ parts"};
      freq = to_upper(value);
    } else if (name == "INTERVAL") {
      if (!all_digits(value) || value.size() > 9)
        throw SourceError{line, "RRULE INTERVAL " + quoted(value) + " is no number"};
      if (number_of(value) != 1) first_problem("repeats every " + shown(value) + " years");
    } else if (name == "COUNT" || name == "UNTIL") {
      first_problem("has an end (" + name + "=" + shown(value) + ")");
    } else if (name == "BYMONTH") {
      // Only a single number can pass, here and for BYMONTHDAY: for a start on 5 March, 3 and 03
      // do, while the list 3,4 is not all digits and becomes a problem. A UTC start has already
      // been moved to its local date, and that date is the one compared.
      if (!all_digits(value) || value.size() > 2 || number_of(value) != start.month)
        first_problem("falls in other months (BYMONTH=" + std::string(value) + ")");
    } else if (name == "BYMONTHDAY") {
      if (!all_digits(value) || value.size() > 2 || number_of(value) != start.day)
        first_problem("falls on other days (BYMONTHDAY=" + std::string(value) + ")");
    } else if (name == "RSCALE") {
      if (to_upper(value) != "GREGORIAN")
        first_problem("follows another calendar (RSCALE=" + std::string(value) + ")");
    } else if (name != "WKST" && name != "SKIP") {
      first_problem("sets its dates by " + name + "=" + shown(value));
    }
  }
  if (!freq) throw SourceError{line, "RRULE has no FREQ"};
  static constexpr const char* kOthers[] = {"SECONDLY", "MINUTELY", "HOURLY",
                                            "DAILY",    "WEEKLY",   "MONTHLY"};
  // The frequency is told before any problem from the loop, whose wording, such as "repeats every
  // 2 years", holds only for a yearly rule. An unknown word is an error in the file, while a known
  // one only gets the event skipped.
  if (*freq != "YEARLY") {
    if (std::find(std::begin(kOthers), std::end(kOthers), *freq) == std::end(kOthers))
      throw SourceError{line, "RRULE FREQ=" + *freq + " is no frequency"};
    std::string lower = *freq;
    // Right for the letters A to Z only, which the match with kOthers has ensured.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(c - 'A' + 'a'); });
    return "repeats " + lower;
  }
  return problem;
}

}  // namespace

// Blocks may end anywhere, even between a line break and the blank that folds the next line, so
// what is open stays in line_, after_break_ and the line counters until the next call.
void IcsImport::consume(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (after_break_) {
      after_break_ = false;
      if (bytes[i] == ' ' || bytes[i] == '\t') {
        ++i;  // a folded line goes on
        continue;
      }
      // The byte after the break is no blank, so the joined line is complete. physical_line_ has
      // already moved past the break and is the number of the line that starts here.
      content_line();
      line_start_ = physical_line_;
    }
    const void* nl = std::memchr(bytes.data() + i, '\n', bytes.size() - i);
    const std::size_t end =
        nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - bytes.data()) : bytes.size();
    // A whole line that is not folded (the next byte is here and says so) is parsed where it
    // lies, without a copy.
    if (nl && line_.empty() && end + 1 < bytes.size() && bytes[end + 1] != ' ' &&
        bytes[end + 1] != '\t' && end - i <= kLineKept) {
      std::string_view line = bytes.substr(i, end - i);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      parse_line(line, false);
      line_start_ = ++physical_line_;
      i = end + 1;
      continue;
    }
    // Reached when the line is folded, already begun in line_ or too long, or when the block ends
    // before the byte after the break.
    append_to_line(bytes.substr(i, end - i));
    if (!nl) break;
    // In a cut line the last byte kept is not the one before the break, so a CR there is left.
    if (!line_.empty() && line_.back() == '\r' && !line_truncated_) line_.pop_back();
    ++physical_line_;
    after_break_ = true;
    i = end + 1;
  }
}

// Keeps the first kLineKept bytes of a line and drops the rest, so that memory stays bounded
// however long a line is; the flag lets event_property() refuse a cut date or rule.
void IcsImport::append_to_line(std::string_view bytes) {
  const std::size_t room = kLineKept - std::min(kLineKept, line_.size());
  if (bytes.size() > room) line_truncated_ = true;
  line_.append(bytes.substr(0, room));
}

void IcsImport::end() {
  // A complete line waits for the byte after its break, and the last line has none.
  if (after_break_ || !line_.empty()) content_line();
  if (!components_.empty())
    throw SourceError{component_lines_.back(),
                      "BEGIN:" + components_.back() + " has no END before the end of the file"};
  if (calendars_ == 0) throw SourceError{1, "no BEGIN:VCALENDAR: this is no iCalendar file"};
}

void IcsImport::content_line() {
  parse_line(line_, line_truncated_);
  line_.clear();  // keeps its buffer for the next line
  line_truncated_ = false;
}

void IcsImport::parse_line(std::string_view s, bool truncated) {
  if (s.empty()) return;  // blank lines are not iCalendar, but harmless
  const std::uint64_t at = line_start_;
  const auto fail = [&](const std::string& why) { return SourceError{at, why}; };

  std::size_t pos = 0;
  while (pos < s.size() && is_name_char(s[pos])) ++pos;
  if (pos == 0) throw fail("no property name at the start of " + quoted(s));
  const std::string_view raw_name = s.substr(0, pos);
  const Known kind = known_name(raw_name);
  const auto name = [&] { return to_upper(raw_name); };
  Property property;
  property.line = at;
  property.truncated = truncated;
  // Parameters: ;NAME=VALUE[,VALUE...], a value quoted or free of ; : , and quotes.
  while (pos < s.size() && s[pos] == ';') {
    const std::size_t name_start = ++pos;
    while (pos < s.size() && is_name_char(s[pos])) ++pos;
    if (pos == name_start || pos == s.size() || s[pos] != '=')
      throw fail("a parameter of " + name() + " is not NAME=VALUE");
    const std::string_view param = s.substr(name_start, pos - name_start);
    const std::size_t value_start = ++pos;
    // A quoted value is skipped to its closing quote, so the colon in TZID="A:B" does not end the
    // parameters. A comma leads to another value of the same parameter, and value_type takes in
    // the whole list.
    do {
      if (pos < s.size() && s[pos] == ',') ++pos;
      if (pos < s.size() && s[pos] == '"') {
        const std::size_t close = s.find('"', pos + 1);
        if (close == std::string_view::npos)
          throw fail("a quoted parameter of " + name() + " is never closed");
        pos = close + 1;
      } else {
        pos = parameter_end(s, pos);
      }
    } while (pos < s.size() && s[pos] == ',');
    if (is_named(param, "VALUE"))
      property.value_type = to_upper(s.substr(value_start, pos - value_start));
    if (is_named(param, "TZID")) property.has_tzid = true;
  }
  if (pos == s.size() || s[pos] != ':')
    throw fail(truncated ? "a line longer than 64 KiB before its value"
                         : "the line " + quoted(s) + " has no \":\" after its name");
  const std::string_view value = s.substr(pos + 1);

  if (kind == Known::kBegin || kind == Known::kEnd) {
    if (truncated) throw fail(name() + " on a line longer than 64 KiB");
    const std::string_view component = value;
    if (component.empty() || !std::all_of(component.begin(), component.end(), is_name_char))
      throw fail(quoted(component) + " is no component name");
    kind == Known::kBegin ? begin_component(component) : end_component(component);
    return;
  }
  if (components_.empty())
    throw fail(name() + " outside any component: the file must begin with BEGIN:VCALENDAR");
  // in_event_ is false inside a component nested in the event, so the SUMMARY of a VALARM does not
  // count as the event's.
  if (in_event_ && kind != Known::kOther) event_property(kind, value, std::move(property));
}

void IcsImport::begin_component(std::string_view name) {
  const std::string component = to_upper(name);
  if (components_.empty() && component != "VCALENDAR")
    throw SourceError{line_start_, "BEGIN:" + component + " before BEGIN:VCALENDAR"};
  if (!components_.empty() && component == "VCALENDAR")
    throw SourceError{line_start_, "BEGIN:VCALENDAR inside " + components_.back()};
  if (components_.size() == kMaxDepth)
    throw SourceError{line_start_, "components nested more than 64 deep"};
  if (components_.empty()) ++calendars_;
  components_.push_back(component);
  component_lines_.push_back(line_start_);
  // Depth 2 means directly inside VCALENDAR; a VEVENT deeper down is not read.
  in_event_ = components_.size() == 2 && component == "VEVENT";
  if (in_event_) {
    event_ = Event{};
    event_.begin_line = line_start_;
  }
}

void IcsImport::end_component(std::string_view name) {
  const std::string component = to_upper(name);
  if (components_.empty())
    throw SourceError{line_start_, "END:" + component + " without its BEGIN"};
  if (component != components_.back())
    throw SourceError{line_start_, "END:" + component + " where BEGIN:" + components_.back() +
                                       " of line " + std::to_string(component_lines_.back()) +
                                       " ends"};
  // Tested before the pop, while the component that ends still counts. VTIMEZONE is passed over
  // without a note, and components nested deeper get none either.
  if (components_.size() == 2) {
    if (component == "VEVENT") {
      end_event();
    } else if (component != "VTIMEZONE") {
      notes().line_skip(component_lines_.back(), "a " + component + " is no event: skipped");
    }
  }
  components_.pop_back();
  component_lines_.pop_back();
  // The end of a nested component leads back into the VEVENT around it, with event_ as it was.
  in_event_ = components_.size() == 2 && components_[1] == "VEVENT";
}

void IcsImport::event_property(Known kind, std::string_view value, Property property) {
  Event& e = event_;
  switch (kind) {
    case Known::kDtstart:
    case Known::kSummary: {
      const bool dtstart = kind == Known::kDtstart;
      auto& slot = dtstart ? e.dtstart : e.summary;
      if (slot)
        throw SourceError{property.line,
                          std::string("a second ") + (dtstart ? "DTSTART" : "SUMMARY") +
                              " in the event of line " + std::to_string(e.begin_line)};
      // A cut SUMMARY is let through, and add_event() is told of it; a date or a rule must be
      // whole, as the missing part could change its meaning.
      if (dtstart && property.truncated)
        throw SourceError{property.line, "DTSTART on a line longer than 64 KiB"};
      // Copied, because value is a view into line_ or the caller's block, and both may change
      // before END:VEVENT.
      property.value.assign(value);
      slot = std::move(property);
      break;
    }
    case Known::kRrule:
      if (property.truncated)
        throw SourceError{property.line, "RRULE on a line longer than 64 KiB"};
      // Further rules are only counted; end_event() skips the event on that count.
      if (++e.rrules == 1) {
        property.value.assign(value);
        e.rrule = std::move(property);
      }
      break;
    case Known::kRdate:
      if (!e.rdate_line) e.rdate_line = property.line;
      break;
    case Known::kExdate:
      if (!e.exdate_line) e.exdate_line = property.line;
      break;
    case Known::kRecurrenceId:
      e.recurrence_id_line = property.line;
      break;
    case Known::kStatus:
      if (is_named(value, "CANCELLED")) e.cancelled_line = property.line;
      break;
    default:
      break;
  }
}

// The tests run from what stops the import to what only costs a remark: a missing or bad DTSTART
// throws even for an event that would be skipped, the reasons to skip return at the first that
// applies, and EXDATE leaves a note but keeps the event. label is a lambda so that its text is
// built only for a message.
void IcsImport::end_event() {
  const Event& e = event_;
  if (!e.dtstart) throw SourceError{e.begin_line, "the event has no DTSTART"};
  const Date start =
      start_date(e.dtstart->value, e.dtstart->value_type, e.dtstart->has_tzid, e.dtstart->line);
  const std::string text = e.summary ? unescape_text(e.summary->value) : std::string();
  const auto label = [&] {
    return e.summary ? "event " + quoted(text) : std::string("event without SUMMARY");
  };
  if (e.recurrence_id_line) {
    notes().line_skip(e.recurrence_id_line,
                      label() + " skipped: it changes one occurrence of another (RECURRENCE-ID)");
    return;
  }
  if (e.cancelled_line) {
    notes().line_skip(e.cancelled_line, label() + " skipped: it is cancelled (STATUS:CANCELLED)");
    return;
  }
  if (e.rrules > 1) {
    notes().line_skip(e.rrule->line, label() + " skipped: it has more than one RRULE");
    return;
  }
  // An event without RRULE passes this test as well and is kept by its day and month.
  if (e.rrule) {
    if (const auto why = rule_problem(e.rrule->value, start, e.rrule->line)) {
      notes().line_skip(e.rrule->line, label() + " skipped: it " + *why + " (RRULE " +
                                           quoted(e.rrule->value) +
                                           "), not once a year on one date");
      return;
    }
  }
  if (e.rdate_line) {
    notes().line_skip(e.rdate_line, label() + " skipped: it has dates besides DTSTART (RDATE)");
    return;
  }
  if (e.exdate_line)
    notes().line_note(e.exdate_line, label() + ": the years it leaves out (EXDATE) are not kept");
  // The year of start is dropped here. The line given is that of SUMMARY, where the text stands,
  // or that of BEGIN:VEVENT when there is none.
  add_event(e.summary ? e.summary->line : e.begin_line, static_cast<std::uint16_t>(start.day),
            static_cast<std::uint16_t>(start.month), text, e.summary && e.summary->truncated);
}

}  // namespace ev
