// One call of the sync's CalDAV client against a server, for the tests that check what the
// client makes of real answers; the credentials from $HOME/.netrc, as the sync takes them.
//
//   caldav_call URL put HREF FILE [ETAG|new]   the outcome of the PUT of FILE's bytes
//   caldav_call URL remove HREF ETAG           the outcome of the DELETE
//   caldav_call URL find-uid UID               the member that holds UID
//   caldav_call URL fetch MEMBERS HREF...      each resource read: "HREF ETAG BYTES",
//                                              and "unreadable HREF"
//
// The exit status is 0, or the exit code of the SyncFailure the call threw.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "sync/caldav_client.h"
#include "sync/credentials.h"

namespace {

int call(int argc, char** argv) {
  using namespace ev;
  const std::string url = argv[1];
  const std::string what = argv[2];
  const char* home = std::getenv("HOME");
  Credentials c = find_credentials(split_url(url).user, std::nullopt,
                                   std::filesystem::path(home ? home : ".") / ".netrc",
                                   std::chrono::seconds(10));
  HttpOptions options;
  options.user = c.user;
  options.netrc = c.netrc;
  options.timeout = std::chrono::seconds(10);
  HttpClient http(options);
  CaldavClient dav(http, url);
  if (what == "put" && argc >= 5) {
    std::ifstream in(argv[4], std::ios::binary);
    std::ostringstream body;
    body << in.rdbuf();
    std::optional<std::string> etag;
    if (argc < 6 || std::string(argv[5]) != "new") etag = argc >= 6 ? argv[5] : "";
    const PutResult r = dav.put(argv[3], body.str(), etag);
    static const char* const names[] = {
        "done",    "precondition-failed", "uid-in-this-calendar", "uid-in-another-calendar",
        "refused", "not-allowed"};
    std::cout << names[static_cast<int>(r.outcome)] << ' ' << r.precondition << ' '
              << r.conflicting_href << '\n';
  } else if (what == "remove" && argc >= 5) {
    const RemoveResult r = dav.remove(argv[3], argv[4]);
    static const char* const names[] = {"done", "precondition-failed", "refused", "not-allowed"};
    std::cout << names[static_cast<int>(r.outcome)] << ' ' << r.precondition << '\n';
  } else if (what == "find-uid" && argc >= 4) {
    std::cout << dav.find_uid(argv[3]) << '\n';
  } else if (what == "fetch" && argc >= 4) {
    const std::vector<std::string> hrefs(argv + 4, argv + argc);
    const Fetched f = dav.fetch(hrefs, std::stoul(argv[3]));
    for (const FetchedResource& r : f.resources)
      std::cout << r.href << ' ' << r.etag << ' ' << r.data.size() << '\n';
    for (const std::string& h : f.unreadable) std::cout << "unreadable " << h << '\n';
  } else {
    std::cerr << "usage: caldav_call URL put|remove|find-uid|fetch ...\n";
    return 64;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: caldav_call URL put|remove|find-uid|fetch ...\n";
    return 64;
  }
  try {
    return call(argc, argv);
  } catch (const ev::SyncFailure& f) {
    std::cerr << f.message << '\n';
    return f.exit_code;
  }
}
