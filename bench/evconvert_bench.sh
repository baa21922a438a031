#!/usr/bin/env bash
# Export and import of 1,000,000 events with evconvert, timed by hyperfine side by side in one
# run with what moving their bytes costs, on the disk of the build tree: each export against
# cat of a file as large as its output, each import against cat of its source and a dd
# conv=fsync copy of the records it appends.
#   bash bench/evconvert_bench.sh [BUILD_DIR]     (default: build-bench, a Release build)
# RECORDS (default 1000000) and RUNS (default 5) change the size and the rounds; EVCONVERT
# names another evconvert binary to time instead of building one. OLD_EVCONVERT names older
# binaries (separated by blanks) to time as well, each of their conversions beside the same
# one of the new binary in the same run, with the ratio new / old. Needs hyperfine and jq
# (installed here with apt-get when run as root). Prints each median (steadier than the mean
# on a shared machine) and its ratio to its comparator, and the peak memory of each conversion.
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

if [ -n "${EVCONVERT:-}" ]; then
  evconvert=$(realpath "$EVCONVERT")
  mkdir -p "$build"
else
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  ninja -C "$build" evconvert >/dev/null
  evconvert=$build/evconvert
fi

olds=()
for binary in ${OLD_EVCONVERT:-}; do olds+=("$(realpath "$binary")"); done

# On the disk, not in a tmpfs: the work folder is in the build tree.
work=$(mktemp -d "$build/evconvert-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

awk -v n="$records" -f "$root/bench/events_csv.awk" > events.csv
"$evconvert" import csv events.csv events.dat 2>/dev/null
"$evconvert" export ics events.dat > events.ics
for format in calendar remind; do "$evconvert" export "$format" events.dat > "events.$format"; done
"$evconvert" export csv events.dat > events.csv-out
ls -l events.dat events.csv events.ics events.calendar events.remind events.csv-out |
  awk '{ printf "%12d bytes  %s\n", $5, $9 }'

bench() {  # JSON PREPARE COMMAND...
  local json=$1 prepare=$2
  shift 2
  hyperfine --warmup 1 --runs "$runs" --prepare "$prepare" --export-json "$json" "$@" >/dev/null
}
median() { jq -r ".results[$2].median" "$1"; }
row() {  # NAME JSON INDEX BASE_INDEX BASE_NAME
  awk -v name="$1" -v a="$(median "$2" "$3")" -v b="$(median "$2" "$4")" -v base="$5" \
    'BEGIN { printf "%-36s %9.1f ms  %6.2f x %s\n", name, a * 1000, a / b, base }'
}

# Each export against cat of a file as large as its output; each import against cat of its
# source followed by a synced copy of the records it appends (dd conv=fsync): an import reads
# its source and must reach the disk. With older binaries, their runs of each conversion follow
# the new one's.
exports=("cat events.dat > out")
imports=()
for format in ics csv calendar remind; do
  out=events.$format
  [ "$format" = csv ] && out=events.csv-out
  exports+=("$evconvert export $format events.dat > out" "cat $out > out")
  for old in "${olds[@]}"; do exports+=("$old export $format events.dat > out"); done
done
for format in ics csv; do
  imports+=("$evconvert import $format events.$format new.dat 2>/dev/null"
    "cat events.$format > out && dd if=events.dat of=copy bs=1M conv=fsync status=none")
  for old in "${olds[@]}"; do
    imports+=("$old import $format events.$format new.dat 2>/dev/null")
  done
done
imports+=("cat events.ics > out" "cat events.csv > out"
  "dd if=events.dat of=copy bs=1M conv=fsync status=none")
bench export.json "rm -f out" "${exports[@]}"
bench import.json "rm -f new.dat new.dat-journal out copy" "${imports[@]}"

step=$((2 + ${#olds[@]}))
old_row() {  # NAME JSON INDEX: the older binaries' rows after the new one's
  local k
  for k in "${!olds[@]}"; do
    row "  older evconvert $((k + 1))" "$2" $(($3 + 2 + k)) $(($3 + 2 + k)) "itself"
    awk -v a="$(median "$2" "$3")" -v b="$(median "$2" $(($3 + 2 + k)))" -v k=$((k + 1)) \
      'BEGIN { printf "  %-34s %9s     %6.2f x the older\n", "new / older " k, "", a / b }'
  done
}
for k in "${!olds[@]}"; do echo "older evconvert $((k + 1)): ${olds[$k]}"; done
echo "Export of $records records, each against cat of a file of its output's size:"
row "cat events.dat" export.json 0 0 "cat events.dat"
i=1
for format in ics csv calendar remind; do
  row "evconvert export $format" export.json $i $((i + 1)) "cat of its output"
  old_row "$format" export.json $i
  i=$((i + step))
done
echo "Import of $records events into a new file, synced to the disk, against cat of the"
echo "source and a dd conv=fsync copy of the records appended:"
i=0
for format in ics csv; do
  row "evconvert import $format" import.json $i $((i + 1)) "cat .$format + dd"
  old_row "$format" import.json $i
  i=$((i + step))
done
row "  cat events.ics" import.json $i $i "itself"
row "  cat events.csv" import.json $((i + 1)) $((i + 1)) "itself"
row "  dd conv=fsync of events.dat" import.json $((i + 2)) $((i + 2)) "itself"

# The peak memory of each conversion (GNU time, where installed).
if [ -x /usr/bin/time ]; then
  echo "Peak resident memory:"
  for format in ics csv calendar remind; do
    /usr/bin/time -f "  export $format %M KiB" "$evconvert" export "$format" events.dat >/dev/null
  done
  for format in ics csv; do
    rm -f new.dat
    /usr/bin/time -f "  import $format %M KiB" "$evconvert" import "$format" "events.$format" \
      new.dat 2>&1 >/dev/null | grep KiB
  done
fi
