// "[EDITIRANJE PODATAKA]": shows one record at a time from the first and acts on it: changes
// its text, month or day in place, adds a new event through the entry screen, deletes it, or
// steps to the next or previous record.
//
// While it waits for a command the buffer holds the record just before the position, so the
// position is the current record's number; every command restores that before the display.
#include <cstdint>

#include "console/screen_idioms.h"
#include "editor/editor.h"
#include "editor/screen_parts.h"

namespace ev {

namespace {

constexpr std::uint8_t kEsc = 27;
constexpr std::uint8_t kCodeUp = 72;    // Up's scan code, or a typed 'H'
constexpr std::uint8_t kCodeDown = 80;  // Down's scan code, or a typed 'P'

// Text at (x, y) of the window in the given foreground.
void put_at(Console& con, int x, int y, std::string_view text, int colour) {
  con.go_to(x, y);
  con.set_foreground(colour);
  con.put_text(text);
}

void display(Editor& ed, int step_pause) {
  Console& con = ed.con;
  con.set_window(1, 3, 80, 24);
  con.clear_window();

  // Upper part, screen rows 3-12: the record.
  con.set_window(1, 3, 80, 12);
  put_record_block(con, "                            [EDITIRANJE PODATAKA]",
                   "                        ", "", ed.file.position(), ed.record);

  // Lower part, screen rows 13-23: the framed commands. It stays the window while the key
  // loop waits.
  con.set_window(1, 13, 80, 23);
  animated_frame(con, 3, 3, 74, 9, 9, step_pause, FrameClosing::kCornersFirst,
                 FrameTitle{"Sto zelis promijeniti?", 27});
  con.go_to(10, 4);
  con.put_char('D');
  put_at(con, 11, 4, "(o)", 15);
  put_at(con, 14, 4, "gadjaj", 7);
  put_at(con, 33, 4, "(M)", 15);
  put_at(con, 36, 4, "jesec", 7);
  put_at(con, 56, 4, "(D)", 15);
  put_at(con, 59, 4, "an", 7);
  put_at(con, 20, 6, "(@)", 15);
  con.set_foreground(7);
  con.put_text("Novi dogadjaj");
  put_at(con, 40, 6, "(B)", 15);
  con.set_foreground(7);
  con.put_text("risi dogadjaj");
  put_step_hints(con, 8);
  put_at(con, 33, 11, "(ESC) Gotovo", 15);
  con.set_foreground(7);
  con.go_to(35, 11);
}

}  // namespace

void EditScreen(Editor& ed) {
  Console& con = ed.con;
  EventFile& file = ed.file;
  EventRecord& record = ed.record;
  con.clear_window();
  file.reopen();
  if (file.at_end()) {
    show_no_events(con, 5000);
    return;
  }
  // Only the first display of a visit is animated.
  int step_pause = 20;
  file.read_record();
  for (;;) {
    display(ed, step_pause);
    step_pause = 0;
    // Every code counts on its own: the 0 of an extended key is ignored and its scan code
    // acts, so End changes the text, F8 opens the delete prompt, a typed 'P' steps down.
    for (bool redraw = false; !redraw;) {
      redraw = true;
      switch (con.read_key()) {
        case 'O':
        case 'o':
          // The input lies over the shown value; the old value stays until typing covers it.
          con.set_window(11, 7, 41, 7);
          record.set_text(con.read_line(kTextCapacity));
          file.rewrite_current();
          break;
        case 'M':
        case 'm':
          con.set_window(9, 9, 11, 9);
          record.month = con.read_number();
          file.rewrite_current();
          break;
        case 'D':
        case 'd':
          con.set_window(6, 11, 8, 11);
          record.day = con.read_number();
          file.rewrite_current();
          break;
        case kCodeDown:
          file.step_next();
          break;
        case kCodeUp:
          file.step_previous();
          break;
        case '@': {
          // The entry screen moves the position and fills the buffer; come back to the record
          // that was current. Kept wide, so records beyond 32767 come back too.
          const std::uint32_t saved = file.position();
          EntryScreen(ed);
          file.seek(saved - 1);
          file.read_record();
          break;
        }
        case 'B':
        case 'b':
          if (DeleteRecord(ed) == DeleteOutcome::kEmptied) return;
          break;
        case kEsc:
          return;
        default:
          redraw = false;
          break;
      }
    }
  }
}

}  // namespace ev
