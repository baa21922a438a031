#!/usr/bin/env bash
# Checks the Debian package as a user gets it: its dependencies and the hardening of its
# binaries, then installs it with dpkg (into a private root whose package database is a copy
# of this system's, so the dependencies are checked against what is installed here while the
# system itself stays untouched), runs the installed programs from PATH in an empty
# directory, shows their manual pages and removes the package again.
#   bash tools/check_package.sh build-deb/orvanhall-events_VERSION_ARCH.deb
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deb=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package check: $*" >&2; exit 1; }
field() { dpkg-deb -f "$deb" "$1"; }

version=$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ "$(field Package)" = orvanhall-events ] || fail "package name: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version $(field Version), the project's is $version"
depends=$(field Depends)
# libstdc++ and libgcc shared, as Debian asks, so that their security updates reach the programs.
# libcurl is loaded by the sync when it starts, so dpkg-shlibdeps cannot see it: it is named.
for lib in libc6 libtinfo6 libstdc++6 libgcc-s1 libexpat1 libcurl4; do
  [[ "$depends" == *"$lib "* ]] || fail "Depends lacks $lib: $depends"
done
[[ "$depends" != *libasound* ]] || fail "libasound is loaded on demand, not a dependency: $depends"
[[ "$(field Recommends)" == *libasound2* ]] || fail "Recommends lacks libasound2"

# The hardening flags of dpkg-buildflags, as readelf sees them in each binary: PIE, full RELRO
# (BIND_NOW), the stack protector and FORTIFY's checked functions.
dpkg-deb -x "$deb" "$work/unpacked"
for binary in "$work"/unpacked/usr/bin/*; do
  name=$(basename "$binary")
  dynamic=$(readelf -dW "$binary")
  symbols=$(readelf --dyn-syms -W "$binary")
  [[ "$dynamic" == *"Flags: NOW PIE"* ]] || fail "$name is not PIE with BIND_NOW"
  readelf -lW "$binary" | grep -q GNU_RELRO || fail "$name has no RELRO segment"
  [[ "$symbols" == *__stack_chk_fail* ]] || fail "$name is built without the stack protector"
  grep -qE '__[a-z]+_chk\b' <<<"$symbols" || fail "$name is built without _FORTIFY_SOURCE"
  [[ "$dynamic" == *"[libstdc++.so.6]"* ]] || fail "$name links libstdc++ statically"
done
[ -f "$work/unpacked/usr/share/doc/orvanhall-events/copyright" ] || fail "no copyright file"
# Two flags that no check of the binary can confirm (Debian 12's start files lack the CFI note,
# and code without variable-size stack allocations has nothing for a stack clash check to
# find): every compile of the package build, as its compile_commands.json records them, has
# each of them that the compiler takes.
compiles=$(ls "$(dirname "$deb")"/src/obj-*/compile_commands.json 2>/dev/null | head -n1)
[ -n "$compiles" ] || fail "no compile_commands.json of the package build beside $(basename "$deb")"
for flag in -fstack-clash-protection -fcf-protection; do
  g++ -Werror "$flag" -E -x c++ /dev/null >/dev/null 2>&1 || continue
  without=$(grep '"command"' "$compiles" | grep -cv -- " $flag " || true)
  [ "$without" -eq 0 ] || fail "$without compiles of the package lack $flag"
done

# dpkg --instdir: the files go below $work/root; --admindir: a copy of the database, so the
# dependencies are those of this system. Man pages are wanted even where a minimal image
# excludes them from every install.
mkdir -p "$work/root" "$work/admin/updates" "$work/admin/info"
cp /var/lib/dpkg/status "$work/admin/status"
touch "$work/admin/available"
if ! dpkg --force-not-root --force-script-chrootless --instdir="$work/root" --admindir="$work/admin" \
  --path-include='/usr/share/man/man1/*' -i "$deb" >"$work/dpkg.log" 2>&1; then
  grep -v 'files list file for package' "$work/dpkg.log" >&2
  fail "dpkg -i failed"
