// Export for remind(1): one "REM day Mon MSG text" line per record. In a MSG body remind
// reads "%" as a substitution, "[" as the start of an expression and a backslash at the
// line's end as a continuation; they are written as "%%", ["["] and a backslash followed by
// [""] (an empty expression), so that every text is shown as it is and nothing in it runs.
// remind gives 29 February in leap years only.
#pragma once

#include "formats/export_format.h"

namespace ev {

class RemindExport : public ExportFormat {
 public:
  char* write(char* out, std::uint64_t number, const EventRecord& record) override;

 private:
  const CodeTable table_ = code_table({{'%', "%%"}, {'[', "[\"[\"]"}});
};

}  // namespace ev
