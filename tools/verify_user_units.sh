#!/usr/bin/env bash
# Checks the systemd user units installed into a scratch root as systemd will see them once
# installed: systemd-analyze verify --user on each, in a private mount namespace in which the
# scratch root's PREFIX lies over the system's (overlayfs), so that the units are in the user
# manager's search path and the programs their ExecStart= names and the manual pages their
# Documentation= names are where the units say. Any complaint fails the check.
#   verify_user_units.sh ROOT PREFIX      e.g. verify_user_units.sh "$DESTDIR" /usr/local
# Ends with 77 (skipped), saying why, where there is no systemd-analyze or no such namespace.
set -euo pipefail
root=$1 prefix=$2
skip() { echo "systemd user units not verified: $*: skipped"; exit 77; }
command -v systemd-analyze >/dev/null || skip "systemd-analyze is not installed (no systemd)"
command -v unshare >/dev/null || skip "unshare is not installed"
shopt -s nullglob
units=("$root$prefix"/lib/systemd/user/*)
[ ${#units[@]} -gt 0 ] || { echo "no units in $root$prefix/lib/systemd/user"; exit 1; }
[ -d "$prefix" ] || skip "$prefix does not exist on this system to lay the install over"

# The user manager's runtime folder, which systemd-analyze --user needs.
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
# As root a mount namespace of its own; otherwise inside a user namespace as well.
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(--map-root-user)
unshare --mount "${as_root[@]}" true 2>/dev/null || skip "no mount namespace can be made here"

set +e
said=$(unshare --mount "${as_root[@]}" bash -c '
  root=$1 prefix=$2
  shift 2
  mount -t overlay overlay -o "lowerdir=$root$prefix:$prefix" "$prefix" 2>/dev/null || exit 77
  systemd-analyze verify --user "$@" 2>&1
' _ "$root" "$prefix" "${units[@]#"$root"}")
status=$?
set -e
[ $status -ne 77 ] || skip "overlayfs cannot be mounted here"
if [ $status -ne 0 ] || [ -n "$said" ]; then
  echo "systemd-analyze verify --user (exit $status):"
  echo "$said"
  exit 1
fi
echo "systemd user units verified: ${units[*]##*/}"
