// Appends records to an events file as one change: after it returns, every record is in the
// file, on the disk; when it throws, the file is as it was (a file it created is gone).
//
// The file's old length is kept; the records are written after it in large writes and synced
// to the disk; on any failure the file is cut back to the old length and synced again. A file
// whose length is no whole number of records is left alone (code 100), so that the records
// never land out of step. Failures throw EventsFailure with the code evedit would report.
#pragma once

#include <filesystem>
#include <span>

#include "evconvert/events_reader.h"
#include "store/event_record.h"

namespace ev {

void append_records(const std::filesystem::path& file, std::span<const EventRecord> records);

}  // namespace ev
