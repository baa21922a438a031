// Random sessions of the editor on random files: the menu opens the entry and edit screens,
// the edit screen steps, changes, adds and deletes. A model of the file as a list of records
// is kept alongside; after every command the file's bytes and the screen must agree with it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "editor/editor.h"
#include "tests/editor/screen_checks.h"

namespace ev::test {
namespace {

// Calls on_idle whenever the program waits for a key and the script is used up, so that the
// test can check the state and script the next command.
class IdleHookTerminal : public ScriptedTerminal {
 public:
  std::function<void()> on_idle;
  std::optional<Key> next_key(int timeout_ms) override {
    if (timeout_ms < 0 && !keys_left() && on_idle) on_idle();
    return ScriptedTerminal::next_key(timeout_ms);
  }
};

struct Model {
  enum Screen { kMenu, kEntry, kEdit };
  std::vector<EventRecord> records;
  Screen screen = kMenu;    // the screen that waits for the next command
  int selection = 5;        // the menu's highlighted item
  std::size_t current = 0;  // index of the edit screen's current record

  void step_next() { current = std::min(current + 1, records.size() - 1); }
  void step_previous() { current = current == 0 ? 0 : current - 1; }
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out;
    for (const EventRecord& r : records) {
      const auto b = r.to_bytes();
      out.insert(out.end(), b.begin(), b.end());
    }
    return out;
  }
};

class RandomSession {
 public:
  RandomSession(std::uint32_t seed, int commands) : rng_(seed), commands_left_(commands) {
    std::uniform_int_distribution<int> count(0, 6);
    for (int n = count(rng_); n > 0; --n) {
      EventRecord r;
      r.day = u16();
      r.month = u16();
      r.set_text(text(40));
      // Bytes after the text as earlier edits leave them: they must survive every move.
      for (std::size_t i = r.text_length; i < kTextCapacity; ++i)
        r.text_bytes[i] = static_cast<std::uint8_t>(rng_());
      model_.records.push_back(r);
    }
    dir_.write_bytes(model_.bytes());
    term_.on_idle = [this] { on_idle(); };
  }

  void run() {
    run_scripted(con_, [&] { EditorMain(ed_); });
    check("at the end");
  }

 private:
  std::uint16_t u16() { return static_cast<std::uint16_t>(rng_()); }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string text(std::size_t max) {
    std::string t(std::uniform_int_distribution<std::size_t>(0, max)(rng_), ' ');
    for (char& c : t) c = static_cast<char>(std::uniform_int_distribution<int>(32, 126)(rng_));
    return t;
  }

  // A number word as typed, and the low 16 bits that it stores.
  std::pair<std::string, std::uint16_t> number() {
    std::ostringstream typed;
    typed << std::string(static_cast<std::size_t>(pick(3)), ' ');
    std::uint32_t bits;
    if (pick(4) == 0) {
      const std::uint32_t v = std::uniform_int_distribution<std::uint32_t>(0, 0xFFFFF)(rng_);
      typed << '$' << std::hex << std::uppercase << v;
      bits = v;
    } else {
      const std::int32_t v = std::uniform_int_distribution<std::int32_t>(-70000, 70000)(rng_);
      if (v >= 0 && pick(3) == 0) typed << '+';
      if (v < 0) typed << '-';
      typed << std::string(static_cast<std::size_t>(pick(2)), '0') << std::abs(v);
      bits = static_cast<std::uint32_t>(v);
    }
    if (pick(4) == 0) typed << " ostalo";
    return {typed.str(), static_cast<std::uint16_t>(bits & 0xFFFF)};
  }

  // One of the keys that deliver a command code.
  void command(std::initializer_list<int> codes) {
    const int code = *(codes.begin() + pick(static_cast<int>(codes.size())));
    if (code < 0) {
      term_.extended(static_cast<std::uint8_t>(-code));
    } else {
      term_.key(static_cast<std::uint8_t>(code));
    }
  }

  // Scripts the text, month and day of the entry screen; returns the record they make.
  EventRecord entry_values() {
    EventRecord r;
    const std::string t = text(45);
    const auto [month_typed, month] = number();
    const auto [day_typed, day] = number();
    term_.text(t + "\r" + month_typed + "\r" + day_typed + "\r");
    r.set_text(t);
    r.month = month;
    r.day = day;
    return r;
  }

  // The entry screen's prompt: Enter appends, any other key cancels. The scan code of an
  // arrow key then reaches the caller: a step in the edit screen, nothing in the menu.
  void confirm_entry(const EventRecord& r) {
    const bool from_edit = model_.screen == Model::kEdit;
    switch (std::max(pick(6) - 2, 0)) {  // Enter half of the time
      case 0:
        term_.enter();
        model_.records.push_back(r);
        log_ << " appended";
        break;
      case 1:
        term_.esc();
        log_ << " cancelled";
        break;
      case 2:
        term_.down();
        if (from_edit) model_.step_next();
        log_ << " cancelled by Down";
        break;
      default:
        term_.up();
        if (from_edit) model_.step_previous();
        log_ << " cancelled by Up";
        break;
    }
    if (!from_edit) model_.screen = Model::kMenu;
  }

