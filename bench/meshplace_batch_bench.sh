#!/usr/bin/env bash
# meshplace_batch_bench.sh [SIZE_MB] [PLACEMENTS]: the batch edits on a
# generated track of SIZE_MB megabytes (default 200) of each shape
# (bench_shapes in common.sh) that places TREE PLACEMENTS times (default
# 10000), spread over the file:
#   --list          the CSV listing, against `cat TRACK > /dev/null`;
#   --apply         the listing with x of every placement changed, applied
#                   as one batch (its rollback journal, the placements, one
#                   flush of the track), on the disk and on tmpfs (where fsync
#                   writes nothing to a disk), against the listing's walk;
#   --dry-run       the same edits checked and shown, nothing written;
#   JSON            the same edits as JSON (the --json listing changed
#                   alike), checked and applied.
# Each time is the best of three runs, read from the page cache; the peak
# resident memory is that of one more run, shown beside its limit: 8 MiB
# plus the size of the edits, whatever the size of the track. Checks that
# the listing after an apply is the edited one and that a dry run leaves
# the track as it was.
# Builds nothing; takes the programs from $BUILD (default build/).
set -euo pipefail
. "$(dirname "$0")/common.sh"

size_mb=${1:-200}
placements=${2:-10000}
build=$(bench_build_dir)
meshplace=$build/meshplace/meshplace
genobj=$build/tools/genobj
bench_require "$meshplace" "$genobj"
bench_scratch
bench_tmpfs

# apply_run TRACK [EDITS]: applies the edits (edits.csv) to a fresh copy of
# the track (the copy is not timed: it is made before, by measure_apply).
apply_run() { "$meshplace" --apply "${2:-$scratch/edits.csv}" "$1" 2> "$scratch/err"; }

# peak_line EDITS: the peak just measured, against its limit for EDITS.
peak_line() { echo "peak $(cat "$scratch/peak") KiB (limit $((8192 + $(stat -c %s "$1") / 1024)) KiB: 8 MiB + the edits)"; }

# apply_peak DIR [EDITS]: measures the peak of one apply on a copy of the
# track in DIR.
apply_peak() {
    cp "$scratch/original.3do" "$1/peak.3do"
    bench_timed_peak "$scratch/peak" /dev/null "$meshplace" --apply "${2:-$scratch/edits.csv}" "$1/peak.3do" > /dev/null
    rm -f "$1/peak.3do"
}

# measure_apply DIR: the best of three applies on copies of the track in DIR;
# sets t_apply. Fails unless the listing afterwards is the edited one.
measure_apply() {
    local track=$1/track.3do i t
    t_apply=""
    for i in 1 2 3; do
        cp "$scratch/original.3do" "$track"
        sync "$track"
        cat "$track" > /dev/null
        t=$(bench_seconds /dev/null apply_run "$track")
        t_apply=$(bench_shorter "$t" "$t_apply")
    done
    "$meshplace" --list "$track" > "$scratch/after.csv"
    if ! cmp -s "$scratch/after.csv" "$scratch/edits.csv"; then
        echo "the listing after --apply in $1 is not the edited one" >&2
        exit 1
    fi
    rm -f "$track"
}

for shape in $(bench_shapes); do
    bench_genobj "$genobj" "$shape" "$scratch/original.3do" "$size_mb" "$placements"
    track=$scratch/track.3do
    cp "$scratch/original.3do" "$track"
    cat "$track" > /dev/null
    echo "== meshplace --list / --apply, $shape shape"
    echo "track:    $(stat -c %s "$track") bytes, $placements placements of TREE among others"

    t_list=$(bench_best_of_3 "$scratch/listing.csv" "$meshplace" --list "$track")
    t_cat=$(bench_best_of_3 /dev/null cat "$track")
    bench_timed_peak "$scratch/peak" /dev/null "$meshplace" --list "$track" > /dev/null
    echo "--list:   ${t_list} s   cat: ${t_cat} s   --list / cat: $(bench_ratio "$t_list" "$t_cat")   peak $(cat "$scratch/peak") KiB"

    # x + 1 in every row.
    awk -F, 'BEGIN { OFS = "," } NR > 1 { $4 = $4 == 2147483647 ? -2147483648 : $4 + 1 } { print }' \
        "$scratch/listing.csv" > "$scratch/edits.csv"
    rows=$(($(wc -l < "$scratch/edits.csv") - 1))
    echo "listing:  $rows placements, $(stat -c %s "$scratch/listing.csv") bytes"

    t_dry=$(bench_best_of_3 /dev/null "$meshplace" --apply --dry-run "$scratch/edits.csv" "$track")
    if ! cmp -s "$track" "$scratch/original.3do"; then
        echo "--dry-run changed the track" >&2
        exit 1
    fi
    bench_timed_peak "$scratch/peak" /dev/null "$meshplace" --apply --dry-run "$scratch/edits.csv" "$track" > /dev/null
    echo "--dry-run: ${t_dry} s   --dry-run / --list: $(bench_ratio "$t_dry" "$t_list")   $(peak_line "$scratch/edits.csv")"

    mkdir -p "$scratch/disk"
    measure_apply "$scratch/disk"
    echo "--apply, track on $(df --output=fstype "$scratch" | tail -n 1): ${t_apply} s   --apply / --list: $(bench_ratio "$t_apply" "$t_list")   $(awk -v t="$t_apply" -v n="$rows" 'BEGIN { printf "%.0f", (n > 0 ? 1e6 * t / n : 0) }') us a written placement"
    if [ -n "$ramdisk" ]; then
        measure_apply "$ramdisk"
        echo "--apply, track on tmpfs: ${t_apply} s   --apply / --list: $(bench_ratio "$t_apply" "$t_list")"
    fi
    apply_peak "${ramdisk:-$scratch}"
    echo "--apply:  $(peak_line "$scratch/edits.csv")"

    # The same edits as JSON: x + 1 in every object of the --json listing.
    "$meshplace" --list --json "$track" |
        awk 'match($0, /"x":-?[0-9]+/) {
                 x = substr($0, RSTART + 4, RLENGTH - 4) + 0
                 x = x == 2147483647 ? -2147483648 : x + 1
                 $0 = substr($0, 1, RSTART + 3) sprintf("%d", x) substr($0, RSTART + RLENGTH)
             } { print }' > "$scratch/edits.json"
    t_json=$(bench_best_of_3 /dev/null "$meshplace" --apply --dry-run "$scratch/edits.json" "$track")
    bench_timed_peak "$scratch/peak" /dev/null "$meshplace" --apply --dry-run "$scratch/edits.json" "$track" > /dev/null
    echo "JSON:     $(stat -c %s "$scratch/edits.json") bytes   --dry-run: ${t_json} s   $(peak_line "$scratch/edits.json")"
    apply_peak "${ramdisk:-$scratch}" "$scratch/edits.json"
    "$meshplace" --apply --dry-run "$scratch/edits.json" "$scratch/original.3do" > "$scratch/json.out"
    "$meshplace" --apply --dry-run "$scratch/edits.csv" "$scratch/original.3do" > "$scratch/csv.out"
    if ! cmp -s "$scratch/json.out" "$scratch/csv.out"; then
        echo "the JSON edits do not make the changes of the CSV edits" >&2
        exit 1
    fi
    echo "JSON --apply: $(peak_line "$scratch/edits.json")"
    rm -f "$track"
done
