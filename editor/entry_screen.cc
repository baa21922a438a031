// "[UNOS PODATAKA]": counts the stored events, reads a text, a month and a day into the record
// buffer through three swept-open fields and appends the record on Enter.
//
// On return the file position is at the end of the file and the buffer holds the typed values,
// whether or not they were appended; the edit screen restores its own record afterwards.
#include <cstdint>

#include "console/screen_idioms.h"
#include "editor/editor.h"

namespace ev {

namespace {

constexpr int kFieldPause = 50;
constexpr std::uint8_t kEnter = 13;

}  // namespace

void EntryScreen(Editor& ed) {
  Console& con = ed.con;
  EventRecord& record = ed.record;
  // Counted wide: files beyond 32767 records show their true count.
  const std::uint32_t n = ed.file.count_records();

  con.set_window(1, 3, 80, 24);
  con.clear_window();
  con.set_foreground(15);
  con.put_text("                              [UNOS PODATAKA]");
  con.new_line();
  con.set_foreground(7);
  con.new_line();
  con.put_text("  Trenutno je upisano ");
  con.put_number(n);
  con.put_text(" dogadjaja.");
  con.new_line();
  con.put_text("  Upisite podatke za ");
  con.put_number(std::int64_t{n} + 1);
  con.put_text(". dogadjaj:");
  con.new_line();
  for (int i = 0; i < 4; ++i) con.new_line();
  con.put_text("Dogadjaj:");
  con.new_line();
  con.new_line();
  con.put_text("Mjesec:");
  con.new_line();
  con.new_line();
  con.put_text("Dan:");
  con.new_line();

  // Each value is written back into its field after the input's line end scrolled it blank.
  set_highlight(con);
  field_sweep(con, 11, 11, 41, kFieldPause);
  record.set_text(con.read_line(kTextCapacity));
  con.put_text(record.text());
  field_sweep(con, 13, 10, 12, kFieldPause);
  record.month = con.read_number();
  con.put_number(record.month);
  field_sweep(con, 15, 5, 7, kFieldPause);
  record.day = con.read_number();
  con.put_number(record.day);

  set_normal(con);
  con.set_window(1, 3, 80, 24);
  con.go_to(21, 20);
  key_hint_line(con);
  // Only Enter appends; an extended key cancels with its 0 and leaves its scan code waiting.
  if (con.read_key() != kEnter) return;
  ed.file.append_record();
  con.go_to(20, 20);
  con.put_text("               UPISANO!               ");
  con.pause_ms(2000);
}

}  // namespace ev
