/*
 * Reads iCalendar text into events and writes records back out as yearly all-day events. On import
 * each content line goes through content_line, which keeps a stack of open components and gathers
 * an event's properties into event_; the event is judged only at its END. Plain yearly events and
 * single dates are handed on at once, while events with extra dates, exclusions or rules to expand
 * wait in dated_, and changed occurrences in changes_. end() joins those two by UID, because the
 * range of years and the changes are known only after the last line. On export, begin, write for
 * each record and end together make one calendar.
 */
#include "formats/ics.h"

#include <libical/ical.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "formats/calendar_date.h"
#include "formats/digits.h"

namespace ev {

namespace {

using Date = IcsImport::Date;
using DateValue = IcsImport::DateValue;
using Fault = ContentLine::Fault;

// The limit counts open components, VCALENDAR included: 64 may be open at once, and the BEGIN of a
// 65th is an error.
constexpr std::size_t kMaxDepth = 64;
// The years a rule is expanded over at most.
constexpr int kRuleYears = 10;

// The properties the reader acts on.
enum class Known {
  kBegin,
  kEnd,
  kUid,
  kDtstart,
  kSummary,
  kRrule,
  kRdate,
  kExdate,
  kRecurrenceId,
  kStatus,
  kOther
};

// The names a property of each kind may have, by its length: most lines (DTSTAMP, ...) are
// told apart from them by their length alone.
Known known_name(std::string_view name) {
  switch (name.size()) {
    case 3:
      return is_named(name, "END")   ? Known::kEnd
             : is_named(name, "UID") ? Known::kUid
                                     : Known::kOther;
    case 5:
      return is_named(name, "BEGIN")   ? Known::kBegin
             : is_named(name, "RRULE") ? Known::kRrule
             : is_named(name, "RDATE") ? Known::kRdate
                                       : Known::kOther;
    case 6:
      return is_named(name, "STATUS")   ? Known::kStatus
             : is_named(name, "EXDATE") ? Known::kExdate
                                        : Known::kOther;
    case 7:
      return is_named(name, "DTSTART")   ? Known::kDtstart
             : is_named(name, "SUMMARY") ? Known::kSummary
                                         : Known::kOther;
    case 13:
      return is_named(name, "RECURRENCE-ID") ? Known::kRecurrenceId : Known::kOther;
    default:
      return Known::kOther;
  }
}

// Letters, digits and hyphens only, and at least one. It keeps a garbled BEGIN or END value from
// being put on the component stack or compared with it.
bool is_component_name(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// False for an empty string, so a caller that gets true may go on to number_of without a further
// check.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Needs digits only, and few enough for an int: callers check with all_digits first and pass at
// most nine, and 999999999 still fits in 32 bits.
int number_of(std::string_view digits) {
  int v = 0;
  for (const char c : digits) v = v * 10 + (c - '0');
  return v;
}

// A value of the source in a note: its first 40 bytes.
std::string shown(std::string_view value) {
  return std::string(value.substr(0, 40));
}

// The date of a DATE, of the date part of a DATE-TIME, or (with `period`) of a PERIOD's
// start; a time in UTC counts on its date in the local time zone.
Date date_of(std::string_view s, std::string_view type, bool has_tzid, std::uint64_t line,
             std::string_view property, bool period = false) {
  // Builds the error rather than throwing it, so that each throw stays visible where it happens.
  // Within an event, end_event catches it and skips that event alone.
  const auto fail = [&](const std::string& why) -> SourceError {
    return SourceError{line, std::string(property) + " " + quoted(s) + " " + why};
  };
  // A period such as 20240412T090000Z/PT1H is cut at its slash and its type cleared, so the start
  // is then read like a value without a VALUE parameter. DTSTART and RECURRENCE-ID do not set the
  // flag, and a PERIOD there is refused just below.
  if (type == "PERIOD" && period) {
    s = s.substr(0, s.find('/'));
    type = {};
  }
  if (!type.empty() && type != "DATE" && type != "DATE-TIME")
    throw fail("is of VALUE=" + std::string(type) + ", not a date");
  // The length is tested before the digits are cut out, so a short value such as 2024 is refused
  // without reading past its end.
  if (s.size() < 8 || !all_digits(s.substr(0, 8))) throw fail("is no date (YYYYMMDD)");
  Date d{number_of(s.substr(0, 4)), number_of(s.substr(4, 2)), number_of(s.substr(6, 2))};
  // The month is checked before days_in_month is asked, which therefore sees only 1 to 12. The
  // year goes in too: 20240229 passes and 20230229 does not.
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in_month(d.month, d.year))
    throw fail("is no date of the calendar");
  if (s.size() == 8) {
    if (type == "DATE-TIME") throw fail("has no time, but VALUE=DATE-TIME");
    return d;
  }
  if (type == "DATE") throw fail("has a time, but VALUE=DATE");
  // Two forms are left: 15 characters, or 16 with a Z at the end. The length test comes first in
  // the condition below, so s[8] is read only where it exists.
  const bool utc = s.size() == 16 && s[15] == 'Z';
  if ((s.size() != 15 && !utc) || s[8] != 'T' || !all_digits(s.substr(9, 6)))
    throw fail("is no date-time (YYYYMMDDTHHMMSS)");
  const int hour = number_of(s.substr(9, 2));
  const int minute = number_of(s.substr(11, 2));
  const int second = number_of(s.substr(13, 2));
  // Second 60 is let through for leap seconds; timegm carries it into the next minute.
  if (hour > 23 || minute > 59 || second > 60) throw fail("is no time of day");
  // Only a UTC time without TZID needs converting; the others count on the date as written.
  if (!utc || has_tzid) return d;
  std::tm t{};
  // struct tm counts years from 1900 and months from 0. With a local zone two hours ahead of UTC,
  // 20240412T230000Z becomes 01:00 on 13 April, so the event falls on the 13th.
  t.tm_year = d.year - 1900;
  t.tm_mon = d.month - 1;
  t.tm_mday = d.day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  const time_t when = timegm(&t);
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return d;
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// The dates of a list property (RDATE, EXDATE): each of its values.
void add_dates(const DateValue& v, std::string_view property, std::vector<Date>& out) {
  // For 20240412,20250412 the first pass takes eight characters and drops nine, comma included;
  // the second finds no comma and returns. An empty list or a trailing comma leaves an empty
  // entry, which date_of refuses with an error.
  std::string_view list = v.value;
  for (;;) {
    const std::size_t comma = list.find(',');
    out.push_back(date_of(list.substr(0, comma), v.type, v.has_tzid, v.line, property, true));
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

// What a rule makes of an event.
struct RuleKind {
  enum Kind {
    kNone,    // no rule: empty, or one date only (COUNT=1)
    kYearly,  // every year on DTSTART's day and month
    kExpand,  // yearly, on dates that libical works out
    kSkip,    // not once a year: `why`
  } kind;
  std::string why;
};

// Sorts a rule into one of the four kinds. Broken syntax throws at once, but a rule that is merely
// unsuitable is remembered and reported after the loop, so that a later broken part still counts
// as an error and COUNT=1 can still override it.
RuleKind rule_kind(std::string_view rule, const Date& start, std::uint64_t line) {
  if (is_named(rule, "FREQ=YEARLY")) return {RuleKind::kYearly, {}};  // the rule of most events
  std::optional<std::string> freq;
  std::optional<std::string> problem;
  bool expand = false;
  bool one_date = false;
  // Keeps the first reason only: FREQ=YEARLY;INTERVAL=2;COUNT=5 is reported as repeating every 2
  // years, not as having an end.
  const auto first_problem = [&](std::string why) {
    if (!problem) problem = std::move(why);
  };
  std::size_t pos = 0;
  // Stepping past the separator puts pos beyond size() after the last part, which ends the loop.
  // Where the rule ends in a semicolon, pos equals size() for one more round, whose empty part is
  // passed over.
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
      // The cap of nine digits keeps number_of from overflowing an int.
      if (!all_digits(value) || value.size() > 9)
        throw SourceError{line, "RRULE INTERVAL " + quoted(value) + " is no number"};
      // The wording speaks of years although FREQ may not be known yet. That holds because another
      // frequency returns its own reason below, before this one is looked at.
      if (number_of(value) != 1) first_problem("repeats every " + shown(value) + " years");
    } else if (name == "COUNT" && value == "1") {
      one_date = true;
    } else if (name == "COUNT" || name == "UNTIL") {
      first_problem("has an end (" + name + "=" + shown(value) + ")");
    } else if (name == "BYMONTH") {
      // With DTSTART in April, BYMONTH=4 or 04 adds nothing to the plain rule. BYMONTH=5 moves the
      // date, and BYMONTH=4,10 fails the digit test because of its comma; both need expanding.
      if (!all_digits(value) || value.size() > 2 || number_of(value) != start.month) expand = true;
    } else if (name == "BYMONTHDAY") {
      if (!all_digits(value) || value.size() > 2 || number_of(value) != start.day) expand = true;
    } else if (name == "RSCALE") {
      if (ascii_upper(value) != "GREGORIAN")
        first_problem("follows another calendar (RSCALE=" + std::string(value) + ")");
    } else if (name != "WKST" && name != "SKIP") {
      expand = true;  // BYDAY, BYYEARDAY, BYWEEKNO, BYSETPOS, ...
    }
  }
  if (rule.empty()) return {RuleKind::kNone, {}};  // an empty RRULE is no rule
  if (!freq) throw SourceError{line, "RRULE has no FREQ"};
  static constexpr const char* kOthers[] = {"SECONDLY", "MINUTELY", "HOURLY",
                                            "DAILY",    "WEEKLY",   "MONTHLY"};
  const bool yearly = *freq == "YEARLY";
  if (!yearly && std::find(std::begin(kOthers), std::end(kOthers), *freq) == std::end(kOthers))
    throw SourceError{line, "RRULE FREQ=" + *freq + " is no frequency"};
  // Tested before the frequency and the remembered problem: a rule that gives one date is that
  // date alone, so even FREQ=DAILY;COUNT=1 is accepted. A missing or unknown FREQ has already
  // thrown.
  if (one_date) return {RuleKind::kNone, {}};
  if (!yearly) {
    // The shift from upper to lower case is plain arithmetic, which is right here because freq is
    // by now one of the names in kOthers, capital letters only.
    std::string lower = *freq;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(c - 'A' + 'a'); });
    return {RuleKind::kSkip, "repeats " + lower};
  }
  if (problem) return {RuleKind::kSkip, *problem};
  return {expand ? RuleKind::kExpand : RuleKind::kYearly, {}};
}

}  // namespace

