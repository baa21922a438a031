/*
 * Writes each record as a yearly all-day event, with a UID made from a hash of its content and a
 * count of the equal hashes before it. After begin(), the caller may show a span of records to
 * look_ahead(), which hashes and counts them together, and then has write() take them in the same
 * order; end() closes the calendar. Both write() methods go through entry(), which uses the
 * prepared UID or works one out. The counts in seen_ build up over the whole export, so an object
 * serves one export.
 */
#include "evconvert/ics_export.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "evconvert/digits.h"
#include "evconvert/entry_text.h"

namespace ev {

namespace {

constexpr std::size_t kFoldAt = 75;
constexpr std::size_t kPendingBatch = 4096;
constexpr std::size_t kFetchAhead = 16;
// Odd constants whose products spread every bit of a hash over the high bits.
constexpr std::uint64_t kSlotMix = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kFilterMix = 0xC2B2AE3D27D4EB4FULL;

// FNV-1a over what makes the event: day, month and the significant text.
constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// The bytes are taken by shifting, low byte first, so the hash is the same on any processor. It is
// printed in the UID: other constants, bytes or order here would give the same events new UIDs.
std::uint64_t fnv_head(const EventRecord& r) {
  std::uint64_t h = kFnvBasis;
  const std::uint8_t head[] = {
      static_cast<std::uint8_t>(r.day), static_cast<std::uint8_t>(r.day >> 8),
      static_cast<std::uint8_t>(r.month), static_cast<std::uint8_t>(r.month >> 8),
      static_cast<std::uint8_t>(std::min<std::size_t>(r.text_length, kTextCapacity))};
  for (const std::uint8_t b : head) h = (h ^ b) * kFnvPrime;
  return h;
}

std::uint64_t event_hash(const EventRecord& r) {
  std::uint64_t h = fnv_head(r);
  const std::size_t n = std::min<std::size_t>(r.text_length, kTextCapacity);
  for (std::size_t i = 0; i < n; ++i) h = (h ^ r.text_bytes[i]) * kFnvPrime;
  return h;
}

// The hashes of many records: four at a time, as each step of one waits for the
// multiplication before it.
void event_hashes(std::span<const EventRecord> records, std::uint64_t* out) {
  constexpr std::size_t kLanes = 4;
  std::size_t i = 0;
  for (; i + kLanes <= records.size(); i += kLanes) {
    std::uint64_t h[kLanes];
    std::size_t n[kLanes];
    std::size_t most = 0;
    for (std::size_t k = 0; k < kLanes; ++k) {
      h[k] = fnv_head(records[i + k]);
      n[k] = std::min<std::size_t>(records[i + k].text_length, kTextCapacity);
      most = std::max(most, n[k]);
    }
    // A lane whose text has ended keeps its hash while longer ones go on: with lengths 5, 9, 3 and
    // 9 the loop runs nine times, and the third hash last changes at j = 2. The result must equal
    // event_hash(), since hashes from both are counted in one table.
    for (std::size_t j = 0; j < most; ++j) {
      for (std::size_t k = 0; k < kLanes; ++k) {
        const std::uint64_t next = (h[k] ^ records[i + k].text_bytes[j]) * kFnvPrime;
        h[k] = j < n[k] ? next : h[k];
      }
    }
    for (std::size_t k = 0; k < kLanes; ++k) out[i + k] = h[k];
  }
  for (; i < records.size(); ++i) out[i] = event_hash(records[i]);
}

// TEXT as the RFC escapes it: backslash, semicolon, comma and line breaks.
struct IcsEscapes {
  static constexpr std::string_view kSpecials = "\\;,\n";
  static char* escape(char* out, char byte, char /*before*/, char /*after*/) {
    out[0] = '\\';
    out[1] = byte == '\n' ? 'n' : byte;
    return out + 2;
  }
};

char* write_hex(char* out, std::uint64_t v) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 15; i >= 0; --i, v >>= 4) out[i] = kHex[v & 0xF];
  return out + 16;
}

}  // namespace

