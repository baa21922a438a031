/*
 * Turns the bytes of an iCalendar file, handed over in pieces, into add_event calls for the
 * VEVENTs that fall on a single date or once a year. consume joins the pieces into logical lines,
 * parse_line splits each into name, parameters and value, and the stack of open components decides
 * whether a property belongs to the event gathered in event_. Judgement waits for the event's END,
 * where end_event adds it or leaves a note. Broken structure throws SourceError, while a fault
 * inside an event costs that event only. end() must follow the last consume(), because the last
 * line is parsed there.
 */
#include "formats/ics_import.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <optional>
#include <string>

#include "formats/calendar_date.h"
#include "formats/content_lines.h"

namespace ev {

namespace {

// The deepest nesting accepted. A BEGIN that would open a 65th level is refused, which also bounds
// components_, whose entries are kept once made.
constexpr std::size_t kMaxDepth = 64;

// The bytes of a name: letters, digits and "-".
constexpr auto kNameChars = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  return t;
}();

// The cast matters where char is signed: a byte of 0x80 or more, as in UTF-8 text, would otherwise
// be a negative index.
bool is_name_char(char c) {
  return kNameChars[static_cast<unsigned char>(c)];
}

// The names a property of each kind may have, by its length: most lines (UID, DTSTAMP, ...)
// are told apart from them by their length alone.
IcsImport::Known known_name(std::string_view name) {
  using Known = IcsImport::Known;
  const auto either = [&](std::string_view a, Known ka, std::string_view b, Known kb) {
    return is_named(name, a) ? ka : is_named(name, b) ? kb : Known::kOther;
  };
  switch (name.size()) {
    case 3:
      return is_named(name, "END") ? Known::kEnd : Known::kOther;
    case 5:
      return is_named(name, "BEGIN") ? Known::kBegin
                                     : either("RRULE", Known::kRrule, "RDATE", Known::kRdate);
    case 6:
      return either("STATUS", Known::kStatus, "EXDATE", Known::kExdate);
    case 7:
      return either("DTSTART", Known::kDtstart, "SUMMARY", Known::kSummary);
    case 13:
      return is_named(name, "RECURRENCE-ID") ? Known::kRecurrenceId : Known::kOther;
    default:
      return Known::kOther;
  }
}

// Where a parameter value ends: at ; : , or a quote.
std::size_t parameter_end(std::string_view s, std::size_t pos) {
  while (pos < s.size() && s[pos] != ';' && s[pos] != ':' && s[pos] != ',' && s[pos] != '"') ++pos;
  return pos;
}

// Empty input counts as no number, so "INTERVAL=" is refused just as "INTERVAL=x" is.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Callers check all_digits and the length first: at most nine digits may come here, as 999999999
// still fits a 32-bit int and ten digits may not.
int number_of(std::string_view digits) {
  int v = 0;
  for (const char c : digits) v = v * 10 + (c - '0');
  return v;
}

// A value of the source in a note: its first 40 bytes.
std::string shown(std::string_view value) {
  return std::string(value.substr(0, 40));
}

// The TEXT value with its escapes undone, into `out`.
void unescape_text(std::string_view v, std::string& out) {
  out.clear();
  for (;;) {
    const std::size_t escape = v.find('\\');
    // A backslash at the very end stands for itself.
    if (escape == std::string_view::npos || escape + 1 == v.size()) {
      out.append(v);
      return;
    }
    out.append(v.substr(0, escape));
    const char next = v[escape + 1];
    // Both bytes of an escape are consumed together, so a backslash that comes out of one never
    // starts another: "a\\n" gives a, one backslash and n, while "a\n" gives a and a line break.
    // Any other escaped byte stands for itself, as in "Lunch\, noon".
    out.push_back(next == 'n' || next == 'N' ? '\n' : next);
    v.remove_prefix(escape + 2);
  }
}

// Month and day count from 1 and the year is the full one, unlike std::tm, so each conversion
// shifts the year by 1900 and the month by 1.
struct Date {
  int year, month, day;
};

// The date of DTSTART: a DATE, or the date part of a DATE-TIME; a time in UTC counts on its
// date in the local time zone.
Date start_date(std::string_view s, std::string_view type, bool has_tzid, std::uint64_t line) {
  const auto fail = [&](const std::string& why) -> SourceError {
    return SourceError{line, "DTSTART " + quoted(s) + " " + why};
  };
  // Without VALUE the length alone decides: 8 characters are a date, 15 a date-time, 16 with a
  // final Z a date-time in UTC. With VALUE, the form must agree with it.
  if (!type.empty() && type != "DATE" && type != "DATE-TIME")
    throw fail("is of VALUE=" + std::string(type) + ", not a date");
  if (s.size() < 8 || !all_digits(s.substr(0, 8))) throw fail("is no date (YYYYMMDD)");
  Date d{number_of(s.substr(0, 4)), number_of(s.substr(4, 2)), number_of(s.substr(6, 2))};
  // The month is checked before days_in_month is asked, so that call only gets 1 to 12.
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
  // Second 60 is let through because a leap second is written that way; timegm carries it into the
  // next minute.
  if (hour > 23 || minute > 59 || second > 60) throw fail("is no time of day");
  if (!utc || has_tzid) return d;
  std::tm t{};
  t.tm_year = d.year - 1900;
  t.tm_mon = d.month - 1;
  t.tm_mday = d.day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // The conversion can move the date. In a zone five hours behind UTC, 20240301T023000Z is 21:30
  // on 29 February, and that is the day returned. The result therefore depends on the time zone of
  // the machine that runs the import.
  const time_t when = timegm(&t);
  std::tm local{};
  // If the time cannot be expressed in local time, the date as written stands.
  if (localtime_r(&when, &local) == nullptr) return d;
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// Why a rule is not "every year on DTSTART's date", or nothing when it is.
std::optional<std::string> rule_problem(std::string_view rule, const Date& start,
                                        std::uint64_t line) {
  if (is_named(rule, "FREQ=YEARLY")) return std::nullopt;  // the rule of most events
  std::optional<std::string> freq;
  // Two kinds of outcome are kept apart: a malformed rule throws, and a well-formed one that is
  // not yearly on one date returns a reason. The first reason is only remembered, not returned at
  // once, so a malformed part further on still throws.
  std::optional<std::string> problem;
  const auto first_problem = [&](std::string why) {
    if (!problem) problem = std::move(why);
  };
  std::size_t pos = 0;
  // With "<=" an empty rule gets one pass, finds an empty part and reaches the check for it below.
  // Empty parts are passed over, so "FREQ=YEARLY;" is as good as the rule without the semicolon.
  while (pos <= rule.size()) {
    const std::size_t end = std::min(rule.find(';', pos), rule.size());
    const std::string_view part = rule.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos || eq == 0)
      throw SourceError{line, "RRULE part " + quoted(part) + " is not NAME=VALUE"};
    const std::string name = ascii_upper(part.substr(0, eq));
    const std::string_view value = part.substr(eq + 1);
    if (name == "FREQ") {
      if (freq) throw SourceError{line, "RRULE has two FREQ parts"};
      freq = ascii_upper(value);
    } else if (name == "INTERVAL") {
      if (!all_digits(value) || value.size() > 9)
        throw SourceError{line, "RRULE INTERVAL " + quoted(value) + " is no number"};
      // The wording can say "years" because a reason stored here is returned only when FREQ turns
      // out to be YEARLY.
      if (number_of(value) != 1) first_problem("repeats every " + shown(value) + " years");
    } else if (name == "COUNT" || name == "UNTIL") {
      first_problem("has an end (" + name + "=" + shown(value) + ")");
    } else if (name == "BYMONTH") {
      // A list such as "2,3" fails all_digits and so counts as other months, while both "2" and
      // "02" match a start in February.
      if (!all_digits(value) || value.size() > 2 || number_of(value) != start.month)
        first_problem("falls in other months (BYMONTH=" + std::string(value) + ")");
    } else if (name == "BYMONTHDAY") {
      if (!all_digits(value) || value.size() > 2 || number_of(value) != start.day)
        first_problem("falls on other days (BYMONTHDAY=" + std::string(value) + ")");
    } else if (name == "RSCALE") {
      if (ascii_upper(value) != "GREGORIAN")
        first_problem("follows another calendar (RSCALE=" + std::string(value) + ")");
    } else if (name != "WKST" && name != "SKIP") {
      // A part not named above is taken as a reason to skip: BYDAY, for one, would put the event
      // on a different date each year.
      first_problem("sets its dates by " + name + "=" + shown(value));
    }
  }
  if (rule.empty()) throw SourceError{line, "its RRULE is empty"};
  if (!freq) throw SourceError{line, "RRULE has no FREQ"};
  static constexpr const char* kOthers[] = {"SECONDLY", "MINUTELY", "HOURLY",
                                            "DAILY",    "WEEKLY",   "MONTHLY"};
  // Another frequency outranks any reason gathered in the loop: "FREQ=WEEKLY;BYDAY=MO" is reported
  // as "repeats weekly", not for its BYDAY.
  if (*freq != "YEARLY") {
    if (std::find(std::begin(kOthers), std::end(kOthers), *freq) == std::end(kOthers))
      throw SourceError{line, "RRULE FREQ=" + *freq + " is no frequency"};
    std::string lower = *freq;
    // The arithmetic holds only for A to Z, which is certain here because the word has just been
    // found in kOthers.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(c - 'A' + 'a'); });
    return "repeats " + lower;
  }
  return problem;
}

}  // namespace

