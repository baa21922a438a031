// iCalendar (RFC 5545): the import's reader and the export's writer.
//
// Import. The content lines (content_lines.h: any line end, a byte order mark, folds) must
// make one or more VCALENDAR objects; what follows the last END:VCALENDAR is passed over with
// a note. Each VEVENT gives what its dates say, for the import rules (import_rules.h):
// - a plain yearly rule (RRULE:FREQ=YEARLY, INTERVAL=1, BYMONTH and BYMONTHDAY only as
//   DTSTART's, WKST and RSCALE=GREGORIAN allowed) an event that recurs every year on
//   DTSTART's day and month, whatever its changed occurrences (RECURRENCE-ID) do;
// - no rule (also an empty RRULE, or one of COUNT=1) its dates: DTSTART and its RDATEs, less
//   its EXDATEs, each with its year;
// - another yearly rule (BYDAY, BYMONTH of other months, BYYEARDAY, ...) the dates libical's
//   recurrence iterator gives it over the years the source covers (those of its dated
//   events from the rule's start on, at most 10; 10 from its start when the source has no
//   other), and the year asked for beside them, with its RDATEs and less its EXDATEs.
// A changed occurrence (a VEVENT with the UID of one of the last two and a RECURRENCE-ID)
// takes the place of the date it names, with its own date and SUMMARY, or cancels it
// (STATUS:CANCELLED). The events with such dates come after the others, in the order of the
// source, once the whole source has been read.
// A DTSTART in UTC counts on its date in the local time zone; one with TZID or floating, on
// the date it names. SUMMARY is the text. Skipped with a note: a rule of another frequency,
// of an interval, or with an end; a cancelled event; a component that is no event (VTODO,
// VJOURNAL, ...). An event that cannot be read (no valid DTSTART, a broken RRULE or RDATE, a
// line that is no property, a SUMMARY that is not UTF-8) is skipped with its line and the
// reason; a line that is no property outside any event is passed over with a note. What is
// no iCalendar at all (no BEGIN:VCALENDAR, BEGIN and END that do not pair) is a SourceError.
//
// Export: one VCALENDAR with one all-day VEVENT per record, repeating every year from the
// year 2000. That year is a leap year, so 29 February is a date, and by the RFC's rule that
// skips dates a year does not have, a yearly event on 29 February falls in leap years only,
// as calendars keep it. Lines end in CRLF and are folded at 75 octets between characters;
// SUMMARY is escaped as TEXT. A record's UID is "HASH-N@evconvert" (uid_counts.h). DTSTAMP is
// the time the events file was last changed.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/content_lines.h"
#include "formats/export_format.h"
#include "formats/import_format.h"
#include "formats/uid_counts.h"

namespace ev {

class IcsImport : public ImportFormat {
 public:
  // `year`: a year whose dates of the other yearly rules are wanted too (--year); 0 none.
  explicit IcsImport(Diagnostics& notes, int year = 0);

  struct Date {
    int year = 0, month = 0, day = 0;
    auto operator<=>(const Date&) const = default;
  };
  // A date of a DATE-TIME or DATE list property (RDATE, EXDATE, RECURRENCE-ID), as written.
  struct DateValue {
    std::string value;
    std::string type;  // the VALUE parameter, upper case
    bool has_tzid = false;
    std::uint64_t line = 0;
  };

