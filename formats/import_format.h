// An import format: the bytes of a source fed in pieces of any size, and the events it gives
// in the source's order, as candidates for the import rules (import_rules.h), which choose
// the records to append. An event that cannot be read is skipped with its line and the
// reason; a source that is no source of the format at all throws SourceError and leaves
// nothing to append: an import is all or nothing. Notes (a text cut, an event skipped) go to
// the Diagnostics. Memory stays bounded (source_error.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/candidates.h"
#include "formats/diagnostics.h"
#include "formats/source_error.h"
#include "formats/vcard.h"
#include "store/event_record.h"

namespace ev {

class ImportFormat {
 public:
  explicit ImportFormat(Diagnostics& notes) : notes_(notes) {}
  virtual ~ImportFormat() = default;
  ImportFormat(const ImportFormat&) = delete;
  ImportFormat& operator=(const ImportFormat&) = delete;

  // A UTF-8 byte order mark at the very start is passed over.
  void feed(std::string_view bytes);
  // The source has ended.
  void finish();
  // The source will have about this many bytes: room for its events is made at once, so
  // that a million of them are not copied as their memory grows.
  void expect_bytes(std::uint64_t bytes);
  // The events read, in the source's order, for the import rules (import_rules.h).
  Candidates& candidates() { return collector_.candidates(); }

 protected:
  virtual void consume(std::string_view bytes) = 0;
  // The fewest bytes an event of the format takes, about; 0: no guess.
  virtual std::size_t bytes_per_event() const { return 0; }
  virtual void end() = 0;
  // Adds the event of `line` with its text in UTF-8 (`truncated`: the text is the start of a
  // longer one), noting what the text loses in code page 437; `year` is the year of its one
  // date, 0 for an event that recurs every year. A text that is not UTF-8 skips the event.
  void add_event(std::uint64_t line, std::uint16_t day, std::uint16_t month, std::string_view utf8,
                 bool truncated, std::int32_t year = 0) {
    collector_.event(line, day, month, year, utf8, truncated);
  }
  EventSink& sink() { return collector_; }
  Diagnostics& notes() { return notes_; }

 private:
  Diagnostics& notes_;
  CandidateCollector collector_{notes_};
  std::string head_;  // the first bytes, until it is known whether they are a byte order mark
  bool head_done_ = false;
};

// What the user chose: the texts of an address book's dates (vcard, Google Contacts' csv),
// and the year whose dates of moving events are wanted too (ics rules; 0 none).
struct ImportOptions {
  VcardTexts texts;
  int year = 0;
};

// "ics", "csv", "vcard", "calendar" or "remind"; nothing for another name.
std::unique_ptr<ImportFormat> make_import_format(std::string_view name, Diagnostics& notes,
                                                 const ImportOptions& options = {});

// The candidate events of a whole source held in memory (an iCalendar document fetched by a
// sync, say), for plan_import (import_rules.h). Throws SourceError when it is no source of
// that format; notes go to `notes`.
Candidates read_candidates(std::string_view format, std::string_view source, Diagnostics& notes,
                           const ImportOptions& options = {});

}  // namespace ev
