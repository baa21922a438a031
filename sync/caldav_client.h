// The CalDAV requests of a sync (RFC 4791, RFC 6578, RFC 4918) on one collection, and the
// discovery of a user's calendars. Answers that say no are SyncFailure with the exit code
// they end the run with: 77 refused credentials, 75 a temporary failure (5xx, a timeout, an
// answer cut short), 69 a server that cannot be reached or is no CalDAV server.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sync/http_client.h"

namespace ev {

namespace sync_exit {
inline constexpr int kConflicts = 1;
inline constexpr int kUnavailable = 69;
inline constexpr int kTemporary = 75;
inline constexpr int kCredentials = 77;
inline constexpr int kGuard = 78;
}  // namespace sync_exit

struct SyncFailure {
  int exit_code;
  std::string message;
};

struct CollectionInfo {
  bool is_calendar = false;
  bool supports_sync = false;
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

struct PutResult {
  enum class Outcome { kDone, kPreconditionFailed } outcome;
  std::string etag;  // empty when the server sent none
};

struct CalendarListing {
  std::string url;
  std::string name;
};

class CaldavClient {
 public:
  CaldavClient(HttpClient& http, std::string collection_url);

  const std::string& url() const { return url_; }
  // PROPFIND Depth 0: whether it is a calendar and whether it offers sync-collection.
  CollectionInfo probe();
  // The members and their ETags: by sync-collection from `token` where the server offers
  // it (an empty token, or one the server has expired, gives every member), else by a Depth
  // 1 PROPFIND.
  Changes changes(bool supports_sync, const std::string& token);
  // The resources by calendar-multiget, some hundreds a request.
  std::vector<FetchedResource> fetch(const std::vector<std::string>& hrefs);
  // PUT with If-Match `etag`, or If-None-Match: * without one.
  PutResult put(const std::string& href, const std::string& body,
                const std::optional<std::string>& etag);
  // DELETE with If-Match `etag`. False on 412 (changed meanwhile); a member already gone
  // counts as deleted.
  bool remove(const std::string& href, const std::string& etag);
  // The href for a new resource of UID `uid` in the collection.
  std::string href_for_uid(const std::string& uid) const;

  // The calendar collections of the user, from a server, principal, home or collection URL.
  std::vector<CalendarListing> list_calendars();

 private:
  HttpResponse send(const std::string& method, const std::string& url,
                    std::vector<std::string> headers, const std::string& body);
  // Throws the SyncFailure that the status of `r` stands for, for `what`.
  [[noreturn]] void refuse(const HttpResponse& r, const std::string& what);
  std::string url_of(const std::string& href) const;
  std::string key_of(const std::string& href, const std::string& base) const;
  Changes propfind_members();

  HttpClient& http_;
  std::string url_;     // the collection, ending in "/"
  std::string origin_;  // scheme://host:port
  std::string path_;    // the collection's path, decoded, ending in "/"
};

// Throws SyncFailure (exit 64 usage) for a URL the sync does not go to: not http or https,
// a password in it, or plain http to a host that is not this machine.
void check_sync_url(const std::string& url);

}  // namespace ev
