// iCalendar (RFC 5545) export: one VCALENDAR with one all-day VEVENT per record, repeating
// every year from the year 2000. That year is a leap year, so 29 February is a date, and by
// the RFC's rule that skips dates a year does not have, a yearly event on 29 February falls in
// leap years only, as calendars keep it. Lines end in CRLF and are folded at 75 octets
// between characters; SUMMARY is escaped as TEXT.
//
// A record's UID is made from its day, month and text and from how many records before it
// have the same ("HASH-N@evconvert"): the same file always gives the same UIDs, and a record
// keeps its UID when others are added or removed. DTSTAMP is the time the events file was
// last changed.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "evconvert/export_format.h"

namespace ev {

class IcsExport : public ExportFormat {
 public:
  explicit IcsExport(std::time_t modified);
  void begin(std::string& out) override;
  void add(std::string& out, std::uint64_t number, const EventRecord& record,
           std::string_view text) override;
  void end(std::string& out) override;

 private:
  // How many records so far had each hash: an open-addressing table, as a node per record
  // would cost more than all the rest of an export.
  class HashCounts {
   public:
    // The count for `hash` before this call; counts it.
    std::uint32_t count(std::uint64_t hash);

   private:
    // Where `hash` is, or the empty slot where it goes.
    std::size_t slot(std::uint64_t hash) const;
    void grow();
    struct Slot {
      std::uint64_t hash = 0;
      std::uint32_t count = 0;  // 0: an empty slot, else how many had the hash
    };
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
  };

  std::string stamp_;  // DTSTAMP's value
  HashCounts seen_;
  std::string line_;  // the SUMMARY line before folding
};

// Appends `line` and CRLF, folded so that no line is longer than 75 octets: a line break and
// a blank go in before the character that would pass the limit.
void append_folded_line(std::string& out, std::string_view line);
// Appends `text` as an iCalendar TEXT value: backslash, semicolon, comma and line breaks
// escaped.
void append_ics_text(std::string& out, std::string_view text);

}  // namespace ev
