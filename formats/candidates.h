// The events a source gives, collected as candidates for the import rules: each text turned
// into code page 437 as evedit turns typed letters (with a note for what it loses), each
// kept with its line and the year of its one date.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "formats/diagnostics.h"
#include "formats/event_text.h"
#include "formats/import_rules.h"
#include "formats/source_lines.h"

namespace ev {

class CandidateCollector : public EventSink {
 public:
  explicit CandidateCollector(Diagnostics& notes) : notes_(notes) {}
  // A text that is not UTF-8 skips its event, with a note; more than 10,000,000 events are
  // a SourceError.
  void event(std::uint64_t line, std::uint16_t day, std::uint16_t month, std::int32_t year,
             std::string_view utf8, bool truncated) override;
  Candidates& candidates() { return candidates_; }

 private:
  Diagnostics& notes_;
  TextImporter texts_;
  ImportedText text_;  // the last text imported, kept for its buffers
  Candidates candidates_;
};

}  // namespace ev
