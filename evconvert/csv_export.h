// CSV export (RFC 4180): a header "number,day,month,text", then one row per record with
// its record number, day, month and text, the text always in double quotes (a quote inside
// doubled), so that its leading and trailing blanks stay visible. Lines end in CRLF.
#pragma once

#include "evconvert/digits.h"
#include "evconvert/export_format.h"

namespace ev {

class CsvExport : public ExportFormat {
 public:
  void begin(std::string& out) override;
  char* write(char* out, std::uint64_t number, const EventRecord& record) override;
  char* write(char* out, std::uint64_t number, const EventRecord& record,
              std::string_view text) override;

 private:
  template <typename Text>
  char* entry(char* out, std::uint64_t number, const EventRecord& record, const Text& text);

  CountingNumber number_;
};

}  // namespace ev
