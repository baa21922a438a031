/*
 * Decides which events of a source become yearly records, and which are dropped as duplicates or
 * skipped with a reason. plan_import first has dated_fates judge the dated events together, since
 * whether one recurs depends on the others with its text. It then walks the records once, packing
 * those it keeps to the front, while a RecordSet finds duplicates. That set stores pointers, so a
 * record must stay in place once it is inserted, and the existing records go in first.
 */
#include "evconvert/import_rules.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "evconvert/diagnostics.h"
#include "evconvert/event_text.h"

namespace ev {

namespace {

std::string_view text_of(const EventRecord& r) {
  return {reinterpret_cast<const char*>(r.text_bytes.data()),
          std::min<std::size_t>(r.text_length, kTextCapacity)};
}

// Mixes in the same fields that same() compares, so equal records get equal hashes; a field added
// to one function must be added to the other. Five bytes go to day, month and length, which leaves
// 43 of the 48 for the text.
std::uint64_t hash_of(const EventRecord& r) {
  // Day, month, length and the text in six words of eight bytes (zeros after the text),
  // each mixed in by a multiplication, then the finaliser of MurmurHash3, so that both the
  // low bits (the slot) and the high ones (kept in the slot) vary.
  std::array<std::uint8_t, 48> bytes{};
  const std::string_view text = text_of(r);
  bytes[0] = static_cast<std::uint8_t>(r.day);
  bytes[1] = static_cast<std::uint8_t>(r.day >> 8);
  bytes[2] = static_cast<std::uint8_t>(r.month);
  bytes[3] = static_cast<std::uint8_t>(r.month >> 8);
  bytes[4] = static_cast<std::uint8_t>(text.size());
  std::memcpy(bytes.data() + 5, text.data(), text.size());
  std::uint64_t h = 0x9E3779B97F4A7C15u;
  // A text of 10 bytes makes 15 with the five before it, so two words are mixed, at 0 and 8; the
  // zeros after the text fill the second.
  for (std::size_t at = 0; at < 5 + text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, 8);
    h = (h ^ word) * 0xff51afd7ed558ccdu;
    h ^= h >> 29;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdu;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53u;
  h ^= h >> 33;
  return h;
}

bool same(const EventRecord& a, const EventRecord& b) {
  return a.day == b.day && a.month == b.month && text_of(a) == text_of(b);
}

std::string label_of(const EventRecord& r) {
  std::string text;
  for (const char code : text_of(r)) {
    // Without the cast, a code above 127 would be a negative index where char is signed.
    const CodeUtf8& u = utf8_of_codes()[static_cast<std::uint8_t>(code)];
    text.append(u.bytes.data(), u.size);
  }
  return "event " + quoted(text);
}

// What becomes of each single event under the default rule.
enum class Fate : std::uint8_t {
  kRecord,   // a record: it recurs every year, or it starts a group that does
  kInGroup,  // in a group whose first event makes the record
  kOnce,     // happens once
  kMoves,    // its text comes on other dates, none of them year after year
};

struct DatedFates {
  std::vector<Fate> fate;            // by single event
  std::vector<std::uint32_t> dates;  // by single event: the dates of its text (kMoves)
};

// Groups the single events by text, then by day and month. A text on 1 May of 2020 and 2021
// recurs, so its first event makes the record; one on 31 March 2024 and 20 April 2025 moves, with
// two dates; one on a single date happens once.
DatedFates dated_fates(const Candidates& candidates) {
  const auto& singles = candidates.singles;
  DatedFates out;
  out.fate.assign(singles.size(), Fate::kRecord);
  out.dates.assign(singles.size(), 0);
  // The keys are views into the candidates' records, so these must not move or change while the
  // map is in use.
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> by_text;
  for (std::size_t k = 0; k < singles.size(); ++k)
    by_text[text_of(candidates.records[singles[k].index])].push_back(
        static_cast<std::uint32_t>(k));
  struct Dated {
    std::uint16_t month, day;
    std::int32_t year;
    std::uint32_t single;
    auto key() const { return std::tuple(month, day, year, single); }
  };
  std::vector<Dated> dated;
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (auto& [text, list] : by_text) {
    dated.clear();
    for (const std::uint32_t k : list) {
      const EventRecord& r = candidates.records[singles[k].index];
      dated.push_back({r.month, r.day, singles[k].year, k});
    }
    std::sort(dated.begin(), dated.end(),
              [](const Dated& a, const Dated& b) { return a.key() < b.key(); });
    std::uint32_t dates = 0;
    std::size_t day_months = 0;
    bool any_recurs = false;
    // Runs of one day and month; within them, years in order.
    runs.clear();
    for (std::size_t a = 0; a < dated.size();) {
      std::size_t b = a;
      std::size_t years = 0;
      while (b < dated.size() && dated[b].month == dated[a].month && dated[b].day == dated[a].day) {
        // Sorting has put equal years side by side, so the same date listed twice counts as one
        // year and cannot make an event look yearly.
        if (b == a || dated[b].year != dated[b - 1].year) ++years;
        ++b;
      }
      dates += static_cast<std::uint32_t>(years);
      ++day_months;
      runs.emplace_back(a, b);
      if (years >= 2) any_recurs = true;
      a = b;
    }
    for (const auto& [a, b] : runs) {
      const bool recurs = dated[b - 1].year != dated[a].year;
      if (recurs) {
        // The record comes where the group's first event is (singles are in source order).
        std::uint32_t first = dated[a].single;
        for (std::size_t k = a; k < b; ++k) first = std::min(first, dated[k].single);
        for (std::size_t k = a; k < b; ++k)
          out.fate[dated[k].single] = dated[k].single == first ? Fate::kRecord : Fate::kInGroup;
        continue;
      }
      // Once some date of the text recurs, its stray dates count as happening once: with 1 May in
      // 2020 and 2021, a 3 June 2022 is kOnce, not kMoves.
      const Fate fate = day_months > 1 && !any_recurs ? Fate::kMoves : Fate::kOnce;
      for (std::size_t k = a; k < b; ++k) {
        out.fate[dated[k].single] = fate;
        out.dates[dated[k].single] = dates;
      }
    }
  }
  return out;
}

std::string date_of(const EventRecord& r, std::int32_t year) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", year, static_cast<unsigned>(r.month),
                static_cast<unsigned>(r.day));
  return buf;
}

}  // namespace