char* write_folded_line(char* out, std::string_view line) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < line.size();) {
    const auto lead = static_cast<std::uint8_t>(line[i]);
    // The first byte gives the length of the character, so a fold does not split it: at 74 octets
    // a two-byte character would make 76 and goes to the next line, whose blank already counts as
    // 1. The cut to what is left keeps an incomplete last character within the line.
    std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    n = std::min(n, line.size() - i);
    if (width + n > kFoldAt) {
      out = write_literal(out, "\r\n ");
      width = 1;
    }
    std::memcpy(out, line.data() + i, n);
    out += n;
    width += n;
    i += n;
  }
  return write_literal(out, "\r\n");
}

void append_ics_text(std::string& out, std::string_view text) {
  const Utf8Text utf8(text);
  const std::size_t start = out.size();
  out.resize(start + utf8.most_bytes());
  char* const end = utf8.write<IcsEscapes>(out.data() + start);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

// The slots stay a power of two, as the masks need, and at least twice n: 1000 hashes get 2048.
// Even n = 0 builds 1024, so that prefetch() has a filter to index.
void IcsExport::HashCounts::expect(std::size_t n) {
  std::size_t slots = 1024;
  while (slots < 2 * n) slots *= 2;
  if (slots > hashes_.size()) grow(slots);
}

void IcsExport::HashCounts::prefetch(std::uint64_t hash) const {
  const std::uint64_t mixed = hash * kFilterMix;
  __builtin_prefetch(&filter_[static_cast<std::size_t>(mixed) & (filter_.size() - 1)]);
}

bool IcsExport::HashCounts::maybe_seen(std::uint64_t hash) const {
  // Two bits of one word: one memory access.
  const std::uint64_t mixed = hash * kFilterMix;
  const std::uint64_t word = filter_[static_cast<std::size_t>(mixed) & (filter_.size() - 1)];
  const std::uint64_t bits = (1ULL << (mixed >> 58)) | (1ULL << ((mixed >> 52) & 63));
  return (word & bits) == bits;
}

// The word and the bits must be chosen just as in maybe_seen(); otherwise a counted hash could
// look new and be queued twice.
void IcsExport::HashCounts::add_to_filter(std::uint64_t hash) {
  const std::uint64_t mixed = hash * kFilterMix;
  filter_[static_cast<std::size_t>(mixed) & (filter_.size() - 1)] |=
      (1ULL << (mixed >> 58)) | (1ULL << ((mixed >> 52) & 63));
}

std::size_t IcsExport::HashCounts::slot(std::uint64_t hash) const {
  // The high bits of a multiplication: FNV's low bits alone cluster for texts that differ in
  // a digit or two.
  const std::size_t mask = hashes_.size() - 1;
  auto i = static_cast<std::size_t>((hash * kSlotMix) >> 32) & mask;
  while (hashes_[i] != 0 && hashes_[i] != hash) i = (i + 1) & mask;
  return i;
}

std::uint32_t IcsExport::HashCounts::count(std::uint64_t hash) {
  if (hash == 0) return zeros_++;
  // Grown before the table would be more than half full, so that the search in slot() meets an
  // empty slot and ends: 1024 slots take 512 hashes, and the 513th doubles them.
  if (2 * (used_ + 1) > hashes_.size()) grow(std::max<std::size_t>(1024, 2 * hashes_.size()));
  if (!maybe_seen(hash)) {
    add_to_filter(hash);
    pending_.push_back(hash);
    ++used_;
    if (pending_.size() == kPendingBatch) insert_pending();
    return 0;
  }
  // The hash may still wait in pending_, where slot() would not find it, so the batch goes in
  // first.
  insert_pending();
  const std::size_t i = slot(hash);
  if (hashes_[i] == hash) return ++repeats_[i];
  // The filter was mistaken and the hash is new. Its filter bits are already set, so only the
  // table takes it.
  hashes_[i] = hash;
  ++used_;
  return 0;
}

// used_ is left alone, as count() added to it when each hash was queued. No hash waits twice: once
// in the filter, it is no longer taken for new.
void IcsExport::HashCounts::insert_pending() {
  const std::size_t mask = hashes_.size() - 1;
  for (std::size_t k = 0; k < pending_.size(); ++k) {
    if (k + kFetchAhead < pending_.size())
      __builtin_prefetch(&hashes_[((pending_[k + kFetchAhead] * kSlotMix) >> 32) & mask], 1);
    hashes_[slot(pending_[k])] = pending_[k];
  }
  pending_.clear();
}

void IcsExport::HashCounts::grow(std::size_t slots) {
  // The waiting hashes go into the old table first and move over with it. The filter is filled
  // anew because its word index depends on its size.
  insert_pending();
  const std::vector<std::uint64_t> old_hashes = std::move(hashes_);
  const std::vector<std::uint32_t> old_repeats = std::move(repeats_);
  hashes_.assign(slots, 0);
  repeats_.assign(slots, 0);
  filter_.assign(slots / 8, 0);
  for (std::size_t k = 0; k < old_hashes.size(); ++k) {
    if (old_hashes[k] == 0) continue;
    const std::size_t i = slot(old_hashes[k]);
    hashes_[i] = old_hashes[k];
    repeats_[i] = old_repeats[k];
    add_to_filter(old_hashes[k]);
  }
}

IcsExport::IcsExport(std::time_t modified, std::uint64_t records) {
  std::tm t{};
  gmtime_r(&modified, &t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02dZ", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  // entry() puts month and day right behind this text, so 29 February ends as
  // DTSTART;VALUE=DATE:20000229.
  stamp_ = std::string("DTSTAMP:") + buf + "\r\nDTSTART;VALUE=DATE:2000";
  seen_.expect(static_cast<std::size_t>(records));
}

void IcsExport::begin(std::string& out) {
  out.append(
      "BEGIN:VCALENDAR\r\n"
      "VERSION:2.0\r\n"
      "PRODID:-//Orvanhall//evconvert//EN\r\n"
      "CALSCALE:GREGORIAN\r\n");
}

void IcsExport::look_ahead(std::span<const EventRecord> records) {
  constexpr std::size_t kAhead = 8;
  ahead_hashes_.resize(records.size());
  event_hashes(records, ahead_hashes_.data());
  ahead_uids_.resize(records.size());
  for (std::size_t k = 0; k < records.size(); ++k) {
    if (k + kAhead < records.size()) seen_.prefetch(ahead_hashes_[k + kAhead]);
    ahead_uids_[k] = {ahead_hashes_[k], seen_.count(ahead_hashes_[k])};
  }
  // Only the span is kept: the records must stay where they are until written, as entry() knows
  // them by address.
  ahead_ = records;
  next_ = 0;
}

template <typename Text>
char* IcsExport::entry(char* out, const EventRecord& record, const Text& text) {
  Uid uid;
  // Compared by address, not content, so that equal records each take their own count.
  if (next_ < ahead_.size() && &record == &ahead_[next_]) {
    uid = ahead_uids_[next_++];
  } else {
    uid.hash = event_hash(record);
    uid.count = seen_.count(uid.hash);
  }
  out = write_literal(out, "BEGIN:VEVENT\r\nUID:");
  out = write_hex(out, uid.hash);
  *out++ = '-';
  out = write_small_number(out, uid.count);
  out = write_literal(out, "@evconvert\r\n");
  std::memcpy(out, stamp_.data(), stamp_.size());
  out += stamp_.size();
  out = write_two_digits(out, record.month);
  out = write_two_digits(out, record.day);
  out = write_literal(out, "\r\nRRULE:FREQ=YEARLY\r\n");
  // SUMMARY is written in place; the rare line that is too long is folded from a copy.
  char* const line = out;
  out = text.template write<IcsEscapes>(write_literal(out, "SUMMARY:"));
  const auto length = static_cast<std::size_t>(out - line);
  if (length <= kFoldAt) {
    out = write_literal(out, "\r\n");
  } else {
    // Folded from a copy: on the stack for a record's text, on the heap for a longer one.
    std::array<char, 256> small;
    std::string large;
    char* copy = small.data();
    if (length > small.size()) {
      large.assign(line, length);
      copy = large.data();
    } else {
      std::memcpy(copy, line, length);
    }
    // Each fold adds three bytes, so folding in place would write over text not yet read.
    out = write_folded_line(line, std::string_view(copy, length));
  }
  return write_literal(out, "END:VEVENT\r\n");
}

char* IcsExport::write(char* out, std::uint64_t /*number*/, const EventRecord& record) {
  return entry(out, record, CodesText(record, utf8_));
}

char* IcsExport::write(char* out, std::uint64_t /*number*/, const EventRecord& record,
                       std::string_view text) {
  return entry(out, record, Utf8Text(text));
}

void IcsExport::end(std::string& out) {
  out.append("END:VCALENDAR\r\n");
}

}  // namespace ev
