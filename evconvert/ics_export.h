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
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "evconvert/export_format.h"

namespace ev {

class IcsExport : public ExportFormat {
 public:
  // `records`: how many records the file holds, so that the UID counts are made room for once.
  explicit IcsExport(std::time_t modified, std::uint64_t records = 0);
  void begin(std::string& out) override;
  // The hashes and UID counts of the records, computed together.
  void look_ahead(std::span<const EventRecord> records) override;
  char* write(char* out, std::uint64_t number, const EventRecord& record) override;
  char* write(char* out, std::uint64_t number, const EventRecord& record,
              std::string_view text) override;
  void end(std::string& out) override;

 private:
  template <typename Text>
  char* entry(char* out, const EventRecord& record, const Text& text);

  // How many records so far had each hash. An open-addressing table holds the hashes (a
  // node per record would cost more than all the rest of an export), with the counts of the
  // hashes seen again beside it. In a file of a million records the table is far larger
  // than the processor's caches, and almost every hash is new: a filter of a few bits a
  // hash, which does fit, tells a new hash without touching the table, and new hashes go in
  // in batches, their slots fetched ahead. Memory: about 26 bytes a record.
  class HashCounts {
   public:
    // Room for `n` hashes without growing.
    void expect(std::size_t n);
    // Starts fetching what count(hash) reads.
    void prefetch(std::uint64_t hash) const;
    // The count for `hash` before this call; counts it.
    std::uint32_t count(std::uint64_t hash);

   private:
    // False for a hash never counted; true for one counted, and for a few others.
    bool maybe_seen(std::uint64_t hash) const;
    void add_to_filter(std::uint64_t hash);
    // Where `hash` is in the table, or the empty slot where it goes.
    std::size_t slot(std::uint64_t hash) const;
    // Puts the hashes counted since the last batch into the table.
    void insert_pending();
    void grow(std::size_t slots);

    std::vector<std::uint64_t> hashes_;   // 0: an empty slot (hash 0 is counted apart)
    std::vector<std::uint32_t> repeats_;  // beside each hash: how many more had it
    std::vector<std::uint64_t> filter_;   // 64 bits for every 8 slots
    std::vector<std::uint64_t> pending_;  // counted once, not yet in the table
    std::size_t used_ = 0;                // hashes in the table and pending
    std::uint32_t zeros_ = 0;             // how many had hash 0
  };

  // What look_ahead worked out for its records: the hash and the UID count of each.
  struct Uid {
    std::uint64_t hash;
    std::uint32_t count;
  };

  std::string stamp_;  // "DTSTAMP:...Z", the line break and the start of DTSTART
  HashCounts seen_;
  std::span<const EventRecord> ahead_;
  std::vector<Uid> ahead_uids_;
  std::vector<std::uint64_t> ahead_hashes_;
  std::size_t next_ = 0;  // the next record of ahead_ to be written
};

// Writes `line` and CRLF, folded so that no line is longer than 75 octets: a line break and
// a blank go in before the character that would pass the limit. Returns the end.
char* write_folded_line(char* out, std::string_view line);
// Appends `text` as an iCalendar TEXT value: backslash, semicolon, comma and line breaks
// escaped.
void append_ics_text(std::string& out, std::string_view text);

}  // namespace ev
