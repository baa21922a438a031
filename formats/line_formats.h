// The import formats of the line readers: vCard address books, calendar(1) files and remind
// files, each a reader fed through ImportFormat (which passes over a byte order mark).
#pragma once

#include "formats/calendar.h"
#include "formats/import_format.h"
#include "formats/remind.h"
#include "formats/vcard.h"

namespace ev {

template <typename Reader>
class LineFormat : public ImportFormat {
 public:
  template <typename... Extra>
  explicit LineFormat(Diagnostics& notes, Extra&&... extra)
      : ImportFormat(notes), reader_(sink(), notes, std::forward<Extra>(extra)...) {}

 private:
  void consume(std::string_view bytes) override { reader_.feed(bytes); }
  void end() override { reader_.finish(); }

  Reader reader_;
};

using VcardImport = LineFormat<VcardReader>;
using CalendarImport = LineFormat<CalendarReader>;
using RemindImport = LineFormat<RemindReader>;

}  // namespace ev
