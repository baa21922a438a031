// The terminal device on a pseudo-terminal (and on pipes): modes, keys, breaks, the end of
// input, what is written, and the terminal handed back, also when a signal ends the program.
#include "terminal/terminal_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "console/failure.h"

namespace ev {
namespace {

using Clock = std::chrono::steady_clock;

// Reads what is there within wait_ms of quiet.
std::string drain(int fd, int wait_ms = 100) {
  std::string out;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The wait starts anew after each chunk, so the total time is not bounded by wait_ms.
    if (poll(&p, 1, wait_ms) <= 0) return out;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    // Reached at the end of a pipe, and on a pty master when the last descriptor of the other side
    // is closed, where Linux reports an error instead of an end.
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// An environment variable set for the length of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied, since setenv may invalidate the pointer.
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // The pointer is kept, not the text, so the name must outlive the object; the callers pass
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// A pseudo-terminal per test. The test holds the master and acts as terminal and typist, while the
// device gets the slave. The fixture keeps its own slave descriptor open, so modes can still be
// read after the device is gone.
class Pty : public ::testing::Test {
 protected:
  void SetUp() override {
    // O_NOCTTY keeps the pty from becoming the controlling terminal of the test program.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // Rows come first: 25 lines of 80 columns.
    winsize ws{25, 80, 0, 0};
    ioctl(master, TIOCSWINSZ, &ws);
    // Taken before a device exists, as the reference for what must be restored.
    tcgetattr(slave, &original);
  }
  void TearDown() override {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }

  void type(const std::string& bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  termios modes() {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }

  // Members are set up before SetUp and the test body run, so a device created there already finds
  // this terminal type and locale.
  ScopedEnv term_{"TERM", "xterm-256color"};
  ScopedEnv locale_{"LC_ALL", "C.UTF-8"};
  // The -1 marks a descriptor as not open, so TearDown is right after a setup that failed halfway
  // and after tests that close the master themselves.
  int master = -1, slave = -1;
  termios original{};
};

// Compares input, output and local flags and the control characters; c_cflag and the speeds are
// not looked at.
void expect_same_modes(const termios& a, const termios& b) {
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_lflag, b.c_lflag);
  for (int i = 0; i < NCCS; ++i) EXPECT_EQ(a.c_cc[i], b.c_cc[i]) << "c_cc " << i;
}

TEST_F(Pty, RawModesWhileRunningAndTheOriginalOnesAfter) {
  {
    TerminalDevice device(slave, slave);
    for (char c : std::string("lines\r\n")) device.stream_char(static_cast<std::uint8_t>(c));
    device.set_break_as_signal(true);
    expect_same_modes(modes(), original);  // lines alone need no raw modes
    // The first request for a key is what switches the modes. With a timeout of 0 it returns at
    // once, as nothing was typed.
    EXPECT_EQ(device.next_key(0), std::nullopt);
    const termios t = modes();
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | IEXTEN));
    EXPECT_TRUE(t.c_lflag & ISIG) << "Ctrl-C is a break at start";
    EXPECT_EQ(t.c_cc[VINTR], 3);
    EXPECT_EQ(t.c_cc[VQUIT], _POSIX_VDISABLE);
    EXPECT_EQ(t.c_cc[VSUSP], _POSIX_VDISABLE);
    EXPECT_FALSE(t.c_iflag & IXON);
    EXPECT_TRUE(t.c_iflag & ICRNL) << "Enter typed ahead is a line end for the shell";
    // Once the keyboard is taken, the change reaches the terminal at once and not only with the
    // next key.
    device.set_break_as_signal(false);
    EXPECT_FALSE(modes().c_lflag & ISIG);
  }
  expect_same_modes(modes(), original);
}

TEST_F(Pty, OutputModesOfATerminalThatOnlyTypesAreLeftAlone) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  {
    // Keys come from the terminal while output goes into a pipe, so only the input side of the
    // modes may change.
    TerminalDevice device(slave, out[1]);
    EXPECT_EQ(device.next_key(0), std::nullopt);
    EXPECT_FALSE(modes().c_lflag & (ICANON | ECHO)) << "raw keys";
    EXPECT_EQ(modes().c_oflag, original.c_oflag) << "the piped lines keep their line ends";
  }
  close(out[0]);
  close(out[1]);
}

