#!/usr/bin/env bash
# Wall time of the first (animated) display of the browse, edit and entry screens of the real
# evedit in tmux at 80x25: from the Enter that opens the screen to its last drawn text.
# Run on demand after a build: bash bench/first_display_times.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin="$root/build/evedit"
sock="evbench$$"
conf=$(mktemp)
printf 'set -s escape-time 0\nset -g remain-on-exit on\nset -g remain-on-exit-format ""\nset -g status off\n' >"$conf"
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -f "$conf"' EXIT

row_has() { tmux -L "$sock" capture-pane -p -t S | sed -n "${1}p" | grep -qF -- "$2"; }

# name, keys to the menu item, row and text that end the display, keys typed ahead
measure() {
  local dir t0 t1
  dir=$(mktemp -d)
  # One record: day 1, month 1, text "a".
  printf '\001\000\001\000\001a' >"$dir/events.dat"
  head -c 39 /dev/zero >>"$dir/events.dat"
  tmux -L "$sock" -f "$conf" new-session -d -s S -x 80 -y 25 -c "$dir" "$bin"
  until row_has 22 "Go ahead"; do sleep 0.02; done
  tmux -L "$sock" send-keys -t S $2
  sleep 0.2
  t0=$(date +%s.%N)
  tmux -L "$sock" send-keys -t S Enter
  if [ -n "${5:-}" ]; then tmux -L "$sock" send-keys -t S -l "$5"; fi
  until row_has "$3" "$4"; do sleep 0.005; done
  t1=$(date +%s.%N)
  printf '%-7s %.2f s\n' "$1" "$(echo "$t1 - $t0" | bc)"
  tmux -L "$sock" kill-server
  rm -rf "$dir"
}

measure browse "Down Down" 22 "(ESC) Gotovo"
measure edit "Up Up" 23 "(ESC) Gotovo"
measure entry "Down" 22 "ENTER to confirm" $'x\r1\r2\r'
