// What the last sync of an events file with each of its targets left. A target is a
// collection the file is kept in step with: a calendar (both ways, or one way where the
// user may not change it) or an address book (one way, its contacts' birthdays and
// anniversaries into the file). For each target, known by its URL:
// - the collection's URL and kind, its sync token, and the connection options that sync was
//   given (a sync without a URL takes them from here); for an address book, the templates of
//   the texts; for a calendar, whether the server refused a change as not allowed;
// - the version of the import's rules it read the events by, and the year the first sync
//   gave the events it made;
// - for every resource the sync knows: its href, its ETag at the last sync, its UID, the
//   record it stands for in the file (none for a resource that is not in the file: an event
//   that is not yearly, a duplicate, one whose record the user changed or deleted where the
//   sync is one way), and a hash of what the event gives the file (day, month and text by
//   the import's rules) — a new ETag with the same hash is no change; a contact has one entry
//   for each of its dates (sync_vcard.h);
// - for a resource kept out of the file because the file held its record already (another
//   target's), that record;
// - the uploads begun and perhaps done (a run cut short), each at its resource: the next sync
//   looks for it on the server by its href, UID and hash, and adopts what it finds instead of
//   sending it again;
// - digests of the records the last sync that changed the file deleted from it and brought
//   into it, by which a file restored from before that sync is told.
// The records are in the file's order.
//
// Stored beside the events file as "events.dat-sync", a text file of one line per item, each
// target's lines after its "url" line, that ends in a line with the count and a checksum. It is
// written atomically: a new file beside it, synced, renamed over the old one, the directory synced.
// A file that is missing or does not read back whole gives no state: the next sync is a first one,
// which deletes nothing.
//
// While a sync changes a server, each change done is appended to "events.dat-sync-log" (which
// names the target) and synced before the next begins; the log is folded into the state when
// the state is written again, and at the next load if the run ended before.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/vcard.h"
#include "store/event_record.h"
#include "sync/webdav_xml.h"