TEST_F(Pty, KeysInTheOrderTypedAndTheRestLeftForTheNextReader) {
  // Typed before any device exists, so the bytes wait in the terminal in its original line mode.
  type("\x1b[Ax\x1b[1;5Dyz");
  {
    TerminalDevice device(slave, slave);
    EXPECT_EQ(device.next_key(1000), (Key{0, 72}));
    EXPECT_EQ(device.next_key(1000), (Key{'x', 0}));
    EXPECT_EQ(device.next_key(1000), (Key{0, 115}));
    EXPECT_EQ(device.next_key(1000), (Key{'y', 0}));
  }
  // "z" was never asked for: it is still in the terminal, for the shell.
  TerminalDevice next(slave, slave);
  // A timeout of 0 proves that the byte was there already and that the first device did not keep
  // it.
  EXPECT_EQ(next.next_key(0), (Key{'z', 0}));
}

TEST_F(Pty, LoneEscapeArrivesAfterTheSequenceDelay) {
  TerminalDevice device(slave, slave);
  type("\x1b");
  const auto start = Clock::now();
  EXPECT_EQ(device.next_key(1000), (Key{27, 0}));
  // Well under the 1000 ms allowed for the key, so it was the sequence delay that released the ESC
  // and not the end of the wait.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
}

// Keys typed while the program pauses keep apart by when they came: an ESC and a letter
// typed after it stay two keys, a sequence the terminal sends at once stays one.
struct TypedDuringPause {
  const char* what;
  std::vector<std::pair<int, std::string>> typed;  // ms into the pause, bytes
  // The keys expected after the pause, in order, with nothing behind them.
  std::vector<Key> keys;
};

void PrintTo(const TypedDuringPause& c, std::ostream* os) {
  *os << c.what;
}

class TypeAhead : public Pty, public ::testing::WithParamInterface<TypedDuringPause> {};

TEST_P(TypeAhead, KeepsItsKeysApart) {
  TerminalDevice device(slave, slave);
  // Typing has to happen while the main thread is inside sleep_ms, hence a thread of its own.
  std::thread typist([&] {
    const auto start = Clock::now();
    for (const auto& [at_ms, bytes] : GetParam().typed) {
      // Offsets count from one common start, so delays in typing do not add up.
      std::this_thread::sleep_until(start + std::chrono::milliseconds(at_ms));
      type(bytes);
    }
  });
  device.sleep_ms(600);
  typist.join();
  // With a timeout of 0 the keys must have been gathered during the pause; bytes read only now
  // would have lost their timing.
  for (const Key& expected : GetParam().keys) EXPECT_EQ(device.next_key(0), expected);
  EXPECT_EQ(device.next_key(0), std::nullopt);
}

