#!/usr/bin/env bash
# The terminal rows of the speed table, side by side in one run with a minimal ncurses program
# that draws the same menu (bench/ncurses_menu.cc), on a pseudo-terminal of 80x25:
#   - evedit exec to the menu drawn (target <= 1.2 x ncurses),
#   - bytes of a whole 80x25 frame, at start-up and after a resize (target <= 1.5 x ncurses),
#   - bytes to echo one typed character in a field (target <= 8).
#   bash bench/terminal_bench.sh [ROUNDS] [TERM]      (default 300 rounds, xterm-256color)
# Builds Release in build-bench/ (BUILD= another directory); exits 1 when a target is missed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
ninja -C "$build" evedit terminal_frames ncurses_menu >/dev/null
exec "$build/bench/terminal_frames" "$build/evedit" "$build/bench/ncurses_menu" "${1:-300}" \
  "${2:-xterm-256color}"