// A piece may end anywhere, even between CR and LF or right after a line break. What must outlast
// the call is in line_, after_break_ and the two line counters.
void IcsImport::consume(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // A line is complete only once the byte after its break is known. "SUMMARY:Birth", a break and
    // " day" join to "SUMMARY:Birthday", as the one blank is dropped; any other byte first sends
    // the finished line to the parser.
    if (after_break_) {
      after_break_ = false;
      if (bytes[i] == ' ' || bytes[i] == '\t') {
        ++i;  // a folded line goes on
        continue;
      }
      content_line();
      line_start_ = physical_line_;
    }
    const std::size_t end = std::min(bytes.find('\n', i), bytes.size());
    const bool nl = end < bytes.size();
    // A whole line that is not folded (the next byte is here and says so) is parsed where it
    // lies, without a copy.
    if (nl && line_.empty() && end + 1 < bytes.size() && bytes[end + 1] != ' ' &&
        bytes[end + 1] != '\t' && end - i <= kLineKept) {
      std::string_view line = bytes.substr(i, end - i);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      parse_line(line, false);
      // Both counters move together here. For a folded line only physical_line_ advances, so that
      // notes name the line where the property began.
      line_start_ = ++physical_line_;
      i = end + 1;
      continue;
    }
    append_to_line(bytes.substr(i, end - i));
    if (!nl) break;
    // The CR is taken off line_, not off the piece, because it may have come with the previous
    // call. In a truncated line the last byte kept is not the end of the line, so a CR there is
    // left alone.
    if (!line_.empty() && line_.back() == '\r' && !line_truncated_) line_.pop_back();
    ++physical_line_;
    after_break_ = true;
    i = end + 1;
  }
}