// In the first two cases 250 ms lie between ESC and what follows, so they stay separate keys. In
// the last two the bytes come in one write: "\x1bx" is then Alt+X, scan code 45. All times fit in
// the pause of 600 ms.
INSTANTIATE_TEST_SUITE_P(
    Pause, TypeAhead,
    ::testing::Values(
        TypedDuringPause{"EscThenLetter", {{50, "\x1b"}, {300, "x"}}, {Key{27, 0}, Key{'x', 0}}},
        TypedDuringPause{
            "EscThenSequence", {{50, "\x1b"}, {300, "\x1b[A"}}, {Key{27, 0}, Key{0, 72}}},
        TypedDuringPause{"SequenceAtOnce", {{100, "\x1b[1;5D"}}, {Key{0, 115}}},
        TypedDuringPause{"AltLetterAtOnce", {{100, "\x1bx"}}, {Key{0, 45}}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Pty, TimeoutWithoutKeys) {
  TerminalDevice device(slave, slave);
  const auto start = Clock::now();
  EXPECT_EQ(device.next_key(60), std::nullopt);
  // Waiting less than the timeout would be wrong even with no key to return.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(60));
  EXPECT_EQ(device.next_key(0), std::nullopt);
}

TEST_F(Pty, BreakEndsAWaitForAKey) {
  TerminalDevice device(slave, slave);
  std::thread ctrl_c([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(getpid(), SIGINT);
  });
  // A timeout of -1 waits without limit, so only the signal from the other thread can end this
  // call.
  EXPECT_EQ(device.next_key(-1), std::nullopt);
  ctrl_c.join();
  EXPECT_TRUE(device.break_pending());
  // Would hang if a marked break did not make the call return at once.
  EXPECT_EQ(device.next_key(-1), std::nullopt) << "while the break is marked";
  device.clear_break();
  EXPECT_FALSE(device.break_pending());
}

TEST_F(Pty, CtrlCIsCharacter3WhenBreaksAreNoSignal) {
  TerminalDevice device(slave, slave);
  device.set_break_as_signal(false);
  EXPECT_EQ(device.next_key(0), std::nullopt);  // the keyboard raw from here on
  type("\x03");
  EXPECT_EQ(device.next_key(1000), (Key{3, 0}));
  EXPECT_FALSE(device.break_pending());
}

// Before the first key, pause or screen the keyboard keeps its own modes, where Ctrl-C is
// SIGINT: while the break is a key, that signal is the key 3 for the first read.
TEST_F(Pty, CtrlCBeforeTheKeyboardIsTakenIsKeptAsCharacter3) {
  TerminalDevice device(slave, slave);
  device.set_break_as_signal(false);
  expect_same_modes(modes(), original);
  raise(SIGINT);
  // The signal is turned into exactly one key: the next read finds nothing, and no break is
  // marked.
  EXPECT_EQ(device.next_key(0), (Key{3, 0}));
  EXPECT_EQ(device.next_key(0), std::nullopt);
  EXPECT_FALSE(device.break_pending());
}

TEST_F(Pty, FlushDropsTypedKeys) {
  TerminalDevice device(slave, slave);
  type("abc");
  // Gives the typed bytes time to reach the slave side, so that there is something to drop.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  device.flush_keys();
  EXPECT_EQ(device.next_key(50), std::nullopt);
}

TEST_F(Pty, ClosedTerminalEndsTheProgramWith255) {
  TerminalDevice device(slave, slave);
  close(master);
  // Keeps TearDown from closing the same descriptor number a second time.
  master = -1;
  try {
    // With the other side closed, an unlimited wait must end in an exception instead of blocking
    // for good.
    device.next_key(-1);
    FAIL() << "no key can come";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 255);
  }
}

TEST_F(Pty, StreamThenScreenThenTheCursorLeftWhereTheProgramHadIt) {
  {
    TerminalDevice device(slave, slave);
    for (char c : std::string_view("Hi\x1b!\r\n")) device.stream_char(static_cast<std::uint8_t>(c));
    device.next_key(0);  // output goes out before any wait
    EXPECT_EQ(drain(master), "Hi\xe2\x86\x90!\r\n") << "ESC is drawn as its glyph";
    device.begin_screen();
    ScreenCells cells;
    cells.fill(Cell{' ', 0x07});
    // Attribute 0x1F is foreground 15 on background 1. The PC counts blue as 1 and ANSI as 4, so
    // the frame holds 44, with 97 for bright white.
    cells[0] = Cell{'A', 0x1F};
    // Column, then row: 0, 5 puts the cursor at the start of the sixth row, which is the
    // "\x1b[6;1H" expected at the end.
    device.present(cells, 0, 5);
    const std::string frame = drain(master);
    EXPECT_NE(frame.find("\x1b[H\x1b[2J"), std::string::npos) << "the screen is cleared";
    EXPECT_NE(frame.find("\x1b[97m\x1b[44mA"), std::string::npos) << "white on PC blue";
    EXPECT_EQ(frame.find("\x1b[?1049h"), std::string::npos) << "no alternate screen";
    device.present(cells, 0, 5);
    EXPECT_EQ(drain(master), "") << "an unchanged frame writes nothing";
  }
  // Read after the device is destroyed, so this is only what it writes when handing the terminal
  // back.
  const std::string end = drain(master);
  EXPECT_NE(end.find("\x1b[?25h"), std::string::npos) << "cursor visible";
  EXPECT_NE(end.find("\x1b[m"), std::string::npos) << "plain attributes";
  EXPECT_EQ(end.substr(end.size() - 6), "\x1b[6;1H");
}

TEST_F(Pty, ResizeDrawsTheFrameAgainForTheNewSize) {
  TerminalDevice device(slave, slave);
  device.begin_screen();
  ScreenCells cells;
  cells.fill(Cell{'x', 0x07});
  device.present(cells, 0, 0);
  // Discards the first frame, so that the counts below see the redrawn one alone.
  drain(master);
  winsize ws{10, 40, 0, 0};
  ioctl(master, TIOCSWINSZ, &ws);
  raise(SIGWINCH);  // the pty is no controlling terminal here, so the kernel sends none
  // The handling of the new size shows within this call, even though no key is waited for.
  device.next_key(0);
  const std::string frame = drain(master);
  EXPECT_NE(frame.find("\x1b[H\x1b[2J"), std::string::npos);
  EXPECT_NE(frame.find("80x25 needed (40x10)"), std::string::npos) << "on the bottom row";
  // Nine of the ten rows show 40 x each, which makes 360; the message on the bottom row adds the
  // two in "80x25" and "40x10".
  EXPECT_EQ(std::count(frame.begin(), frame.end(), 'x'), 40 * 9 + 2);
}

// SIGTSTP (Ctrl-Z itself is character 26 here, as on the PC): the terminal is handed back
// while the program is stopped, and taken again, the screen drawn whole, when it continues.
TEST_F(Pty, StopHandsTheTerminalBackAndContinueTakesItAgain) {
  // The device runs in a child, because stopping the test program itself would leave nobody to
  // check or continue it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setpgid(0, 0);  // a process group of its own, which a stop signal stops
    TerminalDevice device(slave, slave);
    device.begin_screen();
    ScreenCells cells;
    cells.fill(Cell{'x', 0x07});
    device.present(cells, 0, 0);
    // Execution halts here until the parent sends SIGCONT.
    raise(SIGTSTP);
    device.next_key(100);  // the device sees it was continued
    termios t{};
    tcgetattr(slave, &t);
    // _exit skips destructors and the test framework's own ending, and the exit code carries the
    // result: 0 if line mode is off again.
    _exit((t.c_lflag & ICANON) ? 1 : 0);
  }
  int status = 0;
  // Without WUNTRACED the call would wait for the child's end, which cannot come while it is
  // stopped.
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  expect_same_modes(modes(), original);
  // Takes everything written so far, so the later drain holds only what was drawn after
  // continuing.
  const std::string before = drain(master);
  EXPECT_NE(before.rfind("\x1b[?25h"), std::string::npos) << "cursor shown while stopped";
  kill(child, SIGCONT);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "raw again";
  const std::string after = drain(master);
  EXPECT_NE(after.find("\x1b[H\x1b[2J"), std::string::npos) << "the screen drawn again";
}

