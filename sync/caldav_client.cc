#include "sync/caldav_client.h"

#include <algorithm>

#include "sync/webdav_xml.h"

namespace ev {

namespace {

constexpr std::size_t kFetchBatch = 500;
constexpr int kMostRedirects = 5;

constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

std::string with_slash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// A decoded path in a URL: every byte but the unreserved ones, "/" and "@" percent-encoded.
std::string encoded_path(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '/' || c == '@') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool ok(long status) {
  return status >= 200 && status < 300;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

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

CaldavClient::CaldavClient(HttpClient& http, std::string collection_url) : http_(http) {
  url_ = with_slash(resolve_url(collection_url, collection_url));
  const UrlParts parts = split_url(url_);
  origin_ = parts.origin;
  path_ = with_slash(decoded_path(parts.path));
}

std::string CaldavClient::url_of(const std::string& href) const {
  return origin_ + encoded_path(href);
}

std::string CaldavClient::key_of(const std::string& href, const std::string& base) const {
  const UrlParts parts = split_url(resolve_url(base, href));
  if (parts.origin != origin_) return {};
  return decoded_path(parts.path);
}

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
  try {
    HttpResponse r = http_.request(method, url, headers, body);
    if (r.status == 401)
      throw SyncFailure{sync_exit::kCredentials,
                        "the server refused the user name and password (401)"};
    return r;
  } catch (const HttpFailure& f) {
    throw SyncFailure{f.unreachable ? sync_exit::kUnavailable : sync_exit::kTemporary, f.message};
  }
}

void CaldavClient::refuse(const HttpResponse& r, const std::string& what) {
  const std::string status = std::to_string(r.status);
  if (r.status == 403)
    throw SyncFailure{sync_exit::kCredentials, what + ": not allowed for this user (403)"};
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
                           "</D:prop></D:propfind>";
  const HttpResponse r =
      send("PROPFIND", url_, {"Depth: 0", "Content-Type: application/xml; charset=utf-8"}, body);
  if (r.status != 207) refuse(r, url_);
  CollectionInfo info;
  try {
    for (const DavResponse& d : parse_multistatus(r.body).responses) {
      info.is_calendar |= d.is_calendar;
      info.supports_sync |= d.supports_sync;
      if (!d.display_name.empty()) info.display_name = d.display_name;
    }
  } catch (const XmlError& e) {
    throw SyncFailure{sync_exit::kUnavailable, url_ + ": " + e.message};
  }
  return info;
}

Changes CaldavClient::changes(bool supports_sync, const std::string& token) {
  if (!supports_sync) return propfind_members();
  const std::string body = std::string(kXmlHead) +
                           "<D:sync-collection xmlns:D=\"DAV:\"><D:sync-token>" +
                           xml_escaped(token) +
                           "</D:sync-token><D:sync-level>1</D:sync-level>"
                           "<D:prop><D:getetag/></D:prop></D:sync-collection>";
  const HttpResponse r =
      send("REPORT", url_, {"Content-Type: application/xml; charset=utf-8"}, body);
  if (r.status != 207) {
    // A token the server no longer knows: every member again, and a new token.
    const bool expired = is_dav_error(r.body, "valid-sync-token") || r.status == 403 ||
                         r.status == 409 || r.status == 400 || r.status == 412;
    if (!token.empty() && expired) return changes(true, "");
    refuse(r, url_);
  }
  Changes result;
  result.complete = token.empty();
  try {
    const Multistatus m = parse_multistatus(r.body);
    result.token = m.sync_token;
    for (const DavResponse& d : m.responses) {
      const std::string key = key_of(d.href, url_);
      if (key.empty() || key == path_ || key.ends_with('/')) continue;
      if (d.status == 404) {
        result.removed.push_back(key);
      } else {
        result.members[key] = d.etag;
      }
    }
  } catch (const XmlError& e) {
    throw SyncFailure{sync_exit::kTemporary, url_ + ": " + e.message};
  }
  return result;
}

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
    for (const DavResponse& d : parse_multistatus(r.body).responses) {
      const std::string key = key_of(d.href, url_);
      if (key.empty() || key == path_ || d.is_collection || key.ends_with('/')) continue;
      result.members[key] = d.etag;
    }
  } catch (const XmlError& e) {
    throw SyncFailure{sync_exit::kTemporary, url_ + ": " + e.message};
  }
  return result;
}

