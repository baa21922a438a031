#include "sync/sync.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "formats/diagnostics.h"
#include "formats/import_rules.h"
#include "store/checksum.h"
#include "store/event_file.h"
#include "sync/caldav_client.h"
#include "sync/credentials.h"
#include "sync/curl_library.h"
#include "sync/event_edit.h"
#include "sync/interruption.h"
#include "sync/sync_ics.h"
#include "sync/sync_plan.h"
#include "sync/sync_state.h"
#include "sync/sync_vcard.h"

namespace ev {

namespace {

// A 412 (the event changed on the server while the sync ran) reads it again and decides
// again: at most this many rounds in all.
constexpr int kRounds = 3;
constexpr std::chrono::seconds kDefaultTimeout{30};
// A server that refuses a new event's UID (another calendar of the user holds it) is asked
// with a UID of the event's own at most this many times.
constexpr std::size_t kFreshUids = 4;

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

int this_year() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return t.tm_year + 1900;
}

// The collection's URL as CaldavClient keeps it (and the state names it).
std::string collection_url(const std::string& url) {
  std::string u = resolve_url(url, url);
  if (u.empty() || u.back() != '/') u += '/';
  return u;
}

// A signal came: the run ends, what it did saved.
struct Interrupted {
  int signal;
};

struct Totals {
  bool first = false;
  std::size_t sent = 0;
  std::size_t deleted = 0;
  std::size_t added = 0;
  std::size_t replaced = 0;
  std::size_t removed = 0;
  std::size_t deferred = 0;  // changed on the server meanwhile, left for the next sync
  std::size_t refused = 0;
  std::vector<std::string> conflicts;
};

class SyncRun {
 public:
  SyncRun(const SyncOptions& options, const std::function<void(std::string_view)>& out,
          std::ostream& errors)
      : options_(options), out_(out), errors_(errors), url_(options.url) {}

  int run() {
    try {
      return start();
    } catch (const Interrupted& i) {
      return interrupted(i.signal);
    } catch (const SyncFailure& f) {
      // A request ended by a signal fails as the transport's failure.
      if (const int sig = interruption_.signal()) return interrupted(sig);
      tell(url_, f.message);
      return f.exit_code;
    } catch (const HttpFailure& f) {
      tell(url_, f.message);
      return sync_exit::kUnavailable;
    } catch (const CurlMissing& m) {
      tell(url_, "the sync needs libcurl, which cannot be loaded (" + m.message + ")");
      return sync_exit::kUnavailable;
    } catch (const std::filesystem::filesystem_error& e) {
      tell(e.path1().string(), std::string(e.code().message()) +
                                   ": the sync state cannot be "
                                   "written");
      return sync_exit::kTemporary;
    }
  }

