/*
 * Turns the cards of an address book into the per-date resources that the sync plan compares.
 * cards_to_read picks the cards whose ETag differs from the state's; once those are fetched,
 * contacts_view runs them through read_contact and files their dates under hrefs of the form
 * HREF#KEY, while a card not fetched or not readable is carried over from the state. date_href and
 * contact_href convert between the two kinds of href, so the card a date came from is found from
 * the date's href alone.
 */
#include "sync/sync_vcard.h"

#include <set>
#include <sstream>
#include <unordered_map>

#include "formats/candidates.h"
#include "formats/diagnostics.h"
#include "formats/source_error.h"

namespace ev {

namespace {

// The events of a card as the import collects them, each with the kind and the name the
// reader told of just before it.
class DateSink : public EventSink {
 public:
  struct Date {
    bool anniversary;
    std::uint16_t day;
    std::uint16_t month;
    std::string name;
    EventRecord record;
  };

  explicit DateSink(Diagnostics& notes) : collector_(notes) {}

  void next(bool anniversary, std::string_view name) {
    anniversary_ = anniversary;
    name_ = name;
  }

  void event(std::uint64_t line, std::uint16_t day, std::uint16_t month, std::int32_t year,
             std::string_view utf8, bool truncated) override {
    Candidates& c = collector_.candidates();
    // The collector shows a skipped date by not growing its list. Without this check a skipped
    // date would take the record of the one before it.
    const std::size_t before = c.size();
    collector_.event(line, day, month, year, utf8, truncated);
    if (c.size() == before) return;  // skipped, with a note
    dates.push_back({anniversary_, day, month, name_, c.records.back()});
  }

  std::vector<Date> dates;

