/*
 * Checks the sync's transport from the outside in: which server URLs pass, how a path survives
 * encoding, what the HTTP client does when libcurl refuses an option, and how credentials are
 * found. The credential tests use real files in a temporary directory and run real shell commands,
 * so they depend on file modes, signals and /proc. The libcurl test swaps one function pointer in
 * its own copy of the library table and steers it through a variable that must be set before each
 * client is built.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdarg>
#include <fstream>

#include "sync/caldav_client.h"
#include "sync/credentials.h"
#include "sync/curl_library.h"
#include "sync/http_client.h"
#include "tests/support/harness.h"

namespace ev {
namespace {

using std::chrono::seconds;

TEST(SyncTransport, PlainHttpOnlyToThisMachine) {
  for (const char* ok : {"http://127.0.0.1:5232/a/", "http://localhost/a/", "http://[::1]:80/",
                         "https://example.org/dav/", "https://alice@example.org/dav/"})
    EXPECT_NO_THROW(check_sync_url(ok)) << ok;
  // The host has to match as a whole: 127.0.0.1.example.org merely starts like the loopback
  // address. A user name in the URL is accepted above, a password is not, even over https.
  for (const char* bad :
       {"http://example.org/dav/", "http://127.0.0.1.example.org/", "http://10.1.2.3/",
        "ftp://127.0.0.1/", "https://a:pw@example.org/", "not a url"})
    EXPECT_THROW(check_sync_url(bad), SyncFailure) << bad;
}

TEST(SyncTransport, PathsAreEncodedAndDecodedByLibcurl) {
  const std::string path = "/cal/a b%/\xc3\xbc&x#y?.ics";
  const std::string url = url_with_path("https://dav.example.org:8443", path);
  // libcurl writes the hex digits in lower case or, from 8.0 on, in upper case.
  std::string lower = url;
  // The cast keeps a byte above 0x7F from reaching tolower as a negative number. Lowering the
  // whole URL loses nothing here, since its letters outside the escapes are lower case already.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(lower, "https://dav.example.org:8443/cal/a%20b%25/%c3%bc%26x%23y%3f.ics");
  EXPECT_EQ(decoded_path(split_url(url).path), path);
}

// libcurl's curl_easy_setopt, refusing one option as a libcurl too old for it does. Its
// signature is libcurl's, an enum before the "..." (as libcurl's own definition has it).
CURLoption refused_option;
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
CURLcode setopt_refusing(CURL* handle, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  void* value = va_arg(args, void*);
  va_end(args);
  if (option == refused_option) return CURLE_UNKNOWN_OPTION;
  // Forwards to the library's own table and not to the changed copy, which would call this
  // function again without end.
  return CurlLibrary::get().easy_setopt(handle, option, value);
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

TEST(SyncTransport, ALibcurlThatRefusesASafetyOptionIsNotUsed) {
  CurlLibrary curl = CurlLibrary::get();
  curl.easy_setopt = setopt_refusing;
  for (const CURLoption option :
       {CURLOPT_PROTOCOLS_STR, CURLOPT_SSL_VERIFYPEER, CURLOPT_TIMEOUT, CURLOPT_NETRC_FILE}) {
    refused_option = option;
    HttpOptions options;
    // Names a netrc so that the client has cause to set CURLOPT_NETRC_FILE, the last option
    // refused.
    options.netrc = "/nonexistent/.netrc";
    try {
      HttpClient http(options, curl);
      ADD_FAILURE() << "option " << option << " refused, and the client went on";
    } catch (const HttpFailure& f) {
      EXPECT_EQ(f.kind, HttpFailure::Kind::kSetup);
    }
  }
}

TEST(SyncCredentials, ANetrcOthersCanReadIsRefused) {
  test::TempDir dir;
  const auto netrc = dir.path() / ".netrc";
  std::ofstream(netrc) << "machine dav.example.org login alice password \"two words\"\n";
  // Replaces the mode whatever the umask gave, leaving 0600; the add below makes it 0640, and that
  // one group bit is enough for a refusal.
  std::filesystem::permissions(
      netrc, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const Credentials c = find_credentials("", std::nullopt, netrc, seconds(5));
  EXPECT_EQ(c.netrc, netrc);
  EXPECT_FALSE(c.password);
  std::filesystem::permissions(netrc, std::filesystem::perms::group_read,
                               std::filesystem::perm_options::add);
  try {
    find_credentials("", std::nullopt, netrc, seconds(5));
    ADD_FAILURE() << "a netrc that others can read was used";
  } catch (const SyncFailure& f) {
    EXPECT_EQ(f.exit_code, 77);
    // The password stands in the file, so the error must not quote the file's contents.
    EXPECT_EQ(f.message.find("two words"), std::string::npos);
  }
}

TEST(SyncCredentials, ThePasswordIsTheCommandsFirstLine) {
  test::TempDir dir;
  const auto netrc = dir.path() / ".netrc";
  // The line end goes, the carriage return with it, and the space inside stays. No netrc was
  // written here, so the command alone suffices.
  const Credentials c = find_credentials(
      "carol", std::string("printf 'two words\\r\\nsecond line\\n'"), netrc, seconds(5));
  EXPECT_EQ(c.user, "carol");
  EXPECT_EQ(c.password, "two words");
  // The second prints a usable line and then fails: the exit status decides, not the output.
  for (const char* failing : {"exit 3", "echo pw; exit 1", "kill -9 $$"}) {
    SCOPED_TRACE(failing);
    EXPECT_THROW(find_credentials("carol", std::string(failing), netrc, seconds(5)), SyncFailure);
  }
}

TEST(SyncCredentials, AHangingCommandIsStoppedWithWhatItStarted) {
  test::TempDir dir;
  const auto pid_file = dir.path() / "pid";
  // A command that starts a child and then waits, either before its line or after it.
  for (const std::string wait : {"sleep 30", "echo pw; sleep 30"}) {
    SCOPED_TRACE(wait);
    // The shell writes its background child's pid to the file, so the test can look for that child
    // after the shell is gone.
    const std::string command = "sleep 30 & echo $! > " + pid_file.string() + "; " + wait;
    const auto start = std::chrono::steady_clock::now();
    try {
      find_credentials("carol", command, dir.path() / ".netrc", seconds(1));
      ADD_FAILURE() << "a hanging command gave a password";
    } catch (const SyncFailure& f) {
      EXPECT_EQ(f.exit_code, 77);
      EXPECT_NE(f.message.find("within 1 seconds"), std::string::npos) << f.message;
    }
    // Far below the 30 seconds of the sleeps, so passing means the command was stopped and not
    // waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(5));
    pid_t child = 0;
    std::ifstream(pid_file) >> child;
    ASSERT_GT(child, 0);
    // Killed with its process group: gone, or a zombie that init has yet to reap.
    auto gone = [child] {
      std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
      std::string pid, name, state;
      return !(stat >> pid >> name >> state) || state == "Z";
    };
    // Polls for up to 100 times 20 ms, about two seconds, as a killed process need not vanish at
    // once.
    for (int i = 0; i < 100 && !gone(); ++i) ::usleep(20000);
    EXPECT_TRUE(gone()) << "the command's child " << child << " still runs";
  }
}

}  // namespace
}  // namespace ev
