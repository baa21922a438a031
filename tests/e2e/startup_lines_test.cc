// The README's start-up lines for evremind, run as they stand by bash, zsh and sh from the
// start-up files they are meant for: the reminder comes in an interactive shell on a terminal
// and nowhere else (bash -lc, ssh host command, scp's byte stream, pipes, graphical logins
// that read ~/.profile), and the lines create nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/e2e/process.h"
#include "tests/e2e/tmux_session.h"
#include "tests/support/harness.h"

namespace ev::e2e {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines of the block that follows the first line containing `after`, up to `end`.
std::string block_after(const std::string& text, const std::string& after, const std::string& begin,
                        const std::string& end) {
  std::istringstream in(text);
  std::string line, block;
  bool seen = false, inside = false;
  while (std::getline(in, line)) {
    if (inside) {
      if (line == end) return block;
      block += line + "\n";
    } else if (seen && line == begin) {
      inside = true;
    } else if (line.find(after) != std::string::npos) {
      seen = true;
    }
  }
  return "";
}

std::string readme_lines() {
  return block_after(read_file(fs::path(EV_SOURCE_DIR) / "README.md"),
                     "tests/e2e/startup_lines_test.cc", "```sh", "```");
}

const std::string kReminder = "Launching Orvanhall...\nNo events!";

class StartupLines : public ::testing::Test {
 protected:
  void SetUp() override {
    lines = readme_lines();
    ASSERT_NE(lines.find("evremind"), std::string::npos) << "no start-up lines in the README";
    fs::create_directory(home.path() / "bin");
    fs::create_symlink(EVREMIND_BIN, home.path() / "bin" / "evremind");
    fs::create_directory(events_dir());
    std::ofstream(events_dir() / "events.dat");  // empty: "No events!" on any date
  }

  fs::path events_dir() const { return home.path() / "events"; }
  // The start-up file `name` in the home directory: a line that leaves a mark that the shell
  // read it, then the start-up lines.
  void write_start_up_file(const std::string& name, const std::string& before = "") const {
    std::ofstream(home.path() / name) << before << ": >\"$HOME/read-" << name << "\"\n" << lines;
  }
  bool was_read(const std::string& name) const {
    return fs::exists(home.path() / ("read-" + name));
  }
  void forget_reads() const {
    for (const auto& e : fs::directory_iterator(home.path()))
      if (e.path().filename().string().rfind("read-", 0) == 0) fs::remove(e.path());
  }
  // HOME and PATH of the test's user; no other start-up file than the one in HOME.
  std::vector<std::string> env(bool unset_others = true) const {
    std::vector<std::string> e = {
        "HOME=" + home.path().string(),
        "PATH=" + (home.path() / "bin").string() + ":" + std::getenv("PATH")};
    if (unset_others) e.insert(e.end(), {"ENV", "BASH_ENV", "ZDOTDIR"});
    return e;
  }

  // A shell run with no terminal: its standard output, after the start-up file was read.
  std::string piped(const std::vector<std::string>& argv, const std::string& read,
                    std::optional<std::string> input = std::nullopt,
                    const std::vector<std::string>& more_env = {}) {
    forget_reads();
    RunOptions o;
    o.cwd = home.path();
    o.env = env();
    o.env.insert(o.env.end(), more_env.begin(), more_env.end());
    o.input = std::move(input);
    const RunResult r = run_command(argv, o);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(was_read(read)) << "the shell did not read " << read << " at all";
    return r.output;
  }
  // The screen of a shell command run on a terminal, once it has ended.
  std::string on_terminal(const std::string& command) {
    TmuxSession tmux;
    // tmux gives a pane the PATH of its own client, whatever the session's environment says.
    // The pane stays a moment after the shell: tmux, on a busy machine, now and then drops
    // the last output of a pane whose command ends at once.
    tmux.start("PATH=" + shell_quote((home.path() / "bin").string()) + ":\"$PATH\" " + command +
                   "; sleep 0.2",
               home.path(), env(false));
    EXPECT_TRUE(tmux.wait_for_exit()) << tmux.screen_text();
    return tmux.screen_text();
  }

