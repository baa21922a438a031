// The editor's screens on the scripted terminal, fed random files and random keys. Two kinds
// of run, by the input's first byte:
//   free: any file (a trailing fragment included) and any keys. Nothing crashes, no
//     sanitizer speaks, the program ends as it may (exit banner, a report, the keys running
//     out), and the file keeps its length modulo 45, is left with no journal, and reads the
//     same to a new reader.
//   told: a file of whole records and a list of edits (add, change the text, month or day of
//     a record, delete one, cancel either), each typed from the menu. The file afterwards
//     holds exactly the records the edits make of the first ones.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "store/journal.h"
#include "tests/support/harness.h"
#include "tests/support/scripted_terminal.h"

namespace {

using ev::EventRecord;
using ev::test::ScriptedTerminal;
using ev::test::TempDir;

// Reads the fuzz input from the front; zeros once it is used up.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::vector<std::uint8_t> bytes(std::size_t n) {
    std::vector<std::uint8_t> out;
    while (n-- > 0 && !empty()) out.push_back(byte());
    return out;
  }
  // Printable text of up to `max` characters (the editor stores 40).
  std::string text(std::size_t max) {
    std::string s;
    for (std::size_t n = byte() % (max + 1); n > 0; --n)
      s.push_back(static_cast<char>(32 + byte() % 95));
    return s;
  }
  // A number of one to five digits as typed, and what it is stored as.
  std::pair<std::string, std::uint16_t> number() {
    std::string typed;
    std::uint32_t value = 0;
    for (int n = 1 + byte() % 5; n > 0; --n) {
      const int d = byte() % 10;
      typed.push_back(static_cast<char>('0' + d));
      value = value * 10 + static_cast<std::uint32_t>(d);
    }
    return {typed, static_cast<std::uint16_t>(value & 0xFFFF)};
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The menu as the user moves it: the highlighted item survives every screen.
struct Menu {
  ScriptedTerminal& term;
  int selection = 5;
  void open(int item) {
    while (selection != item) {
      term.down();
      selection = selection % 5 + 1;
    }
    term.enter();
  }
};

std::vector<std::uint8_t> bytes_of(const std::vector<EventRecord>& records) {
  std::vector<std::uint8_t> out;
  for (const auto& r : records) {
    const auto b = r.to_bytes();
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// Types the entry screen's three values and the confirming key; the record it appends (every
// byte of it is typed: the text's unused bytes become zeros).
std::optional<EventRecord> type_entry(Input& in, ScriptedTerminal& term, EventRecord buffer) {
  const std::string text = in.text(50);
  const auto [month_typed, month] = in.number();
  const auto [day_typed, day] = in.number();
  const bool confirm = in.byte() % 4 != 0;
  term.text(text + "\r" + month_typed + "\r" + day_typed + "\r");
  if (confirm) {
    term.enter();
  } else {
    term.esc();
  }
  buffer.set_text(text);
  buffer.month = month;
  buffer.day = day;
  if (!confirm) return std::nullopt;
  return buffer;
}

void told_run(Input& in, const TempDir& dir) {
  std::vector<EventRecord> records;
  for (int n = in.byte() % 8; n > 0 && !in.empty(); --n) {
    const auto b = in.bytes(ev::kRecordSize);
    if (b.size() == ev::kRecordSize) records.push_back(EventRecord::from_bytes(b.data()));
  }
  dir.write_bytes(bytes_of(records));
  ScriptedTerminal term;
  ev::Console con(term);
  ev::Editor ed(con, dir.path());
  Menu menu{term};
  for (int edits = 0; edits < 12 && !in.empty(); ++edits) {
    const int what = in.byte() % 6;
    if (what == 0) {
      menu.open(1);
      if (auto r = type_entry(in, term, EventRecord{})) records.push_back(*r);
      continue;
    }
    menu.open(3);
    if (records.empty()) continue;  // "NEMA PODATAKA!" and back to the menu
    const std::size_t index = in.byte() % records.size();
    for (std::size_t i = 0; i < index; ++i) term.down();
    EventRecord& r = records[index];
    switch (what) {
      case 1: {
        const std::string text = in.text(50);
        term.text("o" + text + "\r");
        r.set_text(text);
        break;
      }
      case 2: {
        const auto [typed, value] = in.number();
        term.text("m" + typed + "\r");
        r.month = value;
        break;
      }
      case 3: {
        const auto [typed, value] = in.number();
        term.text("d" + typed + "\r");
        r.day = value;
        break;
      }
      case 4: {
        term.text("@");
        if (auto added = type_entry(in, term, EventRecord{})) records.push_back(*added);
        break;
      }
      case 5: {
        term.text("b");
        if (in.byte() % 4 == 0) {
          term.esc();
          break;
        }
        term.key('x');
        records.erase(records.begin() + static_cast<std::ptrdiff_t>(index));
        if (records.empty()) continue;  // the edit screen has ended by itself
        break;
      }
    }
    term.esc();
  }
  menu.open(5);
  const auto code = ev::test::run_scripted(con, [&] { ev::EditorMain(ed); });
  if (code != 0) std::abort();
  if (dir.read_bytes() != bytes_of(records)) std::abort();
}

void free_run(Input& in, const TempDir& dir) {
  const std::size_t length =
      in.byte() % 8 * ev::kRecordSize + (in.byte() % 5 == 0 ? in.byte() % 45 : 0);
  const std::vector<std::uint8_t> start = in.bytes(length);
  dir.write_bytes(start);
  {
    ScriptedTerminal term;
    ev::Console con(term);
    ev::Editor ed(con, dir.path());
    while (!in.empty()) {
      const std::uint8_t b = in.byte();
      if (b == 0xE0) {
        term.extended(in.byte() | 1);
      } else {
        term.key(b);
      }
    }
    const auto code = ev::test::run_scripted(con, [&] { ev::EditorMain(ed); });
    if (code && *code != 0 && *code != 100 && *code != 106) std::abort();
  }
  const std::vector<std::uint8_t> end = dir.read_bytes();
  if (end.size() % ev::kRecordSize != start.size() % ev::kRecordSize) std::abort();
  if (std::filesystem::exists(ev::journal_path_for(dir.events()))) std::abort();
  EventRecord buffer;
  ev::EventFile reader(buffer, dir.path());
  reader.reopen();
  std::vector<std::uint8_t> seen;
  try {
    reader.read_until([&](const std::uint8_t* bytes, std::uint32_t) {
      seen.insert(seen.end(), bytes, bytes + ev::kRecordSize);
      return false;
    });
  } catch (const ev::RuntimeFailure&) {  // the fragment
  }
  if (!std::equal(seen.begin(), seen.end(), end.begin()) ||
      seen.size() != end.size() / ev::kRecordSize * ev::kRecordSize)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  Input in(data, size);
  const TempDir dir;
  if (in.byte() % 2 == 0) {
    told_run(in, dir);
  } else {
    free_run(in, dir);
  }
  return 0;
}