// A signal that ends the program still hands the terminal back.
class EndingSignal : public Pty, public ::testing::WithParamInterface<int> {};

TEST_P(EndingSignal, RestoresTheTerminal) {
  const int sig = GetParam();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TerminalDevice device(slave, slave);
    device.begin_screen();
    ScreenCells cells;
    cells.fill(Cell{'x', 0x87});
    device.present(cells, 0, 3);
    raise(sig);
    // Reached only if the signal did not end the child; the check for death by signal then fails.
    _exit(0);
  }
  int status = 0;
  // Read before waiting, so the child cannot block on a full terminal buffer while the parent
  // waits for it.
  const std::string out = drain(master, 300);
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  // The device has to end by the same signal, so that a parent process sees the true cause.
  EXPECT_EQ(WTERMSIG(status), sig);
  // The settings belong to the terminal, not to the process, so the parent can read what the child
  // left behind.
  expect_same_modes(modes(), original);
  // The shell's line below the screen, whose last row has text: that row, then a line end.
  EXPECT_EQ(out.substr(out.size() - 9), "\x1b[25;1H\r\n");
  EXPECT_NE(out.rfind("\x1b[?25h"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal,
                         ::testing::Values(SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                           SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE, SIGSYS, SIGSEGV,
                                           SIGABRT, SIGBUS, SIGFPE, SIGRTMIN, SIGRTMAX),
                         [](const auto& info) {
                           // The real-time signals have no abbreviation: sigabbrev_np returns null
                           // for them, from which no string may be made. They are also no
                           // compile-time constants, hence comparisons and not a switch.
                           if (info.param == SIGRTMIN) return std::string("RTMIN");
                           if (info.param == SIGRTMAX) return std::string("RTMAX");
                           return std::string(sigabbrev_np(info.param));
                         });

TEST_F(Pty, ASignalThatCameIgnoredStaysIgnored) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Set before the device exists, as a parent such as nohup would leave it. Installing a handler
    // over it would make the signal end the program.
    signal(SIGUSR1, SIG_IGN);
    TerminalDevice device(slave, slave);
    device.begin_screen();  // every handler installed
    raise(SIGUSR1);
    // A code that neither success nor death by the signal could produce, so it proves that the
    // child got this far.
    _exit(7);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

// What a child writes to standard error, and how it ended.
struct ChildResult {
  int status = 0;
  std::string err;
};

// Runs body in a forked child with standard error going into a pipe; the value body returns
// becomes the exit code. The parent reads until the pipe ends or stays quiet for two seconds, then
// collects the status.
template <typename Body>
ChildResult run_child(Body body) {
  int err[2];
  if (pipe(err) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(err[1], 2);
    close(err[0]);
    _exit(body());
  }
  // The parent's copy of the write end must go, or the pipe would not end when the child does.
  close(err[1]);
  ChildResult r;
  r.err = drain(err[0], 2000);
  close(err[0]);
  waitpid(child, &r.status, 0);
  return r;
}

// A full disk behind a redirected output: the end says so and is never 0.
TEST(FailedOutput, EndsNonZeroWithALineOnStandardError) {
  // A failed write turns 0 into 101, while 5 already tells of a failure and stays.
  for (const int code : {0, 5}) {
    const ChildResult r = run_child([code] {
      const int in = open("/dev/null", O_RDONLY);
      // On Linux, writing to this device fails with "No space left on device".
      const int out = open("/dev/full", O_WRONLY);
      TerminalDevice device(in, out);
      for (char c : std::string_view("Launching...\r\n"))
        device.stream_char(static_cast<std::uint8_t>(c));
      device.sleep_ms(1);  // output goes out before a pause
      return device.end(code);
    });
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), code == 0 ? 101 : code) << "a code of its own is kept";
    EXPECT_NE(r.err.find(": cannot write to standard output: No space left on device\n"),
              std::string::npos)
        << r.err;
  }
}

