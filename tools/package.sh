#!/usr/bin/env bash
# Builds the Debian package from debian/ with dpkg-buildpackage -us -uc -b, and the source
# package as `dpkg-source -b` makes it from the clone as it stands, build trees and all (which
# debian/source/options keeps out); checks both with lintian (any error or warning fails), and
# prints the binary package's path. For the binary package the sources are copied to
# build-deb/src first, so that the build's files and the packages (which dpkg-buildpackage
# writes to the parent of the source tree) stay in build-deb/.
#   bash tools/package.sh && sudo dpkg -i build-deb/orvanhall-events_*.deb    (or as root: dpkg -i)
# The tests are not built in the package (DEB_BUILD_OPTIONS=nocheck): tools/test.sh runs them
# on their own builds. EV_PACKAGE_CHECK=1 builds and runs them inside the package build too.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/tools/deps.sh" package
out=$root/build-deb
src=$out/src
rm -rf "$out"
mkdir -p "$src"
# The sources as the checkout has them, committed or not; without git, all but the build trees.
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    tar -cf - --no-recursion --ignore-failed-read --null -T -) | tar -xf - -C "$src"
else
  tar -C "$root" --exclude='./build*' -cf - . | tar -xf - -C "$src"
fi

jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6
options="parallel=$jobs"
profiles=()
if [ "${EV_PACKAGE_CHECK:-0}" != 1 ]; then
  options="nocheck $options"
  profiles=(-Pnocheck)
fi
log=$out/build.log
if ! (cd "$src" && DEB_BUILD_OPTIONS="$options" dpkg-buildpackage -us -uc -b "${profiles[@]}") \
  >"$log" 2>&1; then
  # From the first failed step (the compiler's or CMake's error) on, or the end of the log.
  first=$(grep -n -m1 -E '^(FAILED:|CMake Error)' "$log" | cut -d: -f1 || true)
  if [ -n "$first" ]; then tail -n "+$first" "$log" | head -n 200 >&2; else tail -n 60 "$log" >&2; fi
  echo "package: dpkg-buildpackage failed; the whole log is $log" >&2
  exit 1
fi

# dpkg-source writes the .dsc and the tarball into the current folder.
if ! (cd "$out" && dpkg-source --build "$root") >"$out/source.log" 2>&1; then
  cat "$out/source.log" >&2
  echo "package: dpkg-source failed" >&2
  exit 1
fi

changes=$(ls "$out"/orvanhall-events_*.changes)
dsc=$(ls "$out"/orvanhall-events_*.dsc)
if ! lintian --fail-on error,warning --tag-display-limit 0 "$changes" "$dsc" >"$out/lintian.log" 2>&1; then
  cat "$out/lintian.log" >&2
  echo "package: lintian found errors or warnings" >&2
  exit 1
fi
# What lintian says below the warnings (information) goes to standard error; its note that it
# runs as root (as in CI) does not.
grep -v '^running with root privileges' "$out/lintian.log" >&2 || true
ls "$out"/orvanhall-events_*.deb
