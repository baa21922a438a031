// Pieces of drawing that several editor screens share.
#pragma once

#include "console/console.h"

namespace ev {

// "NEMA PODATAKA!" blinking at (33, 10) of the window, then a line end and the pause.
void show_no_events(Console& con, int pause_ms);

// The two stepping hints on a window row: "↓ - Slijedeci dogadjaj" at column 13 and
// "↑ - Prethodni dogadjaj" at column 45, arrows in white; leaves light grey.
void put_step_hints(Console& con, int row);

}  // namespace ev
