/*
 * Sends HTTP requests over one libcurl handle, and takes URLs apart and joins them with libcurl's
 * own parser. The HttpClient constructor sets the options that hold for the client's whole life;
 * request() sets those of a single request, runs it and reads status and headers from the same
 * handle. As the handle is reused, request() must set anew or clear whatever the request before
 * left there. Failed transfers are thrown as HttpFailure or std::bad_alloc, while an HTTP error
 * status is returned as an ordinary answer. The URL functions need no client.
 */
#include "sync/http_client.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <new>

#include "sync/curl_library.h"

namespace ev {

namespace {

CURL* handle(void* p) {
  return static_cast<CURL*>(p);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The answer's body, up to the cap: a larger one ends the transfer.
struct BodySink {
  HttpResponse* response;
  std::size_t max;
  bool too_large = false;
};

// Taking fewer bytes than were handed over makes libcurl end the transfer with a write error; the
// flag lets request() tell this from other failures. A body of exactly `max` bytes still passes.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  if (sink.response->body.size() + size * n > sink.max) {
    sink.too_large = true;
    return 0;
  }
  sink.response->body.append(data, size * n);
  return size * n;
}

// Any value but 0 makes libcurl abort the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& interrupted = *static_cast<const std::function<bool()>*>(user);
  return interrupted() ? 1 : 0;
}

// A parsed URL, freed with the scope. `curl` must stay declared before `u`, whose initialiser uses
// it. part() copies libcurl's string and frees it; a part that is absent gives an empty string,
// not an error.
struct UrlHandle {
  const CurlLibrary& curl = CurlLibrary::get();
  CURLU* u = curl.url();
  ~UrlHandle() { curl.url_cleanup(u); }
  std::string part(CURLUPart what, unsigned flags = 0) const {
    char* text = nullptr;
    if (curl.url_get(u, what, &text, flags) != CURLUE_OK || !text) return {};
    std::string s(text);
    curl.free(text);
    return s;
  }
};

}  // namespace

// Loads libcurl on first use, so CurlMissing can come from here.
HttpClient::HttpClient(HttpOptions options) : HttpClient(std::move(options), CurlLibrary::get()) {}

