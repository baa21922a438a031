#!/usr/bin/env bash
# Compiles every source of the layers for a 32-bit target: each command of the build's
# compile_commands.json (BUILD_DIR, by default build/) again with -m32 and syntax only, so
# that no 32-bit build of the libraries is needed; the host's own architecture-specific
# headers come last, for the libraries that keep theirs there.
#   bash tools/check_32bit.sh [BUILD_DIR]
# Prints each failing source with its errors and exits 1 on any. Needs g++-multilib
# (tools/deps.sh test installs it on amd64); without a compiler that targets 32 bits it says
# so and exits 0. EV_JOBS caps the parallel compilers (default 4).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
if ! echo 'int main() {}' | g++ -m32 -x c++ -fsyntax-only - 2>/dev/null; then
  echo "check_32bit: no g++ -m32 here (g++-multilib): skipped"
  exit 0
fi
exec python3 - "$build/compile_commands.json" "$root" "/usr/include/$(gcc -print-multiarch)" \
  "${EV_JOBS:-4}" <<'PY'
import concurrent.futures, json, shlex, subprocess, sys
commands, root, host, jobs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
layers = {"console", "store", "sound", "terminal", "editor", "reminder", "formats", "sync",
          "evconvert"}
runs = []
for entry in json.load(open(commands)):
    relative = entry["file"].removeprefix(root + "/")
    if relative.split("/")[0] not in layers:
        continue
    args, skip = [], False
    for a in shlex.split(entry["command"])[1:]:
        if skip or a in ("-o", "-MF", "-MT"):
            skip = not skip
            continue
        if a not in ("-c", "-MD") and not a.startswith("-fsanitize"):
            args.append(a)
    runs.append((relative, entry["directory"],
                 ["g++", "-m32", "-fsyntax-only", *args, "-idirafter", host]))
def compile_one(run):
    relative, directory, args = run
    done = subprocess.run(args, cwd=directory, capture_output=True, text=True)
    return relative, done.returncode, done.stderr
failed = 0
with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    for relative, code, errors in pool.map(compile_one, sorted(runs)):
        if code != 0:
            failed += 1
            print(relative + ":\n" + "\n".join(errors.splitlines()[:20]))
print(f"check_32bit: {len(runs) - failed} of {len(runs)} sources of the layers compile for a "
      "32-bit target")
sys.exit(1 if failed else 0)
PY
