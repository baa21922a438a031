// Keys typed while a small terminal shows its size notice instead of the screen act on
// nothing, however the window changes before the program reads them: during each pause of the
// editor (the deletion's and the entry's two-second messages, the browse screen's animation)
// and the reminder's sweep, the window shrunk, keys typed, the window grown back. The same
// keys typed at full size are type-ahead and act after the pause.
#include <gtest/gtest.h>

#include <thread>

#include "tests/e2e/process.h"
#include "tests/e2e/tmux_session.h"
#include "tests/support/harness.h"

namespace ev::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kEvedit = EVEDIT_BIN;
const std::string kEvremind = EVREMIND_BIN;

class UnseenKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = TmuxSession::missing(); !why.empty()) GTEST_SKIP() << why;
  }

  // Types `keys` (tmux key names) while the terminal is 40x10 and its notice stands, then
  // grows it back; or, with `small` false, types them at full size.
  void type(const std::vector<std::string>& keys, bool small) {
    if (small) {
      tmux.resize(40, 10);
      ASSERT_TRUE(tmux.wait_until([&] { return trimmed(tmux.row(10)) == "80x25 needed (40x10)"; }))
          << tmux.screen_text();
    }
    tmux.send_keys(keys);
    std::this_thread::sleep_for(300ms);  // the program looks at the keyboard every 10 ms
    if (small) tmux.resize(80, 25);
  }

  test::TempDir dir;
  TmuxSession tmux;
};

const std::vector<test::Row> kThree = {{1, 1, "one"}, {2, 2, "two"}, {3, 3, "three"}};

// The edit screen deletes record 1; during its "OBRISANO!", "b" and Enter would delete the
// next one.
class DeletionsMessage : public UnseenKeys, public ::testing::WithParamInterface<bool> {};

TEST_P(DeletionsMessage, KeysTypedWhileSmallDeleteNothing) {
  const bool small = GetParam();
  dir.write_events(kThree);
  tmux.start(shell_quote(kEvedit), dir.path());
  ASSERT_TRUE(tmux.wait_for("Go ahead, choose...")) << tmux.screen_text();
  tmux.send_keys({"Up", "Up", "Enter"});
  ASSERT_TRUE(tmux.wait_for("(ESC) Gotovo")) << tmux.screen_text();
  tmux.send_keys({"b"});
  ASSERT_TRUE(tmux.wait_for("ENTER to confirm")) << tmux.screen_text();
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("OBRISANO!")) << tmux.screen_text();
  ASSERT_NO_FATAL_FAILURE(type({"b", "Enter"}, small));
  ASSERT_TRUE(tmux.wait_until(
      [&] { return tmux.screen_text().find("OBRISANO!") == std::string::npos; }, 5000ms));
  std::this_thread::sleep_for(2500ms);  // a second message would stand now, or be over
  if (small) {
    EXPECT_EQ(dir.read_bytes(), test::bytes_of({kThree[1], kThree[2]})) << tmux.screen_text();
    EXPECT_NE(tmux.screen_text().find("Dogadjaj: two"), std::string::npos);
  } else {
    EXPECT_EQ(dir.read_bytes(), test::bytes_of({kThree[2]})) << "type-ahead acts afterwards";
  }
}

INSTANTIATE_TEST_SUITE_P(Typed, DeletionsMessage, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "WhileSmall" : "AtFullSize");
});

// During "UPISANO!", Up and Enter would go to the menu and quit.
TEST_F(UnseenKeys, TheMenuStaysAfterTheEntrysMessage) {
  tmux.start(shell_quote(kEvedit), dir.path());
  ASSERT_TRUE(tmux.wait_for("Go ahead, choose...")) << tmux.screen_text();
  tmux.send_keys({"Down", "Enter"});
  ASSERT_TRUE(tmux.wait_until([&] { return tmux.cursor().row == 11; })) << tmux.screen_text();
  for (const char* line : {"Badnjak", "12", "24"}) tmux.type_line(line);
  ASSERT_TRUE(tmux.wait_for("ENTER to confirm")) << tmux.screen_text();
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("UPISANO!")) << tmux.screen_text();
  ASSERT_NO_FATAL_FAILURE(type({"Up", "Enter"}, true));
  ASSERT_TRUE(tmux.wait_for("[GLAVNI IZBORNIK]", 5000ms)) << tmux.screen_text();
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(tmux.is_dead()) << "the Enter did not quit\n" << tmux.screen_text();
  EXPECT_EQ(dir.read_bytes(), test::bytes_of({{24, 12, "Badnjak"}}));
  EXPECT_TRUE(tmux.grid().styled(8, 28, 40, Style{0, 7, false})) << "Unos podataka still chosen";
}

// During the browse screen's first animation a typed "P" would show record 2.
TEST_F(UnseenKeys, TheBrowseScreenStaysOnItsFirstRecord) {
  dir.write_events(kThree);
  tmux.start(shell_quote(kEvedit), dir.path());
  ASSERT_TRUE(tmux.wait_for("Go ahead, choose...")) << tmux.screen_text();
  tmux.send_keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(tmux.wait_for("[ISPIS PODATAKA]")) << tmux.screen_text();
  ASSERT_NO_FATAL_FAILURE(type({"P"}, true));
  ASSERT_TRUE(tmux.wait_for("(ESC) Gotovo", 5000ms)) << tmux.screen_text();
  std::this_thread::sleep_for(500ms);
  EXPECT_NE(tmux.screen_text().find("Podaci pod rednim brojem: 1"), std::string::npos)
      << tmux.screen_text();
  EXPECT_NE(tmux.screen_text().find("Dogadjaj: one"), std::string::npos) << tmux.screen_text();
}

// A key typed during the alert's sweep would end its countdown after the first count.
TEST_F(UnseenKeys, TheAlertsCountdownGoesOn) {
  if (faketime_library().empty()) GTEST_SKIP() << "libfaketime is not installed";
  dir.write_events({{7, 3, "danas"}});
  // Five times the clock: the sweep takes 1.5 s, a count 1.8 s.
  tmux.start(with_faked_clock("@2026-03-07 10:00:00 x5") + shell_quote(kEvremind), dir.path());
  ASSERT_TRUE(tmux.wait_for("Orvanhal event today!")) << tmux.screen_text();
  ASSERT_NO_FATAL_FAILURE(type({"x"}, true));
  ASSERT_TRUE(tmux.wait_for("Delay: 10", 5000ms)) << "the sweep was still under way\n"
                                                  << tmux.screen_text();
  EXPECT_TRUE(tmux.wait_for("Delay: 9", 5000ms)) << "the countdown went on\n" << tmux.screen_text();
  EXPECT_FALSE(tmux.is_dead());
  tmux.send_keys({"x"});  // at full size a key ends it
  EXPECT_TRUE(tmux.wait_for_exit(10000ms)) << tmux.screen_text();
  EXPECT_EQ(tmux.exit_status(), 0);
}

}  // namespace
}  // namespace ev::e2e
