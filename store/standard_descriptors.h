// The standard descriptors 0-2 at a program's start. One that is closed gets /dev/null, so that
// no file the program opens (events.dat above all) takes its number and receives what is meant
// for the screen; it is opened the wrong way round, so that it still acts as closed: reading
// standard input or writing standard output or error fails with EBADF, and each program
// reports that where it reads or writes them, as it would for a closed descriptor.
#pragma once

namespace ev {

// The first thing a program's main does.
void reopen_closed_standard_fds();

}  // namespace ev