 private:
  CandidateCollector collector_;
  bool anniversary_ = false;
  std::string name_;
};

// What a date gives: its kind, day, month and the contact's name.
std::uint64_t date_gives(const DateSink::Date& d) {
  // The kind, the day and the month take one byte each, so the name begins at the fourth: a
  // birthday of Ann on 5 March hashes b, 5, 3, Ann.
  std::string key(d.anniversary ? "a" : "b");
  key += static_cast<char>(d.day & 0xFF);
  key += static_cast<char>(d.month & 0xFF);
  key += d.name;
  const std::uint64_t h = fnv1a(key);
  // 0 is kGivesNothing and must mean no record, so a hash that happens to be 0 becomes 1.
  return h == kGivesNothing ? 1 : h;
}

}  // namespace

Contact read_contact(std::string_view vcard, const std::string& name, const VcardTexts& texts) {
  Contact contact;
  std::ostringstream said;
  Diagnostics notes(said, name);
  DateSink sink(notes);
  VcardReader reader(sink, notes, texts);
  reader.watch_dates([&](bool anniversary, std::string_view who) { sink.next(anniversary, who); });
  try {
    reader.feed(vcard);
    reader.finish();
  } catch (const SourceError& e) {
    contact.readable = false;
    said << "evconvert: " << sanitized(name) << ':' << e.line << ": " << sanitized(e.message)
         << ": left as it is\n";
  }
  contact.notes = said.str();
  // A card that failed part way returns without the dates read before the fault; contacts_view
  // then keeps what the state has.
  if (!contact.readable) return contact;
  std::size_t birthdays = 0;
  std::size_t anniversaries = 0;
  for (const DateSink::Date& d : sink.dates) {
    std::string key = d.anniversary ? "anniversary" : "bday";
    // The kinds are numbered apart, in the card's order: two birthdays and an anniversary give
    // bday, bday-2 and anniversary. A skipped date is not in sink.dates and uses up no number.
    const std::size_t n = d.anniversary ? ++anniversaries : ++birthdays;
    if (n > 1) key += '-' + std::to_string(n);
    contact.dates.push_back({std::move(key), d.record, date_gives(d)});
  }
  if (contact.dates.empty()) contact.dates.push_back({});
  return contact;
}

std::string date_href(std::string_view href, std::string_view key) {
  std::string h(href);
  h += '#';
  h += key;
  return h;
}

// "/ab/x#1.vcf#bday" gives "/ab/x#1.vcf". The result points into the argument, which must outlive
// it.
std::string_view contact_href(std::string_view date_href) {
  // The key holds no "#": the last one ends the card's href, whatever that holds.
  return date_href.substr(0, date_href.rfind('#'));
}

std::vector<std::string> cards_to_read(const SyncState* state, const Changes& listing, bool all) {
  std::unordered_map<std::string_view, std::string_view> etag_of;
  // With `all`, or without a state, the map stays empty and the whole listing is read. emplace
  // keeps the first of a card's entries, which is enough because contacts_view gives the dates of
  // a card it reads one ETag.
  if (state && !all)
    for (const StateEntry& e : state->entries) etag_of.emplace(contact_href(e.href), e.etag);
  std::vector<std::string> read;
  for (const auto& [href, etag] : listing.members) {
    const auto known = etag_of.find(href);
    // An empty ETag in the state cannot show that the card is unchanged, so the card is read.
    if (known == etag_of.end() || known->second.empty() || known->second != etag)
      read.push_back(href);
  }
  return read;
}

ServerView contacts_view(const SyncState* state, const Changes& listing, const Fetched& fetched,
                         const VcardTexts& texts, std::vector<std::string>& notes) {
  ServerView view;
  view.complete = listing.complete;
  std::unordered_map<std::string_view, std::vector<const StateEntry*>> known;
  if (state)
    for (const StateEntry& e : state->entries) known[contact_href(e.href)].push_back(&e);
  const auto dates_of = [&](const std::string& href) {
    const auto k = known.find(href);
    return k == known.end() ? std::vector<const StateEntry*>{} : k->second;
  };
  // As the state has it: a card unchanged, or one that cannot be read.
  const auto as_known = [&](const std::string& href) {
    for (const StateEntry* e : dates_of(href)) view.members[e->href] = e->etag;
  };
  std::unordered_map<std::string_view, const FetchedResource*> read;
  for (const FetchedResource& r : fetched.resources) read[r.href] = &r;
  const std::set<std::string> unreadable(fetched.unreadable.begin(), fetched.unreadable.end());
  for (const auto& [href, etag] : listing.members) {
    const auto r = read.find(href);
    if (r == read.end()) {
      if (unreadable.contains(href))
        notes.push_back("evconvert: " + sanitized(href) +
                        ": cannot be read (bytes that are no text in the server's answer): "
                        "left as it is");
      as_known(href);
      continue;
    }
    Contact contact = read_contact(r->second->data, href, texts);
    if (!contact.readable) {
      std::istringstream lines(contact.notes);
      for (std::string line; std::getline(lines, line);) notes.push_back(line);
      as_known(href);
      continue;
    }
    std::set<std::string> now;
    for (CardDate& d : contact.dates) {
      const std::string h = date_href(href, d.key);
      now.insert(h);
      // The ETag that came with the data, not the listing's: the card may have changed between the
      // two answers, and the ETag has to belong to the dates read here.
      view.members[h] = r->second->etag;
      FetchedEvent& f = view.fetched[h];
      f.etag = r->second->etag;
      f.event.record = std::move(d.record);
      f.gives = d.gives;
      // The card's notes once, with its first date.
      if (now.size() == 1) f.event.notes = contact.notes;
    }
    // A date the state has and the card no longer gives is removed. A card that loses its only
    // birthday has HREF#bday removed and HREF# added.
    for (const StateEntry* e : dates_of(href))
      if (!now.contains(e->href)) view.removed.insert(e->href);
  }
  for (const std::string& href : listing.removed)
    for (const StateEntry* e : dates_of(href)) view.removed.insert(e->href);
  return view;
}

}  // namespace ev
