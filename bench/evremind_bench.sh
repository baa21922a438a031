#!/usr/bin/env bash
# Whole-process start-up benchmark of evremind, side by side with `cat events.dat`, BSD
# calendar on the same events, and a process that only opens and reads the file (also on a
# pseudo-terminal, at 50 and 1,000,000 records).
#   bash bench/evremind_bench.sh [BUILD_DIR]     (default: build-bench, a Release build)
# Needs hyperfine and calendar (installed here with apt-get when run as root) and libfaketime
# for the worst-case date. Prints the ratios against the targets; exits 1 when one is missed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-bench}
runs=${RUNS:-300}

for tool in hyperfine calendar jq; do
  if ! command -v "$tool" >/dev/null; then
    if [ "$(id -u)" -eq 0 ]; then
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$tool"
    else
      echo "Install $tool: sudo apt-get install $tool" >&2
      exit 1
    fi
  fi
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
ninja -C "$build" evremind open_read_baseline make_bench_files side_by_side >/dev/null
evremind=$build/evremind
baseline=$build/bench/open_read_baseline
make_files=$build/bench/make_bench_files
side_by_side=$build/bench/side_by_side

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# Mean seconds of command number i (0-based) in a hyperfine JSON export.
mean() { jq -r ".results[$2].mean" "$1"; }
# Prints "name: a / b = ratio (target <= limit)" and notes a missed target.
check() {
  local name=$1 a=$2 b=$3 limit=$4
  local ratio
  ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')
  local verdict=met
  if awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r > l) }'; then
    verdict=MISSED
    failed=1
  fi
  printf '%-52s %8.3f ms / %8.3f ms = %5s  (target <= %s: %s)\n' "$name" \
    "$(awk -v a="$a" 'BEGIN { print a * 1000 }')" "$(awk -v b="$b" 'BEGIN { print b * 1000 }')" \
    "$ratio" "$limit" "$verdict"
}
bench() {  # DIR JSON COMMAND...
  local dir=$1 json=$2
  shift 2
  (cd "$dir" && hyperfine -N --warmup 20 --runs "$runs" --export-json "$json" "$@" \
    >/dev/null 2>>"$work/hyperfine.log")
}

read -r year month day < <(date '+%Y %-m %-d')

# At today's date: 32767 events, none from today to 31 December.
mkdir -p "$work/big" "$work/small"
if [ "$month" -eq 1 ] && [ "$day" -eq 1 ]; then
  echo "Today is 1 January: no day lies before it; run the worst-case section only." >&2
else
  "$make_files" "$work/big" 32767 "$month" "$day"
  "$make_files" "$work/small" 50 "$month" "$day"
  bench "$work/big" "$work/big.json" "$evremind" "cat events.dat" "calendar -f calendar"
  bench "$work/small" "$work/small.json" "$evremind" "$baseline"
  echo "At today's date ($day.$month.$year):"
  check "32767 records: evremind / cat events.dat" "$(mean "$work/big.json" 0)" \
    "$(mean "$work/big.json" 1)" 2
  check "32767 records: evremind / calendar" "$(mean "$work/big.json" 0)" \
    "$(mean "$work/big.json" 2)" 1
  check "50 records: evremind / open-and-read process" "$(mean "$work/small.json" 0)" \
    "$(mean "$work/small.json" 1)" 1.5
fi

# On a terminal, as a shell's start-up file runs it: every standard stream on a pseudo-terminal
# of its own, no alert due, against the open-and-read process on one too, in turns round by
# round (side_by_side; medians).
if ! { [ "$month" -eq 1 ] && [ "$day" -eq 1 ]; }; then
  echo "On a pseudo-terminal, no alert due:"
  for count in 50 1000000; do
    mkdir -p "$work/pty$count"
    "$make_files" "$work/pty$count" "$count" "$month" "$day"
    "$side_by_side" --runs "$runs" --stdio pty --cwd "$work/pty$count" "$evremind" "$baseline" \
      >"$work/pty$count.tsv"
    check "$count records on a pty: evremind / open-and-read" \
      "$(awk 'NR == 1 { print $1 / 1000 }' "$work/pty$count.tsv")" \
      "$(awk 'NR == 2 { print $1 / 1000 }' "$work/pty$count.tsv")" 1.15
  done
fi

# The longest walk: on 2 January with every event on 1 January, 371 days are scanned.
# libfaketime is preloaded into every measured process alike; only evremind and calendar
# see the faked date.
faketime_lib=$(find /usr/lib -name libfaketime.so.1 -print -quit 2>/dev/null || true)
if [ -n "$faketime_lib" ]; then
  mkdir -p "$work/worst"
  "$make_files" "$work/worst" 32767 1 2 --first-only
  (export LD_PRELOAD=$faketime_lib FAKETIME="@$year-01-02 08:00:00" \
     FAKETIME_ONLY_CMDS=evremind,calendar
   bench "$work/worst" "$work/worst.json" "$evremind" "cat events.dat" "calendar -f calendar")
  echo "Worst case (2 January, every event on 1 January):"
  check "32767 records: evremind / cat events.dat" "$(mean "$work/worst.json" 0)" \
    "$(mean "$work/worst.json" 1)" 2
  check "32767 records: evremind / calendar" "$(mean "$work/worst.json" 0)" \
    "$(mean "$work/worst.json" 2)" 1
fi
exit "$failed"
