// The screens on files that the editor would never write: any length byte, any byte in a
// text, months and days 0 and 65535, more records than the PC could count; and files that
// another program cuts or replaces between two screens or while one is open. The display is
// right or the report clear; the file is never changed by it.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "console/program.h"
#include "editor/editor.h"
#include "tests/editor/screen_checks.h"

namespace ev::test {
namespace {

namespace fs = std::filesystem;

// Every length byte 0-255 once, every byte value somewhere in a text, and the extreme
// months and days.
std::vector<std::uint8_t> odd_records() {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 256; ++i) {
    std::array<std::uint8_t, kRecordSize> r{};
    const std::uint16_t day = i % 3 == 0 ? 0 : i % 3 == 1 ? 65535 : static_cast<std::uint16_t>(i);
    const std::uint16_t month = i % 2 == 0 ? 65535 : 0;
    r[0] = day & 0xFF;
    r[1] = day >> 8;
    r[2] = month & 0xFF;
    r[3] = month >> 8;
    r[4] = static_cast<std::uint8_t>(i);
    for (int k = 0; k < 40; ++k) r[5 + k] = static_cast<std::uint8_t>(i * 41 + k * 7);
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  return bytes;
}

TEST(HostileRecordsTest, AnyRecordIsShownAndNothingIsWritten) {
  TempDir dir;
  const auto bytes = odd_records();
  dir.write_bytes(bytes);
  ShotTerminal term;
  Console con{term};
  Editor ed{con, dir.path()};
  term.down();
  term.down();
  term.enter();  // Ispis podataka
  for (int i = 0; i < 256; ++i) term.down();
  term.esc();
  EXPECT_EQ(run_scripted(con, [&] { EditorMain(ed); }), std::nullopt);
  // One display per record (the last one shown twice), in file order.
  const auto& shots = term.snapshots();
  int shown = 0, plain = 0;
  for (const auto& shot : shots) {
    const std::string number = span_of(shot.cells, 5, 1, 80);
    if (number.find("Podaci pod rednim brojem: ") == std::string::npos) continue;
    const int k = std::stoi(number.substr(number.find(": ") + 2));
    const EventRecord r = EventRecord::from_bytes(bytes.data() + (k - 1) * kRecordSize);
    // A length above 40 shows 40 characters. Texts free of the console's control codes
    // (bell, back, down, column 1) stand as they are, and the rows below them too.
    const std::string text = r.text();
    EXPECT_EQ(text.size(), std::min<std::size_t>(r.text_length, 40));
    if (text.find_first_of(std::string("\x07\x08\x0A\x0D", 4)) == std::string::npos) {
      EXPECT_EQ(span_of(shot.cells, 7, 1, 13 + static_cast<int>(text.size())),
                "   Dogadjaj: " + text)
          << "record " << k;
      EXPECT_EQ(span_of(shot.cells, 9, 1, 80), padded("   Mjesec: " + std::to_string(r.month)));
      EXPECT_EQ(span_of(shot.cells, 11, 1, 80), padded("   Dan: " + std::to_string(r.day)));
      ++plain;
    }
    ++shown;
  }
  EXPECT_EQ(shown, 257);
  EXPECT_GT(plain, 100);
  EXPECT_EQ(dir.read_bytes(), bytes);
}

TEST(HostileRecordsTest, CountsBeyondTheOldLimitAreShownWhole) {
  for (const std::size_t n : {std::size_t{32767}, std::size_t{40000}}) {
    SCOPED_TRACE(n);
    TempDir dir;
    std::vector<std::uint8_t> bytes(n * kRecordSize, 0);
    dir.write_bytes(bytes);
    ShotTerminal term;
    Console con{term};
    Editor ed{con, dir.path()};
    term.down();
    term.enter();  // Unos podataka
    term.text("Jos jedan\r1\r2\r\r");
    EXPECT_EQ(run_scripted(con, [&] { EditorMain(ed); }), std::nullopt);
    const ScreenCells* done = term.at_pause(2000);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(span_of(*done, 5, 1, 80),
              padded("  Trenutno je upisano " + std::to_string(n) + " dogadjaja."));
    EXPECT_EQ(span_of(*done, 6, 1, 80),
              padded("  Upisite podatke za " + std::to_string(n + 1) + ". dogadjaj:"));
    EXPECT_EQ(dir.read_events().size(), n + 1);
  }
}

TEST(HostileRecordsTest, AFileCutOrReplacedBetweenTwoScreens) {
  const std::vector<Row> rows = {{1, 1, "prvi"}, {2, 2, "drugi"}, {3, 3, "treci"}};
  {
    SCOPED_TRACE("cut to two records and a fragment while the menu waits");
    TempDir dir;
    dir.write_events(rows);
    MeddlingTerminal term;
    Console con{term};
    Editor ed{con, dir.path()};
    term.at_key_wait[1] = [&] { fs::resize_file(dir.events(), 100); };
    term.down();
    term.enter();  // Unos podataka: counting meets the fragment
    EXPECT_EQ(run_scripted(con, [&] { EditorMain(ed); }), 100);
    std::string screen;
    for (int r = 1; r <= kRows; ++r) screen += term.row(r);
    EXPECT_NE(screen.find("Runtime error 100 at "), std::string::npos);
    EXPECT_EQ(dir.read_bytes().size(), 100u);
  }
  {
    SCOPED_TRACE("replaced by another file while the menu waits: the next screen shows it");
    TempDir dir;
    dir.write_events(rows);
    MeddlingTerminal term;
    Console con{term};
    Editor ed{con, dir.path()};
    term.at_key_wait[1] = [&] {
      dir.write_bytes(bytes_of({{9, 9, "restored"}}), "restored");
      fs::rename(dir.path() / "restored", dir.events());
    };
    term.down();
    term.enter();
    term.text("novi\r4\r4\r\r");  // appended to the file that has the name now
    EXPECT_EQ(run_scripted(con, [&] { EditorMain(ed); }), std::nullopt);
    EXPECT_EQ(span_of(*term.at_pause(2000), 5, 1, 34), "  Trenutno je upisano 1 dogadjaja.");
    const auto events = dir.read_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].text(), "restored");
    EXPECT_EQ(events[1].text(), "novi");
    // The editor's lock went with the name: a second editor is refused on the new file.
    EventRecord buffer;
    EventFile second(buffer, dir.path(), EventFile::Access::kEdit);
    EXPECT_THROW(second.lock_for_editing(), RuntimeFailure);
  }
  {
    SCOPED_TRACE("grown by another program while the entry screen waits to confirm");
    TempDir dir;
    dir.write_events(rows);
    MeddlingTerminal term;
    Console con{term};
    Editor ed{con, dir.path()};
    term.down();
    term.enter();
    term.text("novi\r4\r4\r");
    // Key waits: the menu's two, then the text (5), month (2) and day (2) typed: the 12th is
    // the confirmation.
    term.at_key_wait[12] = [&] { dir.write_events({rows[0], rows[1], rows[2], {8, 8, "theirs"}}); };
    term.enter();
    std::optional<RuntimeFailure> failure;
    EXPECT_EQ(run_program(
                  con, [&] { EditorMain(ed); }, &failure),
              5);
    ASSERT_TRUE(failure && failure->detail);
    EXPECT_EQ(failure->detail->reason, "changed by another program; nothing written");
    EXPECT_EQ(dir.read_events().size(), 4u) << "their record kept, ours not written";
  }
}

}  // namespace
}  // namespace ev::test
