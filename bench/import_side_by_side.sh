#!/usr/bin/env bash
# The imports of this tree's evconvert side by side with an older one's, in one run of
# side_by_side (rounds interleaved, medians and peak memory), on the bench's sources: iCalendar
# and CSV of RECORDS events (the export of the same records), and an address book of vCards
# of about the same bytes per event, so that the vCard import's time per byte can be set
# beside the iCalendar import's.
#   OLD_EVCONVERT=/tmp/old/build-bench/evconvert bash bench/import_side_by_side.sh [BUILD_DIR]
# BUILD_DIR (default build-bench, a Release build) gets this tree's evconvert and side_by_side;
# RECORDS (default "32767 1000000") and RUNS (default 21; a tenth of it, at least 5, for a
# million) change the sizes and the rounds. Without OLD_EVCONVERT only this tree's imports
# run. The work folder is in the build tree, on its disk.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-bench}
runs=${RUNS:-21}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
ninja -C "$build" evconvert side_by_side >/dev/null
new=$build/evconvert
old=${OLD_EVCONVERT:+$(realpath "$OLD_EVCONVERT")}
work=$(mktemp -d "$build/import-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# round BINARY FORMAT SOURCE NAME: a round (NAME.sh) that imports SOURCE into a new file.
round() {
  printf 'rm -f %s.dat\nexec %s import %s %s %s.dat 2>/dev/null\n' "$4" "$1" "$2" "$3" "$4" >"$4.sh"
  echo "sh $work/$4.sh"
}
for records in ${RECORDS:-32767 1000000}; do
  awk -v n="$records" -f "$root/bench/events_csv.awk" >"events-$records.csv"
  "$new" import csv "events-$records.csv" "events-$records.dat" 2>/dev/null
  "$new" export ics "events-$records.dat" >"events-$records.ics"
  # A contact of a phone's address book for each of a fifth of the events (a vCard 3.0 of
  # some 175 bytes, as large as an exported event): name, number, mail and birthday.
  awk -v n="$((records / 5))" 'BEGIN {
    split("Ana Horvat|Ivan Šimić|Zoë Müller|René Café|Marko Kovač|Petra Novak", names, "|")
    for (i = 0; i < n; i++) {
      split(names[i % 6 + 1], part, " ")
      printf "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:%s %s %d\r\nN:%s %d;%s;;;\r\n", part[1], part[2], i,
             part[2], i, part[1]
      printf "TEL;TYPE=CELL:+385 91 %07d\r\nEMAIL;TYPE=INTERNET:user%d@example.org\r\n", i, i
      printf "BDAY:%04d-%02d-%02d\r\nEND:VCARD\r\n", 1950 + i % 50, 1 + i % 12, 1 + i % 28
    }
  }' >"contacts-$records.vcf"
  ls -l "events-$records.ics" "events-$records.csv" "contacts-$records.vcf" |
    awk '{ printf "%12d bytes  %s\n", $5, $9 }'
  commands=()
  for format in ics csv; do
    commands+=("$(round "$new" "$format" "events-$records.$format" "new-$format-$records")")
    [ -n "$old" ] && commands+=("$(round "$old" "$format" "events-$records.$format" "old-$format-$records")")
  done
  commands+=("$(round "$new" vcard "contacts-$records.vcf" "new-vcard-$records")")
  [ -n "$old" ] && commands+=("$(round "$old" vcard "contacts-$records.vcf" "old-vcard-$records")")
  n=$runs
  [ "$records" -ge 100000 ] && n=$((runs / 10 < 5 ? 5 : runs / 10))
  echo "Import of $records events ($n rounds): median, quartiles (ms), peak memory (KiB):"
  "$build/bench/side_by_side" --runs "$n" --warmup 1 --stdio null "${commands[@]}" |
    sed "s|sh $work/||; s|\.sh$||"
done
