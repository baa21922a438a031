#!/usr/bin/env bash
# Builds and tests the programs.
#   bash tools/test.sh --quick    the unit tests and source checks of the normal build: seconds
#   bash tools/test.sh            every stage below
#   bash tools/test.sh STAGE...   the stages named, one after the other
# Stages:
#   normal   the normal build (warnings as errors) and every test of it: unit, e2e, slow, static
#   asan     the ASan + UBSan build (clang; the fuzz targets are built there too) and its unit
#            and e2e tests; not the slow ones: strace and valgrind cannot run there, the kills
#            find no memory fault, and the long terminal sessions run screens that the unit
#            tests run in-process
#   package  the Debian package, built, installed and run as a user gets it
#   fuzz     the fuzz targets of the asan build side by side, each for EV_FUZZ_SECONDS
#            (default 60)
#   32bit    every source of the layers compiled for a 32-bit target, syntax only
#            (tools/check_32bit.sh, on the normal build's compile commands)
# The whole run overlaps what waits with what computes: the tests of a build, which mostly wait
# on terminals and timers, run while the next build compiles at a lower priority. Each step
# ends with a line "time STEP: N s". EV_JOBS caps the parallel jobs (default: the processors,
# at most 6).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
usage="usage: $0 [--quick | normal|asan|package|fuzz|32bit...]"
jobs=${EV_JOBS:-$(($(nproc) < 6 ? $(nproc) : 6))}

# The tests' temporary files go to memory when no TMPDIR is set: the store syncs every change,
# and on a disk those syncs take most of the unit tests' time.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  own_tmpdir=$(mktemp -d /dev/shm/evtest.XXXXXX)
  export TMPDIR=$own_tmpdir
fi
times=$(mktemp)
trap 'rm -f "$times"; [ -z "${own_tmpdir:-}" ] || rm -rf "$own_tmpdir"' EXIT

# timed STEP COMMAND...: runs the command, then says how long it took (and keeps the line for
# the summary at the end).
timed() {
  local step=$1 start=$SECONDS
  shift
  "$@"
  echo "time $step: $((SECONDS - start)) s" | tee -a "$times"
}
summary() {
  echo "time all: $((SECONDS - all_start)) s" >>"$times"
  echo "Times, in the order the steps ended:"
  cat "$times"
}

# Configuring again takes a fraction of a second, and sets the preset's options in a tree that
# was configured otherwise (tools/evedit.sh configures build/ without -Werror).
build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}
run_tests() { ctest --preset "$1" -j "$jobs"; }
package() {
  local deb
  deb=$(bash tools/package.sh)
  bash tools/check_package.sh "$deb"
}

# in_background NAME COMMAND...: runs a command with its output kept in a file; finish NAME
# waits for it and prints that output.
declare -A bg_pid bg_log
in_background() {
  local name=$1
  shift
  bg_log[$name]=$(mktemp)
  "$@" >"${bg_log[$name]}" 2>&1 &
  bg_pid[$name]=$!
}
finish() {
  local status=0
  wait "${bg_pid[$1]}" || status=$?
  cat "${bg_log[$1]}"
  rm -f "${bg_log[$1]}"
  return $status
}
# lower COMMAND...: runs a command at a lower priority than the tests beside it.
lower() { (renice -n 19 -p $BASHPID >/dev/null && "$@"); }

all_start=$SECONDS
case "${1:-}" in
  --quick)
    [ $# -eq 1 ] || { echo "$usage" >&2; exit 2; }
    tools/deps.sh test
    timed "quick build" build normal
    timed "quick tests" run_tests quick
    ;;
  "")
    timed deps tools/deps.sh test
    timed "normal build" build normal
    in_background normal timed "normal tests" run_tests normal
    status=0
    lower timed "asan build" build asan || status=$?
    finish normal || status=1
    [ $status -eq 0 ] || exit $status

    in_background asan timed "asan tests" run_tests asan
    lower timed package package || status=$?
    lower timed "32-bit check" bash tools/check_32bit.sh || status=$?
    # Further stages that build or start servers go here, beside the sanitizer tests.
    finish asan || status=1
    [ $status -eq 0 ] || exit $status

    # Alone: the fuzz targets use every processor.
    timed fuzz bash tools/fuzz.sh
    summary
    ;;
  *)
    timed deps tools/deps.sh test
    for stage in "$@"; do
      case $stage in
        normal | asan)
          timed "$stage build" build "$stage"
          timed "$stage tests" run_tests "$stage"
          ;;
        package) timed package package ;;
        fuzz) timed fuzz bash tools/fuzz.sh ;;
        32bit)
          cmake --preset normal >/dev/null
          timed "32-bit check" bash tools/check_32bit.sh
          ;;
        *) echo "$usage" >&2; exit 2 ;;
      esac
    done
    summary
    ;;
esac
