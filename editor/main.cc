// evedit: the menu-driven editor of "events.dat" in the current directory.
#include <csignal>

#include "console/program.h"
#include "editor/editor.h"
#include "terminal/terminal_device.h"

int main() {
  ev::reopen_closed_standard_fds();
  // A file size limit then fails the write (reported as a full disk) instead of killing us.
  std::signal(SIGXFSZ, SIG_IGN);
  ev::TerminalDevice device;
  ev::Console con(device);
  ev::Editor editor(con);
  return device.end(ev::run_program(con, [&] { ev::EditorMain(editor); }));
}
