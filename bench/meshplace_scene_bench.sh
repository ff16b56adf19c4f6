#!/usr/bin/env bash
# meshplace_scene_bench.sh [SIZE_MB] [PLACEMENTS]: meshplace --apply with a
# glTF scene against the same edits as CSV, on a generated track of each
# shape (bench_shapes in common.sh) that holds about PLACEMENTS placements
# (default 10000). The friendly track is of SIZE_MB megabytes (default 200)
# and places TREE PLACEMENTS times, among a few others. The hard shape
# places other objects among its random records (some 440 a megabyte): its
# track is made smaller than SIZE_MB when they would be more than half the
# placements at that size, and TREE fills up the rest. The scene is meshconv's glb
# of the track with x of every placement node moved by one unit, as an
# exporter writes it back (float32); the CSV is the listing with the same
# change. Both are applied on tmpfs (every placement written and flushed),
# each time the best of three runs on a fresh copy, with the peak resident
# memory of one more run; the tracks they give must be the same. The ratio
# scene / CSV is the figure we keep (at most 1.5), and the peak must be
# bounded by the scene's JSON, not by the track: each peak is shown beside
# 8 MiB plus the size of its edits (the CSV; the scene's JSON and its glb).
# Builds nothing; takes the programs from $BUILD (default build/).
set -euo pipefail
. "$(dirname "$0")/common.sh"

size_mb=${1:-200}
placements=${2:-10000}
build=$(bench_build_dir)
meshplace=$build/meshplace/meshplace
meshconv=$build/meshconv/meshconv
genobj=$build/tools/genobj
bench_require "$meshplace" "$meshconv" "$genobj"
command -v python3 > /dev/null || { echo "python3 is needed to edit the scene" >&2; exit 1; }
bench_scratch
bench_tmpfs
dir=${ramdisk:-$scratch}

# The scene with x + 1 in every placement node, as float32 comes back,
# and the same edits as CSV: the x each node then gives (at large
# coordinates a float32 cannot tell x + 1 from x, and the node stays
# untouched).
move_scene() {  # glb in, glb out, CSV out
    python3 - "$@" <<'PY'
import json, math, struct, sys
f32 = lambda v: struct.unpack("<f", struct.pack("<f", v))[0]
data = open(sys.argv[1], "rb").read()
length = struct.unpack_from("<I", data, 12)[0]
doc = json.loads(data[20:20 + length])
rows = ["data_offset,object,x"]
for node in doc["nodes"]:
    extras = node.get("extras", {})
    if "object" not in extras:
        continue
    x = extras["exported"]["position"][0]
    moved = -2147483648 if x == 2147483647 else x + 1
    t = f32(moved / 100000)
    node["translation"][0] = t
    given = x if t == f32(x / 100000) else int(math.copysign(math.floor(abs(t * 100000) + 0.5), t))  # llround
    rows.append('%d,"%s",%d' % (extras["data_offset"], extras["object"].replace('"', '""'), given))
text = json.dumps(doc, separators=(",", ":")).encode()
text += b" " * (-len(text) % 4)
rest = data[20 + length:]
out = struct.pack("<4sII", b"glTF", 2, 20 + len(text) + len(rest)) + struct.pack("<I4s", len(text), b"JSON") + text + rest
open(sys.argv[2], "wb").write(out)
open(sys.argv[3], "w").write("\n".join(rows) + "\n")
PY
}

# measure EDITS: the best of three applies on fresh copies; sets t, and
# leaves the last track in $dir/$(basename EDITS).3do.
measure() {
    local edits=$1 track=$dir/$(basename "$1").3do i run
    t=""
    for i in 1 2 3; do
        cp "$scratch/original.3do" "$track"
        cat "$track" > /dev/null
        run=$(bench_seconds /dev/null "$meshplace" --apply "$edits" "$track")
        t=$(bench_shorter "$run" "$t")
    done
    cp "$scratch/original.3do" "$track"
    bench_timed_peak "$scratch/peak" /dev/null "$meshplace" --apply "$edits" "$track" > /dev/null
    peak=$(cat "$scratch/peak")
}

count_placements() { "$meshplace" --list "$1" | tail -n +2 | wc -l; }

# make_track SHAPE: $scratch/original.3do of that shape with about
# $placements placements; sets trees, the count of them that are TREE.
make_track() {
    local shape=$1 size=$size_mb others
    trees=$placements
    if [ "$shape" = hard ]; then
        bench_genobj "$genobj" hard "$scratch/original.3do" "$size" 0
        others=$(count_placements "$scratch/original.3do")
        if [ $((2 * others)) -gt "$placements" ]; then
            size=$(( size * placements / (2 * others) ))
            [ "$size" -ge 1 ] || size=1
            bench_genobj "$genobj" hard "$scratch/original.3do" "$size" 0
            others=$(count_placements "$scratch/original.3do")
        fi
        trees=$(( placements > others ? placements - others : 0 ))
    fi
    bench_genobj "$genobj" "$shape" "$scratch/original.3do" "$size" "$trees"
}

for shape in $(bench_shapes); do
    make_track "$shape"
    echo "== meshplace --apply, scene against CSV, $shape shape"
    echo "track:    $(stat -c %s "$scratch/original.3do") bytes, $(count_placements "$scratch/original.3do") placements, $trees of them of TREE"
    "$meshconv" -o "$scratch/export.glb" "$scratch/original.3do" 2> /dev/null
    move_scene "$scratch/export.glb" "$dir/scene.glb" "$dir/edits.csv"
    json_bytes=$(python3 -c 'import struct, sys; print(struct.unpack_from("<I", open(sys.argv[1], "rb").read(20), 12)[0])' "$dir/scene.glb")
    echo "scene:    $(stat -c %s "$dir/scene.glb") bytes, JSON $json_bytes bytes; CSV $(stat -c %s "$dir/edits.csv") bytes"

    measure "$dir/edits.csv"
    t_csv=$t peak_csv=$peak
    measure "$dir/scene.glb"
    t_scene=$t peak_scene=$peak
    if ! cmp -s "$dir/edits.csv.3do" "$dir/scene.glb.3do"; then
        echo "the scene and the CSV give different tracks" >&2
        exit 1
    fi
    echo "CSV:      ${t_csv} s   peak $peak_csv KiB (8 MiB + the CSV: $((8192 + $(stat -c %s "$dir/edits.csv") / 1024)) KiB)"
    echo "scene:    ${t_scene} s   peak $peak_scene KiB (8 MiB + the JSON: $((8192 + json_bytes / 1024)) KiB, + the glb: $((8192 + $(stat -c %s "$dir/scene.glb") / 1024)) KiB)   scene / CSV: $(bench_ratio "$t_scene" "$t_csv")"
    rm -f "$dir"/*.3do "$dir/scene.glb" "$dir/edits.csv" "$scratch/export.glb"
done
