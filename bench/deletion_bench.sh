#!/usr/bin/env bash
# The deletion of the first record of 1,000,000 and of 32,767 records, against a dd copy of
# the file with the same durability (bs=1M conv=fsync), side by side in one run.
#   bash bench/deletion_bench.sh [BUILD_DIR]     (default: build-bench, a Release build)
# ROUNDS (default 15) rounds each; the target is at most 2x dd. Exits 1 when it is missed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-bench}
rounds=${ROUNDS:-15}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
ninja -C "$build" evedit deletion_times >/dev/null
status=0
for records in 1000000 32767; do
  "$build/bench/deletion_times" "$build/evedit" "$records" "$rounds" || status=1
done
exit $status