HttpClient::HttpClient(HttpOptions options, const CurlLibrary& curl)
    : lib_(&curl), options_(std::move(options)) {
  curl_ = curl.easy_init();
  // libcurl makes a handle unless memory is short.
  if (!curl_) throw std::bad_alloc();
  // The destructor does not run for a constructor that throws, so the handle is released here when
  // an option is refused.
  try {
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (options_.ca_file) set(CURLOPT_CAINFO, options_.ca_file->c_str());
    // A server that stops answering: no connection within the timeout, or less than
    // kLowSpeedBytes a second for that long; and a whole request never longer than
    // kDeadlineTimeouts timeouts, so that no drip keeps it open.
    const long seconds = static_cast<long>(options_.timeout.count());
    set(CURLOPT_CONNECTTIMEOUT, seconds);
    set(CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
    set(CURLOPT_LOW_SPEED_TIME, seconds);
    set(CURLOPT_TIMEOUT, seconds * kDeadlineTimeouts);
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_answer));
    set(CURLOPT_USERAGENT, "evconvert");
    set(CURLOPT_ACCEPT_ENCODING, "");
    set(CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    // libcurl reads the netrc for what was not given; it leaves the netrc alone when a user
    // name is set as an option, so a user of the URL travels in the URL (see request()).
    if (options_.netrc) {
      set(CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
      set(CURLOPT_NETRC_FILE, options_.netrc->c_str());
    }
    if (options_.password) {
      if (!options_.user.empty()) set(CURLOPT_USERNAME, options_.user.c_str());
      set(CURLOPT_PASSWORD, options_.password->c_str());
    }
    set(CURLOPT_WRITEFUNCTION, on_body);
    // libcurl keeps the address of options_.interrupted, which must therefore stay in place as
    // long as the handle.
    if (options_.interrupted) {
      set(CURLOPT_XFERINFOFUNCTION, on_progress);
      set(CURLOPT_XFERINFODATA, &options_.interrupted);
      set(CURLOPT_NOPROGRESS, 0L);
    }
  } catch (...) {
    curl.easy_cleanup(handle(curl_));
    throw;
  }
}

HttpClient::~HttpClient() {
  lib_->easy_cleanup(handle(curl_));
}

// easy_setopt is variadic and converts nothing: T must be the very type the option reads, so 1L
// and not 1 for a long, and curl_off_t for the _LARGE options.
template <typename T>
void HttpClient::set(int option, T value) {
  const CURLcode rc = lib_->easy_setopt(handle(curl_), static_cast<CURLoption>(option), value);
  if (rc != CURLE_OK)
    throw HttpFailure{"libcurl refuses option " + std::to_string(option) + " (" +
                          lib_->easy_strerror(rc) + "): the sync needs libcurl 7.85 or later",
                      HttpFailure::Kind::kSetup};
}

HttpResponse HttpClient::request(const std::string& method, const std::string& url,
                                 const std::vector<std::string>& headers, const std::string& body) {
  const CurlLibrary& curl = *lib_;
  CURL* c = handle(curl_);
  HttpResponse response;
  BodySink sink{&response, options_.max_answer};
  // A user name for libcurl's netrc lookup goes in the URL.
  std::string target = url;
  if (!options_.user.empty() && !options_.password) {
    UrlHandle h;
    if (h.curl.url_set(h.u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        h.curl.url_set(h.u, CURLUPART_USER, options_.user.c_str(), CURLU_URLENCODE) != CURLUE_OK)
      throw HttpFailure{"not a URL: " + url, HttpFailure::Kind::kSetup};
    target = h.part(CURLUPART_URL);
  }
  // libcurl does not copy the header list; this owner keeps it alive through easy_perform and
  // frees it on return or throw.
  std::unique_ptr<curl_slist, decltype(curl.slist_free_all)> list(nullptr, curl.slist_free_all);
  curl_slist* raw = nullptr;
  for (const std::string& h : headers) raw = curl.slist_append(raw, h.c_str());
  // No "Expect: 100-continue" wait before a large body.
  raw = curl.slist_append(raw, "Expect:");
  list.reset(raw);
  set(CURLOPT_URL, target.c_str());
  set(CURLOPT_WRITEDATA, &sink);
  set(CURLOPT_HTTPHEADER, raw);
  // These options choose how the body is sent, CURLOPT_CUSTOMREQUEST only the method's name: a
  // DELETE without a body is set up as a GET and then renamed. A PUT with an empty body still goes
  // the second way, sending a length of 0. For GET the null pointer removes the name an earlier
  // request left.
  if (body.empty() && method != "PUT") {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    set(CURLOPT_POSTFIELDS, body.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  set(CURLOPT_CUSTOMREQUEST, method == "GET" ? nullptr : method.c_str());
  // Counts every attempt; answers_ below counts only the transfers that completed, whatever their
  // status.
  ++requests_;
  const CURLcode rc = curl.easy_perform(c);
  // Cleared before anything below can throw: the list ends with this call and the body is the
  // caller's, so the handle must not keep pointers to them.
  curl.easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl.easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
  if (rc == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();
  if (rc != CURLE_OK) {
    using Kind = HttpFailure::Kind;
    std::string message = curl.easy_strerror(rc);
    // The kind for all codes not singled out below, among them a timeout and an abort by
    // on_progress.
    Kind kind = Kind::kTemporary;
    if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
        rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_SSL_CONNECT_ERROR) {
      kind = Kind::kUnreachable;
    } else if (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE) {
      kind = Kind::kUntrusted;
      message +=
          " (the server's certificate is not trusted: --ca-file names the authority "
          "that signed it)";
    } else if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
      kind = Kind::kTooLarge;
      message = "the answer is larger than " + std::to_string(options_.max_answer >> 20) + " MiB";
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
      message += " (no answer within the timeout: --timeout SECONDS gives a slow server longer)";
    }
    throw HttpFailure{message, kind};
  }
  ++answers_;
  curl.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  // The headers of the last answer (not of a 401 that asked for the password before it).
  auto header = [&](const char* name) {
    curl_header* h = nullptr;
    if (curl.easy_header(c, name, 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h || !h->value)
      return std::string();
    // Copied, since libcurl's header storage does not outlast the next transfer.
    return std::string(h->value);
  };
  response.etag = header("ETag");
  response.content_type = header("Content-Type");
  response.location = header("Location");
  return response;
}

UrlParts split_url(const std::string& url) {
  UrlHandle h;
  if (h.curl.url_set(h.u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    throw HttpFailure{"not a URL: " + url, HttpFailure::Kind::kSetup};
  UrlParts parts;
  parts.scheme = lower(h.part(CURLUPART_SCHEME));
  parts.host = lower(h.part(CURLUPART_HOST));
  parts.user = h.part(CURLUPART_USER, CURLU_URLDECODE);
  parts.has_password = !h.part(CURLUPART_PASSWORD).empty();
  const std::string port = h.part(CURLUPART_PORT);
  parts.origin = parts.scheme + "://" + parts.host + (port.empty() ? "" : ":" + port);
  parts.path = h.part(CURLUPART_PATH);
  if (parts.path.empty()) parts.path.assign(1, '/');
  return parts;
}

std::string resolve_url(const std::string& base, const std::string& reference) {
  UrlHandle h;
  if (h.curl.url_set(h.u, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      h.curl.url_set(h.u, CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK)
    throw HttpFailure{"not a URL: " + reference, HttpFailure::Kind::kSetup};
  // Without the user of the base: the URL is for comparing and for requests, and the
  // credentials travel as libcurl's options.
  h.curl.url_set(h.u, CURLUPART_USER, nullptr, 0);
  h.curl.url_set(h.u, CURLUPART_PASSWORD, nullptr, 0);
  return h.part(CURLUPART_URL);
}

// Compares exactly, so the host must be in lower case, as split_url gives it. No name is looked
// up.
bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // 127.0.0.0/8 in dotted form.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (const char ch : host) {
    if (ch == '.') {
      ++dots;
    } else if (!std::isdigit(static_cast<unsigned char>(ch))) {
      return false;
    }
  }
  return dots == 3;
}

std::string decoded_path(const std::string& path) {
  const CurlLibrary& curl = CurlLibrary::get();
  int length = 0;
  char* text = curl.easy_unescape(nullptr, path.data(), static_cast<int>(path.size()), &length);
  if (!text) throw std::bad_alloc();
  // Built with the length, as a decoded %00 would otherwise cut the path short.
  std::string out(text, static_cast<std::size_t>(length));
  curl.free(text);
  return out;
}

// Takes the path decoded, as decoded_path returns it: "/a b" becomes "/a%20b" with its slashes
// kept, whereas a path already encoded would have its percent signs encoded again.
std::string url_with_path(const std::string& origin, const std::string& path) {
  UrlHandle h;
  if (h.curl.url_set(h.u, CURLUPART_URL, origin.c_str(), 0) != CURLUE_OK ||
      h.curl.url_set(h.u, CURLUPART_PATH, path.c_str(), CURLU_URLENCODE) != CURLUE_OK)
    throw HttpFailure{"not a URL: " + origin + path, HttpFailure::Kind::kSetup};
  return h.part(CURLUPART_URL);
}

}  // namespace ev