void IcsImport::append_to_line(std::string_view bytes) {
  // The min keeps the unsigned subtraction from wrapping. Once line_ is full the room is 0:
  // further bytes are dropped and only the flag records them, so memory stays bounded however long
  // the line is.
  const std::size_t room = kLineKept - std::min(kLineKept, line_.size());
  if (bytes.size() > room) line_truncated_ = true;
  line_.append(bytes.substr(0, room));
}

void IcsImport::end() {
  // A last line without a break is still in line_; one with a break waits for a next byte that
  // never comes.
  if (after_break_ || !line_.empty()) content_line();
  // The innermost open component is blamed, at the line of its BEGIN, since the end of the file
  // says nothing about where the END was left out.
  if (depth_ > 0)
    throw SourceError{component_lines_[depth_ - 1], "BEGIN:" + components_[depth_ - 1] +
                                                        " has no END before the end of the file"};
  if (calendars_ == 0) throw SourceError{1, "no BEGIN:VCALENDAR: this is no iCalendar file"};
}

void IcsImport::content_line() {
  parse_line(line_, line_truncated_);
  line_.clear();  // keeps its buffer for the next line
  line_truncated_ = false;
}

// `s` may lie in the caller's bytes or in line_, and the views cut from it last only for this
// call; event_property copies what it keeps.
void IcsImport::parse_line(std::string_view s, bool truncated) {
  if (s.empty()) return;  // blank lines are not iCalendar, but harmless
  const std::uint64_t at = line_start_;
  const auto fail = [&](const std::string& why) { return SourceError{at, why}; };

  // A line that is no property: most often a line folded without the blank that continues
  // it. It spoils the event it is in; elsewhere it is passed over.
  const auto no_property = [&](const std::string& why) {
    const std::string message = "the line " + quoted(s) + " is no property (" + why + ")";
    if (depth_ == 0) throw fail(message + ": the file must begin with BEGIN:VCALENDAR");
    if (in_event_) {
      event_fault(at, message);
    } else {
      notes().line_note(at, message + ": passed over");
    }
  };
  std::size_t pos = 0;
  while (pos < s.size() && is_name_char(s[pos])) ++pos;
  if (pos == 0) return no_property("no name at its start; a folded line begins with a blank");
  const std::string_view raw_name = s.substr(0, pos);
  const Known kind = known_name(raw_name);
  // Most lines are a name, ":" and the value of a property that the reader passes over.
  if (kind == Known::kOther && pos < s.size() && s[pos] == ':' && depth_ > 0) return;
  const auto name = [&] { return ascii_upper(raw_name); };
  Parameters parameters;
  // Parameters: ;NAME=VALUE[,VALUE...], a value quoted or free of ; : , and quotes.
  while (pos < s.size() && s[pos] == ';') {
    const std::size_t name_start = ++pos;
    while (pos < s.size() && is_name_char(s[pos])) ++pos;
    if (pos == name_start || pos == s.size() || s[pos] != '=')
      return no_property("a parameter of " + name() + " is not NAME=VALUE");
    const std::string_view param = s.substr(name_start, pos - name_start);
    const std::size_t value_start = ++pos;
    // The body runs at least once, so an empty value is accepted. A quoted value is skipped as a
    // whole, which keeps a ":" or ";" inside it from ending the parameter. In
    // "DTSTART;VALUE=DATE:20240229" it stops at the colon, leaving "DATE" as the type and
    // "20240229" as the value.
    do {
      if (pos < s.size() && s[pos] == ',') ++pos;
      if (pos < s.size() && s[pos] == '"') {
        const std::size_t close = s.find('"', pos + 1);
        if (close == std::string_view::npos)
          return no_property("a quoted parameter of " + name() + " is never closed");
        pos = close + 1;
      } else {
        pos = parameter_end(s, pos);
      }
    } while (pos < s.size() && s[pos] == ',');
    if (is_named(param, "VALUE")) parameters.value_type = s.substr(value_start, pos - value_start);
    if (is_named(param, "TZID")) parameters.has_tzid = true;
  }
  if (pos == s.size() || s[pos] != ':')
    return no_property(truncated ? "longer than 64 KiB before its value"
                                 : "no \":\" after the name " + quoted(raw_name) +
                                       "; a folded line begins with a blank");
  const std::string_view value = s.substr(pos + 1);

  if (kind == Known::kBegin || kind == Known::kEnd) {
    // A name that was cut off could not be paired with its counterpart, so the whole file is
    // refused rather than one event.
    if (truncated) throw fail(name() + " on a line longer than 64 KiB");
    const std::string_view component = value;
    if (component.empty() || !std::all_of(component.begin(), component.end(), is_name_char))
      throw fail(quoted(component) + " is no component name");
    kind == Known::kBegin ? begin_component(component) : end_component(component);
    return;
  }
  if (depth_ == 0)
    throw fail(name() + " outside any component: the file must begin with BEGIN:VCALENDAR");
  if (in_event_ && kind != Known::kOther) event_property(kind, value, parameters, truncated);
}

