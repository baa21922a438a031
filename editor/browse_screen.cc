// "[ISPIS PODATAKA]": the read-only view, one record at a time from the first, stepped with
// Down and Up. While it waits for a key the buffer holds the record just before the position,
// so the position is the shown record's number.
#include <cstdint>

#include "console/screen_idioms.h"
#include "editor/editor.h"
#include "editor/screen_parts.h"

namespace ev {

namespace {

constexpr std::uint8_t kEsc = 27;
constexpr std::uint8_t kCodeUp = 72;    // Up's scan code, or a typed 'H'
constexpr std::uint8_t kCodeDown = 80;  // Down's scan code, or a typed 'P'

void display(Editor& ed, int step_pause) {
  Console& con = ed.con;
  con.clear_window();
  put_record_block(con, "                               [ISPIS PODATAKA]", "   ", "   ",
                   ed.file.position(), ed.record);
  animated_frame(con, 10, 13, 70, 15, 15, step_pause, FrameClosing::kCornersFirst);
  put_step_hints(con, 14);
  con.go_to(33, 20);
  con.set_foreground(15);
  con.put_text("(ESC) Gotovo");
  con.set_foreground(7);
  con.go_to(35, 20);
}

}  // namespace

void BrowseScreen(Editor& ed) {
  Console& con = ed.con;
  con.set_window(1, 3, 80, 24);
  con.clear_window();
  ed.file.reopen();
  if (ed.file.at_end()) {
    show_no_events(con, 5000);
    return;
  }
  // Only the first display of a visit is animated.
  int step_pause = 30;
  ed.file.read_record();
  for (;;) {
    display(ed, step_pause);
    // Every code counts on its own: the 0 of an extended key is ignored and its scan code
    // acts, so a typed capital P or H steps like Down or Up.
    for (bool redraw = false; !redraw;) {
      switch (con.read_key()) {
        case kCodeDown:
          ed.file.step_next();
          redraw = true;
          break;
        case kCodeUp:
          ed.file.step_previous();
          redraw = true;
          break;
        case kEsc:
          return;
        default:
          break;
      }
    }
    step_pause = 0;
  }
}

}  // namespace ev
