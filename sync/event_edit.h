// A change of the file applied to an event as the server holds it, the rest of the resource
// kept byte for byte: a new text replaces SUMMARY's value only (its parameters kept); a new day
// or month moves DTSTART to that date in its own year (29 February: the latest leap year at or
// before it), keeping the time, the TZID and the parameters, and DTEND by the same number of
// days; BYMONTH and BYMONTHDAY of the rule follow the new date (added for 29 February, as the
// export writes them). What belonged to the old date goes: the event's EXDATEs and the
// components that change one of its occurrences (RECURRENCE-ID), with a note. Every other
// line, property and component (VALARM, DESCRIPTION, X- properties, VTIMEZONE, ...) is
// copied as it was, folding and line ends included.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/event_record.h"

namespace ev {

struct EditedEvent {
  std::string ics;
  std::string note;  // what went with a moved date; empty when nothing did
};

// `from`: the record the resource's event gives the file; `to`: the record the file holds now.
// Nothing when the resource has no single event (without RECURRENCE-ID) with a DTSTART that
// names a date.
std::optional<EditedEvent> edit_event(std::string_view ics, const EventRecord& from,
                                      const EventRecord& to);

}  // namespace ev
