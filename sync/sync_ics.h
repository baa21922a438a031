// The sync's one door to the project's iCalendar reader and writer: a record becomes the
// calendar resource that `export ics` writes for it, and a resource of the server becomes a
// record by the import's rules. Only yearly events come in: a single event, like any the
// import skips, is left on the server and out of the file.
#pragma once

#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/event_record.h"

namespace ev {

struct ServerEvent {
  std::optional<EventRecord> record;  // none: not a yearly event of the file's kind
  std::string uid;
  std::string notes;  // what the import said (a text cut, why it was left out), one per line
};

// `name` names the resource in the notes.
ServerEvent read_server_event(std::string_view ics, const std::string& name);

// The resources of records, as `export ics` writes them.
class LocalEvents {
 public:
  // The UIDs are those the export gives the records of this file; `stamp` is the DTSTAMP.
  // The events begin in `year` (29 February in the latest leap year at or before it), where
  // the export's begin in 2000.
  LocalEvents(std::span<const EventRecord> records, std::time_t stamp, int year = 2000);
  const std::string& uid(std::size_t i) const { return uids_[i]; }
  // A calendar of the one event of record i, with UID `uid`.
  std::string resource(std::size_t i, const std::string& uid) const;

 private:
  std::vector<std::string> events_;  // each VEVENT, with its UID line
  std::vector<std::string> uids_;
  std::string head_;
  std::string tail_;
};

// A UID for a new resource that is none of `taken`: `uid`, or it with its count raised
// ("HASH-N@evconvert" with another N).
template <typename Taken>
std::string free_uid(std::string uid, const Taken& taken) {
  if (!taken.contains(uid)) return uid;
  const std::size_t dash = uid.rfind('-');
  const std::size_t at = uid.find('@', dash == std::string::npos ? 0 : dash);
  const std::string stem = dash == std::string::npos ? uid : uid.substr(0, dash);
  const std::string domain = at == std::string::npos ? "" : uid.substr(at);
  for (unsigned n = 1;; ++n) {
    std::string candidate = stem + '-' + std::to_string(n) + domain;
    if (!taken.contains(candidate)) return candidate;
  }
}

}  // namespace ev
