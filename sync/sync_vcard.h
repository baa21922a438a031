// The sync's door to the vCard reader: an address book's contacts as the resources the plan
// (sync_plan.h) knows. The address book is only read; each date of a contact (a BDAY, an
// ANNIVERSARY or one of the other forms the import reads) is a resource of its own,
// "HREF#KEY", where KEY is "bday" or "anniversary", with "-2", "-3", ... for a second of its
// kind; a contact without a date is "HREF#" and gives no record. Its record is the one
// `import vcard` makes of it, with the same templates.
//
// What a date gives the file (its hash in the state) is made of its kind, day and month and
// the contact's name, not of its text: a new template rewrites the texts
// (ServerView::rewrite_texts) without bringing back a record the user changed or deleted,
// which stays so while the contact's date and name stay the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/vcard.h"
#include "store/event_record.h"
#include "sync/caldav_client.h"
#include "sync/sync_plan.h"
#include "sync/sync_state.h"

namespace ev {

struct CardDate {
  std::string key;  // "bday", "anniversary-2", ...; empty: the contact has no date
  std::optional<EventRecord> record;
  std::uint64_t gives = kGivesNothing;
};

struct Contact {
  bool readable = true;         // false: no vCard at all (nothing in it is to be trusted)
  std::vector<CardDate> dates;  // at least one
  std::string notes;            // what the import said (a date skipped, a text cut), one per line
};

// The card's dates; `name` names it in the notes.
Contact read_contact(std::string_view vcard, const std::string& name, const VcardTexts& texts);

// The resource of a date of the contact at `href`, and back.
std::string date_href(std::string_view href, std::string_view key);
std::string_view contact_href(std::string_view date_href);

// The cards of a listing to read: those with another ETag than the state's (all with `all`).
std::vector<std::string> cards_to_read(const SyncState* state, const Changes& listing, bool all);

// The address book as the plan sees it: the listing and the cards read as the contacts'
// dates; a card read with its ETag and dates, one listed and not read as the state has it.
// A card that cannot be read stays as the state has it (a card new to it is left out), with
// a note in `notes`.
ServerView contacts_view(const SyncState* state, const Changes& listing, const Fetched& fetched,
                         const VcardTexts& texts, std::vector<std::string>& notes);

}  // namespace ev
