#!/usr/bin/env bash
# The reminder's and the search's speed against their comparators, side by side in one run,
# printed as a table of ratios with their targets:
#   - evremind without alerts on a pseudo-terminal (a shell's start-up), 50 records, against a
#     process that opens and reads events.dat on the same kind of terminal;
#   - evremind without alerts, 1,000,000 records, against the same open-and-read process;
#   - evremind with every event later in the year and none today, 1,000,000 records, and its
#     peak memory there and at 32,767 records;
#   - the search screen's text search with no hit, 1,000,000 records, in-process against an
#     open-and-read of the file.
#   bash bench/speed_table.sh [BUILD_DIR]      (default: build-bench, a Release build)
# RUNS (default 40) sets the runs of the large cases; the small case makes ten times as many.
# Exits 1 when a target is missed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-bench}
runs=${RUNS:-40}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
ninja -C "$build" evremind open_read_baseline make_bench_files side_by_side \
  search_screen_bench >/dev/null
evremind=$build/evremind
baseline=$build/bench/open_read_baseline
make_files=$build/bench/make_bench_files
side_by_side=$build/bench/side_by_side

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

read -r year month day < <(date '+%Y %-m %-d')
# The files are made for today's date. When no day of the year fits (1 January has no day
# before it, 30 and 31 December none after tomorrow), every measured process alike runs with
# libfaketime preloaded and the date faked to 15 June.
faked=()
if { [ "$month" -eq 1 ] && [ "$day" -eq 1 ]; } || { [ "$month" -eq 12 ] && [ "$day" -ge 30 ]; }; then
  lib=$(find /usr/lib -name libfaketime.so.1 -print -quit 2>/dev/null || true)
  if [ -z "$lib" ]; then
    echo "Today ($day.$month.) needs libfaketime: apt-get install libfaketime" >&2
    exit 1
  fi
  faked=(--env "LD_PRELOAD=$lib" --env "FAKETIME=@$year-06-15 08:00:00")
  month=6 day=15
  echo "(date faked to 15.6. with libfaketime in every measured process)"
fi

for d in small big later later32k; do mkdir -p "$work/$d"; done
"$make_files" "$work/small" 50 "$month" "$day"
"$make_files" "$work/big" 1000000 "$month" "$day"
"$make_files" "$work/later" 1000000 "$month" "$day" --later
"$make_files" "$work/later32k" 32767 "$month" "$day" --later

# side_by_side prints: median_ms p25 p75 peak_rss_kib command; one line per command.
measure() {  # NAME DIR STDIO RUNS
  "$side_by_side" --runs "$4" --warmup 5 --stdio "$3" --cwd "$2" --env TERM=xterm-256color \
    --env LANG=C.UTF-8 "${faked[@]}" "$evremind" "$baseline" >"$work/$1.tsv"
}
field() { awk -F'\t' -v r="$2" -v f="$3" 'NR == r { print $f }' "$work/$1.tsv"; }

measure pty "$work/small" pty $((runs * 10))
measure null "$work/small" null $((runs * 10))
measure big "$work/big" null "$runs"
measure later "$work/later" null "$runs"
measure later32k "$work/later32k" null "$runs"
"$build/bench/search_screen_bench" 1000000 $((runs < 31 ? 31 : runs)) >"$work/search.txt"

row() {  # CASE A_MS B_MS LIMIT
  local ratio verdict=met
  ratio=$(awk -v a="$2" -v b="$3" 'BEGIN { printf "%.2f", a / b }')
  if awk -v r="$ratio" -v l="$4" 'BEGIN { exit !(r > l) }'; then
    verdict=MISSED
    failed=1
  fi
  printf '| %s | %.2f ms | %.2f ms | %s× | ≤ %s× | %s |\n' "$1" "$2" "$3" "$ratio" "$4" "$verdict"
}

echo "Medians on $(date '+%Y-%m-%d %H:%M'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg):"
echo
echo "| case | measured | open-and-read | ratio | target | |"
echo "|---|---|---|---|---|---|"
row "evremind, no alert, on a pseudo-terminal, 50 records" \
  "$(field pty 1 1)" "$(field pty 2 1)" 1.5
# The same run with every stream on /dev/null: what the terminal's start-up adds is the rest.
printf '| (the same, every stream on /dev/null: no terminal start-up) | %.2f ms | %.2f ms | %s× | — | |\n' \
  "$(field null 1 1)" "$(field null 2 1)" \
  "$(awk -v a="$(field null 1 1)" -v b="$(field null 2 1)" 'BEGIN { printf "%.2f", a / b }')"
row "evremind, no alert, 1,000,000 records" "$(field big 1 1)" "$(field big 2 1)" 1.5
row "evremind, every event later in the year, none today, 1,000,000 records" \
  "$(field later 1 1)" "$(field later 2 1)" 2
row "text search with no hit, 1,000,000 records (in-process)" \
  "$(awk '/search screen/ { print $3 }' "$work/search.txt")" \
  "$(awk '/open-and-read/ && !/\// { print $2 }' "$work/search.txt")" 2

# Memory independent of the file's size: a 30 times larger file may not cost even one byte a
# record more (that would be 950 KiB); 256 KiB allows for the allocator's rounding.
rss_small=$(field later32k 1 4) rss_big=$(field later 1 4)
verdict=met
if [ $((rss_big - rss_small)) -gt 256 ]; then
  verdict=MISSED
  failed=1
fi
printf '| evremind peak RSS, every event later, 32,767 / 1,000,000 records | %s / %s KiB | %s / %s KiB | +%s KiB | independent of the size | %s |\n' \
  "$rss_small" "$rss_big" "$(field later32k 2 4)" "$(field later 2 4)" \
  "$((rss_big - rss_small))" "$verdict"
echo
sed 's/^/    /' "$work/search.txt"
exit "$failed"
