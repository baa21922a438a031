// Appends imported records to an events file as one change of the store: after it returns,
// every record is in the file, on the disk; when it throws, the file is as it was.
//
// The file is the one `events` names (events.dat found as evedit finds it, or a name bound);
// a missing one is made. The append runs as evedit's own changes do: under the editor lock
// (code 5 "open in another editor" while an editor has the file), through the rollback
// journal beside the file, under the exclusive data lock. A file this run made is removed
// again when the append fails, unless an editor has taken it up meanwhile. Failures throw
// RuntimeFailure with the code evedit would report.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "store/event_file.h"
#include "store/event_record.h"

namespace ev {

// `events` must be an editor's handle (EventFile::Access::kEdit) that is not open yet.
void append_records(EventFile& events, std::span<const EventRecord> records);

// The records to append, chosen from the records the file holds: called once, under the
// editor lock, so that no other editor changes the file between the choice and the append.
using ChooseRecords = std::function<std::vector<EventRecord>(std::span<const EventRecord> in_file)>;
// As append_records, with the records that `choose` picks. Nothing is written (and a file
// that was not there is not made) when it picks none.
void append_chosen_records(EventFile& events, const ChooseRecords& choose);

}  // namespace ev
