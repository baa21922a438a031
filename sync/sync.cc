#include "sync/sync.h"

#include <cstdlib>
#include <ctime>
#include <map>
#include <unordered_map>

#include "formats/diagnostics.h"
#include "store/event_file.h"
#include "sync/caldav_client.h"
#include "sync/credentials.h"
#include "sync/curl_library.h"
#include "sync/sync_ics.h"
#include "sync/sync_plan.h"
#include "sync/sync_state.h"

namespace ev {

namespace {

// Uploads and deletions between two saves of the state.
constexpr std::size_t kSaveEvery = 1000;
// The guard: more than this many deletions, and more than half of a side.
constexpr std::size_t kFewDeletions = 5;

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

bool too_many(std::size_t deletions, std::size_t total) {
  return deletions > kFewDeletions && 2 * deletions > total;
}

class SyncRun {
 public:
  SyncRun(const SyncOptions& options, const std::function<void(std::string_view)>& out,
          std::ostream& errors)
      : options_(options), out_(out), errors_(errors) {}

  int run() {
    try {
      return sync_or_list();
    } catch (const SyncFailure& f) {
      tell(options_.url, f.message);
      return f.exit_code;
    } catch (const CurlMissing& m) {
      tell(options_.url, "the sync needs libcurl, which cannot be loaded (" + m.message + ")");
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
    const std::string line = "evconvert: " + sanitized(where) + ": " + sanitized(message) + '\n';
    errors_.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
  void say(const std::string& line) { out_(sanitized(line) + '\n'); }

  HttpOptions http_options() {
    check_sync_url(options_.url);
    const UrlParts parts = split_url(options_.url);
    const char* home = std::getenv("HOME");
    const std::filesystem::path netrc =
        std::filesystem::path(home && *home ? home : ".") / ".netrc";
    HttpOptions http;
    if (const auto c = find_credentials(parts.host, parts.user, options_.password_command, netrc)) {
      http.user = c->user;
      http.password = c->password;
    }
    http.ca_file = options_.ca_file;
    http.timeout = options_.timeout;
    return http;
  }

  int sync_or_list() {
    HttpClient http(http_options());
    CaldavClient dav(http, options_.url);
    if (options_.list) return list(dav);
    return sync(dav, http);
  }

  int list(CaldavClient& dav) {
    const std::vector<CalendarListing> found = dav.list_calendars();
    if (found.empty()) throw SyncFailure{sync_exit::kUnavailable, "no calendars found"};
    for (const CalendarListing& c : found) say(c.url + (c.name.empty() ? "" : "  " + c.name));
    return 0;
  }

  // The records of the file, read under the editor lock that stays for the run (not for
  // --dry-run, which changes nothing), and the file as read, which the change must still
  // find.
  std::vector<EventRecord> read_file(EventFile& file, bool& made, FileContent& read) {
    std::vector<EventRecord> records;
    made = false;
    if (options_.dry_run) {
      if (!file.exists()) return records;
      file.reopen();
    } else {
      made = !file.exists() && file.create_empty();
      file.lock_for_editing();
      file.reopen();
      // A temporary of a sync that was cut off: only a program with the editor lock may
      // take it away.
      remove_stale_temporary(state_path_for(file.resolve_name()));
    }
    RunningChecksum sum;
    file.read_until([&](const std::uint8_t* bytes, std::uint32_t) {
      records.push_back(EventRecord::from_bytes(bytes));
      sum.add(bytes, kRecordSize);
      return false;
    });
    read = FileContent::of(sum);
    return records;
  }

  int sync(CaldavClient& dav, HttpClient& http) {
    EventRecord buffer;
    EventFile file(buffer, ".",
                   options_.dry_run ? EventFile::Access::kRead : EventFile::Access::kEdit);
    if (options_.file) file.bind_name(*options_.file);
    bool made = false;
    try {
      const int code = sync_file(dav, http, file, made);
      tell_notices(file);
      return code;
    } catch (...) {
      tell_notices(file);
      if (made) file.remove_if_empty();
      throw;
    }
  }

  void tell_notices(const EventFile& file) {
    for (const std::string& notice : file.notices()) {
      const std::string line = "evconvert: " + sanitized(notice) + '\n';
      errors_.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
  }

  int sync_file(CaldavClient& dav, HttpClient& http, EventFile& file, bool& made) {
    FileContent read;
    const std::vector<EventRecord> local = read_file(file, made, read);
    const std::string name = file.display_name();
    const std::filesystem::path state_path = state_path_for(file.resolve_name());

    bool damaged = false;
    std::optional<SyncState> state = load_sync_state(state_path, damaged);
    if (damaged)
      tell(state_path.string(), "damaged: this sync is a first one again (nothing is deleted)");
    if (state && state->url != dav.url()) {
      tell(state_path.string(), "is the state of another calendar (" + state->url +
                                    "): this sync is a first one (nothing is deleted)");
      state.reset();
    }

    const CollectionInfo info = dav.probe();
    if (!info.is_calendar)
      throw SyncFailure{sync_exit::kUnavailable,
                        "no calendar collection (evconvert sync --list URL shows the calendars)"};
    const Changes changes = dav.changes(info.supports_sync, state ? state->token : "");
    ServerView view;
    view.complete = changes.complete;
    view.members = changes.members;
    view.removed.insert(changes.removed.begin(), changes.removed.end());
    std::unordered_map<std::string, const StateEntry*> known;
    if (state)
      for (const StateEntry& e : state->entries) known[e.href] = &e;
    std::vector<std::string> wanted;
    for (const auto& [href, etag] : changes.members) {
      const auto k = known.find(href);
      if (k == known.end() || k->second->etag.empty() || k->second->etag != etag)
        wanted.push_back(href);
    }
    for (FetchedResource& r : dav.fetch(wanted))
      view.fetched[r.href] = {r.etag, read_server_event(r.data, r.href)};

    const bool first = !state;
    SyncPlan plan = plan_sync(state ? &*state : nullptr, local, view, options_.prefer,
                              [&](const std::string& uid) { return dav.href_for_uid(uid); });
    // The import's notes name the event; the plan's own are of the file's records.
    for (const std::string& note : plan.notes) {
      if (note.starts_with("evconvert: "))
        errors_ << sanitized(note) << '\n';
      else
        tell(name, note);
    }

    if (!options_.allow_deletes) {
      if (too_many(plan.local_deleted, plan.local_before))
        throw SyncFailure{sync_exit::kGuard,
                          "the sync would delete " + std::to_string(plan.local_deleted) +
                              " of the " + std::to_string(plan.local_before) + " events of " +
                              name + ": nothing changed (--allow-deletes lets it)"};
      if (too_many(plan.removals.size(), plan.server_before))
        throw SyncFailure{sync_exit::kGuard,
                          "the sync would delete " + std::to_string(plan.removals.size()) +
                              " of the " + std::to_string(plan.server_before) +
                              " events on the server: nothing changed (--allow-deletes lets it)"};
    }

    if (options_.dry_run) return dry_run(plan, local, name);

    // The file first, as one change; then the state that says so.
    const std::vector<EventRecord> after = plan.file_records();
    if (plan.changes_file()) {
      const bool appends =
          after.size() >= local.size() && std::equal(local.begin(), local.end(), after.begin());
      // Into the file as it was read, or nothing: the records appended after those read.
      if (appends) {
        file.append_records(std::span(after).subspan(local.size()), &read);
      } else {
        file.replace_records(after, &read);
      }
    }
    save_sync_state(state_path, plan.state_after(dav.url(), changes.token));

    // Then the server, one resource at a time.
    std::size_t sent = 0;
    std::size_t deleted = 0;
    std::size_t deferred = 0;
    std::size_t since_save = 0;
    auto progress = [&] {
      if (++since_save < kSaveEvery) return;
      save_sync_state(state_path, plan.state_after(dav.url(), changes.token));
      since_save = 0;
    };
    try {
      const LocalEvents events(after, std::time(nullptr));
      for (std::size_t i = 0; i < plan.records.size(); ++i) {
        PlannedRecord& p = plan.records[i];
        if (!p.upload) continue;
        const PutResult r =
            dav.put(p.upload->href, events.resource(i, p.upload->uid), p.upload->if_match);
        if (r.outcome == PutResult::Outcome::kDone) {
          p.synced = StateEntry{p.upload->href, r.etag, p.upload->uid, p.record};
          ++sent;
        } else {
          p.synced = p.upload->before;
          ++deferred;
          tell(p.upload->href, "changed on the server meanwhile: the next sync takes it up");
        }
        p.upload.reset();
        progress();
      }
      for (auto it = plan.removals.begin(); it != plan.removals.end();) {
        if (dav.remove(it->entry.href, it->entry.etag)) {
          it = plan.removals.erase(it);
          ++deleted;
        } else {
          ++deferred;
          tell(it->entry.href, "changed on the server meanwhile: the next sync takes it up");
          ++it;
        }
        progress();
      }
    } catch (...) {
      save_sync_state(state_path, plan.state_after(dav.url(), changes.token));
      throw;
    }
    save_sync_state(state_path, plan.state_after(dav.url(), next_token(dav, info, plan, changes,
                                                                       sent + deleted)));

    for (const std::string& c : plan.conflicts) tell(name, c);
    std::string summary = std::string(first ? "first sync" : "in step") + " with " + dav.url() +
                          ": " + std::to_string(sent) + " sent, " + std::to_string(deleted) +
                          " deleted on the server; " + std::to_string(plan.local_added) +
                          " added, " + std::to_string(plan.local_replaced) + " replaced, " +
                          std::to_string(plan.local_deleted) + " deleted in " + name;
    if (!plan.conflicts.empty())
      summary += "; " + plural(plan.conflicts.size(), "conflict", "conflicts") + " kept both";
    summary += " (" + plural(http.requests(), "request", "requests") + ")";
    tell(name, summary);
    if (deferred) return sync_exit::kTemporary;
    return plan.conflicts.empty() ? 0 : sync_exit::kConflicts;
  }

  // The token to keep. The one read before the uploads and deletions would show them to the
  // next sync again, and a server may leave out of a listing of changes a resource made and
  // removed within it: one this sync sent and another client deleted since. So the changes
  // since that token are read once more; when they are this sync's own, their token is kept;
  // when another client changed something meanwhile, none is, and the next sync lists every
  // member.
  std::string next_token(CaldavClient& dav, const CollectionInfo& info, const SyncPlan& plan,
                         const Changes& before, std::size_t done) {
    if (!info.supports_sync || done == 0) return before.token;
    const Changes after = dav.changes(true, before.token);
    if (after.complete) return {};
    std::unordered_map<std::string, std::string> ours;
    for (const StateEntry& e : plan.state_after(dav.url(), {}).entries) ours[e.href] = e.etag;
    for (const auto& [href, etag] : after.members) {
      const auto it = ours.find(href);
      if (it == ours.end() || it->second.empty() || it->second != etag) return {};
    }
    for (const std::string& href : after.removed)
      if (ours.contains(href)) return {};
    return after.token;
  }

  int dry_run(const SyncPlan& plan, const std::vector<EventRecord>& local,
              const std::string& name) {
    std::map<std::string, int> before;
    auto key = [](const EventRecord& r) { return describe(r); };
    for (const EventRecord& r : local) ++before[key(r)];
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
      for (int k = 0; k < n; ++k) say("delete from " + name + ": " + text);
    for (const std::string& text : added) say("add to " + name + ": " + text);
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
};

}  // namespace

int run_sync(const SyncOptions& options, const std::function<void(std::string_view)>& out,
             std::ostream& errors) {
  return SyncRun(options, out, errors).run();
}

}  // namespace ev
