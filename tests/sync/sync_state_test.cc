#include "sync/sync_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/harness.h"

namespace ev {
namespace {

SyncState sample() {
  SyncState s;
  s.url = "https://example.org/dav/cal/";
  s.token = "http://radicale.org/ns/sync/abc";
  EventRecord r = test::make_record({29, 2, "Leap day 100% \x81 "});
  s.entries.push_back({"/dav/cal/a b.ics", "\"e 1\"", "uid-1@evconvert", r});
  s.entries.push_back({"/dav/cal/single.ics", "", "-", std::nullopt});
  s.entries.push_back({"/dav/cal/empty.ics", "W/\"x\"", "", test::make_record({1, 1, ""})});
  return s;
}

std::string contents(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SyncState, ReadsBackWhatWasWritten) {
  test::TempDir dir;
  const auto path = state_path_for(dir.events());
  EXPECT_EQ(path.filename(), "events.dat-sync");
  bool damaged = true;
  EXPECT_FALSE(load_sync_state(path, damaged));
  EXPECT_FALSE(damaged);
  save_sync_state(path, sample());
  const auto back = load_sync_state(path, damaged);
  ASSERT_TRUE(back);
  EXPECT_FALSE(damaged);
  EXPECT_EQ(*back, sample());
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".new"));
}

// Any damage (a cut, a changed byte, a line added) gives no state: a first sync.
TEST(SyncState, ADamagedFileIsNoState) {
  test::TempDir dir;
  const auto path = state_path_for(dir.events());
  save_sync_state(path, sample());
  const std::string good = contents(path);
  const std::string changed_day = [&] {
    std::string s = good;
    s[s.find(" 29 2 ") + 2] = '8';
    return s;
  }();
  for (const std::string& bad :
       {good.substr(0, good.size() / 2), good.substr(0, good.rfind("end")), changed_day,
        good + "entry /x - - - - -\n", std::string("garbage\n"), std::string()}) {
    std::ofstream(path, std::ios::binary) << bad;
    bool damaged = false;
    EXPECT_FALSE(load_sync_state(path, damaged));
    EXPECT_TRUE(damaged);
  }
}

}  // namespace
}  // namespace ev