// Walks the rule from its first date rather than from from_year, and keeps the dates of the years
// asked for. Empty dates mean that the rule gives none in those years; nullopt means that libical
// could not read it, which resolve reports as an unreadable event.
std::optional<std::vector<Date>> expand_rule(const std::string& rule, const Date& start,
                                             int from_year, int to_year, int also_year) {
  icalerror_clear_errno();
  const icalrecurrencetype recurrence = icalrecurrencetype_from_string(rule.c_str());
  if (recurrence.freq == ICAL_NO_RECURRENCE) return std::nullopt;
  // A date made whole by libical itself: one put together field by field is read a day early.
  char day[16];
  // The remainders bound each field to its width, so that day always holds the text: 12 April 2024
  // gives 20240412.
  std::snprintf(day, sizeof day, "%04d%02d%02d", start.year % 10000, start.month % 100,
                start.day % 100);
  const icaltimetype first = icaltime_from_string(day);
  icalrecur_iterator* const it = icalrecur_iterator_new(recurrence, first);
  if (it == nullptr) return std::nullopt;
  // A wanted year after to_year makes the walk longer, but the years between them are dropped
  // below. An also_year of 0 changes nothing here.
  const int last_year = std::max(to_year, also_year);
  std::vector<Date> dates;
  // Bounded: a rule that gives every day of each year still ends within the years asked.
  for (int n = 0; n < 400 * (last_year - start.year + 1); ++n) {
    const icaltimetype t = icalrecur_iterator_next(it);
    // Dates come in rising order, so the first one past last_year ends the walk. A null time means
    // that the rule has no more dates.
    if (icaltime_is_null_time(t) || t.year > last_year) break;
    if ((t.year >= from_year && t.year <= to_year) || t.year == also_year)
      dates.push_back(Date{t.year, t.month, t.day});
  }
  icalrecur_iterator_free(it);
  return dates;
}

