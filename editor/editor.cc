#include "editor/editor.h"

namespace ev {

void EditorMain(Editor& ed) {
  Console& con = ed.con;
  if (!ed.file.exists()) ed.file.create_empty();
  // One editor at a time, and only on a regular file: settled before anything is drawn.
  ed.file.lock_for_editing();
  con.set_background(0);
  con.clear_window();
  con.put_text("                Orvanhal event update utility v1.1");
  con.put_char(' ');
  con.put_text(kAuthorCredit);
  con.new_line();
  con.go_to(5, 25);
  con.put_text("             ");
  con.put_text(kTrademark);
  con.set_window(1, 3, 80, 24);
  for (;;) MainMenu(ed);
}

}  // namespace ev
