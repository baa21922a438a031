#!/usr/bin/env bash
# Builds the Debian package of the programs and their manual pages in build-deb/ (a Release
# build of the programs alone, libtinfo linked dynamically) and prints the package's path.
#   bash tools/package.sh && sudo dpkg -i build-deb/orvanhall-events_*.deb
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/tools/deps.sh" package
build=$root/build-deb
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DEV_STATIC_TINFO=OFF >/dev/null
ninja -C "$build" >/dev/null
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >"$build/cpack.log" 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
ls "$build"/*.deb
