#!/usr/bin/env bash
# Makes sure the Debian packages that building (tools/deps.sh build), building the Debian
# package (tools/deps.sh package) or building and testing (tools/deps.sh test) need are
# installed: installs the missing ones with apt-get when run as root, otherwise names them
# and fails.
set -euo pipefail
build=(cmake ninja-build g++ pkg-config libncurses-dev libasound2-dev)
# cpack's Debian generator reads the binaries' dependencies with dpkg-shlibdeps.
package=(dpkg-dev)
# Only the tests and the fuzzers need these; evconvert's tests run its exports through the
# real calendar(1), remind(1) and an iCalendar parser; locales has the sources from which the
# end-to-end tests make hr_HR.ISO-8859-2; the power cut test puts ext4 on a loop device.
test=(libgtest-dev libgmock-dev libbenchmark-dev tmux faketime libfaketime sox
      clang-16 libclang-rt-16-dev groff-base man-db zsh
      calendar remind python3-icalendar locales strace valgrind e2fsprogs mount)
case "${1:-build}" in
  build) packages=("${build[@]}") ;;
  package) packages=("${build[@]}" "${package[@]}") ;;
  test) packages=("${build[@]}" "${package[@]}" "${test[@]}") ;;
  *) echo "usage: $0 build|package|test" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
