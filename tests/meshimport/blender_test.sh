#!/usr/bin/env bash
# Models made in Blender, headless, import: a monkey with two coloured
# materials, a UV sphere and a prism whose ends are n-gons, each as OBJ and
# as glb, list cleanly, convert, export again and import again to the same
# 3DV file; the materials get the same colours from either format; a track
# laid out with three empties named after object files imports as a track
# whose placements meshplace lists.
#   blender_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
command -v blender >/dev/null 2>&1 || { echo "SKIP: no blender (Debian package blender)"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$source/tests/support/checks.sh"
meshimport=$build/meshimport/meshimport meshconv=$build/meshconv/meshconv meshlist=$build/meshlist/meshlist

if ! blender -b --factory-startup --python-exit-code 1 --python "$source/tests/meshimport/blender_models.py" -- "$work" \
        >"$work/blender.log" 2>&1; then
    tail -n 30 "$work/blender.log"
    echo "FAIL: Blender could not make the models"
    exit 1
fi

# The corner counts of the polygons of an object file: "COUNT:FACES ...".
face_sizes() { "$meshlist" "$1" | grep -oE 'Type  [12] .*' | awk '{ print gsub(/\(/, "(") }' | sort -n | uniq -c |
               awk '{ printf "%s:%s ", $2, $1 }'; }

# Imports MODEL into NAME.3do, lists, converts and exports it again, and
# imports that export to the same 3DV file.
import_model() {  # model name
    local model=$1 name=$2 status
    "$meshimport" -o "$work/$name.3do" "$work/$model" >"$work/$name.out" 2>"$work/$name.err"
    check "$model: import status" "$?" "0"
    "$meshlist" "$work/$name.3do" >/dev/null 2>&1
    check "$model: listing status" "$?" "0"
    "$meshconv" -o "$work/$name.3DV" "$work/$name.3do"
    check "$model: conversion status" "$?" "0"
    for format in obj glb; do
        "$meshconv" -o "$work/$name-again.$format" "$work/$name.3do" 2>/dev/null
        check "$model: export to $format: status" "$?" "0"
        "$meshimport" -o "$work/$name-again-$format.3do" "$work/$name-again.$format" >/dev/null 2>&1
        check "$model: import of the $format export: status" "$?" "0"
        "$meshconv" -o "$work/$name-again-$format.3DV" "$work/$name-again-$format.3do"
        cmp -s "$work/$name.3DV" "$work/$name-again-$format.3DV" || fail "$model: the $format export imports otherwise"
    done
}

for model in monkey sphere prism; do
    import_model "$model.obj" "$model-obj"
    import_model "$model.glb" "$model-glb"
    check "$model: the same colour from OBJ and glb" "$(grep '^Material' "$work/$model-obj.out")" \
        "$(grep '^Material' "$work/$model-glb.out")"
done
check "monkey.obj faces" "$(face_sizes "$work/monkey-obj.3do")" "3:32 4:468 "
check "sphere.obj faces" "$(face_sizes "$work/sphere-obj.3do")" "3:64 4:448 "
check "prism.obj faces" "$(face_sizes "$work/prism-obj.3do")" "4:6 6:2 "
# glb holds triangles: flat convex faces come back whole.
check "sphere.glb faces" "$(face_sizes "$work/sphere-glb.3do")" "3:64 4:448 "
check "prism.glb faces" "$(face_sizes "$work/prism-glb.3do")" "4:6 6:2 "
check "two materials matched by colour" "$(grep -c '^Material "\(Skin\|Eyes\)": colour [0-9]*, the nearest' "$work/monkey-obj.out")" "2"
check "a material of the exports' name" "$("$meshlist" "$work/prism-glb.3do" | grep -c 'colour=51')" "8"

cp "$source/examples/tree.3do" "$work/TREE.3DO"
cp "$source/examples/house.3do" "$work/house.3do"
"$meshimport" -o "$work/laid.3do" "$work/track.glb" >/dev/null 2>"$work/track.err"
check "track.glb: import status" "$?" "0"
check "the track's placements" "$("$build/meshplace/meshplace" --list "$work/laid.3do")" \
'data_offset,file_offset,object,x,y,z,h,v1,v2
108,144,"TREE",100000,0,-50000,0,0,0
140,176,"TREE",-125000,0,-100000,0,0,0
172,208,"house",0,0,150000,0,0,0'

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all Blender checks passed"
