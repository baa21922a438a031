// evremind: the start-up reminder of the events in "events.dat" in the current directory.
#include "console/program.h"
#include "reminder/reminder.h"
#include "terminal/terminal_device.h"

int main() {
  ev::TerminalDevice device;
  ev::Console con(device);
  ev::Reminder reminder(con);
  return ev::run_program(con, [&] { ev::ReminderMain(reminder); });
}