 private:
  void tell(const std::string& where, const std::string& message) {
    const std::string line = "evconvert: " + sanitized(where.empty() ? "sync" : where) + ": " +
                             sanitized(message) + '\n';
    errors_.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
  void say(const std::string& line) { out_(sanitized(line) + '\n'); }

  int interrupted(int sig) {
    tell(url_, std::string("interrupted (") + strsignal(sig) +
                   "): what was done is kept, and the next sync does the rest");
    return Interruption::exit_code(sig);
  }

  HttpOptions http_options(const ConnectionOptions& c) {
    check_sync_url(url_);
    const UrlParts parts = split_url(url_);
    const char* home = std::getenv("HOME");
    const std::filesystem::path netrc =
        std::filesystem::path(home && *home ? home : ".") / ".netrc";
    const std::chrono::seconds timeout =
        c.timeout ? std::chrono::seconds(*c.timeout) : kDefaultTimeout;
    const std::string user = !parts.user.empty() ? parts.user : c.user.value_or("");
    Credentials found = find_credentials(user, c.password_command, netrc, timeout);
    HttpOptions http;
    http.user = std::move(found.user);
    http.password = std::move(found.password);
    http.netrc = std::move(found.netrc);
    http.ca_file = c.ca_file;
    http.timeout = timeout;
    http.interrupted = [this] { return interruption_.signal() != 0; };
    return http;
  }

  ConnectionOptions given() const {
    ConnectionOptions c;
    if (!options_.url.empty()) {
      check_sync_url(options_.url);
      const std::string user = split_url(options_.url).user;
      if (!user.empty()) c.user = user;
    }
    c.ca_file = options_.ca_file;
    c.password_command = options_.password_command;
    if (options_.timeout) c.timeout = static_cast<int>(options_.timeout->count());
    return c;
  }

  int start() {
    if (options_.list) {
      check_sync_url(url_);
      HttpClient http(http_options(given()));
      CaldavClient dav(http, url_);
      return list(dav);
    }
    EventRecord buffer;
    EventFile file(buffer, ".",
                   options_.dry_run ? EventFile::Access::kRead : EventFile::Access::kEdit);
    if (options_.file) file.bind_name(*options_.file);
    state_path_ = state_path_for(file.resolve_name());
    LoadedState loaded = load_sync_state(state_path_);
    usable_ = loaded.targets && loaded.owners_alone;
    // The targets of this run: the one named, or every one of the last syncs.
    std::vector<std::string> urls;
    if (url_.empty()) {
      if (!usable_ || loaded.targets->empty()) {
        std::string why =
            "the first sync needs the calendar's (or address book's) URL: evconvert sync URL";
        if (loaded.targets)
          why = state_path_.string() + " may be written by others (chmod 600 " +
                state_path_.string() + "): " + why;
        throw SyncFailure{64, why};
      }
      for (const SyncState& t : *loaded.targets) urls.push_back(t.url);
    } else {
      check_sync_url(url_);
      urls.push_back(url_);
    }
    damaged_ = loaded.damaged;
    unsaved_ = !loaded.folded_log.empty();
    targets_ = std::move(loaded.targets).value_or(std::vector<SyncState>{});
    // From here on a termination request ends the sync cleanly.
    interruption_.start();
    bool made = false;
    try {
      const int code = sync_all(file, urls, made);
      tell_notices(file);
      return code;
    } catch (...) {
      tell_notices(file);
      if (made) file.remove_if_empty();
      throw;
    }
  }

  int list(CaldavClient& dav) {
    const std::vector<CollectionListing> found = dav.list_collections();
    if (found.empty())
      throw SyncFailure{sync_exit::kUnavailable, "no calendars or address books found"};
    for (const CollectionListing& c : found) {
      std::string line = c.url + (c.name.empty() ? "" : "  " + c.name);
      if (c.kind == CollectionKind::kAddressBook) line += "  (address book)";
      if (c.read_only) line += "  (read-only)";
      say(line);
    }
    return 0;
  }

  void tell_notices(const EventFile& file) {
    for (const std::string& notice : file.notices()) {
      const std::string line = "evconvert: " + sanitized(notice) + '\n';
      errors_.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
  }

  // The records of the file, read under the editor lock that stays for the run (not for
  // --dry-run, which changes nothing), and the file as read, which a change must still find.
  // A missing file gives none.
  std::vector<EventRecord> read_file(EventFile& file, bool exists) {
    std::vector<EventRecord> records;
    if (!exists) return records;
    if (!options_.dry_run) lock(file);
    file.reopen();
    RunningChecksum sum;
    file.read_until([&](const std::uint8_t* bytes, std::uint32_t) {
      records.push_back(EventRecord::from_bytes(bytes));
      sum.add(bytes, kRecordSize);
      return false;
    });
    read_ = FileContent::of(sum);
    return records;
  }

  // The editor lock for the rest of the run; then a temporary of a sync that was cut off
  // goes, which only a program with the editor lock may take away.
  void lock(EventFile& file) {
    file.lock_for_editing();
    remove_stale_temporary(state_path_for(file.resolve_name()));
  }

  // The state of the target at `url` (a collection's URL), or nullptr.
  const SyncState* target(const std::string& url) const {
    for (const SyncState& t : targets_)
      if (t.url == url) return &t;
    return nullptr;
  }

  // The records of the file that targets other than `url` hold.
  Held held_by_others(const std::string& url) const {
    std::vector<const SyncState*> others;
    for (const SyncState& t : targets_)
      if (t.url != url) others.push_back(&t);
    return held_elsewhere(others, target(url), local_);
  }

  // The records that the last syncs of the targets, this one's too, deleted from the file.
  std::set<std::uint64_t> deleted_by_targets() const {
    std::set<std::uint64_t> deleted;
    for (const SyncState& t : targets_) deleted.insert(t.deleted.begin(), t.deleted.end());
    if (state_) deleted.insert(state_->deleted.begin(), state_->deleted.end());
    return deleted;
  }

  // Why the target's sync must stop before anything changes; nothing when it may go on.
  std::optional<std::string> guard(const SyncState& state) const {
    if (options_.allow_deletes) return std::nullopt;
    return file_guard_of(state);
  }

  // The file guard's reason, --allow-deletes or not.
  std::optional<std::string> file_guard_of(const SyncState& state) const {
    const Held held = held_by_others(state.url);
    return file_guard(&state, local_, exists_, name_, state_path_.string(), &held);
  }

  // The file read once for every target; the guards of every target the state knows, before
  // anything changes; then each target in turn, the run ending with the highest of their
  // exit codes.
  int sync_all(EventFile& file, const std::vector<std::string>& urls, bool& made) {
    exists_ = file.exists();
    local_ = read_file(file, exists_);
    name_ = file.display_name();
    if (damaged_)
      tell(state_path_.string(), "damaged: this sync is a first one again (nothing is deleted)");
    for (const std::string& url : urls) {
      if (const SyncState* known = target(collection_url(url))) {
        url_ = known->url;
        if (auto why = guard(*known)) throw SyncFailure{sync_exit::kGuard, *why};
      }
    }
    if (!exists_ && !options_.dry_run) {
      made = file.create_empty();
      lock(file);
      file.reopen();
      read_ = FileContent::of(RunningChecksum{});
    }
    int code = 0;
    for (const std::string& url : urls) code = std::max(code, sync_target(url, file));
    if (made && code != 0) file.remove_if_empty();
    return code;
  }

  // One target's sync; a failure of its server ends it alone, with its exit code.
  int sync_target(const std::string& url, EventFile& file) {
    url_ = url;
    try {
      return sync_one(file);
    } catch (const SyncFailure& f) {
      // A request ended by a signal fails as the transport's failure.
      if (const int sig = interruption_.signal()) throw Interrupted{sig};
      tell(url_, f.message);
      return f.exit_code;
    } catch (const HttpFailure& f) {
      tell(url_, f.message);
      return sync_exit::kUnavailable;
    }
  }

  // The connection options for the target: those given, and for the rest the last sync's,
  // from a state that no one else can have written (a password command is run).
  ConnectionOptions connection_for(const SyncState* known) {
    ConnectionOptions connection = given();
    if (known && !usable_ && given() != known->connection)
      tell(state_path_.string(), "may be written by others: its connection options are not used");
    if (known && usable_) {
      const ConnectionOptions& kept = known->connection;
      if (!connection.user) connection.user = kept.user;
      if (!connection.ca_file) connection.ca_file = kept.ca_file;
      if (!connection.password_command) connection.password_command = kept.password_command;
      if (!connection.timeout) connection.timeout = kept.timeout;
    }
    return connection;
  }

  // The collection at url_: a calendar or an address book; a URL new to the state, of a
  // server, principal or home that holds one address book (and no collection itself), stands
  // for it.
  CollectionInfo find_collection(std::optional<CaldavClient>& dav, HttpClient& http, bool known) {
    std::optional<SyncFailure> failed;
    try {
      const CollectionInfo info = dav->probe();
      if (info.is_calendar || info.is_address_book || known) return info;
    } catch (const SyncFailure& f) {
      if (f.exit_code != sync_exit::kUnavailable || known) throw;
      failed = f;
    }
    std::vector<std::string> books;
    try {
      for (const CollectionListing& c : dav->list_collections())
        if (c.kind == CollectionKind::kAddressBook) books.push_back(c.url);
    } catch (const SyncFailure& f) {
      if (f.exit_code != sync_exit::kUnavailable) throw;
    }
    if (books.size() == 1) {
      dav.emplace(http, books.front());
      url_ = dav->url();
      const CollectionInfo info = dav->probe();
      if (info.is_address_book) return info;
    }
    if (failed && books.empty()) throw *failed;
    throw SyncFailure{sync_exit::kUnavailable,
                      books.empty()
                          ? "no calendar or address book collection (evconvert sync --list URL "
                            "shows them)"
                          : std::to_string(books.size()) +
                                " address books there: name one (evconvert sync --list URL shows "
                                "them)"};
  }

  int sync_one(EventFile& file) {
    state_.reset();
    header_ = SyncState{};
    totals_ = Totals{};
    dry_run_code_.reset();
    not_allowed_ = false;
    const SyncState* known = target(collection_url(url_));
    const ConnectionOptions connection = connection_for(known);
    HttpClient http(http_options(connection));
    std::optional<CaldavClient> dav;
    dav.emplace(http, url_);
    const CollectionInfo info = find_collection(dav, http, known != nullptr);
    known = target(dav->url());
    const CollectionKind kind =
        info.is_calendar ? CollectionKind::kCalendar : CollectionKind::kAddressBook;
    if (known && (kind != known->kind || !(info.is_calendar || info.is_address_book)))
      throw SyncFailure{
          sync_exit::kUnavailable,
          std::string("the last sync found ") +
              (known->kind == CollectionKind::kCalendar ? "a calendar" : "an address book") +
              " here, and there is none now"};
    dav->set_kind(kind);
    if (known) {
      state_ = *known;
      if (auto why = guard(*state_)) throw SyncFailure{sync_exit::kGuard, *why};
    }

    // What the state keeps besides the resources: the collection and its kind, the options,
    // the rules the events are read by now, and the year of the events the sync makes; a
    // calendar's rights; an address book's templates.
    header_.url = dav->url();
    header_.kind = kind;
    header_.connection = connection;
    header_.rules = kImportRulesVersion;
    header_.year = state_ && state_->year > 0 ? state_->year : this_year();
    // The file that the guard stopped, let go by --allow-deletes, is taken as it is: what the
    // last sync deleted from it or brought into it tells of no restore any more, else every
    // sync after this one would stop again for the same records.
    if (state_ && !(options_.allow_deletes && file_guard_of(*state_))) {
      header_.deleted = state_->deleted;
      header_.brought = state_->brought;
    }
    if (kind == CollectionKind::kCalendar) {
      // Read-only while the server names no right to change it, once it refused a change.
      header_.refused = state_ && state_->refused;
      header_.read_only = info.read_only || header_.refused;
    } else {
      VcardTexts texts = state_ && state_->texts ? *state_->texts : VcardTexts{};
      if (options_.birthday_text) texts.birthday = *options_.birthday_text;
      if (options_.anniversary_text) texts.anniversary = *options_.anniversary_text;
      header_.texts = texts;
    }
    ways_ =
        kind == CollectionKind::kAddressBook || header_.read_only ? Ways::kFromServer : Ways::kBoth;
    if (!state_ && ways_ == Ways::kBoth) {
      // One calendar is synced both ways: a new one takes the place of the last.
      for (auto t = targets_.begin(); t != targets_.end();) {
        if (t->kind == CollectionKind::kCalendar && !t->read_only) {
          tell(state_path_.string(), "is the state of another calendar (" + t->url +
                                         "): this one takes its place, and its first sync "
                                         "deletes nothing");
          t = targets_.erase(t);
        } else {
          ++t;
        }
      }
    }
    held_ = held_by_others(header_.url);
    totals_.first = !state_;

    for (int round = 1;; ++round) {
      const std::size_t again = sync_round(*dav, info, file);
      if (dry_run_code_) return *dry_run_code_;
      if (again == 0) break;
      if (round == kRounds) {
        totals_.deferred = again;
        tell(name_, plural(again, "event", "events") +
                        " changed on the server while the sync ran: the next sync takes them up");
        break;
      }
    }
    return summary(*dav, http);
  }

  int summary(CaldavClient& dav, HttpClient& http) {
    for (const std::string& c : totals_.conflicts) tell(name_, c);
    std::string line = std::string(totals_.first ? "first sync" : "in step") + " with " + dav.url();
    if (ways_ == Ways::kFromServer)
      line += header_.kind == CollectionKind::kAddressBook ? " (address book, only read): "
                                                           : " (read-only calendar, one way): ";
    else
      line += ": " + std::to_string(totals_.sent) + " sent, " + std::to_string(totals_.deleted) +
              " deleted on the server; ";
    line += std::to_string(totals_.added) + " added, " + std::to_string(totals_.replaced) +
            " replaced, " + std::to_string(totals_.removed) + " deleted in " + name_;
    if (!totals_.conflicts.empty())
      line += "; " + plural(totals_.conflicts.size(), "conflict", "conflicts") + " kept both";
    line += " (" + plural(http.requests(), "request", "requests") + ")";
    tell(name_, line);
    if (const int sig = interruption_.signal()) return Interruption::exit_code(sig);
    if (totals_.refused) return sync_exit::kRefused;
    if (totals_.deferred) return sync_exit::kTemporary;
    return totals_.conflicts.empty() ? 0 : sync_exit::kConflicts;
  }

  // What the server holds now, as far as this sync needs it.
  ServerView read_server(CaldavClient& dav, const CollectionInfo& info, Changes& changes) {
    if (header_.kind == CollectionKind::kAddressBook) return read_contacts(dav, info, changes);
    const bool rules_changed = state_ && state_->rules != kImportRulesVersion;
    // Under new import rules every event is read once more: the whole listing.
    changes = dav.changes(info.supports_sync, state_ && !rules_changed ? state_->token : "");
    ServerView view;
    view.complete = changes.complete;
    view.members = changes.members;
    view.removed.insert(changes.removed.begin(), changes.removed.end());
    view.rules_changed = rules_changed;
    const SyncState* state = state_ ? &*state_ : nullptr;
    ToRead read = resources_to_read(state, local_, view, &held_);
    const std::size_t members = changes.complete
                                    ? changes.members.size()
                                    : (state ? state->entries.size() : 0) + changes.members.size();
    Fetched fetched = dav.fetch(read.hrefs, members);
    for (FetchedResource& r : fetched.resources) {
      FetchedEvent& f = view.fetched[r.href];
      f.etag = r.etag;
      f.event = read_server_event(r.data, r.href);
      f.gives = gives_hash(f.event.record);
      if (read.keep.contains(r.href)) f.data = std::move(r.data);
    }
    // A resource that cannot be read stays as it was on both sides: unchanged when the last
    // sync knew it (by its ETag then; without one, by leaving it out of a listing taken as
    // partial), left out when it is new.
    for (const std::string& href : fetched.unreadable) {
      tell(href, "cannot be read (bytes that are no text in the server's answer): left as it is");
      const StateEntry* known = nullptr;
      if (state)
        for (const StateEntry& e : state->entries)
          if (e.href == href) known = &e;
      if (known && !known->etag.empty()) {
        view.members[href] = known->etag;
      } else {
        view.members.erase(href);
        if (known) view.complete = false;
      }
    }
    return view;
  }

  // The address book's contacts as the plan sees them (sync_vcard.h): under new import rules
  // or new templates every card is read once more.
  ServerView read_contacts(CaldavClient& dav, const CollectionInfo& info, Changes& changes) {
    const bool rules_changed = state_ && state_->rules != kImportRulesVersion;
    const bool texts_changed = state_ && state_->texts != header_.texts;
    const bool all = rules_changed || texts_changed;
    std::vector<std::string> notes;
    if (!state_) {
      // A first sync reads the whole address book by one query, as the server's own export
      // would, and takes no token: the next sync lists every card, and reads one that the
      // query left out.
      if (std::optional<Fetched> whole = dav.fetch_all()) {
        changes = Changes{};
        for (const FetchedResource& r : whole->resources) changes.members[r.href] = r.etag;
        for (const std::string& href : whole->unreadable) changes.members[href] = "";
        ServerView view = contacts_view(nullptr, changes, *whole, *header_.texts, notes);
        for (const std::string& note : notes) errors_ << sanitized(note) << '\n';
        return view;
      }
    }
    changes = dav.changes(info.supports_sync, state_ && !all ? state_->token : "");
    const SyncState* state = state_ ? &*state_ : nullptr;
    const std::vector<std::string> read = cards_to_read(state, changes, all);
    std::size_t members = changes.members.size();
    if (!changes.complete && state) {
      std::set<std::string_view> cards;
      for (const StateEntry& e : state->entries) cards.insert(contact_href(e.href));
      for (const auto& [href, etag] : changes.members) cards.insert(href);
      members = cards.size();
    }
    const Fetched fetched = dav.fetch(read, members);
    ServerView view = contacts_view(state, changes, fetched, *header_.texts, notes);
    for (const std::string& note : notes) errors_ << sanitized(note) << '\n';
    // What a contact's date gives is not made of the texts: under new rules or templates,
    // the records in step take the texts they make now, and those let go stay so.
    view.rules_changed = rules_changed;
    view.rewrite_texts = texts_changed || rules_changed;
    return view;
  }

  // The text of each upload: a new event as the export writes it (UIDs and the year of the
  // sync's events set), or the file's change onto the server's event.
  class Bodies {
   public:
    Bodies(const SyncPlan& plan, const std::vector<EventRecord>& after, int year)
        : plan_(plan), after_(after), year_(year) {}
    std::string of(const PlannedRecord& p) { return of(p, p.upload->uid); }
    std::string of(const PlannedRecord& p, const std::string& uid) {
      const Upload& u = *p.upload;
      if (u.base) {
        std::optional<EditedEvent> e = edit_event(*u.base, u.from, p.record);
        if (e) {
          note = std::move(e->note);
          return std::move(e->ics);
        }
      }
      note.clear();
      if (!events_) events_.emplace(after_, std::time(nullptr), year_);
      return events_->resource(static_cast<std::size_t>(&p - plan_.records.data()), uid);
    }
    std::string note;  // of the last edit

   private:
    const SyncPlan& plan_;
    const std::vector<EventRecord>& after_;
    int year_;
    std::optional<LocalEvents> events_;
  };

  // One round: read, plan, change the file, then the server. Returns how many resources
  // changed on the server meanwhile (a 412), to be read and decided again.
  std::size_t sync_round(CaldavClient& dav, const CollectionInfo& info, EventFile& file) {
    Changes changes;
    const ServerView view = read_server(dav, info, changes);
    if (state_ && nothing_changed(*state_, local_, view, &held_, ways_)) {
      // In step already: nothing to change, nothing to write.
      if (ways_ == Ways::kBoth)
        for (const std::string& note : undated_records(local_)) tell(name_, note);
      if (options_.dry_run) {
        dry_run_code_ = 0;
      } else if (unsaved_ || header_.read_only != state_->read_only ||
                 (state_->token.empty() && !changes.token.empty()) ||
                 header_.deleted != state_->deleted || header_.brought != state_->brought) {
        // A calendar's rights as the server names them now are kept, the first token, and
        // the file as it is when --allow-deletes let it go.
        state_->read_only = header_.read_only;
        state_->token = changes.token;
        state_->deleted = header_.deleted;
        state_->brought = header_.brought;
        save_target(*state_);
      }
      return 0;
    }
    if (state_) settle_uploads(*state_, view);
    SyncPlan plan = plan_sync(
        state_ ? &*state_ : nullptr, local_, view, options_.prefer,
        [&](const std::string& uid) { return dav.href_for_uid(uid); },
        PlanScope{ways_, held_, deleted_by_targets()});
    // The import's notes name the event; the plan's own are of the file's records.
    for (const std::string& note : plan.notes) {
      if (note.starts_with("evconvert: "))
        errors_ << sanitized(note) << '\n';
      else
        tell(name_, note);
    }
    if (!options_.allow_deletes)
      if (auto why = mass_deletion_guard(plan, name_)) throw SyncFailure{sync_exit::kGuard, *why};
    for (const LetGo& l : plan.let_go) tell(name_, let_go_note(l));
    if (options_.dry_run) {
      dry_run_code_ = dry_run(plan);
      return 0;
    }

    const std::vector<EventRecord> after = plan.file_records();
    Bodies bodies(plan, after, header_.year);
    // What each event sent gives the file, for the state to know it by, should the run end
    // before the server's answer.
    for (PlannedRecord& p : plan.records)
      if (p.upload)
        p.upload->gives = gives_hash(read_server_event(bodies.of(p), p.upload->href).record);
    change_file(file, plan, after);

    // Then the state that says so, with the uploads to come: written only when it changes.
    SyncState before = plan.state_after(header_, changes.token);
    header_.deleted = before.deleted;
    header_.brought = before.brought;
    const bool changes_server = plan.uploads() > 0 || !plan.removals.empty();
    std::uint64_t saved = 0;
    if (!state_ || before != *state_ || changes_server || unsaved_) saved = save_target(before);
    if (!changes_server) {
      state_ = std::move(before);
      return 0;
    }

    // Then the server, one resource at a time, each done on disk before the next begins.
    std::size_t again = 0;
    try {
      StateLog log(state_path_, saved, header_.url);
      again = change_server(dav, plan, bodies, log);
    } catch (...) {
      state_ = plan.state_after(header_, changes.token);
      save_target(*state_);
      throw;
    }
    state_ = plan.state_after(header_, changes.token);
    state_->token = next_token(dav, info, *state_, changes);
    save_target(*state_);
    return again;
  }

  // The target's state into the state file beside those of the other targets; its checksum.
  std::uint64_t save_target(const SyncState& state) {
    auto t = std::find_if(targets_.begin(), targets_.end(),
                          [&](const SyncState& s) { return s.url == state.url; });
    if (t == targets_.end()) {
      targets_.push_back(state);
    } else {
      *t = state;
    }
    unsaved_ = false;
    return save_sync_state(state_path_, targets_);
  }

  // What the user is told, once, of a record of a one-way target that the file changed or
  // deleted.
  std::string let_go_note(const LetGo& l) const {
    const std::string what = describe(l.record);
    if (header_.kind == CollectionKind::kAddressBook)
      return what + (l.deleted ? ": from the address book, deleted here: it stays deleted while "
                                 "the contact's date and name stay the same"
                               : ": from the address book, changed here: the change is yours, "
                                 "and later syncs leave it as it is (the address book is only "
                                 "read)");
    return what + (l.deleted ? ": deleted here, from a calendar that is read-only for you: it "
                               "stays deleted while its event stays the same on the server"
                             : ": changed here, in a calendar that is read-only for you: the "
                               "change stays in the file alone, and later syncs leave it so");
  }

  // The file's records after the plan, as one change into the file as it was read, or none.
  void change_file(EventFile& file, const SyncPlan& plan, const std::vector<EventRecord>& after) {
    if (plan.changes_file()) {
      const bool appends =
          after.size() >= local_.size() && std::equal(local_.begin(), local_.end(), after.begin());
      if (appends) {
        file.append_records(std::span(after).subspan(local_.size()), &read_);
      } else {
        file.replace_records(after, &read_);
      }
      // What the file holds now, for a change of a round after this one.
      RunningChecksum sum;
      for (const EventRecord& r : after) sum.add(r.to_bytes().data(), kRecordSize);
      read_ = FileContent::of(sum);
    }
    totals_.added += plan.local_added;
    totals_.replaced += plan.local_replaced;
    totals_.removed += plan.local_deleted;
    totals_.conflicts.insert(totals_.conflicts.end(), plan.conflicts.begin(), plan.conflicts.end());
    local_ = after;
  }

  // The uploads and deletions; how many met a change on the server (412).
  std::size_t change_server(CaldavClient& dav, SyncPlan& plan, Bodies& bodies, StateLog& log) {
    std::size_t again = 0;
    for (PlannedRecord& p : plan.records) {
      if (!p.upload) continue;
      if (not_allowed_) {
        keep_in_file(p);
      } else {
        again += !upload(dav, p, bodies, log);
      }
      p.upload.reset();
    }
    for (Removal& r : plan.removals) {
      if (const int sig = interruption_.signal()) throw Interrupted{sig};
      // Not allowed: the record stays deleted, its resource kept as one the file does not
      // hold.
      if (not_allowed_) {
        r.entry.record.reset();
        continue;
      }
      const RemoveResult done = dav.remove(r.entry.href, r.entry.etag);
      if (done.outcome == RemoveResult::Outcome::kDone) {
        log.gone(r.entry.href);
        r.done = true;
        ++totals_.deleted;
      } else if (done.outcome == RemoveResult::Outcome::kNotAllowed) {
        found_not_allowed(dav);
        r.entry.record.reset();
      } else if (done.outcome == RemoveResult::Outcome::kRefused) {
        ++totals_.refused;
        tell(r.entry.href, "the server refuses the deletion (" + done.precondition + ")");
      } else {
        ++again;
      }
    }
    return again;
  }

  // One upload, its outcome kept in `p.synced`; false when the event changed on the server
  // meanwhile (a 412), to be read and decided again.
  bool upload(CaldavClient& dav, PlannedRecord& p, Bodies& bodies, StateLog& log) {
    Upload& u = *p.upload;
    p.synced = u.before;
    // The UIDs the server refused for this event; a new UID at most kFreshUids times.
    std::unordered_set<std::string> refused;
    for (;;) {
      if (const int sig = interruption_.signal()) throw Interrupted{sig};
      const std::string body = bodies.of(p);
      const PutResult r = dav.put(u.href, body, u.if_match);
      switch (r.outcome) {
        case PutResult::Outcome::kDone:
          if (!bodies.note.empty()) tell(u.href, bodies.note);
          p.synced = StateEntry{u.href, r.etag, u.uid, p.record, u.gives, std::nullopt};
          log.in_step(*p.synced);
          ++totals_.sent;
          return true;
        case PutResult::Outcome::kPreconditionFailed:
          return false;
        case PutResult::Outcome::kUidInThisCalendar: {
          // Its UID is in the calendar already, at another href (another client put it there
          // since the listing): that event is adopted when it gives the same record, else
          // both are kept.
          const std::string where =
              !r.conflicting_href.empty() ? r.conflicting_href : dav.find_uid(u.uid);
          if (std::optional<StateEntry> theirs = adopt(dav, where, u.gives)) {
            theirs->record = p.record;
            p.synced = std::move(theirs);
            log.in_step(*p.synced);
            return true;
          }
          if (refused.empty() && !u.if_match) {
            totals_.conflicts.push_back(
                "its UID is in the calendar" + (where.empty() ? "" : " at " + where) +
                " with another event: " + describe(p.record) + " sent as a new event beside it");
            new_uid(dav, u, refused, log);
            continue;
          }
          break;
        }
        case PutResult::Outcome::kUidInAnotherCalendar:
          // Its UID is in another calendar of the user: a UID of its own, and another while
          // that one is taken too (by the calendar of a move before).
          if (refused.size() < kFreshUids && !u.if_match) {
            new_uid(dav, u, refused, log);
            continue;
          }
          break;
        case PutResult::Outcome::kNotAllowed:
          found_not_allowed(dav);
          keep_in_file(p);
          return true;
        case PutResult::Outcome::kRefused:
          break;
      }
      ++totals_.refused;
      tell(u.href, refusal(r) + ": " + describe(p.record) + " is not sent");
      return true;
    }
  }

  // The server does not let the user change the calendar: from now on it is synced one way.
  void found_not_allowed(const CaldavClient& dav) {
    if (not_allowed_) return;
    not_allowed_ = true;
    header_.read_only = true;
    header_.refused = true;
    ways_ = Ways::kFromServer;
    tell(dav.url(),
         "the server does not let this user change the calendar (403): it is synced one way "
         "from now on, from the server to the file, and what the file changes stays in the file");
  }

  // An upload the server does not allow: the record stays in the file alone, and the resource
  // as the state knew it, standing for no record of the file.
  void keep_in_file(PlannedRecord& p) {
    const Upload& u = *p.upload;
    p.synced.reset();
    if (u.before) {
      StateEntry e = *u.before;
      e.record.reset();
      e.upload.reset();
      p.synced = std::move(e);
    }
    tell(name_, describe(p.record) + ": not sent: it stays in the file alone");
  }

  static std::string refusal(const PutResult& r) {
    switch (r.outcome) {
      case PutResult::Outcome::kUidInThisCalendar:
        return "the server has its UID already" +
               (r.conflicting_href.empty() ? "" : " at " + r.conflicting_href) + " (" +
               r.precondition + ")";
      case PutResult::Outcome::kUidInAnotherCalendar:
        return "its UID is in another calendar of this user (" + r.precondition + ")";
      default:
        return "the server refuses it (" + r.precondition + ")";
    }
  }

  // The event at `href` in step, when it gives `gives`.
  std::optional<StateEntry> adopt(CaldavClient& dav, const std::string& href, std::uint64_t gives) {
    if (href.empty()) return std::nullopt;
    for (FetchedResource& r : dav.fetch({href}, 1).resources) {
      const ServerEvent e = read_server_event(r.data, r.href);
      if (r.href == href && e.record && gives_hash(e.record) == gives)
        return StateEntry{href, r.etag, e.uid, e.record, gives, std::nullopt};
    }
    return std::nullopt;
  }

  // A UID of its own for a new event, and the href that goes with it: in the log before the
  // upload goes there, so that a run killed after it finds it as its own.
  void new_uid(CaldavClient& dav, Upload& u, std::unordered_set<std::string>& refused,
               StateLog& log) {
    refused.insert(u.uid);
    std::unordered_set<std::string> taken = refused;
    if (state_)
      for (const StateEntry& e : state_->entries) taken.insert(e.uid);
    const std::string href = u.href;
    u.uid = free_uid(u.uid, taken);
    u.href = dav.href_for_uid(u.uid);
    log.renamed(href, u.href, u.uid);
  }

  // The token to keep. The one read before the uploads and deletions would show them to the
  // next sync again, and a server may leave out of a listing of changes a resource made and
  // removed within it: one this sync sent and another client deleted since. So the changes
  // since that token are read once more; when they are this sync's own, their token is kept;
  // when another client changed something meanwhile, none is, and the next sync lists every
  // member.
  std::string next_token(CaldavClient& dav, const CollectionInfo& info, const SyncState& after,
                         const Changes& before) {
    if (!info.supports_sync) return before.token;
    const Changes now = dav.changes(true, before.token);
    if (now.complete) return {};
    std::unordered_map<std::string, std::string> ours;
    for (const StateEntry& e : after.entries) ours[e.href] = e.etag;
    for (const auto& [href, etag] : now.members) {
      const auto it = ours.find(href);
      if (it == ours.end() || it->second.empty() || it->second != etag) return {};
    }
    for (const std::string& href : now.removed)
      if (ours.contains(href)) return {};
    return now.token;
  }

  int dry_run(const SyncPlan& plan) {
    std::map<std::string, int> before;
    auto key = [](const EventRecord& r) { return describe(r); };
    for (const EventRecord& r : local_) ++before[key(r)];
    std::vector<std::string> added;
    for (const PlannedRecord& p : plan.records) {
      auto it = before.find(key(p.record));
      if (it != before.end() && it->second > 0) {
        --it->second;
      } else {
        added.push_back(key(p.record));
      }
    }
    for (const auto& [text, n] : before)
      for (int k = 0; k < n; ++k) say("delete from " + name_ + ": " + text);
    for (const std::string& text : added) say("add to " + name_ + ": " + text);
    for (const PlannedRecord& p : plan.records)
      if (p.upload)
        say(std::string(p.upload->if_match ? "replace on the server: " : "send: ") +
            describe(p.record));
    for (const Removal& r : plan.removals)
      say("delete on the server: " + (r.entry.record ? describe(*r.entry.record) : r.entry.href));
    for (const std::string& c : plan.conflicts) say("conflict: " + c);
    return plan.conflicts.empty() ? 0 : sync_exit::kConflicts;
  }

  const SyncOptions& options_;
  const std::function<void(std::string_view)>& out_;
  std::ostream& errors_;
  Interruption interruption_;
  // The run's: the file and the state of every target.
  std::string name_;
  std::filesystem::path state_path_;
  bool exists_ = false;             // the file was there at the start
  std::vector<EventRecord> local_;  // the file's records as they are now
  FileContent read_;                // the file's bytes as read (or as this sync wrote them)
  std::vector<SyncState> targets_;  // the state of every target as it is now
  bool usable_ = false;             // the state file is there whole, and its owner's alone
  bool damaged_ = false;            // the state file is there, and did not read back
  bool unsaved_ = false;  // the state holds what the state file does not (a log folded in)
  // The target's, of the one being synced.
  std::string url_;
  std::optional<SyncState> state_;  // its state as it is now: nothing before a first sync
  SyncState header_;                // what the state keeps besides the resources
  Ways ways_ = Ways::kBoth;
  Held held_;  // the records of the file that other targets hold
  Totals totals_;
  std::optional<int> dry_run_code_;
  bool not_allowed_ = false;  // the server refused a change as not allowed
};

}  // namespace

int run_sync(const SyncOptions& options, const std::function<void(std::string_view)>& out,
             std::ostream& errors) {
  return SyncRun(options, out, errors).run();
}

}  // namespace ev
