// evedit: the menu-driven editor of "events.dat" in the current directory.
#include <csignal>

#include "console/program.h"
#include "editor/editor.h"
#include "store/ending_lines.h"
#include "terminal/terminal_device.h"

int main() {
  // A file size limit then fails the write (reported as a full disk) instead of killing us.
  std::signal(SIGXFSZ, SIG_IGN);
  // Declared first, so that its lines follow the terminal's hand-back.
  ev::EndingLines ending("evedit");
  ev::TerminalDevice device;
  ev::Console con(device);
  ev::Editor editor(con);
  const int code = ev::run_program(
      con, [&] { ev::EditorMain(editor); }, &ending.failure);
  ending.notices = editor.file.notices();
  return code;
}
