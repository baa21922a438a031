#!/usr/bin/env bash
# Export and import of 1,000,000 events with evconvert, timed by hyperfine side by side in one
# run with cat of the same files, on the disk of the build tree.
#   bash bench/evconvert_bench.sh [BUILD_DIR]     (default: build-bench, a Release build)
# RECORDS (default 1000000) and RUNS (default 5) change the size and the rounds. Needs
# hyperfine and jq (installed here with apt-get when run as root). Prints each mean and its
# ratio to cat's.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-bench}
records=${RECORDS:-1000000}
runs=${RUNS:-5}

for tool in hyperfine jq; do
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
ninja -C "$build" evconvert >/dev/null
evconvert=$build/evconvert

# On the disk, not in a tmpfs: the work folder is in the build tree.
work=$(mktemp -d "$build/evconvert-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# The events: every date of the year in turn, texts of 20 to 40 characters with letters that
# code page 437 has (é, ö) and lacks (đ, č: stand-ins on import).
awk -v n="$records" 'BEGIN {
  split("31 29 31 30 31 30 31 31 30 31 30 31", days, " ")
  names[0] = "Rođendan – Ana Horvat"; names[1] = "Godišnjica braka, Čakovec"
  names[2] = "Café René – 100% [x]"; names[3] = "Imendan: Ivan Šimić & Zoë"
  print "number,day,month,text"
  m = 1; d = 1
  for (i = 1; i <= n; i++) {
    printf "%d,%d,%d,\"%s %d\"\n", i, d, m, names[i % 4], i
    if (++d > days[m]) { d = 1; if (++m > 12) m = 1 }
  }
}' > events.csv
"$evconvert" import csv events.csv events.dat 2>/dev/null
"$evconvert" export ics events.dat > events.ics
for format in calendar remind; do "$evconvert" export "$format" events.dat > "events.$format"; done
ls -l events.dat events.csv events.ics events.calendar events.remind | awk '{ printf "%12d bytes  %s\n", $5, $9 }'

bench() {  # JSON PREPARE COMMAND...
  local json=$1 prepare=$2
  shift 2
  hyperfine --warmup 1 --runs "$runs" --prepare "$prepare" --export-json "$json" "$@" >/dev/null
}
mean() { jq -r ".results[$2].mean" "$1"; }
row() {  # NAME JSON INDEX BASE_INDEX
  awk -v name="$1" -v a="$(mean "$2" "$3")" -v b="$(mean "$2" "$4")" \
    'BEGIN { printf "%-44s %9.1f ms  %6.2f x cat\n", name, a * 1000, a / b }'
}

bench export.json "rm -f out" \
  "cat events.dat > out" \
  "$evconvert export ics events.dat > out" \
  "$evconvert export csv events.dat > out" \
  "$evconvert export calendar events.dat > out" \
  "$evconvert export remind events.dat > out" \
  "cat events.ics > out"
bench import.json "rm -f new.dat out" \
  "cat events.ics > out" \
  "$evconvert import ics events.ics new.dat 2>/dev/null" \
  "cat events.csv > out" \
  "$evconvert import csv events.csv new.dat 2>/dev/null"

echo "Export of $records records (cat: of events.dat; the last line: of the .ics written):"
row "cat events.dat" export.json 0 0
row "evconvert export ics" export.json 1 0
row "evconvert export csv" export.json 2 0
row "evconvert export calendar" export.json 3 0
row "evconvert export remind" export.json 4 0
row "cat events.ics (as many bytes as the ics export)" export.json 5 0
echo "Import of $records events into a new file, synced to the disk (cat: of the source):"
row "cat events.ics" import.json 0 0
row "evconvert import ics" import.json 1 0
row "cat events.csv" import.json 2 2
row "evconvert import csv" import.json 3 2