void IcsImport::begin_component(std::string_view name) {
  const bool calendar = is_named(name, "VCALENDAR");
  if (depth_ == 0 && !calendar)
    throw SourceError{line_start_, "BEGIN:" + ascii_upper(name) + " before BEGIN:VCALENDAR"};
  if (depth_ > 0 && calendar)
    throw SourceError{line_start_, "BEGIN:VCALENDAR inside " + components_[depth_ - 1]};
  if (depth_ == kMaxDepth) throw SourceError{line_start_, "components nested more than 64 deep"};
  if (depth_ == 0) ++calendars_;
  if (components_.size() == depth_) {
    components_.emplace_back();
    component_lines_.emplace_back();
  }
  std::string& component = components_[depth_];
  // Most often the component at this depth is named as the one before it (VEVENT after VEVENT).
  if (!is_named(name, component)) {
    component.assign(name);
    component = ascii_upper(component);
  }
  component_lines_[depth_] = line_start_;
  ++depth_;
  // The depth has to be exactly 2, so the properties of a VALARM inside the event, such as its own
  // SUMMARY, are not taken for the event's.
  in_event_ = depth_ == 2 && component == "VEVENT";
  if (in_event_) {
    Event& e = event_;
    e.begin_line = line_start_;
    // event_ is reused for each event, so every field has to be reset here; one left out would
    // carry over from the event before. Clearing the strings rather than replacing them lets their
    // buffers be used again.
    e.dtstart.clear();
    e.summary.clear();
    e.rrule.clear();
    e.rrules = 0;
    e.rdate_line = e.exdate_line = e.recurrence_id_line = e.cancelled_line = 0;
    e.fault_line = 0;
    e.fault.clear();
  }
}

