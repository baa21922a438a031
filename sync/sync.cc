#include "sync/sync.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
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
      HttpClient http(http_options(given()));
      CaldavClient dav(http, url_);
      return list(dav);
    }
    EventRecord buffer;
    EventFile file(buffer, ".",
                   options_.dry_run ? EventFile::Access::kRead : EventFile::Access::kEdit);
    if (options_.file) file.bind_name(*options_.file);
    const std::filesystem::path state_path = state_path_for(file.resolve_name());
    LoadedState loaded = load_sync_state(state_path);
    const bool usable = loaded.state && loaded.owners_alone;
    if (url_.empty()) {
      if (!usable) {
        std::string why = "the first sync needs the calendar's URL: evconvert sync URL";
        if (loaded.state)
          why = state_path.string() + " may be written by others (chmod 600 " +
                state_path.string() + "): " + why;
        throw SyncFailure{64, why};
      }
      url_ = loaded.state->url;
    }
    // The options not given are the last sync's, for the same calendar, from a state that
    // no one else can have written (a password command is run).
    ConnectionOptions connection = given();
    check_sync_url(url_);
    const bool same = loaded.state && loaded.state->url == collection_url(url_);
    if (same && !usable && given() != loaded.state->connection)
      tell(state_path.string(), "may be written by others: its connection options are not used");
    if (same && usable) {
      const ConnectionOptions& kept = loaded.state->connection;
      if (!connection.user) connection.user = kept.user;
      if (!connection.ca_file) connection.ca_file = kept.ca_file;
      if (!connection.password_command) connection.password_command = kept.password_command;
      if (!connection.timeout) connection.timeout = kept.timeout;
    }
    HttpClient http(http_options(connection));
    CaldavClient dav(http, url_);
    // From here on a termination request ends the sync cleanly.
    interruption_.start();
    bool made = false;
    try {
      const int code = sync(dav, http, file, state_path, std::move(loaded), connection, made);
      tell_notices(file);
      return code;
    } catch (...) {
      tell_notices(file);
      if (made) file.remove_if_empty();
      throw;
    }
  }

  int list(CaldavClient& dav) {
    const std::vector<CalendarListing> found = dav.list_calendars();
    if (found.empty()) throw SyncFailure{sync_exit::kUnavailable, "no calendars found"};
    for (const CalendarListing& c : found) say(c.url + (c.name.empty() ? "" : "  " + c.name));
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

  int sync(CaldavClient& dav, HttpClient& http, EventFile& file,
           const std::filesystem::path& state_path, LoadedState loaded,
           const ConnectionOptions& connection, bool& made) {
    const bool exists = file.exists();
    local_ = read_file(file, exists);
    name_ = file.display_name();
    state_path_ = state_path;

    std::optional<SyncState> state = std::move(loaded.state);
    if (loaded.damaged)
      tell(state_path.string(), "damaged: this sync is a first one again (nothing is deleted)");
    if (state && state->url != dav.url()) {
      tell(state_path.string(), "is the state of another calendar (" + state->url +
                                    "): this sync is a first one (nothing is deleted)");
      state.reset();
    }
    if (!options_.allow_deletes)
      if (auto why =
              file_guard(state ? &*state : nullptr, local_, exists, name_, state_path.string()))
        throw SyncFailure{sync_exit::kGuard, *why};
    if (!exists && !options_.dry_run) {
      made = file.create_empty();
      lock(file);
      file.reopen();
      read_ = FileContent::of(RunningChecksum{});
    }

    // What the state keeps besides the resources: the calendar, the options, the rules the
    // events are read by now, and the year of the events the sync makes.
    header_.url = dav.url();
    header_.connection = connection;
    header_.rules = kImportRulesVersion;
    header_.year = state && state->year > 0 ? state->year : this_year();
    if (state) {
      header_.deleted = state->deleted;
      header_.brought = state->brought;
    }
    totals_.first = !state;
    state_ = std::move(state);
    // A log of a run cut short, folded in: the state file is written once more, for good.
    unsaved_ = loaded.folded_log && state_;

    const CollectionInfo info = dav.probe();
    if (!info.is_calendar)
      throw SyncFailure{sync_exit::kUnavailable,
                        "no calendar collection (evconvert sync --list URL shows the calendars)"};
    for (int round = 1;; ++round) {
      const std::size_t again = sync_round(dav, info, file);
      if (dry_run_code_) return *dry_run_code_;
      if (again == 0) break;
      if (round == kRounds) {
        totals_.deferred = again;
        tell(name_, plural(again, "event", "events") +
                        " changed on the server while the sync ran: the next sync takes them up");
        break;
      }
    }
    return summary(dav, http);
  }

  int summary(CaldavClient& dav, HttpClient& http) {
    for (const std::string& c : totals_.conflicts) tell(name_, c);
    std::string line = std::string(totals_.first ? "first sync" : "in step") + " with " +
                       dav.url() + ": " + std::to_string(totals_.sent) + " sent, " +
                       std::to_string(totals_.deleted) + " deleted on the server; " +
                       std::to_string(totals_.added) + " added, " +
                       std::to_string(totals_.replaced) + " replaced, " +
                       std::to_string(totals_.removed) + " deleted in " + name_;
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
    const bool rules_changed = state_ && state_->rules != kImportRulesVersion;
    // Under new import rules every event is read once more: the whole listing.
    changes = dav.changes(info.supports_sync, state_ && !rules_changed ? state_->token : "");
    ServerView view;
    view.complete = changes.complete;
    view.members = changes.members;
    view.removed.insert(changes.removed.begin(), changes.removed.end());
    view.rules_changed = rules_changed;
    const SyncState* state = state_ ? &*state_ : nullptr;
    ToRead read = resources_to_read(state, local_, view);
    const std::size_t members = changes.complete
                                    ? changes.members.size()
                                    : (state ? state->entries.size() : 0) + changes.members.size();
    Fetched fetched = dav.fetch(read.hrefs, members);
    for (FetchedResource& r : fetched.resources) {
      FetchedEvent& f = view.fetched[r.href];
      f.etag = r.etag;
      f.event = read_server_event(r.data, r.href);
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
    if (state_ && nothing_changed(*state_, local_, view)) {
      // In step already: nothing to change, nothing to write.
      for (const std::string& note : undated_records(local_)) tell(name_, note);
      if (options_.dry_run) {
        dry_run_code_ = 0;
      } else if (unsaved_) {
        save_sync_state(state_path_, *state_);
        unsaved_ = false;
      }
      return 0;
    }
    if (state_) settle_uploads(*state_, view);
    SyncPlan plan = plan_sync(state_ ? &*state_ : nullptr, local_, view, options_.prefer,
                              [&](const std::string& uid) { return dav.href_for_uid(uid); });
    // The import's notes name the event; the plan's own are of the file's records.
    for (const std::string& note : plan.notes) {
      if (note.starts_with("evconvert: "))
        errors_ << sanitized(note) << '\n';
      else
        tell(name_, note);
    }
    if (!options_.allow_deletes)
      if (auto why = mass_deletion_guard(plan, name_)) throw SyncFailure{sync_exit::kGuard, *why};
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
    if (!state_ || before != *state_ || changes_server || unsaved_)
      saved = save_sync_state(state_path_, before);
    unsaved_ = false;
    if (!changes_server) {
      state_ = std::move(before);
      return 0;
    }

    // Then the server, one resource at a time, each done on disk before the next begins.
    std::size_t again = 0;
    try {
      StateLog log(state_path_, saved);
      again = change_server(dav, plan, bodies, log);
    } catch (...) {
      state_ = plan.state_after(header_, changes.token);
      save_sync_state(state_path_, *state_);
      throw;
    }
    state_ = plan.state_after(header_, changes.token);
    state_->token = next_token(dav, info, *state_, changes);
    save_sync_state(state_path_, *state_);
    return again;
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
      again += !upload(dav, p, bodies, log);
      p.upload.reset();
    }
    for (Removal& r : plan.removals) {
      if (const int sig = interruption_.signal()) throw Interrupted{sig};
      const RemoveResult done = dav.remove(r.entry.href, r.entry.etag);
      if (done.outcome == RemoveResult::Outcome::kDone) {
        log.gone(r.entry.href);
        r.done = true;
        ++totals_.deleted;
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
        case PutResult::Outcome::kRefused:
          break;
      }
      ++totals_.refused;
      tell(u.href, refusal(r) + ": " + describe(p.record) + " is not sent");
      return true;
    }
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
  std::string url_;
  Interruption interruption_;
  std::string name_;
  std::filesystem::path state_path_;
  std::vector<EventRecord> local_;  // the file's records as they are now
  FileContent read_;                // the file's bytes as read (or as this sync wrote them)
  std::optional<SyncState> state_;  // the state as it is now: nothing before a first sync
  SyncState header_;                // what the state keeps besides the resources
  Totals totals_;
  std::optional<int> dry_run_code_;
  bool unsaved_ = false;  // the state holds what the state file does not (a log folded in)
};

}  // namespace

int run_sync(const SyncOptions& options, const std::function<void(std::string_view)>& out,
             std::ostream& errors) {
  return SyncRun(options, out, errors).run();
}

}  // namespace ev
