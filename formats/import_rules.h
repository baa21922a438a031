// What an import adds to the events file, decided from every event the source gives:
//
// - An event that recurs every year by its own rule (year 0 here) becomes a record.
// - The dated events (of one year each: a calendar's single events, the dates of a set or
//   of a rule that moves) are decided by their dates, text by text: a text is fixed when
//   every year the source covers, from the text's first year to its last (two or more),
//   gives it the same day-months, and becomes one record for each of them (24, 25 and 26
//   December each year: three records). Every other dated event is skipped, noted with
//   its reason: it "happens once (2024-03-05)", or it "moves from year to year (7 dates)",
//   whatever dates a few of its years share.
// - With `year`, the dated events of that year are added as they fall; with `every_dated`,
//   every dated event is.
// - No record is added whose day, month and text equal a record already in the file or one
//   added earlier in the same import; those are counted, not noted.
//
// The records keep the order of the source: a fixed text's record comes where its first
// event of that day-month is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "store/event_record.h"

namespace ev {

// The version of what these rules, and the readers that give them their events, make of an
// event: raised with every change of what an event gives the file, so that what a sync
// recorded under older rules can be read again. 1: the rules before dates decided; 2: before
// a text of 29 February was fixed by the leap years alone, and a transliterated text was
// composed (ć as one character).
inline constexpr int kImportRulesVersion = 3;

struct ImportRules {
  enum class Dated {
    kRecurringOnly,  // the default: dated events only where their texts are fixed
    kOfYear,         // ... and the dated events of `year`
    kEvery,          // every single event
  };
  Dated dated = Dated::kRecurringOnly;
  int year = 0;  // kOfYear

  // The choice as the summary line says it: "yearly events only", ...
  std::string describe() const;
};

// An event as a source gives it.
struct Candidate {
  EventRecord record;      // day, month and text as they would be stored
  std::uint64_t line = 0;  // where the source has it, for the notes
  std::int32_t year = 0;   // the year of its one date; 0 when it recurs every year
};

// The events of a source, in its order: their records, and beside them where the single
// events (of one year each) are. A million events take little more than their records.
struct Candidates {
  struct Single {
    std::size_t index;   // in records
    std::uint64_t line;  // where the source has it, for the notes
    std::int32_t year;
  };
  std::vector<EventRecord> records;
  std::vector<Single> singles;  // by index

  void add(const Candidate& c) {
    if (c.year != 0) singles.push_back({records.size(), c.line, c.year});
    records.push_back(c.record);
  }
  std::size_t size() const { return records.size(); }
};

struct ImportPlan {
  struct Skip {
    std::uint64_t line;
    std::string reason;  // "event \"X\" skipped: it happens once (2024-03-05)"
  };
  std::vector<EventRecord> records;  // to append, in the source's order
  std::vector<Skip> skips;           // single events left out, by line
  std::uint64_t already_there = 0;   // equal to a record of the file
  std::uint64_t repeated = 0;        // equal to one added earlier in this import
};

// The plan's records are the candidates' own, those left out taken out in place.
ImportPlan plan_import(Candidates candidates, std::span<const EventRecord> existing,
                       const ImportRules& rules);
// The same for events given one by one.
ImportPlan plan_import(std::span<const Candidate> candidates, std::span<const EventRecord> existing,
                       const ImportRules& rules);

// A set of records by day, month and text (at most 40 characters; the bytes after the
// length do not count). It holds pointers: the records must stay where they are while it
// is used. Its nodes come from one growing buffer, not one allocation each: a million of
// them took twice the time of the rest of the import.
class RecordSet {
 public:
  explicit RecordSet(std::size_t expected = 0) { set_.reserve(expected); }
  RecordSet(const RecordSet&) = delete;
  RecordSet& operator=(const RecordSet&) = delete;
  // Puts the record in and returns nullptr, or returns the equal record that is in already.
  const EventRecord* insert(const EventRecord& record) {
    const auto [at, added] = set_.insert(&record);
    return added ? nullptr : *at;
  }
  // The record of the set equal to `record`, or nullptr.
  const EventRecord* find(const EventRecord& record) const {
    const auto at = set_.find(&record);
    return at == set_.end() ? nullptr : *at;
  }
  std::size_t size() const { return set_.size(); }

 private:
  struct Hash {
    std::size_t operator()(const EventRecord* r) const;
  };
  struct Same {
    bool operator()(const EventRecord* a, const EventRecord* b) const;
  };
  std::pmr::monotonic_buffer_resource nodes_;
  std::pmr::unordered_set<const EventRecord*, Hash, Same> set_{&nodes_};
};

}  // namespace ev
