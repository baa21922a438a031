/*
 * Hands the bytes of a source to the reader of its format, less a UTF-8 byte order mark at the
 * start. feed() holds the first bytes back in head_ until they are a mark or can no longer become
 * one, then passes later pieces straight to consume(). finish() hands over what is still held and
 * calls end(), so it comes once, after the last feed(). read_candidates() runs that order over a
 * source in memory and moves the events out.
 */
#include "formats/import_format.h"

#include <algorithm>

#include "formats/csv.h"
#include "formats/ics.h"
#include "formats/line_formats.h"

namespace ev {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

void ImportFormat::feed(std::string_view bytes) {
  if (head_done_) {
    consume(bytes);
    return;
  }
  head_.append(bytes);
  // Pieces may split the mark: after EF BB alone the next byte decides, while a first byte of "B"
  // settles it at once.
  if (head_.size() < kByteOrderMark.size() && kByteOrderMark.starts_with(head_)) return;
  head_done_ = true;
  const std::string head = std::move(head_);
  consume(std::string_view(head).substr(head.starts_with(kByteOrderMark) ? 3 : 0));
}

void ImportFormat::expect_bytes(std::uint64_t bytes) {
  const std::size_t per_event = bytes_per_event();
  if (per_event == 0) return;
  const auto events = std::min<std::uint64_t>(bytes / per_event, kMaxImportEvents);
  collector_.candidates().records.reserve(static_cast<std::size_t>(events));
}

void ImportFormat::finish() {
  if (!head_done_) {
    head_done_ = true;
    if (head_ != kByteOrderMark) consume(head_);
  }
  end();
}

std::unique_ptr<ImportFormat> make_import_format(std::string_view name, Diagnostics& notes,
                                                 const ImportOptions& options) {
  if (name == "ics") return std::make_unique<IcsImport>(notes, options.year);
  if (name == "csv") return std::make_unique<CsvImport>(notes, options.texts);
  if (name == "vcard") return std::make_unique<VcardImport>(notes, options.texts);
  if (name == "calendar") return std::make_unique<CalendarImport>(notes);
  if (name == "remind") return std::make_unique<RemindImport>(notes);
  return nullptr;
}

Candidates read_candidates(std::string_view format, std::string_view source, Diagnostics& notes,
                           const ImportOptions& options) {
  const auto reader = make_import_format(format, notes, options);
  if (!reader) throw SourceError{0, "no import format " + std::string(format)};
  reader->feed(source);
  reader->finish();
  return std::move(reader->candidates());
}

}  // namespace ev
