#include "formats/import_rules.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "formats/calendar_date.h"
#include "formats/diagnostics.h"
#include "formats/event_text.h"

namespace ev {

namespace {

std::string_view text_of(const EventRecord& r) {
  return {reinterpret_cast<const char*>(r.text_bytes.data()),
          std::min<std::size_t>(r.text_length, kTextCapacity)};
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

DatedFates dated_fates(const Candidates& candidates) {
  const auto& singles = candidates.singles;
  DatedFates out;
  out.fate.assign(singles.size(), Fate::kRecord);
  out.dates.assign(singles.size(), 0);
  // The years the source covers: those of its dated events.
  std::vector<std::int32_t> covered;
  for (const Candidates::Single& s : singles) covered.push_back(s.year);
  std::sort(covered.begin(), covered.end());
  covered.erase(std::unique(covered.begin(), covered.end()), covered.end());
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> by_text;
  for (std::size_t k = 0; k < singles.size(); ++k)
    by_text[text_of(candidates.records[singles[k].index])].push_back(static_cast<std::uint32_t>(k));
  struct Dated {
    std::int32_t year;
    std::uint16_t month, day;
    std::uint32_t single;
    auto key() const { return std::tuple(year, month, day, single); }
  };
  std::vector<Dated> dated;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> day_months, first_day_months;
  for (auto& [text, list] : by_text) {
    dated.clear();
    for (const std::uint32_t k : list) {
      const EventRecord& r = candidates.records[singles[k].index];
      dated.push_back({singles[k].year, r.month, r.day, k});
    }
    std::sort(dated.begin(), dated.end(),
              [](const Dated& a, const Dated& b) { return a.key() < b.key(); });
    // Its dates, and the day-months of each of its years against those of its first.
    std::uint32_t dates = 0;
    std::size_t years = 0;
    bool same_each_year = true;
    for (std::size_t a = 0; a < dated.size();) {
      day_months.clear();
      std::size_t b = a;
      for (; b < dated.size() && dated[b].year == dated[a].year; ++b) {
        const std::pair<std::uint16_t, std::uint16_t> day_month(dated[b].month, dated[b].day);
        if (day_months.empty() || day_months.back() != day_month) day_months.push_back(day_month);
      }
      dates += static_cast<std::uint32_t>(day_months.size());
      if (years++ == 0) {
        first_day_months.swap(day_months);
      } else if (day_months != first_day_months) {
        same_each_year = false;
      }
      a = b;
    }
    // Fixed: on the same day-months in every year the source covers from its first year to
    // its last, two or more of them; whatever dates a few years share, it moves otherwise.
    // A text of 29 February asks that only of the leap years.
    const auto from = std::lower_bound(covered.begin(), covered.end(), dated.front().year);
    const auto to = std::upper_bound(covered.begin(), covered.end(), dated.back().year);
    const bool leap_day =
        std::find(first_day_months.begin(), first_day_months.end(),
                  std::pair<std::uint16_t, std::uint16_t>(2, 29)) != first_day_months.end();
    const auto holds_them = [&](std::int32_t year) { return !leap_day || is_leap_year(year); };
    const bool fixed = same_each_year && years >= 2 &&
                       static_cast<std::size_t>(std::count_if(from, to, holds_them)) == years;
    if (fixed) {
      // One record for each day-month, where its first event is (singles are in source order).
      std::map<std::pair<std::uint16_t, std::uint16_t>, std::uint32_t> first;
      for (const Dated& d : dated) {
        auto [at, added] = first.try_emplace({d.month, d.day}, d.single);
        if (!added) at->second = std::min(at->second, d.single);
      }
      for (const Dated& d : dated)
        out.fate[d.single] = first[{d.month, d.day}] == d.single ? Fate::kRecord : Fate::kInGroup;
      continue;
    }
    const Fate fate = dates > 1 ? Fate::kMoves : Fate::kOnce;
    for (const Dated& d : dated) {
      out.fate[d.single] = fate;
      out.dates[d.single] = dates;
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
      return "yearly events and the dated events of " + std::to_string(year);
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
  const auto in_file = [&](const EventRecord* r) {
    return !existing.empty() && r >= existing.data() && r < existing.data() + existing.size();
  };
  const bool by_fate = rules.dated != ImportRules::Dated::kEvery && !candidates.singles.empty();
  const DatedFates fates = by_fate ? dated_fates(candidates) : DatedFates{};
  // The events (by line) that give a date of the year asked for: a rule's other dates are
  // left out without a note, the event being imported.
  std::vector<std::uint64_t> of_year_lines;
  if (by_fate && rules.dated == ImportRules::Dated::kOfYear) {
    for (const Candidates::Single& c : candidates.singles)
      if (c.year == rules.year) of_year_lines.push_back(c.line);
    std::sort(of_year_lines.begin(), of_year_lines.end());
  }

  // The records kept move down over those left out; the set points at where they stay.
  std::size_t kept = 0;
  std::size_t next_single = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const bool single =
        next_single < candidates.singles.size() && candidates.singles[next_single].index == i;
    if (single && by_fate) {
      const Candidates::Single& c = candidates.singles[next_single];
      const Fate fate = fates.fate[next_single];
      const bool of_year = rules.dated == ImportRules::Dated::kOfYear && c.year == rules.year;
      if (!of_year && fate == Fate::kInGroup) {
        ++plan.repeated;
        ++next_single;
        continue;
      }
      if (!of_year && (fate == Fate::kOnce || fate == Fate::kMoves)) {
        if (std::binary_search(of_year_lines.begin(), of_year_lines.end(), c.line)) {
          ++next_single;
          continue;
        }
        std::string reason = label_of(records[i]) + " skipped: it ";
        reason += fate == Fate::kOnce ? "happens once (" + date_of(records[i], c.year) + ")"
                                      : "moves from year to year (" +
                                            std::to_string(fates.dates[next_single]) + " dates)";
        if (rules.dated == ImportRules::Dated::kOfYear)
          reason += ", not in " + std::to_string(rules.year);
        // The dates of one rule are one event of the source: noted once.
        if (plan.skips.empty() || plan.skips.back().line != c.line ||
            plan.skips.back().reason != reason)
          plan.skips.push_back({c.line, std::move(reason)});
        ++next_single;
        continue;
      }
    }
    if (single) ++next_single;
    if (kept != i) records[kept] = records[i];
    if (const EventRecord* equal = seen.insert(records[kept])) {
      ++(in_file(equal) ? plan.already_there : plan.repeated);
      continue;
    }
    ++kept;
  }
  records.resize(kept);
  plan.records = std::move(records);
  return plan;
}

ImportPlan plan_import(std::span<const Candidate> candidates, std::span<const EventRecord> existing,
                       const ImportRules& rules) {
  Candidates all;
  for (const Candidate& c : candidates) all.add(c);
  return plan_import(std::move(all), existing, rules);
}

std::size_t RecordSet::Hash::operator()(const EventRecord* r) const {
  // The text's hash with the day and month mixed in, so that one text on other dates goes
  // elsewhere.
  return std::hash<std::string_view>{}(text_of(*r)) ^ (std::size_t{r->month} * 32u + r->day);
}

bool RecordSet::Same::operator()(const EventRecord* a, const EventRecord* b) const {
  return same(*a, *b);
}

}  // namespace ev
