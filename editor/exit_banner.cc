/*
 * Replaces the whole screen with a framed closing banner, then ends the run by throwing instead of
 * returning.
 */
#include "console/failure.h"
#include "console/screen_idioms.h"
#include "editor/editor.h"

namespace ev {

void ExitBanner(Editor& ed) {
  Console& con = ed.con;
  // Full screen again, so the rows below count from the top line, not from row 3 as in the menus.
  con.set_window(1, 1, 80, 25);
  con.set_background(0);
  con.set_foreground(7);
  con.clear_window();
  animated_frame(con, 1, 1, 80, 5, 4, 20, FrameClosing::kEdgeFirst);
  con.go_to(14, 2);
  con.put_text("Orvanhall event update utility v1.1");
  con.put_char(' ');
  con.put_text(kAuthorCredit);
  con.go_to(11, 3);
  con.put_text("e-mail: ");
  con.put_text(kAuthorEmail);
  con.put_text("   ");
  con.set_foreground(23);
  con.put_text("VISIT:");
  con.set_foreground(7);
  con.put_char(' ');
  con.put_text(kWebAddress);
  con.go_to(17, 4);
  con.put_text(kTrademark);
  con.go_to(1, 6);
  // Unwinds through EditorMain's endless menu loop.
  throw ProgramExit{0};
}

}  // namespace ev