std::string ImportRules::describe() const {
  switch (dated) {
    case Dated::kRecurringOnly:
      return "yearly events only";
    case Dated::kOfYear:
      return "yearly events and the single events of " + std::to_string(year);
    case Dated::kEvery:
      return "every dated event as a yearly one";
  }
  return {};
}

ImportPlan plan_import(Candidates candidates, std::span<const EventRecord> existing,
                       const ImportRules& rules) {
  ImportPlan plan;
  std::vector<EventRecord>& records = candidates.records;
  RecordSet seen(existing.size() + records.size());
  for (const EventRecord& r : existing) seen.insert(r);
  // Tells by address whether an equal record came from the existing ones. As they were inserted
  // first, an event already there that the source lists twice adds two to already_there and none
  // to repeated.
  const auto in_file = [&](const EventRecord* r) {
    return !existing.empty() && r >= existing.data() && r < existing.data() + existing.size();
  };
  const bool by_fate = rules.dated != ImportRules::Dated::kEvery && !candidates.singles.empty();
  const DatedFates fates = by_fate ? dated_fates(candidates) : DatedFates{};

  // The records kept move down over those left out; the set points at where they stay.
  // The hashes of the records a few places ahead are worked out, and their slots fetched,
  // meanwhile.
  constexpr std::size_t kAhead = 64;
  // A ring of hashes: place i % 64 holds record i's hash until that turn comes, then takes the one
  // of record i + 64, so at i = 3 place 3 is read and refilled for record 67. Records ahead are
  // still unmoved then, because kept never passes i.
  std::array<std::uint64_t, kAhead> hashes{};
  for (std::size_t k = 0; k < std::min(kAhead, records.size()); ++k) {
    hashes[k] = RecordSet::hash(records[k]);
    seen.prefetch(hashes[k]);
  }
  std::size_t kept = 0;
  std::size_t next_single = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::uint64_t hash = hashes[i % kAhead];
    if (i + kAhead < records.size()) {
      hashes[i % kAhead] = RecordSet::hash(records[i + kAhead]);
      seen.prefetch(hashes[i % kAhead]);
    }
    // Relies on the singles being in ascending order of index. Every path that handles a single
    // must advance next_single, or the later ones would no longer be recognised.
    const bool single =
        next_single < candidates.singles.size() && candidates.singles[next_single].index == i;
    if (single && by_fate) {
      const Candidates::Single& c = candidates.singles[next_single];
      const Fate fate = fates.fate[next_single];
      // A single event of the chosen year goes on to the duplicate check whatever its fate.
      const bool of_year = rules.dated == ImportRules::Dated::kOfYear && c.year == rules.year;
      if (!of_year && fate == Fate::kInGroup) {
        ++plan.repeated;
        ++next_single;
        continue;
      }
      if (!of_year && (fate == Fate::kOnce || fate == Fate::kMoves)) {
        std::string reason = label_of(records[i]) + " skipped: it ";
        reason += fate == Fate::kOnce ? "happens once (" + date_of(records[i], c.year) + ")"
                                      : "moves from year to year (" +
                                            std::to_string(fates.dates[next_single]) + " dates)";
        if (rules.dated == ImportRules::Dated::kOfYear)
          reason += ", not in " + std::to_string(rules.year);
        plan.skips.push_back({c.line, std::move(reason)});
        ++next_single;
        continue;
      }
    }
    if (single) ++next_single;
    if (kept != i) records[kept] = records[i];
    // The record is moved to its final place before the insert, because the set keeps its address.
    // A duplicate is not stored in the set and kept stays put, so the next record overwrites it.
    if (const EventRecord* equal = seen.insert(records[kept], hash)) {
      ++(in_file(equal) ? plan.already_there : plan.repeated);
      continue;
    }
    ++kept;
  }
  records.resize(kept);
  plan.records = std::move(records);
  return plan;
}