void IcsImport::end_component(std::string_view name) {
  if (depth_ == 0)
    throw SourceError{line_start_, "END:" + ascii_upper(name) + " without its BEGIN"};
  const std::string& open = components_[depth_ - 1];
  if (!is_named(name, open))
    throw SourceError{line_start_, "END:" + ascii_upper(name) + " where BEGIN:" + open +
                                       " of line " + std::to_string(component_lines_[depth_ - 1]) +
                                       " ends"};
  // Depth 2 is a direct child of the calendar; deeper components get no note of their own. A
  // VTIMEZONE passes silently because it is no entry the user would miss.
  if (depth_ == 2) {
    if (open == "VEVENT") {
      end_event();
    } else if (open != "VTIMEZONE") {
      notes().line_skip(component_lines_[1], "a " + open + " is no event: skipped");
    }
  }
  --depth_;
  // Worked out again after the pop: when a VALARM closes, the reader is back in its VEVENT and the
  // properties that follow count once more.
  in_event_ = depth_ == 2 && components_[1] == "VEVENT";
}

void IcsImport::event_property(Known kind, std::string_view value, const Parameters& parameters,
                               bool truncated) {
  Event& e = event_;
  const std::uint64_t line = line_start_;
  switch (kind) {
    case Known::kDtstart:
    case Known::kSummary: {
      const bool dtstart = kind == Known::kDtstart;
      Property& slot = dtstart ? e.dtstart : e.summary;
      // With two values there is no telling which is meant, so the event is marked as unreadable
      // instead of one being chosen.
      if (slot.present)
        return event_fault(line, std::string("a second ") + (dtstart ? "DTSTART" : "SUMMARY"));
      if (dtstart && truncated) return event_fault(line, "DTSTART on a line longer than 64 KiB");
      slot.present = true;
      slot.line = line;
      slot.truncated = truncated;
      slot.has_tzid = parameters.has_tzid;
      if (!parameters.value_type.empty()) {
        slot.value_type = ascii_upper(parameters.value_type);
      }
      if (dtstart) {
        slot.value.assign(value);
      } else {
        unescape_text(value, slot.value);
      }
      break;
    }
    case Known::kRrule:
      if (truncated) return event_fault(line, "RRULE on a line longer than 64 KiB");
      // Further rules are only counted. end_event skips an event with more than one, so the first
      // is enough for the note's line.
      if (++e.rrules == 1) {
        e.rrule.present = true;
        e.rrule.line = line;
        e.rrule.value.assign(value);
      }
      break;
    case Known::kRdate:
      // Lines count from 1, so 0 means "not seen", and the line number serves as the flag too.
      if (!e.rdate_line) e.rdate_line = line;
      break;
    case Known::kExdate:
      if (!e.exdate_line) e.exdate_line = line;
      break;
    case Known::kRecurrenceId:
      e.recurrence_id_line = line;
      break;
    case Known::kStatus:
      if (is_named(value, "CANCELLED")) e.cancelled_line = line;
      break;
    default:
      break;
  }
}

