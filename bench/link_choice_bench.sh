#!/usr/bin/env bash
# What linking libtinfo and libstdc++ statically saves at start-up: the programs built three
# ways (Release, each in build-link-NAME/), timed side by side with hyperfine in one run:
#   static      libtinfo linked in; evremind with libstdc++ and libgcc linked in
#               (-DEV_STATIC_LIBSTDCXX=ON, a choice for a build from source)
#   tinfo-so    libtinfo shared; evremind with libstdc++ linked in
#   all-shared  libtinfo, libstdc++ and libgcc shared (the Debian package)
# evremind on 50 events none of which comes this year, with its output to /dev/null and on a
# pseudo-terminal, and evedit --version (the loader's work alone); `bash -c true`, the least
# a shell start costs, as the scale of what a user could feel.
#   bash bench/link_choice_bench.sh          RUNS=2000 for a quieter figure
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${RUNS:-1000}
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6
for tool in hyperfine jq script; do
  command -v "$tool" >/dev/null || { echo "Install $tool (apt-get install $tool)" >&2; exit 1; }
done

variants=(static tinfo-so all-shared)
declare -A flags=(
  [static]="-DEV_STATIC_TINFO=ON -DEV_STATIC_LIBSTDCXX=ON"
  [tinfo-so]="-DEV_STATIC_TINFO=OFF -DEV_STATIC_LIBSTDCXX=ON"
  [all-shared]="-DEV_STATIC_TINFO=OFF -DEV_STATIC_LIBSTDCXX=OFF"
)
for v in "${variants[@]}"; do
  # shellcheck disable=SC2086
  cmake -S "$root" -B "$root/build-link-$v" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF ${flags[$v]} >/dev/null
  ninja -C "$root/build-link-$v" -j "$jobs" evedit evremind make_bench_files >/dev/null
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
read -r month day < <(date '+%-m %-d')
"$root/build-link-static/bench/make_bench_files" "$work" 50 "$month" "$day"

commands=()
for v in "${variants[@]}"; do commands+=("$root/build-link-$v/evremind"); done
commands+=("bash -c true")

(cd "$work" && hyperfine -N --warmup 50 --runs "$runs" --export-json "$work/null.json" \
  "${commands[@]}" >/dev/null 2>&1)

# On a pseudo-terminal: hyperfine inside script(1), the commands' output to that terminal and
# their input from it (through the shell, whose own start hyperfine measures and subtracts).
pty_commands=()
for c in "${commands[@]}"; do pty_commands+=("$c </dev/tty"); done
(cd "$work" && script -qec "$(printf '%q ' hyperfine --warmup 50 --runs "$runs" --output=inherit \
  --export-json "$work/pty.json" "${pty_commands[@]}")" /dev/null >/dev/null 2>&1)

version_commands=()
for v in "${variants[@]}"; do version_commands+=("$root/build-link-$v/evedit --version"); done
(cd "$work" && hyperfine -N --warmup 50 --runs "$runs" --export-json "$work/version.json" \
  "${version_commands[@]}" "bash -c true" >/dev/null 2>&1)

report() {  # JSON TITLE
  echo "$2"
  jq -r '.results as $r | $r[0].mean as $base | $r[] |
    "  \(.command | sub(".*/build-link-"; "") | .[0:40])\t\(.mean * 1000 * 1000 | round / 1000) ms ± \(.stddev * 1000 * 1000 | round / 1000) ms\t× \(.mean / $base * 100 | round / 100)"' "$1" |
    column -t -s $'\t'
}
report "$work/null.json" "evremind, output to /dev/null (ratio to static):"
report "$work/pty.json" "evremind on a pseudo-terminal (ratio to static):"
report "$work/version.json" "evedit --version (ratio to static):"
