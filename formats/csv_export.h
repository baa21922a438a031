// CSV export (RFC 4180): a header "number,day,month,text", then one row per record with
// its record number, day, month and text, the text always in double quotes (a quote inside
// doubled), so that its leading and trailing blanks stay visible. Lines end in CRLF.
#pragma once

#include "formats/export_format.h"

namespace ev {

class CsvExport : public ExportFormat {
 public:
  void begin(std::string& out) override;
  char* write(char* out, std::uint64_t number, const EventRecord& record) override;

 private:
  const CodeTable table_ = code_table({{'"', "\"\""}});
};

}  // namespace ev
