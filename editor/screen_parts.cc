#include "editor/screen_parts.h"

#include "console/screen_idioms.h"

namespace ev {

void show_no_events(Console& con, int pause_ms) {
  con.go_to(33, 10);
  con.set_foreground(23);
  con.put_text("NEMA PODATAKA!");
  con.new_line();
  con.set_foreground(7);
  con.pause_ms(pause_ms);
}

void put_step_hints(Console& con, int row) {
  con.go_to(13, row);
  con.set_foreground(15);
  con.put_char(kArrowDown);
  con.set_foreground(7);
  con.put_text(" - Slijedeci dogadjaj");
  con.go_to(45, row);
  con.set_foreground(15);
  con.put_char(kArrowUp);
  con.set_foreground(7);
  con.put_text(" - Prethodni dogadjaj");
}

}  // namespace ev
