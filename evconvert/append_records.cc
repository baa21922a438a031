/*
 * Appends records to the event file under its editing lock, first creating the file if there is
 * none.
 */
#include "evconvert/append_records.h"

namespace ev {

void append_records(EventFile& events, std::span<const EventRecord> records) {
  // Stays false for a file that already existed, so the cleanup below is tried only on one created
  // here.
  const bool made = !events.exists() && events.create_empty();
  try {
    events.lock_for_editing();
    events.reopen();
    events.append_records(records);
  } catch (...) {
    if (made) events.remove_if_empty();
    throw;
  }
}

void append_chosen_records(EventFile& events, const ChooseRecords& choose) {
  const bool made = !events.exists() && events.create_empty();
  try {
    events.lock_for_editing();
    events.reopen();
    std::vector<EventRecord> in_file;
    events.read_until([&](const std::uint8_t* bytes, std::uint32_t) {
      in_file.push_back(EventRecord::from_bytes(bytes));
      // False keeps the scan going to the end, so the chooser sees every record.
      return false;
    });
    const std::vector<EventRecord> chosen = choose(in_file);
    in_file = {};
    if (chosen.empty()) {
      if (made) events.remove_if_empty();
      return;
    }
    events.append_records(chosen);
  } catch (...) {
    if (made) events.remove_if_empty();
    throw;
  }
}

}  // namespace ev
