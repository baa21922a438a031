#!/usr/bin/env bash
# The sync's systemd user units as a source install puts them (into a scratch DESTDIR, with the
# programs and manual pages beside them), verified by systemd as installed
# (tools/verify_user_units.sh).
#   systemd_units_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The default component, so that the list goes to install_manifest_Unspecified.txt and not over
# the build's install_manifest.txt.
DESTDIR=$work "$cmake" --install "$build" --component Unspecified >/dev/null
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
exec bash "$(dirname "${BASH_SOURCE[0]}")/../../tools/verify_user_units.sh" "$work" "$prefix"