// The callback holds this object's address, so the importer must stay where it was built for as
// long as lines_ is in use.
IcsImport::IcsImport(Diagnostics& notes, int year)
    : ImportFormat(notes), lines_([this](const ContentLine& l) { content_line(l); }), year_(year) {}

void IcsImport::end() {
  // Has to come first: a last line handed over here may be the END that closes the calendar, and
  // the checks below would otherwise judge an unfinished state.
  lines_.finish();
  if (depth_ > 0)
    throw SourceError{component_lines_[depth_ - 1], "BEGIN:" + components_[depth_ - 1] +
                                                        " has no END before the end of the file"};
  if (calendars_ == 0) throw SourceError{1, "no BEGIN:VCALENDAR: this is no iCalendar file"};
  // The changed occurrences of each event, and the events they change.
  std::map<std::string_view, std::vector<Change*>> changes;
  // The map holds views of the UIDs and pointers into changes_, so changes_ must not grow from
  // here on.
  for (Change& c : changes_) changes[c.uid].push_back(&c);
  std::vector<Change*> none;
  for (Dated& d : dated_) {
    // An event without a UID takes no changes; otherwise it would claim those of other events that
    // lack one too.
    const auto found = d.uid.empty() ? changes.end() : changes.find(d.uid);
    std::vector<Change*>& its = found == changes.end() ? none : found->second;
    // If dated events cover 2015 to 2018, a rule from 2010 is expanded over 2015 to 2018, and one
    // from 2020 over 2020 to 2029. With a cover of 2000 to 2030, a rule from 1990 stops at 2009,
    // ten years in all.
    const int from = first_year_ ? std::max(d.start.year, first_year_) : d.start.year;
    const int to =
        last_year_ > from ? std::min(last_year_, from + kRuleYears - 1) : from + kRuleYears - 1;
    resolve(d, its, from, to);
    // Erased only after resolve, which works on the list inside this entry. What remains in the
    // map matched no waiting event and is noted below; if two waiting events share a UID, the
    // first takes the changes.
    if (found != changes.end()) changes.erase(found);
  }
  for (const auto& [uid, list] : changes)
    for (const Change* c : list)
      notes().line_note(
          c->line, "the change of one occurrence (RECURRENCE-ID) of " +
                       (c->has_summary ? "event " + quoted(c->text) : std::string("an event")) +
                       " is passed over: it changes no event read by its dates");
}

