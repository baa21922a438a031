#include "evconvert/append_records.h"

namespace ev {

void append_records(EventFile& events, std::span<const EventRecord> records) {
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

}  // namespace ev