  test::TempDir home;
  std::string lines;
};

TEST_F(StartupLines, AreTheLinesOfTheManualPage) {
  // The page's example, with roff's minus signs as typed.
  std::string page = block_after(read_file(fs::path(EV_SOURCE_DIR) / "man" / "evremind.1"),
                                 "Then add these lines", ".EX", ".EE");
  page = std::regex_replace(page, std::regex("\\\\-"), "-");
  EXPECT_EQ(page, lines);
}

TEST_F(StartupLines, BashRemindsOnlyInAnInteractiveShellOnATerminal) {
  write_start_up_file(".bashrc");
  // Debian's ~/.profile: a bash login shell reads ~/.bashrc through it. ~/bin, where the test's
  // evremind stands in for /usr/bin's, goes first: /etc/profile has set PATH afresh.
  std::ofstream(home.path() / ".profile")
      << "PATH=\"$HOME/bin:$PATH\"\nif [ -n \"$BASH_VERSION\" ]; then . \"$HOME/.bashrc\"; fi\n";

  EXPECT_NE(on_terminal("bash -i -c true").find(kReminder), std::string::npos);
  EXPECT_EQ(on_terminal("bash -lc 'echo ok'").find("Launching"), std::string::npos)
      << "a command on a terminal (ssh -t host command)";
  EXPECT_EQ(piped({"bash", "-lc", "echo ok"}, ".bashrc"), "ok\n");
  // sshd runs `bash -c command` with SSH_CLIENT set: bash then reads ~/.bashrc.
  const std::vector<std::string> ssh = {"SSH_CLIENT=192.0.2.1 50000 22", "SHLVL"};
  EXPECT_EQ(piped({"bash", "-c", "echo ok"}, ".bashrc", std::nullopt, ssh), "ok\n");
  // scp and rsync speak their protocol through that shell: not one byte may be added.
  const std::string stream("\0\1C0644 5 f\n\xff\xfe", 14);
  EXPECT_EQ(piped({"bash", "-c", "cat"}, ".bashrc", stream, ssh), stream);
  EXPECT_EQ(piped({"bash", "-i", "-c", "echo ok"}, ".bashrc", ""), "ok\n")
      << "interactive, but its input and output are pipes";
}

TEST_F(StartupLines, ZshRemindsOnlyInAnInteractiveShellOnATerminal) {
  if (!on_path("zsh")) GTEST_SKIP() << "zsh is not installed";
  write_start_up_file(".zshrc");
  EXPECT_NE(on_terminal("zsh -i -c true").find(kReminder), std::string::npos);
  EXPECT_EQ(piped({"zsh", "-i", "-c", "echo ok"}, ".zshrc", ""), "ok\n");
  EXPECT_EQ(piped({"zsh", "-l", "-i", "-c", "echo ok"}, ".zshrc"), "ok\n");
}

TEST_F(StartupLines, ShRemindsOnlyInAnInteractiveShellOnATerminal) {
  // A login shell takes its PATH from /etc/profile; Debian's ~/.profile adds ~/bin to it.
  write_start_up_file(".profile", "PATH=\"$HOME/bin:$PATH\"\n");
  EXPECT_NE(on_terminal("sh -l -i -c true").find(kReminder), std::string::npos);
  EXPECT_EQ(on_terminal("sh -lc 'echo ok'").find("Launching"), std::string::npos);
  // A graphical login reads ~/.profile with no terminal at all.
  EXPECT_EQ(piped({"sh", "-lc", "echo ok"}, ".profile"), "ok\n");
  EXPECT_EQ(piped({"sh", "-l", "-i", "-c", "echo ok"}, ".profile", ""), "ok\n");
}

TEST_F(StartupLines, CreateNothingWhereTheDirectoryOrTheFileIsMissing) {
  write_start_up_file(".bashrc");
  fs::remove(events_dir() / "events.dat");
  const std::string no_file = on_terminal("bash -i -c true");
  EXPECT_TRUE(
      std::regex_search(no_file, std::regex("Launching Orvanhall...\nRuntime error 002 at ")))
      << no_file;
  EXPECT_FALSE(fs::exists(events_dir() / "events.dat"));

  fs::remove(events_dir());
  const std::string no_directory = on_terminal("bash -i -c true");
  EXPECT_NE(no_directory.find("No such file or directory"), std::string::npos) << no_directory;
  EXPECT_EQ(no_directory.find("Launching"), std::string::npos) << no_directory;
  EXPECT_FALSE(fs::exists(events_dir()));
}

}  // namespace
}  // namespace ev::e2e