// Works in a fixed order: gather the dates, drop duplicates, take out the exclusions, apply the
// changes, sort, hand on. An event whose rule libical cannot read is skipped whole, its RDATEs
// included.
void IcsImport::resolve(Dated& d, std::vector<Change*>& changes, int from_year, int to_year) {
  const std::string label = d.has_summary ? "event " + quoted(d.text) : "event without SUMMARY";
  std::vector<Date> dates = d.dates;
  if (!d.rule.empty()) {
    const auto expanded = expand_rule(d.rule, d.start, from_year, to_year, year_);
    if (!expanded) {
      notes().line_skip(d.rule_line, label + " of line " + std::to_string(d.begin_line) +
                                         " skipped: it cannot be read: libical reads no rule in "
                                         "RRULE " +
                                         quoted(d.rule));
      return;
    }
    dates.insert(dates.end(), expanded->begin(), expanded->end());
  }
  // An RDATE may repeat DTSTART or a date of the rule. Sorting brings equal dates together, as
  // std::unique removes only neighbours.
  std::sort(dates.begin(), dates.end());
  dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
  struct Occurrence {
    Date date;
    // Points at the text of the Dated or of a Change rather than copying it; both outlive the
    // function.
    const std::string* text;
    bool truncated;
    std::uint64_t line;
  };
  std::vector<Occurrence> occurrences;
  for (const Date& date : dates)
    if (std::find(d.exdates.begin(), d.exdates.end(), date) == d.exdates.end())
      occurrences.push_back({date, &d.text, d.truncated, d.line});
  for (const Change* c : changes) {
    // Matching is by date alone, without time of day. Moving 12 April to 14 April removes the 12th
    // and adds the 14th; a cancelled change only removes.
    const auto at = std::find_if(occurrences.begin(), occurrences.end(),
                                 [&](const Occurrence& o) { return o.date == c->of; });
    if (at != occurrences.end()) occurrences.erase(at);
    if (!c->cancelled)
      occurrences.push_back({c->date, c->has_summary ? &c->text : &d.text, c->truncated, c->line});
  }
  if (occurrences.empty()) {
    notes().line_skip(d.begin_line, label + " skipped: it has no dates left (EXDATE)");
    return;
  }
  // Changed occurrences were appended at the end and have to be brought into date order. The
  // stable sort keeps the sequence of those that share a date.
  std::stable_sort(occurrences.begin(), occurrences.end(),
                   [](const Occurrence& a, const Occurrence& b) { return a.date < b.date; });
  for (const Occurrence& o : occurrences)
    add_event(o.line, static_cast<std::uint16_t>(o.date.day),
              static_cast<std::uint16_t>(o.date.month), *o.text, o.truncated, o.date.year);
}

// 0 stands for no year read so far, so the first call sets both ends. Plain yearly events and
// rules to expand do not call it, and an old start year of theirs does not widen the range.
void IcsImport::cover(int year) {
  if (!first_year_ || year < first_year_) first_year_ = year;
  if (year > last_year_) last_year_ = year;
}

