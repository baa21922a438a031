// What every import reader shares: the fault that refuses a whole source, and the bounds that
// keep an import's memory bounded for a source of any size. A line (or a CSV field) keeps its
// first 64 KiB, which holds more than any date, rule or 40-character text needs, and one
// import reads at most 10,000,000 events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ev {

inline constexpr std::size_t kLineKept = 64 * 1024;
inline constexpr std::size_t kMaxImportEvents = 10'000'000;

// A fault of the source: the line it is on and what is wrong.
struct SourceError {
  std::uint64_t line;
  std::string message;
};

}  // namespace ev