  // From the menu: the entry screen (always when the file is empty) or the edit screen.
  void script_menu_choice() {
    Model& m = model_;
    const bool entry = m.records.empty() || pick(4) == 0;
    const int target = entry ? 1 : 3;
    for (int i = 0; i < (target - m.selection + 5) % 5; ++i) term_.down();
    term_.enter();
    m.selection = target;
    m.screen = entry ? Model::kEntry : Model::kEdit;
    m.current = 0;
    log_ << (entry ? " Unos" : " Edit");
  }

  void script_edit_command() {
    Model& m = model_;
    EventRecord& cur = m.records[m.current];
    switch (pick(9)) {
      case 0:
        command({'P', -80});
        m.step_next();
        log_ << " down";
        break;
      case 1:
        command({'H', -72});
        m.step_previous();
        log_ << " up";
        break;
      case 2: {
        command({'o', 'O', -79, -111});
        const std::string t = text(45);
        term_.text(t + "\r");
        cur.set_text(t);
        log_ << " text";
        break;
      }
      case 3: {
        command({'m', 'M', -77, -109});
        const auto [typed, v] = number();
        term_.text(typed + "\r");
        cur.month = v;
        log_ << " month " << typed;
        break;
      }
      case 4: {
        command({'d', 'D', -68, -100});
        const auto [typed, v] = number();
        term_.text(typed + "\r");
        cur.day = v;
        log_ << " day " << typed;
        break;
      }
      case 5: {
        command({'@', -64});
        log_ << " new";
        confirm_entry(entry_values());
        break;
      }
      case 6:
      case 7:
        command({'b', 'B', -66, -98});
        log_ << " delete " << m.current + 1;
        {
          const int key = pick(5);
          if (key == 0) {
            term_.esc();
            log_ << " cancelled";
            break;
          }
          // Every other key confirms; an arrow key with its 0, its scan code then being the
          // next command (which the menu ignores).
          if (key == 1) term_.enter();
          if (key == 2) term_.key('j');
          if (key == 3) term_.up();
          if (key == 4) term_.down();
          m.records.erase(m.records.begin() + static_cast<std::ptrdiff_t>(m.current));
          m.current = 0;
          if (m.records.empty()) {
            m.screen = Model::kMenu;
          } else if (key == 4) {
            m.step_next();
          }
        }
        break;
      default:
        term_.esc();
        m.screen = Model::kMenu;
        log_ << " leave";
        break;
    }
  }

  void check(const char* when) {
    SCOPED_TRACE(when);
    SCOPED_TRACE("commands:" + log_.str());
    EXPECT_EQ(dir_.read_bytes(), model_.bytes());
    switch (model_.screen) {
      case Model::kMenu:
        EXPECT_EQ(term_.span(4, 31, 47), "[GLAVNI IZBORNIK]");
        EXPECT_EQ(term_.attr(28, 6 + 2 * model_.selection), 0x70);
        break;
      case Model::kEntry:
        EXPECT_EQ(term_.row(5), padded("  Trenutno je upisano " +
                                       std::to_string(model_.records.size()) + " dogadjaja."));
        break;
      case Model::kEdit: {
        const EventRecord& r = model_.records.at(model_.current);
        EXPECT_EQ(term_.row(5), padded(std::string(24, ' ') + "Podaci pod rednim brojem: " +
                                       std::to_string(model_.current + 1)));
        EXPECT_EQ(term_.row(7), padded("Dogadjaj: " + r.text()));
        EXPECT_EQ(term_.row(9), padded("Mjesec: " + std::to_string(r.month)));
        EXPECT_EQ(term_.row(11), padded("Dan: " + std::to_string(r.day)));
        break;
      }
    }
    failed_ = failed_ || ::testing::Test::HasFailure();
  }

  void on_idle() {
    check("before the next command");
    if (failed_ || commands_left_-- == 0) return;
    log_ << " |";
    switch (model_.screen) {
      case Model::kMenu:
        script_menu_choice();
        break;
      case Model::kEntry:
        confirm_entry(entry_values());
        break;
      case Model::kEdit:
        script_edit_command();
        break;
    }
  }

  std::mt19937 rng_;
  int commands_left_;
  bool failed_ = false;
  std::ostringstream log_;
  Model model_;
  TempDir dir_;
  IdleHookTerminal term_;
  Console con_{term_};
  Editor ed_{con_, dir_.path()};
};

TEST(EditPropertyTest, RandomCommandsAgreeWithAListOfRecords) {
  std::vector<std::uint32_t> seeds;
  if (const char* s = std::getenv("EV_PROPERTY_SEED")) {
    seeds.push_back(static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10)));
  } else {
    for (std::uint32_t s = 1; s <= 40; ++s) seeds.push_back(s);
  }
  for (std::uint32_t seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed) +
                 " (rerun with EV_PROPERTY_SEED=" + std::to_string(seed) + ")");
    RandomSession(seed, 80).run();
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace ev::test