void IcsImport::add_dated(std::uint64_t line, const std::string& text, bool truncated,
                          const Date& date) {
  cover(date.year);
  add_event(line, static_cast<std::uint16_t>(date.day), static_cast<std::uint16_t>(date.month),
            text, truncated, date.year);
}

// Decides in order: properties of no interest, blank lines, lines outside a calendar, malformed
// lines, BEGIN and END, and last the properties of an event. The early return spares the bulk of
// the lines the later checks.
void IcsImport::content_line(const ContentLine& l) {
  const Known kind = known_name(l.name);
  // Most lines are a property that the reader passes over.
  if (kind == Known::kOther && l.fault == Fault::kNone && depth_ > 0 && outside_depth_ == 0) return;
  if (l.fault == Fault::kBlank) return;  // blank lines are not iCalendar, but harmless
  const std::uint64_t at = l.line;
  const bool begin = l.fault == Fault::kNone && kind == Known::kBegin;
  // What follows the end of a calendar (a program's own lines, say) is passed over, with the
  // components in it.
  if (outside_depth_ > 0 ||
      (depth_ == 0 && calendars_ > 0 && !(begin && is_named(l.value, "VCALENDAR")))) {
    if (!outside_noted_) {
      notes().line_note(at, "what follows END:VCALENDAR is passed over");
      outside_noted_ = true;
    }
    // Only depth is counted here and names are not paired. An END without a BEGIN leaves the count
    // at 0 instead of wrapping the unsigned value round.
    if (begin) ++outside_depth_;
    if (l.fault == Fault::kNone && kind == Known::kEnd && outside_depth_ > 0) --outside_depth_;
    return;
  }
  const auto fail = [&](const std::string& why) { return SourceError{at, why}; };

  // A line that is no property: most often a line folded without the blank that continues
  // it. It spoils the event it is in; elsewhere it is passed over.
  const auto no_property = [&](const std::string& why) {
    const std::string message = "the line " + quoted(l.text) + " is no property (" + why + ")";
    if (depth_ == 0) throw fail(message + ": the file must begin with BEGIN:VCALENDAR");
    if (in_event_) {
      event_fault(at, message);
    } else {
      notes().line_note(at, message + ": passed over");
    }
  };
  const auto name = [&] { return ascii_upper(l.name); };
  switch (l.fault) {
    case Fault::kNone:
    case Fault::kBlank:
      break;
    case Fault::kNoName:
      return no_property("no name at its start; a folded line begins with a blank");
    case Fault::kBadParameter:
      return no_property("a parameter of " + name() + " is not NAME=VALUE");
    case Fault::kUnclosedQuote:
      return no_property("a quoted parameter of " + name() + " is never closed");
    case Fault::kNoColon:
      return no_property(l.truncated ? "longer than 64 KiB before its value"
                                     : "no \":\" after the name " + quoted(l.name) +
                                           "; a folded line begins with a blank");
  }
  if (kind == Known::kOther && depth_ > 0) return;
  // Checked only for lines that got past the early return, so a bare parameter on a property that
  // the reader ignores within a component does not spoil the event.
  for (const ContentParameter& p : l.parameters)
    if (p.bare) return no_property("a parameter of " + name() + " is not NAME=VALUE");

  if (kind == Known::kBegin || kind == Known::kEnd) {
    // Fatal rather than a fault of one event: with the component's name cut off, the nesting of
    // everything after it would be unknown.
    if (l.truncated) throw fail(name() + " on a line longer than 64 KiB");
    if (!is_component_name(l.value)) throw fail(quoted(l.value) + " is no component name");
    kind == Known::kBegin ? begin_component(l.value, at) : end_component(l.value, at);
    return;
  }
  // Reached only before the first calendar, since lines after one were dealt with above.
  if (depth_ == 0)
    throw fail(name() + " outside any component: the file must begin with BEGIN:VCALENDAR");
  // False inside a component nested in the event, so the SUMMARY of a VALARM does not overwrite
  // the event's own. The kind travels as an int because Known is local to the source file.
  if (in_event_) event_property(l, static_cast<int>(kind));
}

