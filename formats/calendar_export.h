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

#include "formats/export_format.h"

namespace ev {

class CalendarExport : public ExportFormat {
 public:
  void begin(std::string& out) override;
  char* write(char* out, std::uint64_t number, const EventRecord& record) override;

 private:
  const CodeTable table_ = code_table();
};

}  // namespace ev
