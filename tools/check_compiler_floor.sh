#!/usr/bin/env bash
# Configures the project with a compiler too old for it (clang++-14, Debian 12's default
# clang++) and checks that the configuration fails with the sentence that names the compilers
# that work. Ends with 77 (skipped) where clang++-14 is not installed.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
command -v clang++-14 >/dev/null || { echo "clang++-14 is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if CXX=clang++-14 cmake -S "$root" -B "$work" >"$work/log" 2>&1; then
  echo "the configuration with clang++-14 succeeded"
  exit 1
fi
# CMake wraps the message; the sentence is checked with its line breaks taken out.
message=$(tr -s ' \n' '  ' <"$work/log")
for words in "cannot build this code, which needs C++20 with std::source_location" \
  "The compilers that can are GCC 11 or later, or Clang 15 or later"; do
  [[ "$message" == *"$words"* ]] || { cat "$work/log"; echo "missing: $words"; exit 1; }
done
echo "clang++-14 is refused at configure time"
