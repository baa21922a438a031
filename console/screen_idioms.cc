/*
 * Draws boxes, sweeps fields open and writes the key hint through the Console passed in, keeping
 * no state between calls. The frame uses the caller's window and colours, so both must be set
 * first. The sweep replaces the window, so a caller that wants the larger one back must set it
 * again.
 */
#include "console/screen_idioms.h"

namespace ev {

void set_highlight(Console& con) {
  con.set_background(7);
  con.set_foreground(0);
}

void set_normal(Console& con) {
  con.set_background(0);
  con.set_foreground(7);
}

void animated_frame(Console& con, int left, int top, int right, int bottom, int last_side_row,
                    int pause, FrameClosing closing, std::optional<FrameTitle> title) {
  auto at = [&](int x, int y, std::uint8_t ch) {
    con.go_to(x, y);
    con.put_char(ch);
  };
  auto step = [&] {
    if (pause > 0) con.pause_ms(pause);
  };
  at(left, top, kBoxTopLeft);
  for (int x = left + 1; x <= right - 1; ++x) {
    at(x, top, kBoxHorizontal);
    step();
  }
  if (title) {
    con.go_to(title->column, top);
    con.put_text(title->text);
  }
  at(right, top, kBoxTopRight);
  // When last_side_row equals bottom, the sides also land on the bottom row and the corners drawn
  // next replace them.
  for (int y = top + 1; y <= last_side_row; ++y) {
    at(left, y, kBoxVertical);
    at(right, y, kBoxVertical);
    step();
  }
  at(left, bottom, kBoxBottomLeft);
  if (closing == FrameClosing::kCornersFirst) at(right, bottom, kBoxBottomRight);
  for (int x = left + 1; x <= right - 1; ++x) {
    at(x, bottom, kBoxHorizontal);
    step();
  }
  // Needs no go_to: the cursor already stands at `right` after the edge character at right - 1.
  if (closing == FrameClosing::kEdgeFirst) con.put_char(kBoxBottomRight);
}

void field_sweep(Console& con, int row, int first_column, int last_column, int pause,
                 bool with_tone) {
  for (int c = first_column; c <= last_column; ++c) {
    // The window widens by one column each pass: for columns 11 to 41 it runs from 11-11 to 11-41.
    con.set_window(first_column, row, c, row);
    con.clear_window();
    if (with_tone) con.tone(c + 100);
    con.pause_ms(pause);
  }
  if (with_tone) con.tone_off();
}

void key_hint_line(Console& con) {
  con.set_foreground(15);
  con.put_text("ENTER");
  con.set_foreground(7);
  con.put_text(" to confirm or ");
  con.set_foreground(15);
  con.put_text("ESC");
  con.set_foreground(7);
  con.put_text(" to cancel...");
}

}  // namespace ev
