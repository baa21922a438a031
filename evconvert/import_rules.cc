#include "evconvert/import_rules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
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

std::uint64_t hash_of(const EventRecord& r) {
  // FNV-1a over day, month and the text: the text tells most records apart.
  std::uint64_t h = 0xcbf29ce484222325u;
  const auto mix = [&h](std::uint8_t byte) {
    h ^= byte;
    h *= 0x100000001b3u;
  };
  mix(static_cast<std::uint8_t>(r.day));
  mix(static_cast<std::uint8_t>(r.day >> 8));
  mix(static_cast<std::uint8_t>(r.month));
  mix(static_cast<std::uint8_t>(r.month >> 8));
  for (const char c : text_of(r)) mix(static_cast<std::uint8_t>(c));
  return h ^ (h >> 29);
}

bool same(const EventRecord& a, const EventRecord& b) {
  return a.day == b.day && a.month == b.month && text_of(a) == text_of(b);
}

std::string label_of(const EventRecord& r) {
  std::string text;
  for (const char code : text_of(r)) {
    const CodeUtf8& u = utf8_of_codes()[static_cast<std::uint8_t>(code)];
    text.append(u.bytes.data(), u.size);
  }
  return "event " + quoted(text);
}

std::string date_of(const Candidate& c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", c.year, static_cast<unsigned>(c.record.month),
                static_cast<unsigned>(c.record.day));
  return buf;
}

// What becomes of each single event under the default rule.
enum class Fate : std::uint8_t {
  kRecord,   // a record: it recurs every year, or it starts a group that does
  kInGroup,  // in a group whose first event makes the record
  kOnce,     // happens once
  kMoves,    // its text comes on other dates, none of them year after year
};

struct DatedFates {
  std::vector<Fate> fate;            // by candidate
  std::vector<std::uint32_t> dates;  // by candidate: the dates of its text (kMoves)
};

DatedFates dated_fates(std::span<const Candidate> candidates) {
  DatedFates out;
  out.fate.assign(candidates.size(), Fate::kRecord);
  out.dates.assign(candidates.size(), 0);
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> by_text;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (candidates[i].year != 0)
      by_text[text_of(candidates[i].record)].push_back(static_cast<std::uint32_t>(i));
  struct Dated {
    std::uint16_t month, day;
    std::int32_t year;
    std::uint32_t index;
    auto key() const { return std::tuple(month, day, year, index); }
  };
  std::vector<Dated> dated;
  for (auto& [text, indices] : by_text) {
    dated.clear();
    for (const std::uint32_t i : indices)
      dated.push_back(
          {candidates[i].record.month, candidates[i].record.day, candidates[i].year, i});
    std::sort(dated.begin(), dated.end(),
              [](const Dated& a, const Dated& b) { return a.key() < b.key(); });
    std::uint32_t dates = 0;
    std::size_t day_months = 0;
    bool any_recurs = false;
    // Runs of one day and month; within them, years in order.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t a = 0; a < dated.size();) {
      std::size_t b = a;
      std::size_t years = 0;
      while (b < dated.size() && dated[b].month == dated[a].month && dated[b].day == dated[a].day) {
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
        std::uint32_t first = dated[a].index;
        for (std::size_t k = a; k < b; ++k) first = std::min(first, dated[k].index);
        for (std::size_t k = a; k < b; ++k)
          out.fate[dated[k].index] = dated[k].index == first ? Fate::kRecord : Fate::kInGroup;
        continue;
      }
      const Fate fate = day_months > 1 && !any_recurs ? Fate::kMoves : Fate::kOnce;
      for (std::size_t k = a; k < b; ++k) {
        out.fate[dated[k].index] = fate;
        out.dates[dated[k].index] = dates;
      }
    }
  }
  return out;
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

ImportPlan plan_import(std::span<const Candidate> candidates, std::span<const EventRecord> existing,
                       const ImportRules& rules) {
  ImportPlan plan;
  // The set points into `existing` and into plan.records, which must not move.
  plan.records.reserve(candidates.size());
  RecordSet seen(existing.size() + candidates.size());
  for (const EventRecord& r : existing) seen.insert(r);
  const auto in_file = [&](const EventRecord* r) {
    return !existing.empty() && r >= existing.data() && r < existing.data() + existing.size();
  };
  const bool any_dated = rules.dated != ImportRules::Dated::kEvery &&
                         std::any_of(candidates.begin(), candidates.end(),
                                     [](const Candidate& c) { return c.year != 0; });
  const DatedFates fates = any_dated ? dated_fates(candidates) : DatedFates{};

  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    bool add = true;
    if (c.year != 0 && any_dated) {
      const bool of_year = rules.dated == ImportRules::Dated::kOfYear && c.year == rules.year;
      switch (of_year ? Fate::kRecord : fates.fate[i]) {
        case Fate::kRecord:
          break;
        case Fate::kInGroup:
          add = false;
          ++plan.repeated;
          break;
        case Fate::kOnce:
        case Fate::kMoves: {
          std::string reason = label_of(c.record) + " skipped: it ";
          reason += fates.fate[i] == Fate::kOnce
                        ? "happens once (" + date_of(c) + ")"
                        : "moves from year to year (" + std::to_string(fates.dates[i]) + " dates)";
          if (rules.dated == ImportRules::Dated::kOfYear)
            reason += ", not in " + std::to_string(rules.year);
          plan.skips.push_back({c.line, std::move(reason)});
          add = false;
          break;
        }
      }
    }
    if (!add) continue;
    if (const EventRecord* equal = seen.find(c.record)) {
      ++(in_file(equal) ? plan.already_there : plan.repeated);
      continue;
    }
    plan.records.push_back(c.record);
    seen.insert(plan.records.back());
  }
  return plan;
}

RecordSet::RecordSet(std::size_t expected) {
  std::size_t capacity = 16;
  while (capacity < expected * 2) capacity *= 2;
  slots_.assign(capacity, nullptr);
}

std::size_t RecordSet::find_slot(const EventRecord& record) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = static_cast<std::size_t>(hash_of(record)) & mask;
  while (slots_[slot] && !same(*slots_[slot], record)) slot = (slot + 1) & mask;
  return slot;
}

bool RecordSet::insert(const EventRecord& record) {
  if ((size_ + 1) * 2 > slots_.size()) grow();
  const std::size_t slot = find_slot(record);
  if (slots_[slot]) return false;
  slots_[slot] = &record;
  ++size_;
  return true;
}

const EventRecord* RecordSet::find(const EventRecord& record) const {
  return slots_[find_slot(record)];
}

void RecordSet::grow() {
  std::vector<const EventRecord*> old(slots_.size() * 2, nullptr);
  old.swap(slots_);
  for (const EventRecord* r : old)
    if (r) slots_[find_slot(*r)] = r;
}

}  // namespace ev
