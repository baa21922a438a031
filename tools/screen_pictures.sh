#!/usr/bin/env bash
# Captures the README's pictures of the screens from the real programs: evedit and evremind
# run in tmux at 80x25 with their clock set to 7 March 2026 (libfaketime) on a sample
# events.dat; each screen's cells and colours (tmux capture-pane -e) become a PNG in
# docs/screens/ through tools/render_screen.py, which leaves a picture whose pixels did not
# change as it was. Runs in about a minute; not part of the tests.
#   bash tools/screen_pictures.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$root/docs/screens
# Debian's Python, where python3-pil installs PIL (another python3 may come first on PATH).
py=/usr/bin/python3
"$root/tools/deps.sh" pictures
faketime_lib=$(find /usr/lib -name libfaketime.so.1 -print -quit 2>/dev/null || true)
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
ninja -C "$root/build" --quiet evedit evremind

work=$(mktemp -d)
socket=ev-pictures-$$
tm() { tmux -L "$socket" "$@"; }
trap 'tm kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
cat >"$work/tmux.conf" <<'EOF'
set -s escape-time 0
set -g remain-on-exit on
set -g remain-on-exit-format ''
set -g status off
EOF

# The sample events: (day, month, text) in file order, 45-byte records.
$py - "$work/events.dat" <<'EOF'
import struct, sys
events = [(21, 3, "Rodjendan - Ana"), (8, 3, "Dan zena"), (7, 3, "Rodjendan - Marko"),
          (15, 6, "Godisnjica braka"), (1, 1, "Nova godina"), (25, 12, "Bozic")]
with open(sys.argv[1], "wb") as f:
    for day, month, text in events:
        f.write(struct.pack("<HHB40s", day, month, len(text), text.encode("cp437")))
EOF

# Runs a program in a fresh 80x25 pane, in the sample's directory, on the given date.
start() {
  local when=$1 program=$2
  tm kill-server 2>/dev/null || true
  tm -f "$work/tmux.conf" new-session -d -s S -x 80 -y 25 -c "$work" -e LC_ALL=C.UTF-8 \
    "LD_PRELOAD=$faketime_lib FAKETIME='@$when' $program"
}
screen() { tm capture-pane -p -t S; }
# Until the screen shows the text (or 20 s), then until it stops changing.
wait_for() {
  local i
  for ((i = 0; i < 200; i++)); do
    screen | grep -qF -- "$1" && break
    sleep 0.1
  done
  screen | grep -qF -- "$1" || { echo "never shown: $1" >&2; screen >&2; exit 1; }
  local before after
  before=$(tm capture-pane -p -e -t S)
  for ((i = 0; i < 100; i++)); do
    sleep 0.4
    after=$(tm capture-pane -p -e -t S)
    [ "$after" = "$before" ] && return
    before=$after
  done
}
keys() { tm send-keys -t S "$@"; }
# A lone ESC, then longer than the programs wait for the rest of a key's sequence.
escape() {
  keys Escape
  sleep 0.3
}
text() { tm send-keys -t S -l "$1"; }
shot() {
  tm capture-pane -p -e -t S >"$work/$1.txt"
  $py "$root/tools/render_screen.py" "$work/$1.txt" "$out/$1.png"
  echo "docs/screens/$1.png"
}

mkdir -p "$out"
start "2026-03-07 10:00:00" "$root/build/evedit"
wait_for "Go ahead, choose..."
keys Down
sleep 0.3
shot menu

keys Enter
wait_for "Dogadjaj:"
text "Rodjendan - Ivo"
keys Enter
text "4"
keys Enter
text "12"
keys Enter
wait_for "ENTER to confirm"
shot entry
escape

keys Down Enter
wait_for "(ESC) Gotovo"
shot browse
escape

keys Down Enter
wait_for "(ESC) Gotovo"
keys Down
sleep 0.5
wait_for "Dan zena"
shot edit
keys b
wait_for "ENTER to confirm"
shot delete_prompt
escape
escape

keys Down Enter
wait_for "Za koji dogadjaj"
text "Dan zena"
keys Enter
wait_for "Stisni bilo koju tipku..."
shot search
keys x
wait_for "Za koji dogadjaj"
text "@"
keys Enter
wait_for "za slijedeci ili ESC"
shot search_hit
escape
wait_for "Za koji dogadjaj"
keys Enter

keys Down Enter
wait_for "VISIT:"
shot exit_banner

# 10 March: no event today or tomorrow, the lines at a shell's start.
start "2026-03-10 08:00:00" "$root/build/evremind"
wait_for "No (more) events!"
shot reminder
# 7 March: the tomorrow alert for "Dan zena" comes first (file order).
start "2026-03-07 08:00:00" "$root/build/evremind"
wait_for "Delay: 10"
shot alert
