// evremind: the start-up reminder of the events in "events.dat" in the current directory.
#include "console/program.h"
#include "reminder/reminder.h"
#include "store/ending_lines.h"
#include "terminal/terminal_device.h"

int main() {
  // Declared first, so that its lines follow the terminal's hand-back.
  ev::EndingLines ending("evremind");
  ev::TerminalDevice device;
  ev::Console con(device);
  ev::Reminder reminder(con);
  const int code = ev::run_program(
      con, [&] { ev::ReminderMain(reminder); }, &ending.failure);
  ending.notices = reminder.file.notices();
  return code;
}
