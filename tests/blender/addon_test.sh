#!/usr/bin/env bash
# The Blender add-on as a user runs it, in Debian's Blender (headless, one
# process): the zip installed and enabled, the programs found through the
# add-on's Programs folder, the bundled track imported twice (from two
# folders), a tree moved in one and applied; a refused apply, a missing
# program and a failing program give reports, a missing placed object a
# warning; an object file alone is imported, and a Blender-made object is
# exported. Then the tracks' bytes are compared,
# the export listed, and the temporary folder must be empty.
# Usage: addon_test.sh ADDON_ZIP MESHCONV MESHPLACE MESHLIST MESHIMPORT
set -euo pipefail

zip=$(realpath "$1")
shift
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/checks.sh"

skip() { echo "SKIP: $*"; exit 77; }
command -v blender >/dev/null || skip "no blender (Debian's package blender) on PATH"
command -v python3 >/dev/null || skip "no python3 to write the expected track"
blender -b --factory-startup --python-exit-code 1 --python-expr 'import numpy' >/dev/null 2>&1 ||
    skip "Blender's Python has no numpy (Debian's python3-numpy), which its glTF importer needs"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/empty" "$work/a" "$work/b" "$work/c" "$work/out" "$work/tmp" "$work/scripts" "$work/config"
for program in "$@"; do
    ln -s "$(realpath "$program")" "$work/bin/$(basename "$program")"
done
examples="$here/../../examples"
for track in a b; do
    cp "$examples/track.3do" "$examples/tree.3do" "$examples/house.3do" "$work/$track/"
done
cp "$examples/track.3do" "$examples/tree.3do" "$work/c/"
echo "not an object file" >"$work/bad.3do"

# The add-on is installed into the test's own user folders, never $HOME's.
if ! BLENDER_USER_SCRIPTS=$work/scripts BLENDER_USER_CONFIG=$work/config TMPDIR=$work/tmp \
        blender -b --factory-startup --python-exit-code 1 --python "$here/addon_test.py" -- "$work" "$zip" \
        >"$work/blender.log" 2>&1; then
    cat "$work/blender.log"
    echo "FAIL: Blender's steps"
    exit 1
fi
grep -E '^(Info|Warning|Error|ok):' "$work/blender.log" || true

# The moved tree's body in track a: x 10000 -> 60000; track b untouched.
python3 - "$examples/track.3do" "$work/expected.3do" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
data[212 + 4:212 + 28] = struct.pack("<6i", 60000, 0, 5000, 0, 0, 0)
open(sys.argv[2], "wb").write(data)
PY
cmp "$work/expected.3do" "$work/a/track.3do" || fail "track a differs from the expected one"
cmp "$examples/track.3do" "$work/b/track.3do" || fail "track b changed"
check "the reports of the applies" "$(grep -E '^Info: [0-9]+ placements? changed$' "$work/blender.log")" \
    "Info: 1 placement changed
Info: 0 placements changed"

check "the warning of the import without the house" "$(grep '^Warning:' "$work/blender.log")" \
    "Warning: Couldn't find HOUSE.3DO beside $work/c/track.3do: its placements stay empty"

set +e
"$work/bin/meshlist" "$work/out/cube.3do" >"$work/cube.list" 2>&1
check "the exported cube: meshlist status" "$?" 0
set -e
check "the exported cube: colour_4 polygons" "$(grep -c '] Type  1 colour=4 (' "$work/cube.list" || true)" 5
check "the exported cube: polygons" "$(grep -c '] Type  1 colour=[0-9]* (' "$work/cube.list" || true)" 6
check "the exported cube: coordinates at scale 1000" \
    "$(grep -oE -- '-?[0-9]+' <<<"$(grep -oE '\([^)]*\)' "$work/cube.list")" | sort -u | tr '\n' ' ')" "-250 250 "
grep -q '^Info: Material "Paint": colour [0-9]*, the nearest' "$work/blender.log" ||
    fail "no report of the colour chosen for Paint"
check "left in the output folder" "$(ls -A "$work/out" | grep -v '^cube\.3do$' || true)" ""
check "left in the temporary folder" "$(ls -A "$work/tmp")" ""
if [ "$failures" -ne 0 ]; then
    echo "Blender's log:"
    cat "$work/blender.log"
    exit 1
fi
