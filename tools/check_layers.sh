#!/usr/bin/env bash
# Checks that every include follows the layers of docs/architecture.md: a folder includes only
# from itself and the layers below it, and console/ nothing of the operating system (no <*.h>
# header: the C++ standard library's headers have no suffix). Prints each offending line.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# folder: the project folders it may include from (its own first).
declare -A allowed=(
  [console]="console"
  [store]="store console"
  [sound]="sound"
  [terminal]="terminal console sound/tone_output.h"
  [editor]="editor store console"
  [reminder]="reminder store console"
  [formats]="formats store console"
  [sync]="sync formats store console"
  [evconvert]="evconvert sync formats store console"
)
# A program's main also chooses the real device.
declare -A main_extra=(
  [editor]="terminal/terminal_device.h"
  [reminder]="terminal/terminal_device.h"
)

status=0
for folder in "${!allowed[@]}"; do
  for file in "$folder"/*.h "$folder"/*.cc; do
    [ -e "$file" ] || continue
    while IFS= read -r line; do
      inc=${line#*\"}
      inc=${inc%\"*}
      ok=0
      for a in ${allowed[$folder]} $([ "$(basename "$file")" = main.cc ] && echo "${main_extra[$folder]:-}"); do
        case "$inc" in "$a"/* | "$a") ok=1 ;; esac
      done
      if [ $ok -eq 0 ]; then
        echo "$file: includes \"$inc\", which $folder/ may not"
        status=1
      fi
    done < <(grep -E '^#include "' "$file")
    if [ "$folder" = console ]; then
      while IFS= read -r line; do
        echo "$file: $line: console/ uses only the C++ standard library"
        status=1
      done < <(grep -E '^#include <[^>]*\.h>' "$file")
    fi
  done
done
[ $status -eq 0 ] && echo "layers: every include goes down"
exit $status
