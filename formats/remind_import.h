// remind(1) files: every REM line with a fixed day and month ("REM 14 Mar MSG text",
// "REM Mar 14 MSG text", month names in full or cut to three letters or more) becomes an
// event that recurs every year; with a year ("REM 14 Mar 2024 MSG ...") an event of that
// one date. An advance warning (+N), a time (AT), PRIORITY, TAG, DURATION and INFO change
// nothing of the date and are passed over. The text is what follows MSG, MSF or CAL, its
// escapes undone: %% is %, %" and %_ (a line break, here a blank) are taken out or
// replaced, ["..."] is its string; another %-substitution is taken out with a note. A line
// that ends in a backslash goes on the next one.
//
// Skipped with their line and reason: a REM on weekdays, every month, counted back, with
// repeats, an end or a condition; a REM whose text has an expression or that runs a
// command; and every other command (SET, OMIT, INCLUDE, ...). Comments (# and ;) and blank
// lines count for nothing. A source with lines but not one REM or command among them is no
// remind file: a SourceError.
#pragma once

#include <cstdint>
#include <string>

#include "formats/diagnostics.h"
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
  void reminder(std::string_view rest, std::uint64_t number, bool truncated);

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

// The text of a MSG body with remind's escapes undone; nothing when it holds an expression
// other than a string. `dropped` counts the substitutions taken out.
std::optional<std::string> remind_text(std::string_view body, std::size_t& dropped);

}  // namespace ev
