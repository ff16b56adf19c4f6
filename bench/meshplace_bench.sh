#!/usr/bin/env bash
# meshplace_bench.sh [SIZE_MB] [PLACEMENTS]: edits a generated track of
# SIZE_MB megabytes (default 200) of each shape (bench_shapes in common.sh:
# friendly and hard, or $SHAPES) that places TREE PLACEMENTS times (default
# 300), spread over the file, without a terminal: every field and every key
# after a placement confirmed with Enter (7 Enters per placement, piped on
# standard input). Prints the time from start to end of that run, the time of
# `cat TRACK > /dev/null` and their ratio, and checks that the track is
# unchanged byte for byte afterwards. Every placement's body is written and
# flushed to disk (fsync) before the next one is shown: the same run on a
# track in /dev/shm (tmpfs, where fsync writes nothing to a disk) shows how
# much of the time that is. Each time is the best of three runs, read from
# the page cache; the peak resident memory is that of one more run. Builds
# nothing; takes the programs from $BUILD (default
# build/).
set -euo pipefail
. "$(dirname "$0")/common.sh"

size_mb=${1:-200}
placements=${2:-300}
build=$(bench_build_dir)
meshplace=$build/meshplace/meshplace
genobj=$build/tools/genobj
bench_require "$meshplace" "$genobj"
bench_scratch
bench_tmpfs

keys=$scratch/keys
head -c $((7 * placements)) /dev/zero | tr '\0' '\r' > "$keys"

# edit_run TRACK: the editor on TRACK with the keys on standard input; notes
# its status and standard error.
edit_run() {
    local status=0
    "$meshplace" "$1" tree < "$keys" 2> "$scratch/err" || status=$?
    echo "$status" > "$scratch/status"
}

# measure DIR: copies the track into DIR, reads it into the page cache, then
# times the editor and cat on it, each the best of three runs; sets t_edit
# and t_cat. Fails unless every run of the editor ends normally without a
# message and leaves the track unchanged byte for byte.
measure() {
    local track=$1/track.3do i t
    cp "$scratch/original.3do" "$track"
    sync "$track"
    cat "$track" > /dev/null
    t_edit=""
    for i in 1 2 3; do
        t=$(bench_seconds /dev/null edit_run "$track")
        if [ "$(cat "$scratch/status")" != 0 ] || [ -s "$scratch/err" ]; then
            echo "meshplace on $track ended with status $(cat "$scratch/status"): $(cat "$scratch/err")" >&2
            exit 1
        fi
        if ! cmp -s "$track" "$scratch/original.3do"; then
            echo "meshplace changed the track in $1" >&2
            exit 1
        fi
        t_edit=$(bench_shorter "$t" "$t_edit")
    done
    t_cat=$(bench_best_of_3 /dev/null cat "$track")
    bench_timed_peak "$scratch/peak" /dev/null "$meshplace" "$track" tree < "$keys" > /dev/null 2>&1
    peak_kb=$(cat "$scratch/peak")
    rm -f "$track"
}

for shape in $(bench_shapes); do
    bench_genobj "$genobj" "$shape" "$scratch/original.3do" "$size_mb" "$placements"
    echo "== meshplace, $shape shape"
    mkdir -p "$scratch/disk"
    measure "$scratch/disk"
    t_disk=$t_edit
    t_cat_disk=$t_cat

    echo "track:    $(stat -c %s "$scratch/original.3do") bytes, $placements placements of TREE, $(wc -c < "$keys") keys"
    echo "meshplace (track on $(df --output=fstype "$scratch" | tail -n 1)): ${t_disk} s   cat: ${t_cat_disk} s   meshplace / cat: $(bench_ratio "$t_disk" "$t_cat_disk")"
    if [ -n "$ramdisk" ]; then
        measure "$ramdisk"
        echo "meshplace (track on tmpfs):  ${t_edit} s   cat: ${t_cat} s   meshplace / cat: $(bench_ratio "$t_edit" "$t_cat")"
        fsync_share=$(awk -v d="$t_disk" -v r="$t_edit" 'BEGIN { printf "%.0f", (d > r && d > 0 ? 100 * (d - r) / d : 0) }')
        echo "writing and flushing the $placements bodies to disk: about ${fsync_share} % of the time on disk"
    fi
    echo "peak resident memory of meshplace: ${peak_kb} KiB  (target <= 8192; cached pages of the track are the system's, not counted)"
    echo "track unchanged byte for byte after every run"
done