void IcsImport::begin_component(std::string_view name, std::uint64_t line) {
  const bool calendar = is_named(name, "VCALENDAR");
  if (depth_ == 0 && !calendar)
    throw SourceError{line, "BEGIN:" + ascii_upper(name) + " before BEGIN:VCALENDAR"};
  if (depth_ > 0 && calendar)
    throw SourceError{line, "BEGIN:VCALENDAR inside " + components_[depth_ - 1]};
  if (depth_ == kMaxDepth) throw SourceError{line, "components nested more than 64 deep"};
  if (depth_ == 0) {
    ++calendars_;
    outside_noted_ = false;
  }
  // The two vectors grow together and do not shrink when a component closes. depth_, not their
  // size, says how many entries are open.
  if (components_.size() == depth_) {
    components_.emplace_back();
    component_lines_.emplace_back();
  }
  std::string& component = components_[depth_];
  // Most often the component at this depth is named as the one before it (VEVENT after VEVENT).
  if (!is_named(name, component)) component = ascii_upper(name);
  component_lines_[depth_] = line;
  ++depth_;
  // Exactly two deep, that is, directly in the calendar. Opening a component within the event
  // turns the flag off, and end_component turns it on again.
  in_event_ = depth_ == 2 && component == "VEVENT";
  if (in_event_) {
    Event& e = event_;
    e.begin_line = line;
    // event_ is reused, so each flag, count and text that end_event relies on must be reset here.
    // Lines and date values left from the last event matter only beside their flag or count, and
    // the date lists keep their entries while their counts return to 0.
    e.has_dtstart = e.has_summary = e.summary_truncated = e.has_recurrence_id = false;
    e.summary.clear();
    e.rrules = 0;
    e.rrule.clear();
    e.uid.clear();
    e.rdate_count = e.exdate_count = 0;
    e.cancelled_line = e.fault_line = 0;
    e.fault.clear();
  }
}

// Each END must name the innermost open component; a mismatch ends the import, since the nesting
// can no longer be trusted.
void IcsImport::end_component(std::string_view name, std::uint64_t line) {
  if (depth_ == 0) throw SourceError{line, "END:" + ascii_upper(name) + " without its BEGIN"};
  const std::string& open = components_[depth_ - 1];
  if (!is_named(name, open))
    throw SourceError{line, "END:" + ascii_upper(name) + " where BEGIN:" + open + " of line " +
                                std::to_string(component_lines_[depth_ - 1]) + " ends"};
  // Depth is still that of the closing component, so 2 means a direct child of the calendar.
  // Deeper ones close without a note, as does a VTIMEZONE, which belongs to the dates.
  if (depth_ == 2) {
    if (open == "VEVENT") {
      end_event();
    } else if (open != "VTIMEZONE") {
      notes().line_skip(component_lines_[1], "a " + open + " is no event: skipped");
    }
  }
  --depth_;
  in_event_ = depth_ == 2 && components_[1] == "VEVENT";
}

void IcsImport::event_property(const ContentLine& l, int kind_number) {
  const auto kind = static_cast<Known>(kind_number);
  Event& e = event_;
  const std::uint64_t line = l.line;
  // Stores the value as written. Reading it waits until end_event, when a SUMMARY that comes after
  // the date can already name the event in a note.
  const auto date_value = [&](DateValue& v) {
    v.value.assign(l.value);
    v.type.clear();
    v.has_tzid = false;
    for (const ContentParameter& p : l.parameters) {
      if (p.is("VALUE")) {
        v.type.assign(p.value());
        for (char& c : v.type) c = ascii_upper(c);
      }
      v.has_tzid |= p.is("TZID");
    }
    v.line = line;
  };
  // A list property's next entry, whose strings stay from one event to the next.
  const auto next_entry = [&](std::vector<DateValue>& list, std::size_t& count) -> DateValue& {
    // Entries past the count are left over from earlier events and get overwritten. The reference
    // is good only until the list grows again.
    if (list.size() == count) list.emplace_back();
    return list[count++];
  };
  switch (kind) {
    case Known::kDtstart:
      if (e.has_dtstart) return event_fault(line, "a second DTSTART");
      if (l.truncated) return event_fault(line, "DTSTART on a line longer than 64 KiB");
      e.has_dtstart = true;
      date_value(e.dtstart);
      break;
    case Known::kSummary:
      if (e.has_summary) return event_fault(line, "a second SUMMARY");
      e.has_summary = true;
      e.summary_line = line;
      e.summary_truncated = l.truncated;
      unescape_text(l.value, e.summary);
      break;
    case Known::kRrule:
      if (l.truncated) return event_fault(line, "RRULE on a line longer than 64 KiB");
      // Only the first rule is kept, while the count goes on so that end_event can refuse an event
      // with several.
      if (++e.rrules == 1) {
        e.rrule_line = line;
        e.rrule.assign(l.value);
      }
      break;
    case Known::kUid:
      e.uid.assign(l.value);
      break;
    case Known::kRdate:
    case Known::kExdate: {
      const bool rdate = kind == Known::kRdate;
      if (l.truncated)
        return event_fault(
            line, std::string(rdate ? "RDATE" : "EXDATE") + " on a line longer than 64 KiB");
      date_value(rdate ? next_entry(e.rdates, e.rdate_count)
                       : next_entry(e.exdates, e.exdate_count));
      break;
    }
    case Known::kRecurrenceId:
      e.has_recurrence_id = true;
      date_value(e.recurrence_id);
      break;
    case Known::kStatus:
      // The line number doubles as the flag: 0 means not cancelled.
      if (is_named(l.value, "CANCELLED")) e.cancelled_line = line;
      break;
    default:
      break;
  }
}

