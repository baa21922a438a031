#!/usr/bin/env bash
# Builds both programs and runs every test, once in a normal build and once in an
# AddressSanitizer + UndefinedBehaviorSanitizer build; builds the Debian package, installs it
# and runs the installed programs; then runs the fuzz targets for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/tools/deps.sh" test
jobs=$(nproc)
cmake -S "$root" -B "$root/build" -G Ninja -DEV_WERROR=ON >/dev/null
ninja -C "$root/build"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
cmake -S "$root" -B "$root/build-asan" -G Ninja -DEV_WERROR=ON -DEV_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=Debug >/dev/null
ninja -C "$root/build-asan"
# The end-to-end tests preload libfaketime ahead of the sanitizer runtime: allowed here.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs"
# The Debian package as a user gets it.
deb=$(bash "$root/tools/package.sh")
bash "$root/tools/check_package.sh" "$deb"
# The fuzz targets, each for EV_FUZZ_SECONDS (default 60).
bash "$root/tools/fuzz.sh"
