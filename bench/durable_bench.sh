#!/usr/bin/env bash
# durable_bench.sh [SIZE_MB]: meshconv's durable outputs (3DV, OBJ, glb) on
# the disk against the two limits of the same run, for a generated object
# file of SIZE_MB megabytes (default 68) of each shape (bench_shapes in
# common.sh):
#   the work:  the same conversion with its output on tmpfs (/dev/shm),
#              where the flush writes nothing to a disk;
#   the disk:  `dd bs=1M conv=fsync` writing as many bytes as the output has
#              (3DV; OBJ's two files; glb) to the same file system, flushed.
# and prints the disk's time over the larger of the two (target <= 1.25).
# The disk is the file system of ${TMPDIR:-/tmp}. Each time is the best of
# three; the input is read from the page cache and the disk is synced
# before each timed run, so that none starts with writes pending. Builds
# nothing; takes the programs from $BUILD (default build/).
set -euo pipefail
. "$(dirname "$0")/common.sh"

size_mb=${1:-68}
build=$(bench_build_dir)
meshconv=$build/meshconv/meshconv
genobj=$build/tools/genobj
bench_require "$meshconv" "$genobj"
bench_scratch
bench_tmpfs
if [ -z "$ramdisk" ]; then
  echo "no tmpfs at /dev/shm: no limit for the work can be taken" >&2
  exit 1
fi
disk=$scratch/disk
mkdir -p "$disk"
disk_type=$(df --output=fstype "$disk" | tail -n 1)

# The files a conversion into FORMAT of in.3do writes in its directory.
outputs_of() {
  case "$1" in
    3dv) echo in.3DV ;;
    obj) echo in.obj in.mtl ;;
    glb) echo in.glb ;;
  esac
}

# convert_in DIR FORMAT: converts DIR/in.3do and prints the seconds; the
# outputs stay until the next run.
convert_in() {
  local dir=$1 format=$2 f
  for f in $(outputs_of "$format"); do rm -f "$dir/$f"; done
  cat "$dir/in.3do" > /dev/null
  sync
  bench_seconds /dev/null "$meshconv" --format "$format" "$dir/in.3do"
}

# dd_on_disk BYTES: writes BYTES bytes with dd bs=1M conv=fsync into a new
# file on the disk and prints the seconds.
dd_on_disk() {
  rm -f "$disk/dd.out"
  sync
  bench_seconds /dev/null dd if=/dev/zero of="$disk/dd.out" bs=1M iflag=count_bytes count="$1" conv=fsync status=none
}

for shape in $(bench_shapes); do
  bench_genobj "$genobj" "$shape" "$ramdisk/in.3do" "$size_mb"
  cp "$ramdisk/in.3do" "$disk/in.3do"
  echo "== durable meshconv, $shape shape: $(stat -c %s "$ramdisk/in.3do") bytes; the disk is $disk_type"
  for format in 3dv obj glb; do
    t_work=$(bench_shortest_of_3 convert_in "$ramdisk" "$format")
    t_disk=$(bench_shortest_of_3 convert_in "$disk" "$format")
    bytes=0
    for f in $(outputs_of "$format"); do bytes=$((bytes + $(stat -c %s "$disk/$f"))); done
    t_dd=$(bench_shortest_of_3 dd_on_disk "$bytes")
    rm -f "$disk/dd.out"
    limit=$(awk -v a="$t_work" -v b="$t_dd" 'BEGIN { print (a > b ? a : b) }')
    echo "$format: on $disk_type ${t_disk} s, on tmpfs ${t_work} s, dd of $bytes bytes ${t_dd} s;" \
      "$disk_type / tmpfs $(bench_ratio "$t_disk" "$t_work"), dd / tmpfs $(bench_ratio "$t_dd" "$t_work")," \
      "$disk_type / larger limit $(bench_ratio "$t_disk" "$limit")  (target <= 1.25)"
    for f in $(outputs_of "$format"); do rm -f "$disk/$f" "$ramdisk/$f"; done
  done
  rm -f "$ramdisk/in.3do" "$disk/in.3do"
done
