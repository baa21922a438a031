// evedit: the menu-driven editor of "events.dat" in the current directory.
#include <csignal>
#include <exception>

#include "console/command_line.h"
#include "console/program.h"
#include "editor/editor.h"
#include "store/ending_lines.h"
#include "store/standard_descriptors.h"
#include "terminal/terminal_device.h"

namespace {

constexpr ev::ProgramInfo kInfo{"evedit", R"(Usage: evedit [-h | --help | -V | --version]
Edits the yearly events (day, month, text) kept in "events.dat" in the current
directory, on an 80x25 screen with Croatian menus; creates an empty "events.dat"
when there is none. Arguments that do not begin with "-" are ignored.

  -h, --help     show this help and end
  -V, --version  show the version and its licence and end

Exit status: 0 after "Prekid rada" (quit); 64 for an unknown option; after a
failure the code of its "Runtime error" line, e.g. 5 access denied, 100 damaged
file, 101 disk full, 106 not a number; 255 after Ctrl-C.
Screens and keys: man evedit
)"};

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate([] { ev::end_out_of_memory("evedit", 203, true); });
  ev::keep_memory_for_reports();
  // A closed standard output still fails at the first write: help and the version too.
  ev::reopen_closed_standard_fds();
  if (const auto answered = ev::answer_info_request(argc, argv, kInfo)) return *answered;
  // A file size limit then fails the write (reported as a full disk) instead of killing us.
  std::signal(SIGXFSZ, SIG_IGN);
  // Declared before the device, so that its lines follow the terminal's hand-back.
  ev::EndingLines ending("evedit");
  ev::TerminalDevice device;
  ev::Console con(device);
  ev::Editor editor(con);
  const int code = device.end(ev::run_program(
      con, [&] { ev::EditorMain(editor); }, &ending.failure));
  ending.notices = editor.file.notices();
  return code;
}