namespace ev {

// FNV-1a of `s`, going on from `h`.
inline constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ULL;
std::uint64_t fnv1a(std::string_view s, std::uint64_t h = kFnvBasis);

// What an event gives the file, as a hash of the record (formats/uid_counts.h's event
// hash); kGivesNothing for an event that gives no record.
inline constexpr std::uint64_t kGivesNothing = 0;
std::uint64_t gives_hash(const std::optional<EventRecord>& record);

// An upload that was begun: the file held `record` for the resource, and the event sent
// gives `gives`.
struct PendingUpload {
  EventRecord record;
  std::uint64_t gives = kGivesNothing;
  bool operator==(const PendingUpload&) const = default;
};

// A value kept on the heap, copied and compared as the value: most entries have none, and
// an entry stays small (a state holds tens of thousands).
template <typename T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(std::nullopt_t) {}
  Boxed(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Boxed(const Boxed& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& o) {
    p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  explicit operator bool() const { return p_ != nullptr; }
  const T& operator*() const { return *p_; }
  const T* operator->() const { return p_.get(); }
  void reset() { p_.reset(); }
  bool operator==(const Boxed& o) const { return p_ ? o.p_ && *p_ == *o.p_ : !o.p_; }

 private:
  std::unique_ptr<T> p_;
};

struct StateEntry {
  std::string href;  // the path on the server, percent-decoded
  std::string etag;
  std::string uid;
  std::optional<EventRecord> record;
  std::uint64_t gives = kGivesNothing;
  // An upload begun and perhaps done; with no record, of a new resource that the server may
  // not have.
  Boxed<PendingUpload> upload;
  // A resource kept out of the file because the file held its record already, another
  // target's or another resource's: that record. Should that record leave the file by the
  // other target's sync (its server deleted it), this resource's comes in in its place.
  Boxed<EventRecord> beside{};
  bool is_new_upload() const { return upload && !record; }
  bool operator==(const StateEntry&) const = default;
};

struct ConnectionOptions {
  std::optional<std::string> user;  // the user named in the URL ("https://NAME@host/...")
  std::optional<std::string> ca_file;
  std::optional<std::string> password_command;
  std::optional<int> timeout;  // seconds
  bool operator==(const ConnectionOptions&) const = default;
};

struct SyncState {
  std::string url;
  CollectionKind kind = CollectionKind::kCalendar;
  std::string token;
  ConnectionOptions connection;
  // A calendar synced one way at the last sync: the server named no right of the user to
  // change it, or refused a change as not allowed (a 403, `refused`), which it stays whatever
  // the server names later.
  bool read_only = false;
  bool refused = false;
  std::optional<VcardTexts> texts;  // an address book's: the texts of its dates
  int rules = 0;  // the import rules' version the events were read by; 0: not known
  int year = 0;   // the year of the events the sync makes
  std::vector<StateEntry> entries;
  // The records (their event hashes, the first 64) that the last sync changing the file
  // deleted from it (or replaced) and brought into it; a brought record the file changed
  // since, and a later sync sent, is followed to its new version.
  std::vector<std::uint64_t> deleted;
  std::vector<std::uint64_t> brought;
  bool operator==(const SyncState&) const = default;
};

// The state file of an events file: its name with "-sync"; its log, with "-sync-log".
std::filesystem::path state_path_for(const std::filesystem::path& events);
std::filesystem::path log_path_for(const std::filesystem::path& state);

struct LoadedState {
  // The state of each target, in the order of their first syncs; nothing: no file, or a
  // damaged one.
  std::optional<std::vector<SyncState>> targets;
  bool damaged = false;       // there was a file, and it did not read back
  bool owners_alone = false;  // the file may be written by its owner alone, who runs this
  std::string folded_log;     // the URL of the target a log of a run cut short was folded into
};

// The state, with the log of a run cut short folded in. A log of another state (its first
// line names the checksum of the state it follows) is left out.
LoadedState load_sync_state(const std::filesystem::path& path);
// Throws std::filesystem::filesystem_error when it cannot be written; the old file then
// stays as it was. The new file is made as the temporary beside it, never through a link
// or over anything there, so only a program that holds the editor lock calls it (a sync
// holds it for its run), and it takes away a temporary in the way as below. Removes the log,
// which the state now holds. Returns the state's checksum, which a log that follows it names.
std::uint64_t save_sync_state(const std::filesystem::path& path,
                              const std::vector<SyncState>& targets);
// Takes away what is at the temporary's name ("events.dat-sync.new"): a file left by a sync
// that was cut off, or a link or anything else planted there, removed without following
// it. A directory there is never removed: RuntimeFailure with code 5 naming it. Only under
// the editor lock.
void remove_stale_temporary(const std::filesystem::path& state_path);

// The log of one run's changes on the server, beside a state just saved. Like the state's
// temporary, it is made new, never through a link: only under the editor lock.
class StateLog {
 public:
  // The log of the target `url` of the state saved at `state_path` with checksum `saved`; the
  // file is made at the first change.
  StateLog(const std::filesystem::path& state_path, std::uint64_t saved, std::string url);
  ~StateLog();
  StateLog(const StateLog&) = delete;
  StateLog& operator=(const StateLog&) = delete;
  // The resource is in step as `entry` (it takes the place of the entry of its href): on disk
  // when this returns. Throws std::filesystem::filesystem_error when it cannot be written.
  void in_step(const StateEntry& entry);
  // The resource at `href` is gone from the server.
  void gone(const std::string& href);
  // The upload begun at `href` goes to `to` with the UID `uid` instead (the server asked for
  // a UID of its own): on disk before that upload is sent, so that the next sync looks for
  // it where it went.
  void renamed(const std::string& href, const std::string& to, const std::string& uid);

 private:
  void append(std::string line);

  std::filesystem::path path_;
  std::uint64_t base_;  // the checksum of the state it follows
  std::string url_;
  int fd_ = -1;
};

}  // namespace ev
