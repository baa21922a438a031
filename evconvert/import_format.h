// An import format: the bytes of a source fed in pieces of any size, and the records of its
// events in the source's order. A fault of the source throws SourceError and leaves no
// record to append: an import is all or nothing. Notes (a text cut, an event skipped) go to
// the Diagnostics.
//
// Memory stays bounded for a source of any size: a line (or a CSV field) keeps its first
// 64 KiB, which holds more than any date, rule or 40-character text needs, and one import
// reads at most 10,000,000 events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "evconvert/diagnostics.h"
#include "evconvert/event_text.h"
#include "store/event_record.h"

namespace ev {

inline constexpr std::size_t kLineKept = 64 * 1024;
inline constexpr std::size_t kMaxImportEvents = 10'000'000;

// A fault of the source: the line it is on and what is wrong.
struct SourceError {
  std::uint64_t line;
  std::string message;
};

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
  std::span<const EventRecord> records() const { return records_; }

 protected:
  virtual void consume(std::string_view bytes) = 0;
  virtual void end() = 0;
  // Adds the event of `line` with its text in UTF-8 (`truncated`: the text is the start of a
  // longer one), noting what the text loses in code page 437.
  void add_event(std::uint64_t line, std::uint16_t day, std::uint16_t month, std::string_view utf8,
                 bool truncated);
  Diagnostics& notes() { return notes_; }

 private:
  Diagnostics& notes_;
  std::vector<EventRecord> records_;
  TextImporter texts_;
  ImportedText text_;  // the last text imported, kept for its buffers
  std::string head_;   // the first bytes, until it is known whether they are a byte order mark
  bool head_done_ = false;
};

// "ics" or "csv"; nothing for another name.
std::unique_ptr<ImportFormat> make_import_format(std::string_view name, Diagnostics& notes);

}  // namespace ev