fi
bin=$work/root/usr/bin
man1=$work/root/usr/share/man/man1
for page in "$root"/man/*.1; do
  [ -f "$man1/$(basename "$page").gz" ] || fail "the package lacks the manual page $(basename "$page")"
  # What whatis and apropos will show: the NAME line as man-db's indexer reads it.
  lexgrog "$man1/$(basename "$page").gz" >/dev/null || fail "whatis cannot read $(basename "$page")"
done
! ldd "$bin"/* | grep -q 'not found' || fail "unresolved libraries: $(ldd "$bin"/* | grep 'not found')"

# The completions where the shells look for them: bash-completion's folder (as its pkg-config
# file names it) and a folder of Debian's zsh's fpath.
bash_dir=$(pkg-config --variable=completionsdir bash-completion 2>/dev/null ||
  echo /usr/share/bash-completion/completions)
for program in evedit evremind evconvert; do
  [ -f "$work/root$bash_dir/$program" ] || fail "no bash completion of $program in $bash_dir"
done
zsh_dir=/usr/share/zsh/vendor-completions
[ -f "$work/root$zsh_dir/_evconvert" ] || fail "no zsh completion in $zsh_dir"
if command -v zsh >/dev/null; then
  zsh -fc 'print -l $fpath' | grep -qx "$zsh_dir" || fail "zsh does not look in $zsh_dir"
fi
# The sync's user units, verified by systemd as installed (skipped without systemd).
bash "$root/tools/verify_user_units.sh" "$work/root" /usr || [ $? -eq 77 ]

# The installed programs, from PATH, in an empty directory, with no terminal.
export PATH="$bin:$PATH" MANPATH="$work/root/usr/share/man"
mkdir "$work/home"
cd "$work/home"
for program in evedit evremind evconvert; do
  [ "$(command -v "$program")" = "$bin/$program" ] || fail "$program is not found on PATH"
  [ "$("$program" --version | head -n1)" = "$program (Orvanhall events) $version" ] ||
    fail "$program --version: $("$program" --version)"
  "$program" -V | grep -q '^License: MIT (Expat)' || fail "$program -V names no licence"
  "$program" -h | grep -q "^Usage: $program " || fail "$program -h"
  man -P cat "$program" 2>"$work/man.err" | grep -q "^NAME" || fail "man $program: $(cat "$work/man.err")"
  [ ! -s "$work/man.err" ] || fail "man $program: $(cat "$work/man.err")"
done
# A wrong option: the usage on standard error and 64, and nothing else.
for program in evedit evremind; do
  set +e
  "$program" -x </dev/null >"$work/out" 2>"$work/err"
  status=$?
  set -e
  [ "$status" -eq 64 ] || fail "$program -x ended with $status"
  [ "$(head -n1 "$work/err")" = "$program: unknown option '-x'" ] || fail "$program -x: $(cat "$work/err")"
  [ ! -s "$work/out" ] || fail "$program -x wrote: $(cat "$work/out")"
done
[ -z "$(ls -A)" ] || fail "an option made files: $(ls -A)"

# evremind where no one can answer: no file, an empty file, an event it never names.
run_evremind() {
  set +e
  evremind </dev/null >"$work/out" 2>"$work/err"
  status=$?
  set -e
}
run_evremind
[ "$status" -eq 2 ] || fail "evremind without events.dat ended with $status"
grep -q '^Runtime error 002 at ' "$work/out" || fail "evremind without events.dat: $(cat "$work/out")"
: >events.dat
run_evremind
[ "$status" -eq 0 ] || fail "evremind on an empty file ended with $status"
[ "$(head -n1 "$work/out")" = "Launching Orvanhall..." ] || fail "evremind: $(cat "$work/out")"
[ "$(tail -n1 "$work/out")" = "No events!" ] || fail "evremind on an empty file: $(cat "$work/out")"
# One event in month 13: never the next event, never an alert.
printf '\001\000\015\000\004Test%36s' '' | tr ' ' '\000' >events.dat
run_evremind
[ "$status" -eq 0 ] || fail "evremind ended with $status"
[ "$(tail -n1 "$work/out")" = "No (more) events!" ] || fail "evremind: $(cat "$work/out")"
cmp -s events.dat <(printf '\001\000\015\000\004Test%36s' '' | tr ' ' '\000') ||
  fail "evremind changed events.dat"
rm -f events.dat

# evconvert: an import makes the file, an export gives the events back, and importing that
# export adds nothing (the event is there already).
printf 'day,month,text\r\n14,3,Rođendan\r\n' >in.csv
evconvert import csv in.csv 2>"$work/err" || fail "evconvert import: $(cat "$work/err")"
[ "$(cat "$work/err")" = "evconvert: in.csv: 1 event appended to events.dat" ] ||
  fail "evconvert import: $(cat "$work/err")"
[ ! -e events.dat-journal ] || fail "evconvert import left its journal"
evconvert export csv >out.csv 2>"$work/err" || fail "evconvert export: $(cat "$work/err")"
[ "$(cat out.csv)" = "$(printf 'number,day,month,text\r\n1,14,3,"Rodjendan"\r')" ] ||
  fail "evconvert export csv: $(cat out.csv)"
evconvert export ics >out.ics || fail "evconvert export ics"
evconvert import ics out.ics 2>"$work/err" || fail "evconvert import ics: $(cat "$work/err")"
[ "$(cat "$work/err")" = "evconvert: out.ics: 0 events appended to events.dat, 1 already there" ] ||
  fail "evconvert import ics: $(cat "$work/err")"
[ "$(stat -c %s events.dat)" -eq 45 ] || fail "evconvert: events.dat has $(stat -c %s events.dat) bytes"
cd "$work"

# Removed, the package leaves nothing behind but the folders that other packages share.
dpkg --force-not-root --force-script-chrootless --instdir="$work/root" --admindir="$work/admin" \
  -r orvanhall-events \
  >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -r failed"; }
left=$(find "$work/root" -not -type d)
[ -z "$left" ] || fail "dpkg -r left: $left"
echo "package check: $(basename "$deb") installs, the installed programs run, and it removes cleanly"
