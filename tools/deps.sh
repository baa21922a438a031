#!/usr/bin/env bash
# Makes sure the Debian packages that building (tools/deps.sh build), building and checking
# the Debian package (tools/deps.sh package), building and testing (tools/deps.sh test) or
# making the screen pictures (tools/deps.sh pictures) need are installed: installs the missing
# ones with apt-get when run as root, otherwise names them and fails.
set -euo pipefail
build=(cmake ninja-build g++ pkg-config libncurses-dev libasound2-dev libcurl4-openssl-dev
       libexpat1-dev libical-dev libicu-dev)
# dpkg-buildpackage and dh build the package from debian/, lintian checks it;
# tools/check_package.sh shows the installed manual pages with man.
package=(dpkg-dev debhelper lintian man-db)
# Only the tests and the fuzzers need these (besides the package set: the manual pages' test
# uses man-db too); evconvert's tests run its exports through the real calendar(1), remind(1)
# and two iCalendar parsers (python3-icalendar; ical.js, which the tests install from npm into
# the build tree); locales has the sources from which the end-to-end tests make
# hr_HR.ISO-8859-2; the power cut test puts ext4 on a loop device (on a FUSE disk of its
# own, libfuse3-dev); the sync's tests run real CalDAV servers (Radicale, Xandikos, Cyrus
# IMAP's CalDAV with its sasldb tool), a second client (python3-caldav), vdirsyncer, and
# openssl for a certificate; the completions' test runs bash's completion (bash-completion);
# ncurses-term has the terminal descriptions the terminal tests run the programs on
# (xterm-direct, kitty-direct, ...).
test=(libgtest-dev libgmock-dev libbenchmark-dev tmux ncurses-term faketime libfaketime sox
      clang-16 libclang-rt-16-dev groff-base zsh bash-completion
      calendar remind python3-icalendar nodejs locales strace valgrind e2fsprogs mount libfuse3-dev
      radicale xandikos cyrus-imapd cyrus-caldav sasl2-bin python3-caldav vdirsyncer openssl)
# tools/screen_pictures.sh: the programs in tmux on a faked date, drawn with PIL in Unifont.
pictures=(tmux libfaketime python3-pil fonts-unifont)
# tools/check_32bit.sh compiles the layers for a 32-bit target with g++ -m32.
if [ "$(dpkg --print-architecture)" = amd64 ]; then test+=(g++-multilib); fi
case "${1:-build}" in
  build) packages=("${build[@]}") ;;
  package) packages=("${build[@]}" "${package[@]}") ;;
  test) packages=("${build[@]}" "${package[@]}" "${test[@]}") ;;
  pictures) packages=("${build[@]}" "${pictures[@]}") ;;
  *) echo "usage: $0 build|package|test|pictures" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# npm comes with some builds of nodejs (NodeSource's); Debian's is a package of its own.
if [ "${1:-build}" = test ] && ! command -v npm >/dev/null; then missing+=(npm); fi
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  # Installed with no service started (Cyrus, Radicale): the tests start their own.
  export RUNLEVEL=1
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them as root with: apt-get install ${missing[*]}" >&2
  echo "or, where you may use sudo: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