ImportPlan plan_import(std::span<const Candidate> candidates,
                       std::span<const EventRecord> existing, const ImportRules& rules) {
  Candidates all;
  for (const Candidate& c : candidates) all.add(c);
  return plan_import(std::move(all), existing, rules);
}

// The slot count is a power of two, so that a mask can replace a division, and at least twice the
// expected records: 100 give 256 slots. Inserting up to the expected number therefore never has to
// grow the table.
RecordSet::RecordSet(std::size_t expected) {
  std::size_t capacity = 16;
  while (capacity < expected * 2) capacity *= 2;
  make_slots(capacity);
  records_.reserve(expected);
}

RecordSet::~RecordSet() {
  free_slots();
}

// Sets the members only after the mapping has succeeded, so when grow() fails here the old table
// is still in place. mapping_ keeps the address mmap returned, which may lie before the aligned
// slots_ and is what munmap needs.
void RecordSet::make_slots(std::size_t count) {
  constexpr std::size_t kHugePage = 2 << 20;
  const std::size_t bytes = count * sizeof(std::uint64_t);
  // Room to start the slots at a huge page's boundary; the kernel's pages come zeroed.
  const std::size_t mapped = bytes >= kHugePage ? bytes + kHugePage : bytes;
  void* map = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) throw std::bad_alloc();
  auto start = reinterpret_cast<std::uintptr_t>(map);
  if (bytes >= kHugePage) {
    start = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    ::madvise(reinterpret_cast<void*>(start), bytes, MADV_HUGEPAGE);  // a hint only
  }
  mapping_ = map;
  mapped_ = mapped;
  slots_ = reinterpret_cast<std::uint64_t*>(start);
  slot_count_ = count;
}

void RecordSet::free_slots() {
  if (mapping_) ::munmap(mapping_, mapped_);
  mapping_ = nullptr;
  slots_ = nullptr;
}

// Returns the slot of an equal record, or the empty one where it would go. The upper half of a
// slot is the upper half of the hash, which spares most full comparisons; the lower half is the
// position in records_ plus one, so that zero can mean empty. The search ends because insert()
// keeps at least half the slots free.
std::size_t RecordSet::find_slot(const EventRecord& record, std::uint64_t hash) const {
  const std::size_t mask = slot_count_ - 1;
  const std::uint64_t top = hash & 0xFFFFFFFF00000000u;
  for (std::size_t slot = static_cast<std::size_t>(hash) & mask;; slot = (slot + 1) & mask) {
    const std::uint64_t s = slots_[slot];
    if (s == 0) return slot;
    if ((s & 0xFFFFFFFF00000000u) == top && same(*records_[(s & 0xFFFFFFFFu) - 1], record))
      return slot;
  }
}

std::uint64_t RecordSet::hash(const EventRecord& record) {
  return hash_of(record);
}

// Returns the equal record already held, or null when this one was added. The hash must be the one
// hash() gives for the record.
const EventRecord* RecordSet::insert(const EventRecord& record, std::uint64_t hash) {
  if ((records_.size() + 1) * 2 > slot_count_) grow();
  const std::size_t slot = find_slot(record, hash);
  if (slots_[slot]) return records_[(slots_[slot] & 0xFFFFFFFFu) - 1];
  records_.push_back(&record);
  // The push above comes first, so size() is already the position plus one: the first record is
  // stored as 1.
  slots_[slot] = (hash & 0xFFFFFFFF00000000u) | records_.size();
  return nullptr;
}

const EventRecord* RecordSet::find(const EventRecord& record) const {
  const std::uint64_t s = slots_[find_slot(record, hash_of(record))];
  return s ? records_[(s & 0xFFFFFFFFu) - 1] : nullptr;
}

void RecordSet::grow() {
  void* const old_mapping = mapping_;
  const std::size_t old_mapped = mapped_;
  const std::uint64_t* const old = slots_;
  const std::size_t old_count = slot_count_;
  make_slots(slot_count_ * 2);
  const std::size_t mask = slot_count_ - 1;
  for (std::size_t k = 0; k < old_count; ++k) {
    const std::uint64_t s = old[k];
    if (!s) continue;
    // A slot lacks the low half of the hash, which picks the place, so the hash is worked out
    // again. The entries are known to differ, so the first free slot will do, and s stays valid as
    // records_ keeps its order.
    const std::uint64_t hash = hash_of(*records_[(s & 0xFFFFFFFFu) - 1]);
    std::size_t slot = static_cast<std::size_t>(hash) & mask;
    while (slots_[slot]) slot = (slot + 1) & mask;
    slots_[slot] = s;
  }
  ::munmap(old_mapping, old_mapped);
}

}  // namespace ev
