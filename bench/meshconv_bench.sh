#!/usr/bin/env bash
# meshconv_bench.sh [SIZE_MB]: converts a generated object file of SIZE_MB
# megabytes (default 200) of each shape (bench_shapes in common.sh: friendly
# and hard, or $SHAPES) and prints, from one run per shape, the corners
# converted per second, the ratio of meshconv's time to its limit, a plain
# copy (cat in.3do > /dev/null; cat out.3DV > copy.3DV), and meshconv's peak
# resident memory. The ratio is taken on tmpfs (/dev/shm), where nothing
# waits for a disk; the same conversion into a directory on the disk shows
# separately what writing to the disk costs. Each time is the best of three.
# The flush (fsync) of the output before it takes its name is timed on its
# own, on tmpfs and on the disk: the conversion runs once more under strace,
# which stops the program only at fsync (--seccomp-bpf) and times that call,
# and the figure is the ratio of the whole conversion to the conversion less
# the flush (skipped without strace). RUNS=n repeats each run n times on the
# same input, each with its own figures. Builds nothing; takes the programs from $BUILD (default build/).
# The input is read from the page cache; the disk is synced before each
# timed part so that both start with no writes pending. Everything is
# written in scratch directories, removed at the end.
set -euo pipefail
. "$(dirname "$0")/common.sh"

size_mb=${1:-200}
runs=${RUNS:-1}
build=$(bench_build_dir)
meshconv=$build/meshconv/meshconv
genobj=$build/tools/genobj
bench_require "$meshconv" "$genobj"
bench_scratch
bench_tmpfs
work=${ramdisk:-$scratch}
[ -n "$ramdisk" ] || echo "no tmpfs at /dev/shm: the limit is taken on $(df --output=fstype "$scratch" | tail -n 1)"

# convert_in DIR: copies the input into DIR, converts it there and prints the
# seconds; the peak resident memory goes to $scratch/peak. The 3DV file stays.
convert_in() {
  local dir=$1
  [ "$dir/in.3do" -ef "$input" ] || cp "$input" "$dir/in.3do"
  cat "$dir/in.3do" > /dev/null
  rm -f "$dir/in.3DV"
  sync
  bench_timed_peak "$scratch/peak" /dev/null "$meshconv" "$dir/in.3do"
}

# best_conversion_in DIR: the shortest of three conversions in DIR, in
# seconds; the peak resident memory of the last one is in $scratch/peak.
best_conversion_in() { bench_shortest_of_3 convert_in "$1"; }

# flush_in DIR: converts in DIR as convert_in does, under strace, and prints
# the seconds of the whole run and of its fsync calls.
flush_in() {
  local dir=$1 total flush
  rm -f "$dir/in.3DV"
  sync
  total=$(bench_seconds /dev/null strace -f --seccomp-bpf -e trace=fsync -T -o "$scratch/fsync.log" "$meshconv" "$dir/in.3do")
  flush=$(sed -n 's/.*<\([0-9.]*\)>$/\1/p' "$scratch/fsync.log" | awk '{ s += $1 } END { printf "%.3f", s }')
  rm -f "$dir/in.3DV"
  echo "$total $flush"
}

# flush_report WHERE DIR: the line on what the flush costs in DIR.
flush_report() {
  local where=$1 total flush
  if ! command -v strace > /dev/null; then
    echo "flush on $where: not measured (strace is not installed)"
    return
  fi
  read -r total flush < <(flush_in "$2")
  echo "flush on $where: ${flush} s of ${total} s   conversion / conversion without the flush: $(bench_ratio "$total" "$(awk -v t="$total" -v f="$flush" 'BEGIN { printf "%.3f", t - f }')")"
}

# One run of meshconv and of the copy on tmpfs, and of meshconv on the disk:
# prints the figures of that run.
bench_run() {
  local t_meshconv t_disk t_copy peak_kb corners faces output output_bytes
  output=$work/in.3DV
  t_meshconv=$(best_conversion_in "$work")
  peak_kb=$(cat "$scratch/peak")
  corners=$(head -n 1 "$output" | sed -n 's/^shell {; Vertices = \([0-9]*\), Faces = \([0-9]*\)$/\1/p')
  faces=$(head -n 1 "$output" | sed -n 's/^shell {; Vertices = \([0-9]*\), Faces = \([0-9]*\)$/\2/p')
  output_bytes=$(stat -c %s "$output")

  sync
  t_copy=$(bench_best_of_3 "$work/copy.3DV" bash -c 'cat "$1" > /dev/null; cat "$2"' _ "$work/in.3do" "$output")
  rm -f "$work/copy.3DV" "$output"

  echo "input:    $(stat -c %s "$input") bytes, 3DV file: $output_bytes bytes, $faces faces, $corners corners"
  echo "meshconv: ${t_meshconv} s, $(awk -v c="$corners" -v t="$t_meshconv" 'BEGIN { printf "%.1f", (t > 0 ? c / t / 1e6 : 0) }') million corners per second"
  echo "limit:    ${t_copy} s (copy)   meshconv / limit: $(bench_ratio "$t_meshconv" "$t_copy")  (target <= 2)"
  echo "peak resident memory of meshconv: ${peak_kb} KiB  (target <= 8192; cached pages of the input are the system's, not counted)"
  if [ -n "$ramdisk" ]; then
    mkdir -p "$scratch/disk"
    t_disk=$(best_conversion_in "$scratch/disk")
    rm -f "$scratch/disk/in.3DV"
    echo "meshconv with the output on $(df --output=fstype "$scratch" | tail -n 1): ${t_disk} s, of which writing and flushing to the disk: $(awk -v d="$t_disk" -v r="$t_meshconv" 'BEGIN { printf "%.3f", (d > r ? d - r : 0) }') s"
    flush_report tmpfs "$work"
    flush_report "the disk ($(df --output=fstype "$scratch" | tail -n 1))" "$scratch/disk"
  else
    flush_report "$(df --output=fstype "$scratch" | tail -n 1)" "$work"
  fi
}

for shape in $(bench_shapes); do
  input=$work/in.3do
  bench_genobj "$genobj" "$shape" "$input" "$size_mb"
  echo "== meshconv, $shape shape"
  for run in $(seq "$runs"); do
    [ "$runs" -gt 1 ] && echo "run $run of $runs"
    bench_run
  done
  rm -f "$input" "$scratch/disk/in.3do"
done
