#include "sync/http_client.h"

#include <algorithm>
#include <cctype>
#include <memory>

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

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<HttpResponse*>(user)->body.append(data, size * n);
  return size * n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto& response = *static_cast<HttpResponse*>(user);
  const std::string_view line(data, size * n);
  // A new status line: the headers of an answer before it (a 401, a 100) are forgotten.
  if (line.starts_with("HTTP/")) {
    response.etag.clear();
    response.content_type.clear();
    response.location.clear();
    return size * n;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  const std::string name = lower(std::string(line.substr(0, colon)));
  const std::string value = trimmed(line.substr(colon + 1));
  if (name == "etag") response.etag = value;
  if (name == "content-type") response.content_type = value;
  if (name == "location") response.location = value;
  return size * n;
}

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

HttpClient::HttpClient(HttpOptions options)
    : lib_(&CurlLibrary::get()), options_(std::move(options)) {
  const CurlLibrary& curl = *lib_;
  curl_ = curl.easy_init();
  if (!curl_) throw HttpFailure{"cannot start libcurl", false};
  CURL* c = handle(curl_);
  curl.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options_.ca_file) curl.easy_setopt(c, CURLOPT_CAINFO, options_.ca_file->c_str());
  // The timeout is for a server that stops answering: no connection within it, or not a
  // byte for that long. A large answer that keeps coming may take longer.
  const long seconds = static_cast<long>(options_.timeout.count());
  curl.easy_setopt(c, CURLOPT_CONNECTTIMEOUT, seconds);
  curl.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds);
  curl.easy_setopt(c, CURLOPT_USERAGENT, "evconvert");
  curl.easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  if (!options_.user.empty()) {
    curl.easy_setopt(c, CURLOPT_USERNAME, options_.user.c_str());
    curl.easy_setopt(c, CURLOPT_PASSWORD, options_.password.c_str());
    curl.easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST);
  }
  curl.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
}

HttpClient::~HttpClient() {
  lib_->easy_cleanup(handle(curl_));
}

HttpResponse HttpClient::request(const std::string& method, const std::string& url,
                                 const std::vector<std::string>& headers, const std::string& body) {
  const CurlLibrary& curl = *lib_;
  CURL* c = handle(curl_);
  HttpResponse response;
  curl.easy_setopt(c, CURLOPT_URL, url.c_str());
  curl.easy_setopt(c, CURLOPT_WRITEDATA, &response);
  curl.easy_setopt(c, CURLOPT_HEADERDATA, &response);
  std::unique_ptr<curl_slist, decltype(curl.slist_free_all)> list(nullptr, curl.slist_free_all);
  curl_slist* raw = nullptr;
  for (const std::string& h : headers) raw = curl.slist_append(raw, h.c_str());
  // No "Expect: 100-continue" wait before a large body.
  raw = curl.slist_append(raw, "Expect:");
  list.reset(raw);
  curl.easy_setopt(c, CURLOPT_HTTPHEADER, raw);
  if (body.empty() && method != "PUT") {
    curl.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl.easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl.easy_setopt(c, CURLOPT_CUSTOMREQUEST, method == "GET" ? nullptr : method.c_str());
  ++requests_;
  const CURLcode rc = curl.easy_perform(c);
  curl.easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl.easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
  if (rc != CURLE_OK) {
    // A server whose certificate is not trusted cannot be reached safely: as unreachable.
    const bool unreachable = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
                             rc == CURLE_COULDNT_RESOLVE_PROXY ||
                             rc == CURLE_PEER_FAILED_VERIFICATION ||
                             rc == CURLE_SSL_CACERT_BADFILE || rc == CURLE_SSL_CONNECT_ERROR;
    std::string message = curl.easy_strerror(rc);
    if (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE)
      message +=
          " (the server's certificate is not trusted: --ca-file names the authority "
          "that signed it)";
    if (rc == CURLE_OPERATION_TIMEDOUT)
      message += " (no answer within the timeout: --timeout SECONDS gives a slow server longer)";
    throw HttpFailure{message, unreachable};
  }
  curl.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

UrlParts split_url(const std::string& url) {
  UrlHandle h;
  if (h.curl.url_set(h.u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    throw HttpFailure{"not a URL: " + url, false};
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
    throw HttpFailure{"not a URL: " + reference, false};
  // Without the user of the base: the URL is for comparing and for requests, and the
  // credentials travel as libcurl's options.
  h.curl.url_set(h.u, CURLUPART_USER, nullptr, 0);
  h.curl.url_set(h.u, CURLUPART_PASSWORD, nullptr, 0);
  return h.part(CURLUPART_URL);
}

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
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() &&
        std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(path[i + 2]))) {
      out += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

}  // namespace ev
