// remind(1) files: every REM line with a fixed day and month ("REM 14 Mar MSG text",
// "REM Mar 14 MSG text", month names in full or cut to three letters or more) becomes an
// event that recurs every year; with a year ("REM 14 Mar 2024 MSG ...") an event of that
// one date. An OMIT with a message ("OMIT 25 Dec MSG Christmas", as remind's holiday files
// write them) is read as such a REM. An advance warning (+N), a time (AT), PRIORITY, TAG,
// DURATION and INFO change nothing of the date and are passed over. The text is what
// follows MSG, MSF or CAL, its escapes undone (remind_text): the part between %" and %"
// when it is marked so, %% as %, %_ (a line break, here a blank) as a blank, ["..."] as its
// string; another %-substitution, and the age of the birthday idiom ("Ana's
// [_yr_num(1985)] birthday"), are taken out with a note. A line that ends in a backslash
// goes on the next one.
//
// Skipped with their line and reason: a REM on weekdays, every month, counted back, with
// repeats, an end or a condition; a REM whose text has another expression or that runs a
// command; and every other command (SET, an OMIT without a message, INCLUDE, ...).
// Comments (# and ;) and blank lines count for nothing. A source with lines but not one REM
// or command among them is no remind file: a SourceError.
//
// Export for remind(1): one "REM day Mon MSG text" line per record. In a MSG body remind
// reads "%" as a substitution, "[" as the start of an expression and a backslash at the
// line's end as a continuation; they are written as "%%", ["["] and a backslash followed by
// [""] (an empty expression), so that every text is shown as it is and nothing in it runs.
// remind gives 29 February in leap years only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/diagnostics.h"
#include "formats/export_format.h"
#include "formats/source_lines.h"

namespace ev {

class RemindReader {
 public:
  RemindReader(EventSink& sink, Diagnostics& notes);
  void feed(std::string_view bytes) { lines_.feed(bytes); }
  void finish();

 private:
  void physical_line(std::string_view line, std::uint64_t number, bool truncated);
  void line(std::string_view line, std::uint64_t number, bool truncated);
  // A REM (or an OMIT with a message) after its command word.
  void reminder(std::string_view rest, std::uint64_t number, bool truncated,
                std::string_view command);

  EventSink& sink_;
  Diagnostics& notes_;
  LineSplitter lines_;
  std::string joined_;  // a line that goes on after a backslash
  std::uint64_t joined_number_ = 0;
  bool joined_truncated_ = false;
  bool joining_ = false;
  std::uint64_t placed_ = 0;
  std::uint64_t unplaced_ = 0;
  std::uint64_t first_unplaced_ = 0;
};

// The text of a MSG body with remind's escapes undone: the part between %" and %" when it
// has them; ["..."] as its string; the birthday idiom's age ([_yr_num(1985)], [ord($Ty-1985)],
// ...) taken out with a blank beside it.
struct RemindText {
  std::string text;
  std::size_t dropped = 0;        // the %-substitutions taken out
  std::vector<std::string> ages;  // the expressions of an age taken out
  bool expression = false;        // another expression: no text
};
RemindText remind_text(std::string_view body);

class RemindExport : public ExportFormat {
 public:
  char* write(char* out, std::uint64_t number, const EventRecord& record) override;

 private:
  const CodeTable table_ = code_table({{'%', "%%"}, {'[', "[\"[\"]"}});
};

}  // namespace ev
