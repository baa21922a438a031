// evremind in a real terminal (tmux at 80x25) with a faked date: what the shell's user sees
// of the launch, the next event and an alert, the exit codes, and the tone it plays.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/e2e/process.h"
#include "tests/e2e/tmux_session.h"
#include "tests/support/harness.h"
#include "tests/support/wav_reader.h"

namespace ev::e2e {
namespace {

using std::chrono::milliseconds;
using test::Row;

const std::string kEvremind = EVREMIND_BIN;

// Each test has its own directory, and each start its own terminal. A test writes events.dat,
// calls start, waits for the end and then compares whole screen rows.
class ReminderTerminal : public ::testing::Test {
 protected:
  // A skip here keeps the test body from running, so the tests can rely on both tmux and the
  // library.
  void SetUp() override {
    if (const std::string why = TmuxSession::missing(); !why.empty()) GTEST_SKIP() << why;
    if (faketime_library().empty()) GTEST_SKIP() << "libfaketime is not installed";
  }

  // evremind at that local time, its clock running `speed` times as fast (which shortens the
  // pauses as much), then the shell's own output: "|" and the exit code, where the shell goes
  // on after it.
  void start(const std::string& when, int speed, const std::vector<std::string>& env = {},
             const std::string& then = "printf '|%s' $?") {
    // For example "@2026-03-07 10:00:00 x10".
    const std::string faked = "@" + when + " x" + std::to_string(speed);
    session = std::make_unique<TmuxSession>();  // a fresh terminal for every run
    // The clock variables stand before evremind and apply to it alone, so the shell keeps the real
    // time. With ";" the second command runs whatever the exit code was, and $? in it is still
    // evremind's.
    tmux().start(with_faked_clock(faked) + shell_quote(kEvremind) + "; " + then, dir.path(), env);
  }
  // Valid only after start, which creates the session.
  TmuxSession& tmux() { return *session; }
  bool wait_for_end(milliseconds timeout = milliseconds(20000)) {
    return tmux().wait_for_exit(timeout);
  }
  // Rows are compared over all 80 columns, so stray text to the right fails too. The text must
  // have at most 80 characters: the subtraction is unsigned and would wrap.
  static std::string padded(const std::string& s) { return s + std::string(80 - s.size(), ' '); }
  // Columns count from 1: at(27, "Orvanhal event tommorow!") is 26 blanks, the 24 characters and
  // 30 blanks.
  static std::string at(int column, const std::string& s) {
    return padded(std::string(static_cast<std::size_t>(column - 1), ' ') + s);
  }

