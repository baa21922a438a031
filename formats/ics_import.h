// iCalendar (RFC 5545) import. Lines may end in CRLF or LF and are unfolded first; then the
// file must be one or more VCALENDAR objects. Each VEVENT in one becomes a record when it
// comes once a year on one date:
// - with no RRULE, a single dated event, on the date of its DTSTART;
// - with RRULE:FREQ=YEARLY (INTERVAL=1, BYMONTH and BYMONTHDAY only as DTSTART's, WKST
//   and RSCALE=GREGORIAN allowed), on DTSTART's day and month.
// A DTSTART in UTC counts on its date in the local time zone; one with TZID or floating, on
// the date it names. A single event keeps the year of its date (import_rules.h decides
// which become records). Any other rule (another frequency, an interval, an end, BYDAY,
// ...), extra dates (RDATE), a changed occurrence (RECURRENCE-ID), a cancelled event, and a
// component that is no event (VTODO, VJOURNAL, ...) are skipped with a note. SUMMARY is the
// text. An event that cannot be read (no valid DTSTART, an empty or broken RRULE, a line that
// is no property, a SUMMARY that is not UTF-8) is skipped with its line and the reason; a line
// that is no property outside any event is passed over with a note. What is no iCalendar at
// all (no BEGIN:VCALENDAR, BEGIN and END that do not pair) is a SourceError.
#pragma once

#include <string>
#include <vector>

#include "formats/import_format.h"

namespace ev {

class IcsImport : public ImportFormat {
 public:
  explicit IcsImport(Diagnostics& notes) : ImportFormat(notes) {}

  // The properties the reader acts on.
  enum class Known {
    kBegin,
    kEnd,
    kDtstart,
    kSummary,
    kRrule,
    kRdate,
    kExdate,
    kRecurrenceId,
    kStatus,
    kOther
  };

 private:
  // A property the event keeps. Its buffers stay from one event to the next.
  struct Property {
    bool present = false;
    std::string value;       // SUMMARY: the text with its escapes undone
    std::string value_type;  // the VALUE parameter, upper case
    bool has_tzid = false;
    bool truncated = false;
    std::uint64_t line = 0;
    void clear() {
      present = has_tzid = truncated = false;
      value.clear();
      value_type.clear();
      line = 0;
    }
  };
  // What a line's parameters say.
  struct Parameters {
    std::string_view value_type;  // as written
    bool has_tzid = false;
  };
  struct Event {
    std::uint64_t begin_line = 0;
    Property dtstart;
    Property summary;
    Property rrule;
    int rrules = 0;
    std::uint64_t rdate_line = 0;
    std::uint64_t exdate_line = 0;
    std::uint64_t recurrence_id_line = 0;
    std::uint64_t cancelled_line = 0;
    std::uint64_t fault_line = 0;  // the first thing that keeps the event from being read
    std::string fault;
  };

  void consume(std::string_view bytes) override;
  // BEGIN, DTSTART, SUMMARY and END alone take some 70 bytes.
  std::size_t bytes_per_event() const override { return 64; }
  void end() override;
  void append_to_line(std::string_view bytes);
  // The unfolded line in line_, then the next one begins.
  void content_line();
  void parse_line(std::string_view line, bool truncated);
  void begin_component(std::string_view name);
  void end_component(std::string_view name);
  // A property of the event at hand; only DTSTART, SUMMARY and RRULE keep their value.
  void event_property(Known kind, std::string_view value, const Parameters& parameters,
                      bool truncated);
  void end_event();
  // The event at hand cannot be read: it is skipped at its END.
  void event_fault(std::uint64_t line, const std::string& why);

  // Unfolding: the logical line so far, from physical line `line_start_`.
  std::string line_;
  bool line_truncated_ = false;
  std::uint64_t line_start_ = 1;
  std::uint64_t physical_line_ = 1;
  bool after_break_ = false;  // a line break was read; the next byte says whether it folds

  // The open components, upper case, outermost first: the first depth_ of components_ (whose
  // strings stay for the next component that opens at their depth).
  std::vector<std::string> components_;
  std::vector<std::uint64_t> component_lines_;
  std::size_t depth_ = 0;
  bool in_event_ = false;  // the innermost component is a VEVENT of a VCALENDAR
  std::uint64_t calendars_ = 0;
  Event event_;
};

}  // namespace ev
