#!/usr/bin/env bash
# Builds the programs and starts evedit in the current directory.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/tools/deps.sh" build
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
ninja -C "$root/build" evedit evremind >/dev/null
exec "$root/build/evedit"
