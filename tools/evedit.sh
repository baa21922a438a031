#!/usr/bin/env bash
# Builds the three programs (evedit, evremind, evconvert) and starts evedit in the current
# directory.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/tools/deps.sh" build
# Quiet, but a failing configuration or compiler says why (--quiet keeps the tools' output).
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
ninja -C "$root/build" --quiet evedit evremind evconvert
exec "$root/build/evedit"
