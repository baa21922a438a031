// The WebDAV requests of a sync (RFC 4918, RFC 6578) on one collection: a CalDAV calendar
// (RFC 4791) or a CardDAV address book (RFC 6352), which is only ever read; and the discovery
// of a user's calendars and address books. Answers that say no are SyncFailure with the exit code
// they end the run with: 77 refused credentials (401, a 403 that names no reason), 76 a
// request the server refuses for a reason it names (a 403 with a precondition), 75 a
// temporary failure (5xx, a timeout, an answer cut short or partial, the server gone after
// it answered once), 69 a server that cannot be reached or is no CalDAV server.
//
// A listing is whole or not used: a sync-collection answer the server cut short (a 507 for
// the collection, RFC 6578 3.6) is followed page by page; a PROPFIND cut short ends the
// sync.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sync/http_client.h"
#include "sync/webdav_xml.h"

namespace ev {

namespace sync_exit {
inline constexpr int kConflicts = 1;
inline constexpr int kUnavailable = 69;
inline constexpr int kTemporary = 75;
inline constexpr int kRefused = 76;
inline constexpr int kCredentials = 77;
inline constexpr int kGuard = 78;
}  // namespace sync_exit

struct SyncFailure {
  int exit_code;
  std::string message;
};

struct CollectionInfo {
  bool is_calendar = false;
  bool is_address_book = false;
  bool supports_sync = false;
  // The server names the user's rights (DAV:current-user-privilege-set), with no right to
  // change the members among them.
  bool read_only = false;
  std::string display_name;
};

// A member of the collection: its href (percent-decoded path) and ETag.
using Members = std::map<std::string, std::string>;

struct Changes {
  bool complete = false;  // `members` lists every member (a first sync, an expired token)
  Members members;        // changed or new members (every member when complete)
  std::vector<std::string> removed;
  std::string token;
};

struct FetchedResource {
  std::string href;
  std::string etag;
  std::string data;
};

// What was read of the resources asked for: those the server gave, and those it gave in a
// form that cannot be read (bytes that are no text), which are to be left as they are.
struct Fetched {
  std::vector<FetchedResource> resources;
  std::vector<std::string> unreadable;
};

struct PutResult {
  enum class Outcome {
    kDone,                  // stored: `etag` is its ETag (empty when the server sent none)
    kPreconditionFailed,    // 412: the resource changed (or appeared) since its ETag was read
    kUidInThisCalendar,     // the UID is in this calendar already, at `conflicting_href`
                            // (no-uid-conflict, RFC 4791 5.3.2.1; Cyrus's
                            // unique-scheduling-object-resource naming this calendar)
    kUidInAnotherCalendar,  // the UID is in another calendar of the user, at
                            // `conflicting_href` (Cyrus: unique-scheduling-object-resource)
    kRefused,               // another 403 (or 409) that names a precondition: `precondition`
    kNotAllowed,            // a 403 that names no precondition of CalDAV's, or DAV:need-privileges:
                            // the user may not change the calendar
  } outcome = Outcome::kDone;
  std::string etag;
  // The resource that holds the UID, as a percent-decoded path like the members' hrefs; empty
  // when the server did not name it (Radicale): find_uid() looks it up.
  std::string conflicting_href;
  std::string precondition;  // the element the server named, as "no-uid-conflict"
};

struct RemoveResult {
  enum class Outcome {
    kDone,                // deleted, or gone already
    kPreconditionFailed,  // 412: changed since its ETag was read
    kRefused,             // a 403 that names a precondition: `precondition`
    kNotAllowed,          // a 403 that names none of CalDAV's: the user may not change it
  } outcome = Outcome::kDone;
  std::string precondition;
};

struct CollectionListing {
  std::string url;
  std::string name;
  CollectionKind kind = CollectionKind::kCalendar;
  bool read_only = false;  // as the server names the user's rights
};

class CaldavClient {
 public:
  CaldavClient(HttpClient& http, std::string collection_url,
               CollectionKind kind = CollectionKind::kCalendar);