// Only the first fault is kept, since later ones often follow from it. Reading goes on to the END,
// so that the nesting stays in step.
void IcsImport::event_fault(std::uint64_t line, const std::string& why) {
  if (!event_.fault_line) {
    event_.fault_line = line;
    event_.fault = why;
  }
}

// The order of the checks decides which single reason a skipped event is given: first whether it
// can be read at all, then RECURRENCE-ID, STATUS, the rules and RDATE. EXDATE alone does not stop
// it.
void IcsImport::end_event() {
  const Event& e = event_;
  const std::string_view text = e.summary.value;  // empty without a SUMMARY
  const auto label = [&] {
    return e.summary.present ? "event " + quoted(text) : std::string("event without SUMMARY");
  };
  const auto unreadable = [&](std::uint64_t line, const std::string& why) {
    notes().line_skip(line, label() + " of line " + std::to_string(e.begin_line) +
                                " skipped: it cannot be read: " + why);
  };
  if (e.fault_line) return unreadable(e.fault_line, e.fault);
  if (!e.dtstart.present) return unreadable(e.begin_line, "it has no DTSTART");
  Date start{};
  // Caught here so that a bad date skips this event, where the same exception from the structure
  // checks would leave consume.
  try {
    start = start_date(e.dtstart.value, e.dtstart.value_type, e.dtstart.has_tzid, e.dtstart.line);
  } catch (const SourceError& fault) {
    return unreadable(fault.line, fault.message);
  }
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
    notes().line_skip(e.rrule.line, label() + " skipped: it has more than one RRULE");
    return;
  }
  // This needs the checked start date, because BYMONTH and BYMONTHDAY are compared with it.
  if (e.rrule.present) {
    std::optional<std::string> why;
    try {
      why = rule_problem(e.rrule.value, start, e.rrule.line);
    } catch (const SourceError& fault) {
      return unreadable(fault.line, fault.message);
    }
    if (why) {
      notes().line_skip(e.rrule.line, label() + " skipped: it " + *why + " (RRULE " +
                                          quoted(e.rrule.value) + "), not once a year on one date");
      return;
    }
  }
  if (e.rdate_line) {
    notes().line_skip(e.rdate_line, label() + " skipped: it has dates besides DTSTART (RDATE)");
    return;
  }
  if (e.exdate_line)
    notes().line_note(e.exdate_line, label() + ": the years it leaves out (EXDATE) are not kept");
  // A single event keeps its year, for the rules that choose which become records.
  add_event(e.summary.present ? e.summary.line : e.begin_line,
            static_cast<std::uint16_t>(start.day), static_cast<std::uint16_t>(start.month), text,
            e.summary.present && e.summary.truncated, e.rrule.present ? 0 : start.year);
}

}  // namespace ev
