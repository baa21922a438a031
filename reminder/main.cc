// evremind: the start-up reminder of the events in "events.dat" in the current directory.
#include <csignal>
#include <exception>

#include "console/command_line.h"
#include "console/program.h"
#include "reminder/reminder.h"
#include "store/ending_lines.h"
#include "store/standard_descriptors.h"
#include "terminal/terminal_device.h"

namespace {

constexpr ev::ProgramInfo kInfo{"evremind", R"(Usage: evremind [-h | --help | -V | --version]
Names the next event from today to 31 December in "events.dat" in the current
directory and shows a full-screen alert for every event of today or tomorrow.
Meant for a shell's start-up file; it never writes the file. Arguments that do
not begin with "-" are ignored.

  -h, --help     show this help and end
  -V, --version  show the version and its licence and end

Exit status: 0 at the end; 64 for an unknown option; after a failure the code
of its "Runtime error" line, e.g. 2 no "events.dat", 5 access denied, 100
damaged file; 255 after Ctrl-C before the alerts.
Start-up lines: man evremind
)"};

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate([] { ev::end_out_of_memory("evremind", 203, true); });
  ev::keep_memory_for_reports();
  // A closed standard output still fails at the first write: help and the version too.
  ev::reopen_closed_standard_fds();
  if (const auto answered = ev::answer_info_request(argc, argv, kInfo)) return *answered;
  // Output into a file past a size limit then fails the write (reported) instead of killing us.
  std::signal(SIGXFSZ, SIG_IGN);
  // Declared before the device, so that its lines follow the terminal's hand-back.
  ev::EndingLines ending("evremind");
  ev::TerminalDevice device;
  ev::Console con(device);
  ev::Reminder reminder(con);
  const int code = device.end(ev::run_program(
      con, [&] { ev::ReminderMain(reminder); }, &ending.failure));
  ending.notices = reminder.file.notices();
  return code;
}