  const std::string& url() const { return url_; }
  CollectionKind kind() const { return kind_; }
  // What the collection's resources are read as (the requests of fetch()).
  void set_kind(CollectionKind kind) { kind_ = kind; }
  // PROPFIND Depth 0: whether it is a calendar or an address book, whether it offers
  // sync-collection, and the user's rights.
  CollectionInfo probe();
  // The members and their ETags: by sync-collection from `token` where the server offers
  // it (an empty token, or one the server has expired, gives every member), else by a Depth
  // 1 PROPFIND.
  Changes changes(bool supports_sync, const std::string& token);
  // The resources `hrefs` of the collection, which has `members` in all. When they are most
  // of it, one calendar-query (addressbook-query) reads the whole collection; else, or when
  // the server does not answer that whole (a refusal, an answer cut short or over the size
  // cap), calendar-multiget (addressbook-multiget) reads them some hundreds a request.
  Fetched fetch(const std::vector<std::string>& hrefs, std::size_t members);
  // Every resource of the collection by one calendar-query (addressbook-query), with its
  // ETag; nothing when the server does not answer it whole. No listing says whether the
  // server left one out.
  std::optional<Fetched> fetch_all();
  // PUT with If-Match `etag`, or If-None-Match: * without one (an empty `etag`: neither).
  // Never to an address book: std::logic_error (nor remove()).
  PutResult put(const std::string& href, const std::string& body,
                const std::optional<std::string>& etag);
  // The member whose event has UID `uid`, by a calendar-query; empty when there is none.
  std::string find_uid(const std::string& uid);
  // DELETE with If-Match `etag` (none when empty).
  RemoveResult remove(const std::string& href, const std::string& etag);
  // The href for a new resource of UID `uid` in the collection.
  std::string href_for_uid(const std::string& uid) const;

  // The calendars (with events) and address books of the user, from a server, principal,
  // home or collection URL: each home the server names (calendar-home-set,
  // addressbook-home-set, found through the principal and, for a server's root, the
  // well-known places of RFC 6764).
  std::vector<CollectionListing> list_collections();

 private:
  HttpResponse send(const std::string& method, const std::string& url,
                    std::vector<std::string> headers, const std::string& body);
  // As send(), but nothing for an answer over the size cap.
  std::optional<HttpResponse> send_capped(const std::string& method, const std::string& url,
                                          std::vector<std::string> headers,
                                          const std::string& body);
  // Throws the SyncFailure that the status of `r` stands for, for `what`.
  [[noreturn]] void refuse(const HttpResponse& r, const std::string& what);
  std::string url_of(const std::string& href) const;
  std::string key_of(const std::string& href, const std::string& base) const;
  Changes propfind_members();
  // One calendar-query (addressbook-query) of the whole collection: nothing when the server
  // does not answer it whole.
  std::optional<std::vector<DavResponse>> query_all();
  // calendar-multiget (addressbook-multiget) of `hrefs`, halved while an answer is over the
  // size cap.
  void multiget(std::span<const std::string> hrefs, Fetched& out);
  // The resources of `m` that are wanted, into `out`; false when one could not be read.
  bool take_resources(std::vector<DavResponse>& responses, Fetched& out,
                      const std::function<bool(const std::string&)>& wanted);

  void only_calendars(const char* method) const;

  HttpClient& http_;
  CollectionKind kind_;
  std::string url_;     // the collection, ending in "/"
  std::string origin_;  // scheme://host:port
  std::string path_;    // the collection's path, decoded, ending in "/"
};

// Throws SyncFailure (exit 64 usage) for a URL the sync does not go to: not http or https,
// a password in it, or plain http to a host that is not this machine.
void check_sync_url(const std::string& url);

}  // namespace ev