// Keeps the first fault only, as later ones often follow from it. Reading goes on to the END, so
// the nesting stays right and the SUMMARY can still be picked up for the note.
void IcsImport::event_fault(std::uint64_t line, const std::string& why) {
  if (!event_.fault_line) {
    event_.fault_line = line;
    event_.fault = why;
  }
}

std::string IcsImport::label(const Event& e) const {
  return e.has_summary ? "event " + quoted(e.summary) : std::string("event without SUMMARY");
}

// The order of the checks matters: recorded faults first, then DTSTART, which even a changed
// occurrence needs, then RECURRENCE-ID, and only after that cancellation and the rule.
void IcsImport::end_event() {
  const Event& e = event_;
  const auto unreadable = [&](std::uint64_t line, const std::string& why) {
    notes().line_skip(line, label(e) + " of line " + std::to_string(e.begin_line) +
                                " skipped: it cannot be read: " + why);
  };
  const auto skip = [&](std::uint64_t line, const std::string& why) {
    notes().line_skip(line, label(e) + " skipped: " + why);
  };
  if (e.fault_line) return unreadable(e.fault_line, e.fault);
  if (!e.has_dtstart) return unreadable(e.begin_line, "it has no DTSTART");
  Date start{};
  RuleKind rule{RuleKind::kNone, {}};
  std::vector<Date> rdates, exdates;
  // Turns a bad date or rule into one skipped event. Without the catch, the SourceError would
  // leave the function and end the whole import.
  try {
    start = date_of(e.dtstart.value, e.dtstart.type, e.dtstart.has_tzid, e.dtstart.line, "DTSTART");
    // Comes before the test for cancellation, because here STATUS:CANCELLED removes one date of
    // another event. The change is stored even if no event with its UID has been seen, since that
    // event may come later in the source.
    if (e.has_recurrence_id) {
      const DateValue& r = e.recurrence_id;
      changes_.push_back({e.uid, date_of(r.value, r.type, r.has_tzid, r.line, "RECURRENCE-ID"),
                          start, e.summary, e.has_summary, e.summary_truncated,
                          e.cancelled_line != 0, e.has_summary ? e.summary_line : e.begin_line});
      return;
    }
    if (e.cancelled_line) return skip(e.cancelled_line, "it is cancelled (STATUS:CANCELLED)");
    if (e.rrules > 1) return skip(e.rrule_line, "it has more than one RRULE");
    if (e.rrules) rule = rule_kind(e.rrule, start, e.rrule_line);
    for (std::size_t k = 0; k < e.rdate_count; ++k) add_dates(e.rdates[k], "RDATE", rdates);
    for (std::size_t k = 0; k < e.exdate_count; ++k) add_dates(e.exdates[k], "EXDATE", exdates);
  } catch (const SourceError& fault) {
    return unreadable(fault.line, fault.message);
  }
  // A sound rule of the wrong kind is reported as skipped, not as unreadable.
  if (rule.kind == RuleKind::kSkip)
    return skip(e.rrule_line,
                "it " + rule.why + " (RRULE " + quoted(e.rrule) + "), not once a year on one date");
  const std::uint64_t line = e.has_summary ? e.summary_line : e.begin_line;
  if (rule.kind == RuleKind::kYearly) {
    // The record is DTSTART's day and month, whatever other dates the event has.
    const bool other_days = std::any_of(rdates.begin(), rdates.end(), [&](const Date& d) {
      return d.month != start.month || d.day != start.day;
    });
    if (other_days)
      notes().line_note(e.rdates[0].line,
                        label(e) + ": the dates it adds on other days (RDATE) are not kept");
    if (e.exdate_count)
      notes().line_note(e.exdates[0].line,
                        label(e) + ": the years it leaves out (EXDATE) are not kept");
    // The year 0 marks an event that belongs to no single year; dated ones pass their own.
    add_event(line, static_cast<std::uint16_t>(start.day), static_cast<std::uint16_t>(start.month),
              e.summary, e.summary_truncated, 0);
    return;
  }
  // A single date needs no waiting. It does not enter dated_ either, so a change that names its
  // UID is left over in end() and noted.
  if (rule.kind == RuleKind::kNone && rdates.empty() && exdates.empty())
    return add_dated(line, e.summary, e.summary_truncated, start);
  // Dates known once the whole source is read: those of its rule, and its changes.
  Dated d{e.uid,
          e.summary,
          e.has_summary,
          e.summary_truncated,
          line,
          e.begin_line,
          start,
          {},
          e.rrule_line,
          {},
          std::move(exdates)};
  // DTSTART is not added beside a rule to expand: if the rule is for the second Sunday in May and
  // DTSTART is another day, only the rule's dates count. Without a rule, DTSTART is itself the
  // first date.
  if (rule.kind == RuleKind::kExpand) {
    d.rule = e.rrule;
  } else {
    d.dates.push_back(start);
    cover(start.year);
    for (const Date& date : rdates) cover(date.year);
  }
  d.dates.insert(d.dates.end(), rdates.begin(), rdates.end());
  dated_.push_back(std::move(d));
}

