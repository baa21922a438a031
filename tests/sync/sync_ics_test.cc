#include "sync/sync_ics.h"

#include <gtest/gtest.h>

#include <fstream>

#include "sync/caldav_client.h"
#include "sync/credentials.h"
#include "sync/http_client.h"
#include "tests/support/harness.h"

namespace ev {
namespace {

std::string calendar(const std::string& event_lines) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\n" + event_lines +
         "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

TEST(SyncIcs, OnlyYearlyEventsOfOneDateComeIn) {
  const ServerEvent yearly = read_server_event(
      calendar("UID:abc\r\n def\r\nDTSTART;VALUE=DATE:20010704\r\nRRULE:FREQ=YEARLY\r\n"
               "SUMMARY:Zo\xc3\xab's day\r\n"),
      "/cal/a.ics");
  ASSERT_TRUE(yearly.record);
  EXPECT_EQ(yearly.uid, "abcdef");
  EXPECT_EQ(yearly.record->day, 4);
  EXPECT_EQ(yearly.record->month, 7);
  EXPECT_EQ(yearly.record->text(), "Zo\x89's day");  // e diaeresis in code page 437
  for (const std::string& lines :
       {std::string("UID:x\r\nDTSTART;VALUE=DATE:20010704\r\nSUMMARY:Once\r\n"),
        std::string("UID:x\r\nDTSTART;VALUE=DATE:20010704\r\nRRULE:FREQ=WEEKLY\r\nSUMMARY:W\r\n"),
        std::string("UID:x\r\nSUMMARY:no start\r\n")}) {
    const ServerEvent e = read_server_event(calendar(lines), "/cal/b.ics");
    EXPECT_FALSE(e.record) << lines;
    EXPECT_NE(e.notes.find("/cal/b.ics"), std::string::npos) << "the note names the event";
  }
}

TEST(SyncTransport, PlainHttpOnlyToThisMachine) {
  for (const char* ok : {"http://127.0.0.1:5232/a/", "http://localhost/a/", "http://[::1]:80/",
                         "https://example.org/dav/", "https://alice@example.org/dav/"})
    EXPECT_NO_THROW(check_sync_url(ok)) << ok;
  for (const char* bad :
       {"http://example.org/dav/", "http://127.0.0.1.example.org/", "http://10.1.2.3/",
        "ftp://127.0.0.1/", "https://a:pw@example.org/", "not a url"})
    EXPECT_THROW(check_sync_url(bad), SyncFailure) << bad;
}

TEST(SyncCredentials, NetrcIsReadOnlyWhenItIsTheUsersAlone) {
  test::TempDir dir;
  const auto netrc = dir.path() / ".netrc";
  std::ofstream(netrc) << "machine other login bob password b\n"
                          "machine dav.example.org login alice password \"two words\"\n"
                          "default login guest password g\n";
  std::filesystem::permissions(
      netrc, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto c = find_credentials("dav.example.org", "", std::nullopt, netrc);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->user, "alice");
  EXPECT_EQ(c->password, "two words");
  c = find_credentials("elsewhere", "", std::nullopt, netrc);
  EXPECT_EQ(c->user, "guest");
  c = find_credentials("dav.example.org", "carol", std::string("echo from-command"), netrc);
  EXPECT_EQ(c->user, "carol");
  EXPECT_EQ(c->password, "from-command");
  EXPECT_THROW(find_credentials("x", "carol", std::string("exit 3"), netrc), SyncFailure);

  std::filesystem::permissions(netrc, std::filesystem::perms::group_read,
                               std::filesystem::perm_options::add);
  try {
    find_credentials("dav.example.org", "", std::nullopt, netrc);
    ADD_FAILURE() << "a netrc that others can read was used";
  } catch (const SyncFailure& f) {
    EXPECT_EQ(f.exit_code, 77);
    EXPECT_EQ(f.message.find("two words"), std::string::npos);
  }
}

}  // namespace
}  // namespace ev
