// Runs an import format over a source held in memory, whole or in pieces of a given size,
// and keeps what came of it: the events it gives (as records), the notes, or the source error.
#pragma once

#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "formats/import_format.h"

namespace ev::test {

struct ImportOutcome {
  std::vector<EventRecord> records;
  std::vector<std::int32_t> years;  // of each record's event: 0 for one that recurs
  std::string notes;
  std::optional<SourceError> error;
  std::uint64_t skipped = 0;
};

inline ImportOutcome run_import(std::string_view format, std::string_view source,
                                std::size_t piece = 0, const ImportOptions& options = {}) {
  std::ostringstream out;
  Diagnostics notes(out, "src");
  const auto reader = make_import_format(format, notes, options);
  ImportOutcome outcome;
  try {
    if (piece == 0) piece = source.size() + 1;
    for (std::size_t at = 0; at < source.size(); at += piece)
      reader->feed(source.substr(at, piece));
    reader->finish();
    const Candidates& got = reader->candidates();
    outcome.records = got.records;
    outcome.years.assign(got.records.size(), 0);
    for (const Candidates::Single& s : got.singles) outcome.years[s.index] = s.year;
  } catch (const SourceError& e) {
    outcome.error = e;
  }
  outcome.notes = out.str();
  outcome.skipped = notes.skipped();
  return outcome;
}

}  // namespace ev::test
