#!/usr/bin/env bash
# Renders every manual page in man/ with groff's man macros and all warnings on, and fails
# on any warning (mandoc's lint too where mandoc is installed) or on a line wider than 78
# columns as man shows the page in an 80-column terminal: filled text always fits, but lines
# kept as written (the examples, the start-up lines) would be wrapped, and pasted wrapped
# they no longer work.
set -uo pipefail
# Characters, not bytes, are counted.
export LC_ALL=C.UTF-8
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
status=0
shopt -s nullglob
pages=(man/*.1)
[ ${#pages[@]} -gt 0 ] || { echo "no manual pages in man/"; exit 1; }
for page in "${pages[@]}"; do
  # -z: no output, only the warnings; for print and for UTF-8 and ASCII terminals.
  warnings=$(for device in ps utf8 ascii; do groff -man -T"$device" -ww -z "$page"; done 2>&1)
  if [ -n "$warnings" ]; then
    echo "$warnings"
    status=1
  fi
  # man sets the line length to 78 in 80 columns; -P-cbou: plain characters, no overstrike.
  wide=$(groff -man -Tutf8 -rLL=78n -P-cbou "$page" 2>/dev/null |
    while IFS= read -r line; do
      [ ${#line} -le 78 ] || echo "$page: ${#line} columns wide: $line"
    done)
  if [ -n "$wide" ]; then
    echo "$wide"
    status=1
  fi
  if command -v mandoc >/dev/null; then
    mandoc -Tlint -Wwarning "$page" || status=1
  fi
done
exit $status
