/*
 * Draws the notice, hints and record block in the caller's current window, changing only the
 * foreground colour and leaving it at 7.
 */
#include "editor/screen_parts.h"

#include <string>

#include "console/screen_idioms.h"

namespace ev {

void show_no_events(Console& con, int pause_ms) {
  con.go_to(33, 10);
  // 23 is light grey 7 plus 16, the blink bit.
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

void put_record_block(Console& con, std::string_view title, std::string_view number_indent,
                      std::string_view field_indent, std::uint32_t number,
                      const EventRecord& record) {
  con.set_foreground(15);
  con.put_text(title);
  con.new_line();
  con.set_foreground(7);
  con.new_line();
  con.put_text(std::string(number_indent) + "Podaci pod rednim brojem: ");
  con.put_number(number);
  con.new_line();
  con.new_line();
  // With an empty indent the text value starts at column 11 of window row 5. In a window whose top
  // is screen row 3 that is screen row 7, where the edit screen opens its input, so changing the
  // labels or line ends here means moving those input windows too.
  con.put_text(std::string(field_indent) + "Dogadjaj: ");
  con.put_text(record.text());
  con.new_line();
  con.new_line();
  con.put_text(std::string(field_indent) + "Mjesec: ");
  con.put_number(record.month);
  con.new_line();
  con.new_line();
  con.put_text(std::string(field_indent) + "Dan: ");
  con.put_number(record.day);
  con.new_line();
}

}  // namespace ev
