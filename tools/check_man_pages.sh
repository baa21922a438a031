#!/usr/bin/env bash
# Renders every manual page in man/ with groff's man macros and all warnings on, and fails
# on any warning; mandoc's lint too where mandoc is installed.
set -uo pipefail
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
  if command -v mandoc >/dev/null; then
    mandoc -Tlint -Wwarning "$page" || status=1
  fi
done
exit $status
