/*
 * Turns the steps of a sync into WebDAV requests and hands the answers back as plain values or as
 * a thrown SyncFailure. Requests go through send_capped(), either directly, where an answer over
 * the size cap has a fallback, or through send(), where it ends the run. key_of() reduces the
 * hrefs in answers to percent-decoded paths, and these keys are what listings, fetches, writes and
 * lookups exchange. changes() gives the keys and ETags from which fetch() reads texts and which
 * put() and remove() use as preconditions. Between calls the object holds only the borrowed HTTP
 * client and the collection's address and kind, so sync tokens and ETags are the caller's to keep.
 */
#include "sync/caldav_client.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "sync/webdav_xml.h"

namespace ev {

namespace {

// The most hrefs one multiget names: 1,200 of them go out as 500, 500 and 200.
constexpr std::size_t kFetchBatch = 500;
// A calendar-query reads the whole calendar when more than this many resources are wanted
// and they are at least half of it; fewer are read by multiget.
constexpr std::size_t kFewToFetch = 50;
// Counted for each PROPFIND of list_collections(): five redirects are followed, and a sixth in a
// row ends in refuse() as an answer that is not 207.
constexpr int kMostRedirects = 5;
// The pages of one listing of changes (RFC 6578 3.6) before the sync gives up on it.
constexpr int kMostPages = 10000;

// The colon belongs to the namespace name itself; it is no prefix. Both names are compared whole
// with the namespace of a parsed DavError.
constexpr std::string_view kDavNs = "DAV:";
constexpr std::string_view kCaldavNs = "urn:ietf:params:xml:ns:caldav";
constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// The reports that read a collection's resources, by its kind: the query of the whole
// collection (its filter matches every member) and the multiget, with the property that
// holds a resource's text.
struct ReadReports {
  std::string_view ns;
  std::string_view query;
  std::string_view multiget;
  std::string_view data;
  std::string_view filter;
};
constexpr ReadReports kCalendarReports{kCaldavNs, "calendar-query", "calendar-multiget",
                                       "calendar-data",
                                       "<C:filter><C:comp-filter name=\"VCALENDAR\"/></C:filter>"};
// An empty filter that is "allof" matches every card (one that is "anyof" none, on Radicale).
constexpr ReadReports kAddressBookReports{"urn:ietf:params:xml:ns:carddav", "addressbook-query",
                                          "addressbook-multiget", "address-data",
                                          "<C:filter test=\"allof\"/>"};

const ReadReports& reports_for(CollectionKind kind) {
  return kind == CollectionKind::kAddressBook ? kAddressBookReports : kCalendarReports;
}

// "<C:NAME xmlns:D=\"DAV:\" xmlns:C=\"NS\"><D:prop><D:getetag/><C:DATA/></D:prop>"
std::string report_head(const ReadReports& r, std::string_view name) {
  // The report element is left open: the caller appends the filter or the hrefs and then the
  // closing tag of the same `name`. Nothing is escaped here, so the arguments must be constants
  // that are valid XML already.
  std::string s(kXmlHead);
  s += "<C:";
  s += name;
  s += " xmlns:D=\"DAV:\" xmlns:C=\"";
  s += r.ns;
  s += "\"><D:prop><D:getetag/><C:";
  s += r.data;
  s += "/></D:prop>";
  return s;
}

// A 403 that names none of CalDAV's preconditions (or names DAV:need-privileges): the user
// has no right to change the calendar (a server's own error element, as Sabre's exception,
// says why in its words).
bool not_allowed(const HttpResponse& r, const std::optional<DavError>& e) {
  // Any other error in the CalDAV or DAV: namespace gives false, which leaves it to the kRefused
  // outcome of put() and remove(). The test of `!e` has to come first, as the rest reads through
  // `e`.
  return r.status == 403 && (!e || e->need_privileges || (e->ns != kCaldavNs && e->ns != kDavNs));
}

// The closing slash makes prefix tests sound: "/cal/work" is also the start of "/cal/work2/a.ics",
// "/cal/work/" is not. An empty string becomes "/".
std::string with_slash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// This takes in 207, whose body may still report an error; put() therefore tests for 207 beside
// it.
bool ok(long status) {
  return status >= 200 && status < 300;
}

// Only list_collections() follows these; the other requests treat such a status as they do any
// answer they have no use for.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// Redirect targets in list_collections() pass through here too, not only the URL the user gave. An
// HttpFailure from split_url() is turned into a SyncFailure, so that callers have one type to
// catch.
void check_sync_url(const std::string& url) {
  UrlParts parts;
  try {
    parts = split_url(url);
  } catch (const HttpFailure& f) {
    throw SyncFailure{64, f.message};
  }
  if (parts.scheme != "https" && parts.scheme != "http")
    throw SyncFailure{64, "the URL must begin with https:// (" + parts.scheme + " is not HTTP)"};
  if (parts.has_password)
    throw SyncFailure{64,
                      "the URL holds a password: give it in ~/.netrc or by "
                      "--password-command instead"};
  if (parts.scheme == "http" && !is_loopback_host(parts.host))
    throw SyncFailure{64,
                      "plain http:// carries the password readably: only a server on this "
                      "machine (localhost, 127.0.0.1, ::1) may be reached by it; use https://"};
}

CaldavClient::CaldavClient(HttpClient& http, std::string collection_url, CollectionKind kind)
    : http_(http), kind_(kind) {
  // Resolving the URL against itself sends it through the same resolve_url() as the hrefs in
  // key_of(). The three members all come from this one form, which the comparisons with origin_
  // and path_ rely on.
  url_ = with_slash(resolve_url(collection_url, collection_url));
  const UrlParts parts = split_url(url_);
  origin_ = parts.origin;
  // Decoded because the keys are: a collection at "/cal/a%20b/" has the path_ "/cal/a b/", and its
  // own entry in a listing is recognised by being equal to that.
  path_ = with_slash(decoded_path(parts.path));
}

// The way back from a key to a URL that can be requested. A key holds no host, so it must be one
// of this origin, which key_of() sees to.
std::string CaldavClient::url_of(const std::string& href) const {
  return url_with_path(origin_, href);
}

std::string CaldavClient::key_of(const std::string& href, const std::string& base) const {
  const UrlParts parts = split_url(resolve_url(base, href));
  if (parts.origin != origin_) return {};
  return decoded_path(parts.path);
}

// The part of the UID before "@" is kept and each byte outside the listed set becomes "_": "Team
// meeting/1@host" gives "Team_meeting_1.ics", and a UID that begins with "@" gives "event.ics".
// Different UIDs can share a name ("a@x" and "a@y"), so a new resource is to be put without an
// ETag: If-None-Match then yields kPreconditionFailed instead of replacing the other event.
std::string CaldavClient::href_for_uid(const std::string& uid) const {
  std::string name;
  for (const char c : uid.substr(0, uid.find('@'))) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.';
    name += safe ? c : '_';
  }
  if (name.empty()) name = "event";
  return path_ + name + ".ics";
}

HttpResponse CaldavClient::send(const std::string& method, const std::string& url,
                                std::vector<std::string> headers, const std::string& body) {
  // Nothing comes back in one case only, an answer over the cap; the shift by 20 turns bytes into
  // MiB for the message.
  std::optional<HttpResponse> r = send_capped(method, url, std::move(headers), body);
  if (!r)
    throw SyncFailure{sync_exit::kTemporary, url + ": the answer is larger than " +
                                                 std::to_string(kMaxAnswer >> 20) + " MiB"};
  return std::move(*r);
}

std::optional<HttpResponse> CaldavClient::send_capped(const std::string& method,
                                                      const std::string& url,
                                                      std::vector<std::string> headers,
                                                      const std::string& body) {
  try {
    HttpResponse r = http_.request(method, url, headers, body);
    // Thrown inside the try, but a SyncFailure is no HttpFailure, so the handler below lets it
    // through unchanged.
    if (r.status == 401)
      throw SyncFailure{sync_exit::kCredentials,
                        "the server refused the user name and password (401)"};
    return r;
  } catch (const HttpFailure& f) {
    if (f.kind == HttpFailure::Kind::kTooLarge) return std::nullopt;
    // A server that cannot be reached at the start is unavailable; one that answered and
    // then goes away, part-way through the sync, is a temporary failure.
    using Kind = HttpFailure::Kind;
    // kUntrusted and kSetup give 69 at any point of the run. kUnreachable gives 69 while answers()
    // is 0 and 75 after that; the remaining kinds give 75.
    const bool unavailable = f.kind == Kind::kUntrusted || f.kind == Kind::kSetup ||
                             (f.kind == Kind::kUnreachable && http_.answers() == 0);
    throw SyncFailure{unavailable ? sync_exit::kUnavailable : sync_exit::kTemporary, f.message};
  }
}

// Callers must first deal with every status they can use, because this throws for whatever it is
// given: even a 200 to a PROPFIND ends as exit 69, "the server answered 200". put() relies on it
// not returning, as its last line has no return after it.
void CaldavClient::refuse(const HttpResponse& r, const std::string& what) {
  const std::string status = std::to_string(r.status);
  if (r.status == 403) {
    if (const std::optional<DavError> e = parse_dav_error(r.body))
      throw SyncFailure{sync_exit::kRefused,
                        what + ": the server refuses it (403, " + e->name + ")"};
    throw SyncFailure{sync_exit::kCredentials, what + ": not allowed for this user (403)"};
  }
  if (r.status >= 500 || r.status == 408 || r.status == 429)
    throw SyncFailure{sync_exit::kTemporary, what + ": the server failed (" + status + ")"};
  if (r.status == 404)
    throw SyncFailure{sync_exit::kUnavailable, what + ": no such collection on the server (404)"};
  throw SyncFailure{sync_exit::kUnavailable, what + ": the server answered " + status};
}

CollectionInfo CaldavClient::probe() {
  const std::string body = std::string(kXmlHead) +
                           "<D:propfind xmlns:D=\"DAV:\" "
                           "xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:prop>"
                           "<D:resourcetype/><D:displayname/><D:supported-report-set/>"
                           "<D:current-user-privilege-set/></D:prop></D:propfind>";
  const HttpResponse r =
      send("PROPFIND", url_, {"Depth: 0", "Content-Type: application/xml; charset=utf-8"}, body);
  if (r.status != 207) refuse(r, url_);
  CollectionInfo info;
  try {
    bool has_privileges = false, may_write = false;
    // The loop refers to a member of the returned temporary, which keeps the whole Multistatus
    // alive until the loop ends.
    for (const DavResponse& d : parse_multistatus(r.body).responses) {
      info.is_calendar |= d.is_calendar;
      info.is_address_book |= d.is_address_book;
      info.supports_sync |= d.supports_sync;
      has_privileges |= d.has_privileges;
      may_write |= d.may_write;
      if (!d.display_name.empty()) info.display_name = d.display_name;
    }
    // A server that says nothing of the user's rights counts as writable; a missing right then
    // shows only when put() or remove() is refused.
    info.read_only = has_privileges && !may_write;
  } catch (const XmlError& e) {
    // A 207 that cannot be parsed is exit 69 here, as from a server that does not speak CalDAV;
    // the listings below give 75 for the same error.
    throw SyncFailure{sync_exit::kUnavailable, url_ + ": " + e.message};
  }
  return info;
}

Changes CaldavClient::changes(bool supports_sync, const std::string& token) {
  if (!supports_sync) return propfind_members();
  Changes result;
  // Decides what absence means to the caller: a member missing from a complete result is no longer
  // on the server, one missing from a partial result is merely unchanged.
  result.complete = token.empty();
  std::string from = token;
  for (int page = 0;; ++page) {
    const std::string body = std::string(kXmlHead) +
                             "<D:sync-collection xmlns:D=\"DAV:\"><D:sync-token>" +
                             xml_escaped(from) +
                             "</D:sync-token><D:sync-level>1</D:sync-level>"
                             "<D:prop><D:getetag/></D:prop></D:sync-collection>";
    const HttpResponse r =
        send("REPORT", url_, {"Content-Type: application/xml; charset=utf-8"}, body);
    if (r.status != 207) {
      // A token the server no longer knows: every member again, and a new token.
      const bool expired = is_dav_error(r.body, "valid-sync-token") || r.status == 403 ||
                           r.status == 409 || r.status == 400 || r.status == 412;
      // Starting over can happen once only, since the second call has an empty token and cannot
      // enter this branch. It also sets `complete`, so the caller learns that the listing is no
      // longer a difference. Past page 0 the token came from this very listing, and a refusal is
      // final.
      if (page == 0 && !token.empty() && expired) return changes(true, "");
      refuse(r, url_);
    }
    bool truncated = false;
    try {
      const Multistatus m = parse_multistatus(r.body);
      // One bad entry discards the whole listing: left out of a complete one, its member would
      // look deleted.
      if (m.damaged) throw XmlError{"the listing holds bytes that are no text"};
      for (const DavResponse& d : m.responses) {
        if (d.unreadable) throw XmlError{"the listing holds bytes that are no text"};
        const std::string key = key_of(d.href, url_);
        // The collection itself, 507: the server sent part of the changes, and the token to
        // ask for the rest with.
        if (d.status == 507) truncated = true;
        if (key.empty() || key == path_ || key.ends_with('/')) continue;
        if (d.status == 404) {
          // Pages build on each other: a member reported as changed on one page and gone on a
          // later one must not stay among the changed.
          result.members.erase(key);
          result.removed.push_back(key);
        } else {
          result.members[key] = d.etag;
        }
      }
      // Asking again with the same token would bring the same page again. When nothing was cut, an
      // empty token is accepted; the caller then has none to send next time and gets a full
      // listing.
      if (truncated && (m.sync_token.empty() || m.sync_token == from))
        throw XmlError{"the server cut the listing short and gave no token to go on from"};
      from = m.sync_token;
    } catch (const XmlError& e) {
      throw SyncFailure{sync_exit::kTemporary, url_ + ": " + e.message};
    }
    if (!truncated) break;
    // `page` counts from 0, so this is reached after the 10,000th answer, and only if that one was
    // cut short too.
    if (page + 1 == kMostPages)
      throw SyncFailure{sync_exit::kTemporary, url_ + ": the server's listing did not end after " +
                                                   std::to_string(kMostPages) + " pages"};
  }
  result.token = from;
  return result;
}

// The way for servers without sync-collection. `token` and `removed` stay empty, so the caller
// finds deletions by comparing the complete member list with what it knew.
Changes CaldavClient::propfind_members() {
  const std::string body = std::string(kXmlHead) +
                           "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/><D:getetag/>"
                           "</D:prop></D:propfind>";
  const HttpResponse r =
      send("PROPFIND", url_, {"Depth: 1", "Content-Type: application/xml; charset=utf-8"}, body);
  if (r.status != 207) refuse(r, url_);
  Changes result;
  result.complete = true;
  try {
    const Multistatus m = parse_multistatus(r.body);
    if (m.damaged) throw XmlError{"the listing holds bytes that are no text"};
    for (const DavResponse& d : m.responses) {
      if (d.unreadable) throw XmlError{"the listing holds bytes that are no text"};
      // A PROPFIND has no pages: a listing cut short cannot be used.
      if (d.status == 507)
        throw XmlError{std::string("the server listed only part of the ") +
                       (kind_ == CollectionKind::kAddressBook ? "address book" : "calendar") +
                       " (507)"};
      const std::string key = key_of(d.href, url_);
      // The resource type is asked for here, so a nested collection is recognised even if its href
      // lacks the closing slash; the sync-collection report asks for ETags only and has just the
      // slash to go by.
      if (key.empty() || key == path_ || d.is_collection || key.ends_with('/')) continue;
      result.members[key] = d.etag;
    }
  } catch (const XmlError& e) {
    throw SyncFailure{sync_exit::kTemporary, url_ + ": " + e.message};
  }
  return result;
}

// `hrefs` must be keys as the listings give them, since they are compared as text with the keys of
// the answer. `members` only serves to choose the request.
Fetched CaldavClient::fetch(const std::vector<std::string>& hrefs, std::size_t members) {
  Fetched out;
  if (hrefs.empty()) return out;
  std::vector<std::string> rest;
  // With 100 members, 60 wanted ones use the query (60 > 50 and 120 >= 100). With 200 members the
  // same 60 use multiget (120 < 200), and 50 of 50 do as well, because 50 is not more than 50.
  if (hrefs.size() > kFewToFetch && 2 * hrefs.size() >= members) {
    if (std::optional<std::vector<DavResponse>> all = query_all()) {
      const std::unordered_set<std::string> wanted(hrefs.begin(), hrefs.end());
      take_resources(*all, out, [&](const std::string& key) { return wanted.contains(key); });
      // What the query left out (a server may leave out what it cannot filter) is asked for.
      std::unordered_set<std::string> got;
      for (const FetchedResource& r : out.resources) got.insert(r.href);
      // What the query gave in unreadable form counts as answered, or it would be asked for again
      // and could be reported twice.
      for (const std::string& u : out.unreadable) got.insert(u);
      for (const std::string& h : hrefs)
        if (!got.contains(h)) rest.push_back(h);
      // With nothing left over this sends no request. A resource deleted since the listing is
      // asked for here once more and drops out as a 404.
      multiget(rest, out);
      return out;
    }
  }
  multiget(hrefs, out);
  return out;
}

std::optional<Fetched> CaldavClient::fetch_all() {
  std::optional<std::vector<DavResponse>> all = query_all();
  if (!all) return std::nullopt;
  Fetched out;
  take_resources(*all, out, [&](const std::string& key) { return key != path_; });
  return out;
}

// Having no result is no error here: fetch() falls back to multiget and fetch_all() passes it on.
// Refused credentials and failed connections still throw, from send_capped().
std::optional<std::vector<DavResponse>> CaldavClient::query_all() {
  const ReadReports& reports = reports_for(kind_);
  const std::string body = report_head(reports, reports.query) + std::string(reports.filter) +
                           "</C:" + std::string(reports.query) + ">";
  const std::optional<HttpResponse> r = send_capped(
      "REPORT", url_, {"Depth: 1", "Content-Type: application/xml; charset=utf-8"}, body);
  if (!r || r->status != 207) return std::nullopt;
  try {
    Multistatus m = parse_multistatus(r->body);
    for (const DavResponse& d : m.responses)
      if (d.status == 507) return std::nullopt;  // cut short: not the whole calendar
    // A member of a local is not moved by itself; without std::move every text of the collection
    // would be copied.
    return std::move(m.responses);
  } catch (const XmlError&) {
    return std::nullopt;
  }
}

void CaldavClient::multiget(std::span<const std::string> hrefs, Fetched& out) {
  for (std::size_t i = 0; i < hrefs.size(); i += kFetchBatch) {
    const std::span<const std::string> batch =
        hrefs.subspan(i, std::min(kFetchBatch, hrefs.size() - i));
    const ReadReports& reports = reports_for(kind_);
    std::string body = report_head(reports, reports.multiget);
    // The keys are decoded, so each is turned into a URL path again, then escaped for XML, as a
    // path may hold "&".
    for (const std::string& h : batch)
      body += "<D:href>" + xml_escaped(split_url(url_of(h)).path) + "</D:href>";
    body += "</C:" + std::string(reports.multiget) + ">";
    const std::optional<HttpResponse> r = send_capped(
        "REPORT", url_, {"Depth: 1", "Content-Type: application/xml; charset=utf-8"}, body);
    // Nothing of an oversized answer has reached `out`, so the halves add no duplicates. A batch
    // of 500 becomes 250 and 250, then 125 and so on, at most nine halvings deep; the spans all
    // point into the caller's list. The `continue` goes on with the next batch.
    if (!r) {
      // Over the size cap: in halves, down to the one resource that is too large itself.
      if (batch.size() == 1) {
        out.unreadable.push_back(batch.front());
      } else {
        multiget(batch.first(batch.size() / 2), out);
        multiget(batch.subspan(batch.size() / 2), out);
      }
      continue;
    }
    // Unlike in query_all(), a refusal ends the run, for there is no other request left to try.
    if (r->status != 207) refuse(*r, url_);
    try {
      Multistatus m = parse_multistatus(r->body);
      const std::unordered_set<std::string> wanted(batch.begin(), batch.end());
      // If every entry could be read, an href that brought no text ends up in neither list of
      // `out`; that is how the caller sees a resource that has gone.
      if (!take_resources(m.responses, out,
                          [&](const std::string& key) { return wanted.contains(key); })) {
        // A resource that cannot be read may not even name itself: every one asked for and
        // neither read nor gone is taken as unreadable.
        std::unordered_set<std::string> answered(out.unreadable.begin(), out.unreadable.end());
        for (const FetchedResource& f : out.resources) answered.insert(f.href);
        // Only the texts were moved out of the responses, so href and status can still be read
        // here.
        for (const DavResponse& d : m.responses)
          if (d.status == 404 && !d.unreadable) answered.insert(key_of(d.href, url_));
        for (const std::string& h : batch)
          if (!answered.contains(h)) out.unreadable.push_back(h);
      }
    } catch (const XmlError& e) {
      throw SyncFailure{sync_exit::kTemporary, url_ + ": " + e.message};
    }
  }
}

// Moves the texts out of `responses`, which must not be read for them afterwards. Entries that are
// gone, hold no text, lie on another origin or were not asked for are passed over without a sign.
bool CaldavClient::take_resources(std::vector<DavResponse>& responses, Fetched& out,
                                  const std::function<bool(const std::string&)>& wanted) {
  bool all_read = true;
  for (DavResponse& d : responses) {
    const std::string key = key_of(d.href, url_);
    if (d.unreadable) {
      all_read = false;
      if (wanted(key)) out.unreadable.push_back(key);
      continue;
    }
    // kind_ chooses both the report that is sent and the field read here, so it has to stay the
    // same from the request to this point.
    std::string& data = kind_ == CollectionKind::kAddressBook ? d.address_data : d.calendar_data;
    if (d.status == 404 || data.empty() || key.empty() || !wanted(key)) continue;
    out.resources.push_back({key, d.etag, std::move(data)});
  }
  return all_read;
}

// A std::logic_error, not a SyncFailure: reaching this is a mistake in the calling code, not an
// answer of the server. It is thrown before anything is sent.
void CaldavClient::only_calendars(const char* method) const {
  if (kind_ != CollectionKind::kCalendar)
    throw std::logic_error(std::string(method) + " to an address book, which a sync only reads");
}

PutResult CaldavClient::put(const std::string& href, const std::string& body,
                            const std::optional<std::string>& etag) {
  only_calendars("PUT");
  std::vector<std::string> headers = {"Content-Type: text/calendar; charset=utf-8"};
  // An event whose ETag the server never told is replaced without a precondition.
  if (!etag) {
    headers.push_back("If-None-Match: *");
  } else if (!etag->empty()) {
    headers.push_back("If-Match: " + *etag);
  }
  const HttpResponse r = send("PUT", url_of(href), headers, body);
  PutResult result;
  // A 207 is left to the checks below, since it may carry the refusal in its body.
  if (ok(r.status) && r.status != 207) {
    // A weak ETag does not name the stored bytes: the next sync reads the event again.
    if (!r.etag.starts_with("W/")) result.etag = r.etag;
    return result;
  }
  // A refusal that names its reason: a 403 (RFC 4791), a 409 (Radicale), a 412 or a
  // multistatus holding one (Xandikos).
  const bool may_name = r.status == 403 || r.status == 409 || r.status == 412 || r.status == 207;
  const std::optional<DavError> e = may_name ? parse_dav_error(r.body) : std::nullopt;
  // Has to come before the test for 412: a server may report a taken UID with that status, and the
  // caller would otherwise take it for a resource that changed.
  if (e && e->ns == kCaldavNs &&
      (e->name == "no-uid-conflict" || e->name == "unique-scheduling-object-resource")) {
    // The UID is taken: in this calendar or, as Cyrus says of every calendar of the user, in
    // another one, at the href the answer names (Radicale names none: find_uid()).
    result.precondition = e->name;
    if (!e->href.empty()) result.conflicting_href = key_of(e->href, url_);
    // The href must lie directly in the collection. With path_ "/u/cal/", "/u/cal/a.ics" is here
    // and "/u/cal/sub/a.ics" is not; an empty href is not either, as path_ is never empty.
    const bool here = result.conflicting_href.starts_with(path_) &&
                      result.conflicting_href.find('/', path_.size()) == std::string::npos;
    // Without an href the name decides: no-uid-conflict is taken to mean this calendar,
    // unique-scheduling-object-resource another one. An href on another origin also gives another
    // calendar, with conflicting_href left empty.
    result.outcome = here || (e->href.empty() && e->name == "no-uid-conflict")
                         ? PutResult::Outcome::kUidInThisCalendar
                         : PutResult::Outcome::kUidInAnotherCalendar;
    return result;
  }
  if (r.status == 412) {
    result.outcome = PutResult::Outcome::kPreconditionFailed;
    return result;
  }
  if (not_allowed(r, e)) {
    result.outcome = PutResult::Outcome::kNotAllowed;
    if (e) result.precondition = e->name;
    return result;
  }
  // A 207 that names something other than a taken UID gives no outcome of its own and goes to
  // refuse().
  if (e && r.status != 207) {
    result.outcome = PutResult::Outcome::kRefused;
    result.precondition = e->name;
    return result;
  }
  refuse(r, url_of(href));
}

// The "i;octet" collation compares bytes, so the UID must match exactly, case included. Only
// VEVENT components are searched: a to-do with the same UID is not found. Of several matches the
// first in the answer is returned.
std::string CaldavClient::find_uid(const std::string& uid) {
  const std::string body =
      std::string(kXmlHead) +
      "<C:calendar-query xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">"
      "<D:prop><D:getetag/></D:prop><C:filter><C:comp-filter name=\"VCALENDAR\">"
      "<C:comp-filter name=\"VEVENT\"><C:prop-filter name=\"UID\">"
      "<C:text-match collation=\"i;octet\">" +
      xml_escaped(uid) +
      "</C:text-match></C:prop-filter></C:comp-filter></C:comp-filter></C:filter>"
      "</C:calendar-query>";
  const HttpResponse r =
      send("REPORT", url_, {"Depth: 1", "Content-Type: application/xml; charset=utf-8"}, body);
  if (r.status != 207) refuse(r, url_);
  try {
    for (const DavResponse& d : parse_multistatus(r.body).responses) {
      const std::string key = key_of(d.href, url_);
      if (d.status != 404 && !d.unreadable && !key.empty() && key != path_) return key;
    }
  } catch (const XmlError& e) {
    throw SyncFailure{sync_exit::kTemporary, url_ + ": " + e.message};
  }
  return {};
}

// An empty `etag` deletes whatever version the server holds. A 404 or 410 leaves the outcome at
// kDone, so a deletion can be repeated without failing.
RemoveResult CaldavClient::remove(const std::string& href, const std::string& etag) {
  only_calendars("DELETE");
  std::vector<std::string> headers;
  if (!etag.empty()) headers.push_back("If-Match: " + etag);
  const HttpResponse r = send("DELETE", url_of(href), headers, {});
  RemoveResult result;
  // Parsed for a 403 only, so the later test of `e` alone means a 403 that not_allowed() did not
  // claim.
  const std::optional<DavError> e = r.status == 403 ? parse_dav_error(r.body) : std::nullopt;
  if (r.status == 412) {
    result.outcome = RemoveResult::Outcome::kPreconditionFailed;
  } else if (not_allowed(r, e)) {
    result.outcome = RemoveResult::Outcome::kNotAllowed;
    if (e) result.precondition = e->name;
  } else if (e) {
    result.outcome = RemoveResult::Outcome::kRefused;
    result.precondition = e->name;
  } else if (!ok(r.status) && r.status != 404 && r.status != 410) {
    refuse(r, url_of(href));
  }
  return result;
}

// Looks in widening steps: the URL itself, the homes it names, the well-known places if it is a
// root, the homes the principal names, and last the members of those homes. A URL that is itself a
// usable collection ends the search at once, so its neighbours are not listed.
std::vector<CollectionListing> CaldavClient::list_collections() {
  const std::string props = std::string(kXmlHead) +
                            "<D:propfind xmlns:D=\"DAV:\" "
                            "xmlns:C=\"urn:ietf:params:xml:ns:caldav\" "
                            "xmlns:CR=\"urn:ietf:params:xml:ns:carddav\"><D:prop>"
                            "<D:resourcetype/><D:displayname/><D:current-user-principal/>"
                            "<C:calendar-home-set/><CR:addressbook-home-set/>"
                            "<C:supported-calendar-component-set/>"
                            "<D:current-user-privilege-set/></D:prop></D:propfind>";
  // PROPFIND with redirects followed by hand, each target checked like the URL given.
  auto propfind = [&](std::string url, const char* depth, std::string& final_url) {
    for (int hop = 0;; ++hop) {
      HttpResponse r = send(
          "PROPFIND", url,
          {std::string("Depth: ") + depth, "Content-Type: application/xml; charset=utf-8"}, props);
      if (is_redirect(r.status) && !r.location.empty() && hop < kMostRedirects) {
        url = resolve_url(url, r.location);
        check_sync_url(url);
        // An origin includes scheme and port, so a redirect from http to https on the same host is
        // refused too. key_of() would discard the hrefs of another origin anyway.
        if (split_url(url).origin != origin_)
          throw SyncFailure{sync_exit::kUnavailable,
                            "the server sends the client to another server: " + url};
        continue;
      }
      final_url = url;
      if (r.status != 207) refuse(r, url);
      try {
        return parse_multistatus(r.body);
      } catch (const XmlError& e) {
        throw SyncFailure{sync_exit::kUnavailable, url + ": " + e.message};
      }
    }
  };
  std::vector<CollectionListing> found;
  auto take_collections = [&](const Multistatus& m, const std::string& base) {
    for (const DavResponse& d : m.responses) {
      // A calendar that lists its components must have VEVENT among them, which leaves out pure
      // task lists; one that lists none is taken to hold events. An entry marked as both kinds is
      // listed as a calendar.
      const bool calendar = d.is_calendar && (!d.has_components || d.supports_vevent);
      if (!calendar && !d.is_address_book) continue;
      const std::string key = key_of(d.href, base);
      if (key.empty()) continue;
      const std::string url = with_slash(url_of(key));
      // The homes can overlap or repeat an entry; the URL with its closing slash is what
      // identifies a collection.
      if (std::any_of(found.begin(), found.end(),
                      [&](const CollectionListing& c) { return c.url == url; }))
        continue;
      found.push_back({url, d.display_name,
                       calendar ? CollectionKind::kCalendar : CollectionKind::kAddressBook,
                       d.has_privileges && !d.may_write});
    }
  };
  std::string calendar_home;
  std::string address_home;
  std::string principal;
  // The first value found stays, so what the given URL names has precedence over the well-known
  // places, and those over the principal.
  auto take_homes = [&](const Multistatus& m, const std::string& at) {
    for (const DavResponse& d : m.responses) {
      if (calendar_home.empty() && !d.calendar_home_set.empty())
        calendar_home = resolve_url(at, d.calendar_home_set);
      if (address_home.empty() && !d.addressbook_home_set.empty())
        address_home = resolve_url(at, d.addressbook_home_set);
      if (principal.empty() && !d.current_user_principal.empty())
        principal = resolve_url(at, d.current_user_principal);
    }
  };
  // A server's well-known place (RFC 6764), where the root answers nothing useful; one that
  // is not there is passed over.
  auto well_known = [&](const char* service) {
    std::string at;
    try {
      // `at` is filled by the inner call and read by the outer one. This works because
      // take_homes() takes it by reference; as a copy it could be made before propfind() has set
      // it.
      take_homes(propfind(origin_ + "/.well-known/" + service, "0", at), at);
    } catch (const SyncFailure& f) {
      // Exit 77 is passed on, so that refused credentials do not look like a service that is
      // absent.
      if (f.exit_code == sync_exit::kCredentials) throw;
    }
  };

  std::string at;
  Multistatus here;
  try {
    here = propfind(url_, "0", at);
  } catch (const SyncFailure& f) {
    // Only a server's root gets a second try at the well-known place; for a longer path the first
    // failure stands.
    if (f.exit_code == sync_exit::kCredentials || path_ != "/") throw;
    here = propfind(origin_ + "/.well-known/caldav", "0", at);
  }
  take_collections(here, at);
  if (!found.empty()) return found;
  take_homes(here, at);
  if (path_ == "/") {
    // A principal is enough to skip the CalDAV place, since it is asked for the homes below. The
    // CardDAV place is tried whenever no address book home is known yet.
    if (calendar_home.empty() && principal.empty()) well_known("caldav");
    if (address_home.empty()) well_known("carddav");
  }
  if ((calendar_home.empty() || address_home.empty()) && !principal.empty()) {
    const Multistatus p = propfind(principal, "0", at);
    take_homes(p, at);
  }
  // The URL may be a home itself: its members are looked at.
  if (calendar_home.empty() && address_home.empty()) calendar_home = url_;
  // One home for both kinds is read once; the duplicates would be dropped in any case, so this
  // saves only a request.
  if (address_home == calendar_home) address_home.clear();
  for (const std::string* home : {&calendar_home, &address_home}) {
    if (home->empty()) continue;
    const Multistatus members = propfind(*home, "1", at);
    take_collections(members, at);
  }
  return found;
}

}  // namespace ev
