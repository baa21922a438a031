// One HTTP connection to a CalDAV server, through libcurl (loaded at the first use): requests on
// one easy handle, so that the connection, the TLS session and a Digest nonce are reused from one
// request to the next. TLS verifies the server's certificate against the system's store, or against
// the certificate authority file given; there is no way to turn verification off. Plain http is
// allowed only to a loopback address. The password is handed to libcurl only: it never
// appears in an error message.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ev {

struct CurlLibrary;

// A request that could not be made: no connection, a timeout, a TLS failure. `unreachable`
// is true when the server could not be reached at all (no answer, name not found, refused).
struct HttpFailure {
  std::string message;
  bool unreachable = false;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::string etag;          // the ETag header, as sent (quotes included)
  std::string content_type;  // the Content-Type header
  std::string location;      // the Location header
};

struct HttpOptions {
  std::string user;
  std::string password;
  std::optional<std::string> ca_file;
  std::chrono::seconds timeout{30};
};

class HttpClient {
 public:
  explicit HttpClient(HttpOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends `method` to `url` with the headers ("Name: value") and the body; throws
  // HttpFailure when no answer came. Any status is an answer.
  HttpResponse request(const std::string& method, const std::string& url,
                       const std::vector<std::string>& headers = {}, const std::string& body = {});
  // How many requests were sent (each call counts once).
  std::uint64_t requests() const { return requests_; }

 private:
  const CurlLibrary* lib_;
  void* curl_;
  HttpOptions options_;
  std::uint64_t requests_ = 0;
};

// The URL's scheme, host and port as "scheme://host[:port]" (lower case), and its path.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::string user;  // from "user@" in the URL, percent-decoded
  bool has_password = false;
  std::string origin;
  std::string path;
};
// Throws HttpFailure for a URL that libcurl cannot parse.
UrlParts split_url(const std::string& url);
// A reference (an href of a WebDAV answer, a Location) resolved against `base`.
std::string resolve_url(const std::string& base, const std::string& reference);
// True for "localhost" and for addresses of 127.0.0.0/8 and ::1.
bool is_loopback_host(const std::string& host);
// Percent-decoded path, for comparing the hrefs of one server.
std::string decoded_path(const std::string& path);

}  // namespace ev