namespace {

constexpr std::size_t kFoldAt = 75;

// Fills from the last digit backwards, always 16 digits with leading zeros: 0x1f ends in 1f after
// fourteen zeros. The caller must have 16 bytes of room.
char* write_hex(char* out, std::uint64_t v) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 15; i >= 0; --i, v >>= 4) out[i] = kHex[v & 0xF];
  return out + 16;
}

// Writes `line` and CRLF, folded so that no line is longer than 75 octets: a line break and
// a blank go in before the character that would pass the limit. Returns the end.
char* write_folded_line(char* out, std::string_view line) {
  // Counts octets, not characters. The blank that opens a continuation counts as one, leaving 74
  // for text: 100 ASCII characters become a line of 75 and one of a blank and 25.
  std::size_t width = 0;
  for (std::size_t i = 0; i < line.size();) {
    const auto lead = static_cast<std::uint8_t>(line[i]);
    // The lead byte tells the length of a UTF-8 character. At width 74 a two-byte character would
    // reach 76, so the fold goes before it. The clamp below keeps a character cut short at the end
    // from being read past the line.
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
  // Prepared once, as it is the same for each record. It stops after the year so that write can
  // add month and day directly: 12 April completes it to 20000412.
  stamp_ = std::string("DTSTAMP:") + buf + "\r\nDTSTART;VALUE=DATE:2000";
}

void IcsExport::begin(std::string& out) {
  out.append(
      "BEGIN:VCALENDAR\r\n"
      "VERSION:2.0\r\n"
      "PRODID:-//Orvanhall//evconvert//EN\r\n"
      "CALSCALE:GREGORIAN\r\n");
}

// Writes straight into the caller's buffer and returns the new end. SUMMARY is the one line whose
// length depends on the record's text, so it alone is checked for folding.
char* IcsExport::write(char* out, std::uint64_t /*number*/, const EventRecord& record) {
  const std::uint64_t hash = event_hash(record);
  out = write_literal(out, "BEGIN:VEVENT\r\nUID:");
  out = write_hex(out, hash);
  *out++ = '-';
  out = write_number(out, uids_.count(hash));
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
  // The 8 octets of the property's name and colon count too, so up to 67 octets of escaped text
  // stay on one line.
  if (length <= kFoldAt) return write_literal(out, "\r\nEND:VEVENT\r\n");
  std::array<char, ExportFormat::kRecordRoom> copy;
  // Folding inserts bytes, so writing over the same memory would destroy text not yet read; hence
  // the copy. write_folded_line ends the line itself, which is why the literal after it has no
  // leading line break.
  std::memcpy(copy.data(), line, length);
  out = write_folded_line(line, std::string_view(copy.data(), length));
  return write_literal(out, "END:VEVENT\r\n");
}

void IcsExport::end(std::string& out) {
  out.append("END:VCALENDAR\r\n");
}

}  // namespace ev
