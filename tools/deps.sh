#!/usr/bin/env bash
# Makes sure the Debian packages that building (tools/deps.sh build) or building and testing
# (tools/deps.sh test) need are installed: installs the missing ones with apt-get when run as
# root, otherwise names them and fails.
set -euo pipefail
build=(cmake ninja-build g++ pkg-config libncurses-dev libasound2-dev)
# Only the tests and the fuzzers need these.
test=(libgtest-dev libgmock-dev libbenchmark-dev tmux faketime libfaketime sox
      clang-16 libclang-rt-16-dev strace valgrind)
case "${1:-build}" in
  build) packages=("${build[@]}") ;;
  test) packages=("${build[@]}" "${test[@]}") ;;
  *) echo "usage: $0 build|test" >&2; exit 2 ;;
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