 private:
  struct Event {
    std::uint64_t begin_line = 0;
    bool has_dtstart = false;
    DateValue dtstart;
    bool has_summary = false;
    std::string summary;  // the text with its escapes undone
    std::uint64_t summary_line = 0;
    bool summary_truncated = false;
    int rrules = 0;
    std::string rrule;
    std::uint64_t rrule_line = 0;
    std::string uid;
    std::vector<DateValue> rdates, exdates;
    std::size_t rdate_count = 0, exdate_count = 0;  // of the vectors, kept for their strings
    bool has_recurrence_id = false;
    DateValue recurrence_id;
    std::uint64_t cancelled_line = 0;
    std::uint64_t fault_line = 0;  // the first thing that keeps the event from being read
    std::string fault;
  };
  // An event whose dates are known only once the whole source is read: one with dates
  // besides DTSTART, with EXDATEs, or with a rule to expand.
  struct Dated {
    std::string uid;
    std::string text;
    bool has_summary;
    bool truncated;
    std::uint64_t line;  // of its SUMMARY, or its BEGIN
    std::uint64_t begin_line;
    Date start;
    std::string rule;  // empty: its dates are `dates`
    std::uint64_t rule_line;
    std::vector<Date> dates, exdates;
  };
  // A changed occurrence of a Dated.
  struct Change {
    std::string uid;
    Date of;    // the occurrence it changes
    Date date;  // where it goes
    std::string text;
    bool has_summary;
    bool truncated;
    bool cancelled;
    std::uint64_t line;
  };

  void consume(std::string_view bytes) override { lines_.feed(bytes); }
  // BEGIN, DTSTART, SUMMARY and END alone take some 70 bytes.
  std::size_t bytes_per_event() const override { return 64; }
  void end() override;
  void content_line(const ContentLine& line);
  void begin_component(std::string_view name, std::uint64_t line);
  void end_component(std::string_view name, std::uint64_t line);
  // A property of the event at hand, of the kind ics.cc tells it by.
  void event_property(const ContentLine& line, int kind);
  void end_event();
  // The event at hand cannot be read: it is skipped at its END.
  void event_fault(std::uint64_t line, const std::string& why);
  std::string label(const Event& e) const;
  // The source covers `year`: rules are expanded over the years it covers.
  void cover(int year);
  void add_dated(std::uint64_t line, const std::string& text, bool truncated, const Date& date);
  // The dates of a Dated, its changes applied, handed on as events.
  void resolve(Dated& d, std::vector<Change*>& changes, int from_year, int to_year);

  ContentLineReader lines_;
  int year_;
  // The open components, upper case, outermost first: the first depth_ of components_ (whose
  // strings stay for the next component that opens at their depth).
  std::vector<std::string> components_;
  std::vector<std::uint64_t> component_lines_;
  std::size_t depth_ = 0;
  bool in_event_ = false;  // the innermost component is a VEVENT of a VCALENDAR
  std::uint64_t calendars_ = 0;
  // After the end of a calendar: the depth of the components passed over, and whether the
  // note that says so is written.
  std::size_t outside_depth_ = 0;
  bool outside_noted_ = false;
  Event event_;
  std::vector<Dated> dated_;
  std::vector<Change> changes_;
  // The years of the dates read so far (single events, and Dated ones without a rule).
  int first_year_ = 0, last_year_ = 0;
};

class IcsExport : public ExportFormat {
 public:
  // `records`: how many records the file holds, so that the UID counts are made room for once.
  explicit IcsExport(std::time_t modified, std::uint64_t records = 0);
  void begin(std::string& out) override;
  char* write(char* out, std::uint64_t number, const EventRecord& record) override;
  void end(std::string& out) override;

 private:
  std::string stamp_;  // "DTSTAMP:...Z", the line break and the start of DTSTART
  UidCounts uids_;
  // TEXT as the RFC escapes it: backslash, semicolon and comma (no code is a line break).
  const CodeTable table_ = code_table({{'\\', "\\\\"}, {';', "\\;"}, {',', "\\,"}});
};

// The dates that the yearly rule `rule` (an RRULE value without an end or an interval) gives
// from `start` in the years `from_year` to `to_year` and in `also_year` (0: none), by
// libical's recurrence iterator, in order; nothing when libical cannot read the rule.
std::optional<std::vector<IcsImport::Date>> expand_rule(const std::string& rule,
                                                        const IcsImport::Date& start, int from_year,
                                                        int to_year, int also_year);

}  // namespace ev
