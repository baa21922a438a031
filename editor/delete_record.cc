// The edit screen's delete command: after a one-key confirmation removes the current record
// in place, moving every later record down one slot and cutting the file by one record, as
// one change that happens whole or not at all. No copy of the file is made.
#include <cstdint>

#include "console/screen_idioms.h"
#include "editor/editor.h"
#include "editor/screen_parts.h"

namespace ev {

namespace {

constexpr std::uint8_t kEsc = 27;

}  // namespace

DeleteOutcome DeleteRecord(Editor& ed) {
  Console& con = ed.con;
  EventFile& file = ed.file;

  // The prompt stands on the empty first row of the edit screen's lower part.
  con.go_to(21, 1);
  key_hint_line(con);
  // Every key but ESC confirms, the 0 of an extended key too (its scan code stays waiting).
  if (con.read_key() == kEsc) return DeleteOutcome::kCancelled;

  // Both kept wide, so files beyond 32767 records delete the right record. The count must
  // find the file the screen showed, unchanged: a file renamed over it, grown or cut
  // meanwhile is not the one whose record the user chose.
  const std::uint32_t r = file.position();
  const std::uint32_t c = file.recount_records();
  file.seek(r);

  if (file.at_end()) {
    if (file.position() == 1) {
      file.create_empty();
      show_no_events(con, 5000);
      return DeleteOutcome::kEmptied;
    }
    file.seek(r - 1);
    file.truncate_here();
    file.reopen();
    file.read_record();
    return DeleteOutcome::kDeleted;
  }

  file.close_gap(r - 1, c);
  file.reopen();
  con.go_to(35, 10);
  con.set_foreground(7);
  con.put_text("OBRISANO!");
  con.pause_ms(2000);
  file.read_record();
  return DeleteOutcome::kDeleted;
}

}  // namespace ev