  // Declared before the session and so destroyed after it: the directory outlives the terminal
  // that uses it.
  test::TempDir dir;
  std::unique_ptr<TmuxSession> session;
};

TEST_F(ReminderTerminal, MissingFileReportsAfterTheLaunchLine) {
  start("2026-03-01 08:00:00", 1);
  ASSERT_TRUE(wait_for_end()) << tmux().screen_text();
  EXPECT_EQ(tmux().row(1), padded("Launching Orvanhall..."));
  const std::string report = tmux().row(2);
  // The last four digits of the address may vary; " *" takes the padding, since regex_match must
  // cover the whole row.
  EXPECT_TRUE(std::regex_match(report, std::regex("Runtime error 002 at 0310:[0-9A-F]{4}\\. *")))
      << report;
  EXPECT_EQ(tmux().row(3), padded("|2"));
  EXPECT_FALSE(std::filesystem::exists(dir.events())) << "the reminder never creates the file";
}

TEST_F(ReminderTerminal, ReportsAndEndsWithoutAlerts) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::vector<std::string> screen;
  };
  // On 1 March, 1 January has passed and 7 March comes before 20 May, although it is last in the
  // file. It is six days off, so no alert is expected.
  const std::vector<Case> cases = {
      // No line end after "No events!": the shell goes on right behind it.
      {"empty file", {}, {"Launching Orvanhall...", "No events!|0"}},
      {"next event on 7 March",
       {{1, 1, "new year"}, {20, 5, "later"}, {7, 3, "Dan zena"}},
       {"Launching Orvanhall...", "Slijedeci dogadjaj: Dan zena", "Datum: 7.3.",
        "No (more) events!", "|0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write_events(c.rows);
    start("2026-03-01 08:00:00", 1);
    ASSERT_TRUE(wait_for_end()) << tmux().screen_text();
    for (std::size_t i = 0; i < c.screen.size(); ++i)
      EXPECT_EQ(tmux().row(static_cast<int>(i) + 1), padded(c.screen[i]));
    // The row below the expected ones must be blank, which catches extra lines.
    EXPECT_EQ(tmux().row(static_cast<int>(c.screen.size()) + 1), padded(""));
  }
}

TEST_F(ReminderTerminal, FileFailuresEndWithTheirCodes) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string code;
  };
  // The order matters: both cases use the same file, and the first leaves it without write
  // permission.
  const std::vector<Case> cases = {
      {"read-only file",
       [&] {
         dir.write_events({{1, 1, "x"}});
         std::filesystem::permissions(dir.events(), std::filesystem::perms::owner_read);
       },
       "005"},
      {"damaged file",
       [&] {
         // Gives back the permission that the case before took away, so the file can be written
         // again.
         std::filesystem::permissions(dir.events(), std::filesystem::perms::owner_all);
         auto bytes = test::bytes_of({{1, 1, "a"}, {2, 1, "b"}});
         // Makes the file exactly 100 bytes long, with zeros for whatever is added.
         bytes.resize(100, 0);
         dir.write_bytes(bytes);
       },
       "100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    start("2026-03-01 08:00:00", 1);
    ASSERT_TRUE(wait_for_end()) << tmux().screen_text();
    // The 18 characters are "Runtime error " (14), the three digits and a blank; the address after
    // them is not compared.
    EXPECT_EQ(tmux().row(2).substr(0, 18), "Runtime error " + c.code + " ");
    // The shell prints the code without leading zeros: "005" becomes "|5".
    EXPECT_EQ(tmux().row(3), padded("|" + std::to_string(std::stoi(c.code))));
  }
}

TEST_F(ReminderTerminal, TomorrowAlertCutShortByAKeyStaysOnTheScreen) {
  dir.write_events({{31, 3, "unrelated"}, {8, 3, "Sutra je sastanak"}});
  const auto before = dir.read_bytes();
  // At x10 a full countdown takes 9 s; the sweep 0.77 s.
  start("2026-03-07 10:00:00", 10);
  // The key must wait for this text, which shows that the countdown has begun.
  ASSERT_TRUE(tmux().wait_for("Delay: 10", milliseconds(10000))) << tmux().screen_text();
  EXPECT_EQ(tmux().row(1),
            padded("(Any key to override delay.)" + std::string(30, ' ') + "Delay: 10"));
  tmux().send_text("x");
  // The limit of 4 s is well below the 9 s of a full countdown, so the test passes only if the key
  // cut it short.
  ASSERT_TRUE(wait_for_end(milliseconds(4000))) << "the key ends the countdown\n"
                                                << tmux().screen_text();

  EXPECT_EQ(tmux().row(1), padded(""));
  EXPECT_EQ(tmux().row(8), at(27, "Orvanhal event tommorow!"));
  EXPECT_EQ(tmux().row(10), at(15, "Sutra je sastanak"));
  EXPECT_EQ(tmux().row(12), at(31, "(Datum: 8.3.)"));
  EXPECT_EQ(tmux().row(13), at(29, "[Danas je: 7.3.]"));
  EXPECT_EQ(tmux().row(14), padded("No (more) events!"));
  EXPECT_EQ(tmux().row(15), padded("|0"));
  const ScreenGrid g = tmux().grid();
  // styled takes the row first, then the first and last column. The text has 17 characters and
  // fills columns 15 to 31; on both sides the foreground equals the background, so the bar looks
  // empty there.
  EXPECT_TRUE(g.styled(10, 2, 14, {7, 7, false}));
  EXPECT_TRUE(g.styled(10, 15, 31, {0, 7, true})) << "the text blinks black on light grey";
  EXPECT_TRUE(g.styled(10, 32, 78, {7, 7, false}));
  // Here the column comes first. Columns 1 and 79 share a background, and the next check shows
  // that it is not the bar's 7.
  EXPECT_EQ(g.at(1, 10).style.bg, g.at(79, 10).style.bg) << "the bar spans columns 2-78";
  EXPECT_NE(g.at(1, 10).style.bg, 7);
  EXPECT_EQ(dir.read_bytes(), before) << "the reminder never writes the file";
}

TEST_F(ReminderTerminal, KeysLeftAfterTheLastAlertStayForTheShell) {
  dir.write_events({{7, 3, "danas"}});
  // The shell reads a line in place of printing the exit code, so the screen shows which keys
  // evremind left.
  start("2026-03-07 10:00:00", 10, {}, "read -r line; printf 'shell read <%s>' \"$line\"");
  ASSERT_TRUE(tmux().wait_for("Delay: 10", milliseconds(10000))) << tmux().screen_text();
  // The "a" ends the countdown and the "b" stays in the terminal's input, where the shell's read
  // finds it.
  tmux().send_text("ab");
  ASSERT_TRUE(tmux().wait_for("No (more) events!", milliseconds(4000))) << tmux().screen_text();
  // Without Enter the shell's read would not return.
  tmux().send_keys({"Enter"});
  ASSERT_TRUE(wait_for_end()) << tmux().screen_text();
  EXPECT_NE(tmux().screen_text().find("shell read <b>"), std::string::npos) << tmux().screen_text();
}

// The sweep's tone as ALSA would play it: the file plugin of the pane's ~/.asoundrc writes
// it to a WAV file.
TEST_F(ReminderTerminal, SweepToneThroughAlsa) {
  const auto home = dir.path() / "home";
  std::filesystem::create_directory(home);
  const auto wav = dir.path() / "sweep.wav";
  // The temporary stream closes at the end of the statement, so the settings are on disk before
  // evremind starts.
  std::ofstream(home / ".asoundrc") << "pcm.!default { type file slave { pcm { type null } } "
                                    << "file \"" << wav.string() << "\" format \"wav\" }\n";
  dir.write_events({{7, 3, "danas"}});
  // At x100 the full countdown takes about 0.9 s, so no key is needed. HOME leads ALSA to the
  // settings written above.
  start("2026-03-07 10:00:00", 100, {"HOME=" + home.string()});
  ASSERT_TRUE(wait_for_end()) << tmux().screen_text();
  EXPECT_EQ(tmux().row(15), padded("|0")) << tmux().screen_text();

  const test::Wav w = test::read_wav(dir.read_bytes("sweep.wav"));
  ASSERT_EQ(w.rate, 48000u);
  ASSERT_EQ(w.channels, 1u);
  const std::vector<std::int16_t> s = w.sound();
  // 4800 samples at 48000 Hz. The 77 steps make 369600 samples, 7.7 s of sound, however fast the
  // faked clock runs.
  const std::size_t step = w.rate / 10;  // 100 ms
  // Must hold before the loops below index that far.
  ASSERT_GE(s.size(), 77 * step);
  for (std::size_t i = 0; i < 77 * step; ++i) ASSERT_NE(s[i], 0) << "a gap in the sweep at " << i;
  for (std::size_t i = 77 * step; i < s.size(); ++i) ASSERT_EQ(s[i], 0) << "sound after the sweep";
  // Step i sounds at 102 + i Hz, so the last, 76, is at 178. The tolerance of 0.5 is less than the
  // 1 Hz between neighbouring steps.
  EXPECT_NEAR(test::square_frequency(s, w.rate, 0, step), 102.0, 0.5);
  EXPECT_NEAR(test::square_frequency(s, w.rate, step, step), 103.0, 0.5);
  EXPECT_NEAR(test::square_frequency(s, w.rate, 76 * step, step), 178.0, 0.5);
}

}  // namespace
}  // namespace ev::e2e
