/*
 * Turns the bytes of a source into candidate events through a reader chosen by name. feed holds
 * back the first bytes until it can tell a byte order mark from content, then passes all later
 * bytes straight to the reader's consume. finish must follow the last piece, since it releases
 * bytes still held and calls end. read_candidates runs that sequence over a source already in
 * memory.
 */
#include "evconvert/import_format.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "evconvert/csv_import.h"
#include "evconvert/ics_import.h"
#include "evconvert/line_formats.h"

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
  // A lone EF, or EF BB, could still grow into the mark, so it waits for more; a first byte of B
  // fails the prefix test and goes on at once.
  if (head_.size() < kByteOrderMark.size() && kByteOrderMark.starts_with(head_)) return;
  head_done_ = true;
  const std::string head = std::move(head_);
  consume(std::string_view(head).substr(head.starts_with(kByteOrderMark) ? 3 : 0));
}

void ImportFormat::expect_bytes(std::uint64_t bytes) {
  const std::size_t per_event = bytes_per_event();
  if (per_event == 0) return;
  const auto events = std::min<std::uint64_t>(bytes / per_event, kMaxImportEvents);
  auto& records = collector_.candidates().records;
  records.reserve(static_cast<std::size_t>(events));
  // Huge pages for the room where the system grants them (a hint on memory of our own):
  // a million records then fault in a few dozen pages, not ten thousand.
  constexpr std::uintptr_t kHugePage = 2 << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(records.data());
  const std::uintptr_t end = start + records.capacity() * sizeof(EventRecord);
  // The start is rounded up and the end down to 2 MiB, so the hint stays inside the reserved
  // block: 3 to 9 MiB gives 4 to 8. A block without a full huge page gets no hint.
  const std::uintptr_t from = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t to = end & ~(kHugePage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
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
  if (name == "ics") return std::make_unique<IcsImport>(notes);
  if (name == "csv") return std::make_unique<CsvImport>(notes, options.texts);
  if (name == "vcard") return std::make_unique<VcardImport>(notes, options.texts);
  if (name == "calendar") return std::make_unique<CalendarImport>(notes);
  if (name == "remind") return std::make_unique<RemindImport>(notes);
  return nullptr;
}

Candidates read_candidates(std::string_view format, std::string_view source,
                                       Diagnostics& notes, const ImportOptions& options) {
  const auto reader = make_import_format(format, notes, options);
  if (!reader) throw SourceError{0, "no import format " + std::string(format)};
  reader->feed(source);
  reader->finish();
  return std::move(reader->candidates());
}

}  // namespace ev
