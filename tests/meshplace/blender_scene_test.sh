#!/usr/bin/env bash
# The round trip through Blender, as a user makes it: meshconv --scene, the
# scene imported into Debian's Blender (headless), placed objects moved,
# re-parented and their orientation property edited, exported with custom
# properties, then meshplace --apply. The track must come out byte for byte
# as expected: only the changed bodies differ. An untouched round trip writes
# nothing, also on a generated track with large coordinates.
# Usage: blender_scene_test.sh MESHPLACE MESHCONV GENOBJ
set -euo pipefail

meshplace=$(realpath "$1")
meshconv=$(realpath "$2")
genobj=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/checks.sh"

skip() { echo "SKIP: $*"; exit 77; }
command -v blender >/dev/null || skip "no blender (Debian's package blender) on PATH"
command -v python3 >/dev/null || skip "no python3 to write the expected tracks"
blender -b --factory-startup --python-exit-code 1 --python-expr 'import numpy' >/dev/null 2>&1 ||
    skip "Blender's Python has no numpy (Debian's python3-numpy), which its glTF importer needs"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
examples="$here/../../examples"
cp "$examples/track.3do" "$examples/tree.3do" "$examples/house.3do" "$work/"
"$meshconv" --scene -o "$work/scene.glb" "$work/track.3do"
"$genobj" --hard --seed 7 "$work/big.3do" 1 300
"$meshconv" -o "$work/big.glb" "$work/big.3do"

if ! blender -b --factory-startup --python-exit-code 1 --python "$here/blender_scene.py" -- "$work" \
        >"$work/blender.log" 2>&1; then
    cat "$work/blender.log"
    echo "FAIL: Blender's steps"
    exit 1
fi

# `file` with placement bodies replaced: FILE_OFFSET=x,y,z,h,v1,v2 each.
expected() {  # file, out, changes...
    python3 - "$@" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
for change in sys.argv[3:]:
    at, values = change.split("=")
    data[int(at) + 4:int(at) + 28] = struct.pack("<6i", *map(int, values.split(",")))
open(sys.argv[2], "wb").write(data)
PY
}

# apply NAME SCENE TRACK: runs the apply in a copy of TRACK; status, output
# and messages in $work/NAME.{status,out,err}, the track in $work/NAME.3do.
apply() {
    cp "$work/$3" "$work/$1.3do"
    set +e
    "$meshplace" --apply "$work/$2" "$work/$1.3do" >"$work/$1.out" 2>"$work/$1.err"
    echo $? >"$work/$1.status"
    set -e
}

apply same same.glb track.3do
check "untouched: status" "$(cat "$work/same.status")" 0
check "untouched: lines" "$(cat "$work/same.out")" "0 placements changed"
cmp -s "$work/track.3do" "$work/same.3do" || fail "untouched: the track changed"

expected "$work/track.3do" "$work/moved-expected.3do" \
    212=60000,0,5000,0,0,0 272=-20000,0,12000,45,0,0 360=25000,0,35000,180,5,-5
for scene in moved.glb moved.gltf separate.gltf; do
    apply "$scene" "$scene" track.3do
    check "$scene: status" "$(cat "$work/$scene.status")" 0
    check "$scene: lines" "$(cat "$work/$scene.out")" "data offset 160, file offset 212, TREE: x 10000 -> 60000
data offset 220, file offset 272, TREE: h 90 -> 45
data offset 308, file offset 360, TREE: z 25000 -> 35000
3 placements changed"
    cmp -s "$work/moved-expected.3do" "$work/$scene.3do" || {
        fail "$scene: the track differs from the expected one"
        cmp -l "$work/moved-expected.3do" "$work/$scene.3do" || true
    }
done
echo "cmp -l of the track before and after the apply of moved.glb:"
cmp -l "$work/track.3do" "$work/moved.glb.3do" || true

# The same scene once more is harmless.
set +e
"$meshplace" --apply "$work/moved.glb" "$work/moved.glb.3do" >"$work/again.out" 2>&1
check "again: status" "$?" 0
set -e
check "again: lines" "$(cat "$work/again.out")" "0 placements changed"
cmp -s "$work/moved-expected.3do" "$work/moved.glb.3do" || fail "again: the track changed"

apply noextras noextras.glb track.3do
check "no custom properties: status" "$(cat "$work/noextras.status")" 3
grep -q "Include > Custom Properties" "$work/noextras.err" || fail "no custom properties: $(cat "$work/noextras.err")"
cmp -s "$work/track.3do" "$work/noextras.3do" || fail "no custom properties: the track changed"

apply big-reparented big_reparented.glb big.3do
check "large coordinates, re-parented: status" "$(cat "$work/big-reparented.status")" 0
check "large coordinates, re-parented: lines" "$(cat "$work/big-reparented.out")" "0 placements changed"
cmp -s "$work/big.3do" "$work/big-reparented.3do" || fail "large coordinates, re-parented: the track changed"
[ "$failures" -eq 0 ]
