#!/usr/bin/env bash
# Checks that each file in tests/evconvert/fixtures (the calendars and address books of other
# projects) has its own stanza in debian/copyright and its row in the folder's README.md, which
# says where it comes from. (lintian checks that each licence named there has its text.)
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
status=0
for file in tests/evconvert/fixtures/*; do
  name=$(basename "$file")
  [ "$name" != README.md ] || continue
  grep -qx "Files: $file" debian/copyright ||
    { echo "debian/copyright has no stanza 'Files: $file'"; status=1; }
  grep -q "^| $name |" tests/evconvert/fixtures/README.md ||
    { echo "tests/evconvert/fixtures/README.md does not say where $name comes from"; status=1; }
done
[ $status -ne 0 ] || echo "fixture copyright: every fixture has its stanza and its origin"
exit $status
