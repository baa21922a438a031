// One run of an import format over fuzzed bytes: fed whole, and again in pieces whose sizes
// the first byte sets. Both runs must end alike (the same records, or the same fault at the
// same line), every record must hold a calendar date and at most 40 characters, and nothing
// may crash, hang or read out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string_view>
#include <vector>

#include "formats/calendar_date.h"
#include "formats/import_format.h"

namespace ev {

struct ImportEnd {
  std::vector<EventRecord> records;
  bool failed = false;
  std::uint64_t line = 0;
  std::string message;
};

inline ImportEnd run_fuzzed_import(std::string_view format, std::string_view bytes,
                                   std::size_t piece) {
  struct Discard : std::streambuf {
    int overflow(int c) override { return c; }
  } discard;
  std::ostream out(&discard);
  Diagnostics notes(out, "fuzz");
  const auto reader = make_import_format(format, notes);
  ImportEnd end;
  try {
    for (std::size_t at = 0; at < bytes.size(); at += piece) reader->feed(bytes.substr(at, piece));
    reader->finish();
    end.records = reader->candidates().records;
  } catch (const SourceError& e) {
    end.failed = true;
    end.line = e.line;
    end.message = e.message;
  }
  return end;
}

inline int fuzz_import(std::string_view format, const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const ImportEnd whole = run_fuzzed_import(format, bytes, bytes.size() + 1);
  const std::size_t piece = size ? 1 + data[0] % 13 : 1;
  const ImportEnd pieces = run_fuzzed_import(format, bytes, piece);
  if (whole.failed != pieces.failed || whole.line != pieces.line ||
      whole.message != pieces.message || whole.records != pieces.records)
    std::abort();
  for (const EventRecord& r : whole.records)
    if (!is_yearly_date(r.day, r.month) || r.text_length > kTextCapacity) std::abort();
  return 0;
}

}  // namespace ev
