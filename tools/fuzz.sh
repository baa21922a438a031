#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ in the sanitizer build (build-asan/, clang with ASan +
# UBSan, where the tests are built too) and runs them side by side, each for EV_FUZZ_SECONDS
# (default 60; 0 only builds them). Prints each target's executions and fails when one finds a
# crash, a leak or a sanitizer report (its input is kept in build-asan/findings/).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
tools/deps.sh test
seconds=${EV_FUZZ_SECONDS:-60}
build=$root/build-asan
cmake --preset asan >/dev/null
# Only the fuzz targets and what they link; the tests' part of the build is left as it is.
cmake --build --preset asan -- --quiet fuzz/all
[ "$seconds" -gt 0 ] || exit 0
mkdir -p "$build/findings"
declare -A pid
for target in "$build"/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  corpus=$build/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$name-" "$corpus" "${seeds[@]}" \
    >"$build/findings/$name.log" 2>&1 &
  pid[$name]=$!
done
status=0
for name in $(printf '%s\n' "${!pid[@]}" | sort); do
  log=$build/findings/$name.log
  if wait "${pid[$name]}"; then
    runs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
    echo "fuzz $name: ${runs:-?} executions in ${seconds} s, no finding"
  else
    echo "fuzz $name: FINDING (see $log)"
    tail -40 "$log"
    status=1
  fi
done
exit $status