std::vector<FetchedResource> CaldavClient::fetch(const std::vector<std::string>& hrefs) {
  std::vector<FetchedResource> out;
  for (std::size_t i = 0; i < hrefs.size(); i += kFetchBatch) {
    std::string body = std::string(kXmlHead) +
                       "<C:calendar-multiget xmlns:D=\"DAV:\" "
                       "xmlns:C=\"urn:ietf:params:xml:ns:caldav\">"
                       "<D:prop><D:getetag/><C:calendar-data/></D:prop>";
    const std::size_t end = std::min(hrefs.size(), i + kFetchBatch);
    for (std::size_t k = i; k < end; ++k)
      body += "<D:href>" + xml_escaped(encoded_path(hrefs[k])) + "</D:href>";
    body += "</C:calendar-multiget>";
    const HttpResponse r =
        send("REPORT", url_, {"Depth: 1", "Content-Type: application/xml; charset=utf-8"}, body);
    if (r.status != 207) refuse(r, url_);
    try {
      for (DavResponse& d : parse_multistatus(r.body).responses) {
        if (d.status == 404 || d.calendar_data.empty()) continue;
        const std::string key = key_of(d.href, url_);
        if (key.empty()) continue;
        out.push_back({key, d.etag, std::move(d.calendar_data)});
      }
    } catch (const XmlError& e) {
      throw SyncFailure{sync_exit::kTemporary, url_ + ": " + e.message};
    }
  }
  return out;
}

PutResult CaldavClient::put(const std::string& href, const std::string& body,
                            const std::optional<std::string>& etag) {
  std::vector<std::string> headers = {"Content-Type: text/calendar; charset=utf-8"};
  // An event whose ETag the server never told is replaced without a precondition.
  if (!etag) {
    headers.push_back("If-None-Match: *");
  } else if (!etag->empty()) {
    headers.push_back("If-Match: " + *etag);
  }
  const HttpResponse r = send("PUT", url_of(href), headers, body);
  if (r.status == 412) return {PutResult::Outcome::kPreconditionFailed, {}};
  if (!ok(r.status)) refuse(r, url_of(href));
  // A weak ETag does not name the stored bytes: the next sync reads the event again.
  return {PutResult::Outcome::kDone, r.etag.starts_with("W/") ? std::string() : r.etag};
}

bool CaldavClient::remove(const std::string& href, const std::string& etag) {
  std::vector<std::string> headers;
  if (!etag.empty()) headers.push_back("If-Match: " + etag);
  const HttpResponse r = send("DELETE", url_of(href), headers, {});
  if (r.status == 412) return false;
  if (ok(r.status) || r.status == 404 || r.status == 410) return true;
  refuse(r, url_of(href));
}

std::vector<CalendarListing> CaldavClient::list_calendars() {
  const std::string props = std::string(kXmlHead) +
                            "<D:propfind xmlns:D=\"DAV:\" "
                            "xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:prop>"
                            "<D:resourcetype/><D:displayname/><D:current-user-principal/>"
                            "<C:calendar-home-set/><C:supported-calendar-component-set/>"
                            "</D:prop></D:propfind>";
  // PROPFIND with redirects followed by hand, each target checked like the URL given.
  auto propfind = [&](std::string url, const char* depth, std::string& final_url) {
    for (int hop = 0;; ++hop) {
      HttpResponse r = send(
          "PROPFIND", url,
          {std::string("Depth: ") + depth, "Content-Type: application/xml; charset=utf-8"}, props);
      if (is_redirect(r.status) && !r.location.empty() && hop < kMostRedirects) {
        url = resolve_url(url, r.location);
        check_sync_url(url);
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
  auto calendars_of = [&](const Multistatus& m, const std::string& base) {
    std::vector<CalendarListing> found;
    for (const DavResponse& d : m.responses) {
      if (!d.is_calendar || (d.has_components && !d.supports_vevent)) continue;
      const std::string key = key_of(d.href, base);
      if (key.empty()) continue;
      found.push_back({with_slash(url_of(key)), d.display_name});
    }
    return found;
  };

  std::string at;
  Multistatus here;
  try {
    here = propfind(url_, "0", at);
  } catch (const SyncFailure& f) {
    // A server's root that answers nothing useful: the well-known place (RFC 6764).
    if (f.exit_code == sync_exit::kCredentials || path_ != "/") throw;
    here = propfind(origin_ + "/.well-known/caldav", "0", at);
  }
  std::vector<CalendarListing> found = calendars_of(here, at);
  if (!found.empty()) return found;
  std::string home;
  std::string principal;
  for (const DavResponse& d : here.responses) {
    if (!d.calendar_home_set.empty()) home = resolve_url(at, d.calendar_home_set);
    if (!d.current_user_principal.empty()) principal = resolve_url(at, d.current_user_principal);
  }
  if (home.empty() && principal.empty() && path_ == "/") {
    here = propfind(origin_ + "/.well-known/caldav", "0", at);
    for (const DavResponse& d : here.responses) {
      if (!d.calendar_home_set.empty()) home = resolve_url(at, d.calendar_home_set);
      if (!d.current_user_principal.empty()) principal = resolve_url(at, d.current_user_principal);
    }
  }
  if (home.empty() && !principal.empty()) {
    const Multistatus p = propfind(principal, "0", at);
    for (const DavResponse& d : p.responses)
      if (!d.calendar_home_set.empty()) home = resolve_url(at, d.calendar_home_set);
  }
  if (home.empty()) {
    // The URL may be a home itself: its members are looked at.
    home = url_;
  }
  const Multistatus members = propfind(home, "1", at);
  return calendars_of(members, at);
}

}  // namespace ev
