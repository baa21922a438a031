// One HTTP connection to a CalDAV server, through libcurl (loaded at the first use): requests on
// one easy handle, so that the connection, the TLS session and a Digest nonce are reused from one
// request to the next. TLS verifies the server's certificate against the system's store, or against
// the certificate authority file given; there is no way to turn verification off. Plain http is
// allowed only to a loopback address. The password is handed to libcurl only: it never
// appears in an error message.
//
// Every request is bounded: no connection within the timeout, a transfer slower than
// kLowSpeedBytes a second for the timeout, a request longer than kDeadlineTimeouts timeouts,
// or an answer larger than kMaxAnswer bytes ends it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ev {

struct CurlLibrary;

// The bounds of a request (the manual states them).
inline constexpr long kLowSpeedBytes = 64;
inline constexpr int kDeadlineTimeouts = 10;
inline constexpr std::size_t kMaxAnswer = std::size_t{128} << 20;

// A request that could not be made.
struct HttpFailure {
  enum class Kind {
    kUnreachable,  // no connection: no answer, name not found, refused
    kUntrusted,    // the server's certificate is not trusted
    kTemporary,    // a timeout, a connection lost part-way, an answer cut short
    kTooLarge,     // the answer is larger than the cap
    kSetup,        // libcurl refuses an option the connection needs (too old a libcurl)
  };
  std::string message;
  Kind kind = Kind::kTemporary;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::string etag;          // the ETag header, as sent (quotes included)
  std::string content_type;  // the Content-Type header
  std::string location;      // the Location header
};

struct HttpOptions {
  std::string user;                     // from the URL; empty: the netrc's login, if any
  std::optional<std::string> password;  // nothing: the netrc's, if any
  // A netrc that libcurl reads for the user and password not given (its permissions checked
  // before).
  std::optional<std::filesystem::path> netrc;
  std::optional<std::string> ca_file;
  std::chrono::seconds timeout{30};
  std::size_t max_answer = kMaxAnswer;
  // Asked while a request is in flight: true ends it (an HttpFailure).
  std::function<bool()> interrupted;
};

class HttpClient {
 public:
  // Throws HttpFailure (kSetup) when `curl` refuses an option.
  explicit HttpClient(HttpOptions options);
  HttpClient(HttpOptions options, const CurlLibrary& curl);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends `method` to `url` with the headers ("Name: value") and the body; throws
  // HttpFailure when no answer came. Any status is an answer.
  HttpResponse request(const std::string& method, const std::string& url,
                       const std::vector<std::string>& headers = {}, const std::string& body = {});
  // How many requests were sent (each call counts once).
  std::uint64_t requests() const { return requests_; }
  // How many of them the server answered.
  std::uint64_t answers() const { return answers_; }

 private:
  template <typename T>
  void set(int option, T value);

  const CurlLibrary* lib_;
  void* curl_;
  HttpOptions options_;
  std::uint64_t requests_ = 0;
  std::uint64_t answers_ = 0;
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
// `origin` ("scheme://host[:port]") with the percent-decoded `path`, percent-encoded.
std::string url_with_path(const std::string& origin, const std::string& path);
// True for "localhost" and for addresses of 127.0.0.0/8 and ::1.
bool is_loopback_host(const std::string& host);
// Percent-decoded path, for comparing the hrefs of one server.
std::string decoded_path(const std::string& path);

}  // namespace ev
