// calendar(1) files: the lines with a fixed month and day become events that recur every
// year. A date is month/day ("6/15", "06/15"; "15/6" where only that order is a date) or a
// month's name or its abbreviation with the day before or after it ("Jun 15", "Jun. 15",
// "June 15", "15 June"), and the text is what follows the first tab. The lines after a
// LANG= line are read in the charset of its locale (LANG=hr_HR.ISO8859-2, through iconv),
// and else as UTF-8. Passed over with a note: other settings (Easter=, ...), cpp directives
// (#include, #define, ...), and a line that goes on the one before (it begins with a tab). Skipped
// with their line and reason: a date that moves (a "*" after it, a weekday, Easter), one of every
// month or week, a line without a tab, and one that is no date at all. Comments (/* ... */) and
// blank lines count for nothing. The word joiners (U+2060) that evconvert's own export writes to
// keep cpp and calendar from changing a text are taken out again.
//
// A source with lines but not one entry, setting or directive among them is no calendar
// file: a SourceError.
//
// Export for BSD calendar(1): "LANG=utf-8" (the dates read in the C locale, the texts in
// UTF-8), then one line per record: month/day, a tab, the text.
//
// calendar runs its file through the C preprocessor, which would take "/*" for the start of
// a comment (hiding the events after it), a name such as __LINE__ for a macro, and a
// backslash at a line's end for a continuation. An invisible WORD JOINER (U+2060) goes in
// where a text would do one of these: between "/" and "*" and after an underscore that starts
// a word. calendar also drops the blanks at a line's end and lists no event with an empty text,
// so a joiner ends a text that is empty or ends in a blank or a backslash.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "formats/content_lines.h"
#include "formats/diagnostics.h"
#include "formats/export_format.h"
#include "formats/source_lines.h"

namespace ev {

class CalendarReader {
 public:
  CalendarReader(EventSink& sink, Diagnostics& notes);
  void feed(std::string_view bytes) { lines_.feed(bytes); }
  void finish();

 private:
  void line(std::string_view line, std::uint64_t number, bool truncated);
  void entry(std::string_view date, std::string_view text, std::uint64_t number, bool truncated);
  // LANG=locale: the charset of the lines after it.
  void language(std::string_view locale, std::uint64_t number);

  EventSink& sink_;
  Diagnostics& notes_;
  LineSplitter lines_;
  std::unique_ptr<CharsetDecoder> charset_;  // none: UTF-8
  bool in_comment_ = false;
  std::uint64_t placed_ = 0;    // entries, settings and directives
  std::uint64_t unplaced_ = 0;  // lines that are none of them
  std::uint64_t first_unplaced_ = 0;
  std::uint64_t last_entry_ = 0;
};

// The month (1-12) a name or its abbreviation of three letters or more names, in English
// and in any letter case, a "." after it allowed; 0 for none.
int month_of_name(std::string_view word);

// `text` without the word joiners (U+2060) in it.
std::string without_word_joiners(std::string_view text);

class CalendarExport : public ExportFormat {
 public:
  void begin(std::string& out) override;
  char* write(char* out, std::uint64_t number, const EventRecord& record) override;

 private:
  const CodeTable table_ = code_table();
};

}  // namespace ev
