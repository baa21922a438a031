// iCalendar (RFC 5545) export: one VCALENDAR with one all-day VEVENT per record, repeating
// every year from the year 2000. That year is a leap year, so 29 February is a date, and by
// the RFC's rule that skips dates a year does not have, a yearly event on 29 February falls in
// leap years only, as calendars keep it. Lines end in CRLF and are folded at 75 octets
// between characters; SUMMARY is escaped as TEXT.
//
// A record's UID is "HASH-N@evconvert" (uid_counts.h). DTSTAMP is the time the events file
// was last changed.
#pragma once

#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "formats/export_format.h"
#include "formats/uid_counts.h"

namespace ev {

class IcsExport : public ExportFormat {
 public:
  // `records`: how many records the file holds, so that the UID counts are made room for once.
  explicit IcsExport(std::time_t modified, std::uint64_t records = 0);
  void begin(std::string& out) override;
  // The hashes and UID counts of the records. Worked out for many records at once, the
  // reads of the UID table overlap, where one record's would wait for its read: at a million
  // records the table is larger than the processor's caches, and the export takes half the
  // time it takes a record at a time.
  void look_ahead(std::span<const EventRecord> records) override;
  char* write(char* out, std::uint64_t number, const EventRecord& record) override;
  void end(std::string& out) override;

 private:
  struct Uid {
    std::uint64_t hash;
    std::uint32_t count;
  };

  std::string stamp_;  // "DTSTAMP:...Z", the line break and the start of DTSTART
  UidCounts uids_;
  std::vector<Uid> ahead_;  // what look_ahead worked out
  std::size_t next_ = 0;    // the entry of ahead_ that the next write() takes
  // TEXT as the RFC escapes it: backslash, semicolon and comma (no code is a line break).
  const CodeTable table_ = code_table({{'\\', "\\\\"}, {';', "\\;"}, {',', "\\,"}});
};

}  // namespace ev