TEST_F(Pty, ATerminalGoneAtTheEndIsSaid) {
  // Two pipes order the steps: the child reports on drawn that its screen is up, the test closes
  // the terminal and says so on gone, and only then does the child end. The third carries the
  // child's standard error.
  int drawn[2], gone[2], err[2];
  ASSERT_EQ(pipe(drawn), 0);
  ASSERT_EQ(pipe(gone), 0);
  ASSERT_EQ(pipe(err), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(err[1], 2);
    TerminalDevice device(slave, slave);
    device.begin_screen();
    ScreenCells cells;
    cells.fill(Cell{'x', 0x07});
    device.present(cells, 0, 0);
    // The fork gave the child a copy of the master; while any copy is open, the terminal does not
    // hang up.
    close(master);
    char b = 0;
    // Codes 90 and 91 mark a broken handshake, apart from the 101 expected of the device.
    if (write(drawn[1], &b, 1) != 1) _exit(90);
    if (read(gone[0], &b, 1) != 1) _exit(91);  // the test has closed its end of the terminal
    _exit(device.end(0));
  }
  close(err[1]);
  char b = 0;
  ASSERT_EQ(read(drawn[0], &b, 1), 1);
  close(master);
  master = -1;
  ASSERT_EQ(write(gone[1], &b, 1), 1);
  // Ends early when the child exits, since the parent closed its own write end above.
  const std::string said = drain(err[0], 2000);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_NE(said.find("cannot restore the terminal's modes"), std::string::npos) << said;
  for (int fd : {drawn[0], drawn[1], gone[0], gone[1], err[0]}) close(fd);
}

// Standard input and output are pipes: keys from the pipe, no escape sequence written,
// glyphs in UTF-8 or, in a locale without it, in ASCII.
struct PipedCase {
  // The locale to run under, and below it the text expected for the screen's second row.
  const char* locale;
  const char* line;
};

void PrintTo(const PipedCase& c, std::ostream* os) {
  *os << c.locale;
}

class PipedDevice : public ::testing::TestWithParam<PipedCase> {};

TEST_P(PipedDevice, PlainOutputAndTheEndOfInput) {
  ScopedEnv locale("LC_ALL", GetParam().locale);
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(write(in[1], "\x1b[Bq", 4), 4);
  close(in[1]);
  {
    TerminalDevice device(in[0], out[1]);
    for (char c : std::string_view("Launching...\r\n"))
      device.stream_char(static_cast<std::uint8_t>(c));
    EXPECT_EQ(device.next_key(-1), (Key{0, 80}));
    EXPECT_EQ(device.next_key(-1), (Key{'q', 0}));
    EXPECT_THROW(device.next_key(-1), ProgramExit);
    device.begin_screen();
    ScreenCells cells;
    cells.fill(Cell{' ', 0x07});
    cells[kColumns + 2] = Cell{0xC4, 0x0F};
    cells[kColumns + 3] = Cell{0x1B, 0x0F};
    device.present(cells, 0, 0);
    device.bell();
  }
  close(out[1]);
  EXPECT_EQ(drain(out[0]), std::string("Launching...\n\n") + GetParam().line + "\n");
  close(in[0]);
  close(out[0]);
}

INSTANTIATE_TEST_SUITE_P(Locales, PipedDevice,
                         ::testing::Values(PipedCase{"C.UTF-8", "  \xe2\x94\x80\xe2\x86\x90"},
                                           PipedCase{"C", "  -<"}),
                         [](const auto& info) {
                           // The third byte tells the cases apart: "-" in ASCII, the first byte of
                           // a multi-byte glyph in UTF-8.
                           return std::string(info.param.line[2] == '-' ? "Ascii" : "Utf8");
                         });

}  // namespace
}  // namespace ev
