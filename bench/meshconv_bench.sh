#!/usr/bin/env bash
# meshconv_bench.sh [SIZE_MB]: converts a generated object file of SIZE_MB
# megabytes (default 200) and prints, from one run, the corners converted
# per second, the ratio of meshconv's time to the time of a plain copy
# (cat in.3do > /dev/null; cat out.3DV > copy.3DV) and meshconv's peak
# resident memory. RUNS=n repeats the run n times on the same input, each
# with its own figures. Builds nothing; takes the programs from $BUILD
# (default build/). The input is read from the page cache; the disk is
# synced before each timed part so that both start with no writes pending.
# Everything is written in a scratch directory, removed at the end.
set -euo pipefail
. "$(dirname "$0")/common.sh"

size_mb=${1:-200}
runs=${RUNS:-1}
build=$(bench_build_dir)
meshconv=$build/meshconv/meshconv
genobj=$build/tools/genobj
bench_require "$meshconv" "$genobj"
bench_scratch
input=$scratch/in.3do
output=$scratch/in.3DV

"$genobj" "$input" "$size_mb"
cat "$input" > /dev/null  # into the page cache before anything is timed

# One run of meshconv and of the copy: prints the figures of that run.
bench_run() {
  rm -f "$output"
  sync
  local start end peak_kb t_meshconv t_copy corners faces output_bytes
  start=$(date +%s%N)
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f %M -o "$scratch/peak" "$meshconv" "$input"
    peak_kb=$(tail -n 1 "$scratch/peak")
  else
    peak_kb=$(python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$meshconv" "$input")
  fi
  end=$(date +%s%N)
  t_meshconv=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')

  corners=$(head -n 1 "$output" | sed -n 's/^shell {; Vertices = \([0-9]*\), Faces = \([0-9]*\)$/\1/p')
  faces=$(head -n 1 "$output" | sed -n 's/^shell {; Vertices = \([0-9]*\), Faces = \([0-9]*\)$/\2/p')
  output_bytes=$(stat -c %s "$output")

  sync
  t_copy=$(bench_seconds /dev/null bash -c 'cat "$1" > /dev/null; cat "$2" > "$3"' _ "$input" "$output" "$scratch/copy.3DV")
  rm -f "$scratch/copy.3DV"

  echo "input:    $(stat -c %s "$input") bytes, 3DV file: $output_bytes bytes, $faces faces, $corners corners"
  echo "meshconv: ${t_meshconv} s, $(awk -v c="$corners" -v t="$t_meshconv" 'BEGIN { printf "%.1f", (t > 0 ? c / t / 1e6 : 0) }') million corners per second"
  echo "copy:     ${t_copy} s        meshconv / copy: $(bench_ratio "$t_meshconv" "$t_copy")  (target < 3)"
  echo "peak resident memory of meshconv: ${peak_kb} KiB  (target < 8192; cached pages of the input are the system's, not counted)"
}

for run in $(seq "$runs"); do
  [ "$runs" -gt 1 ] && echo "run $run of $runs"
  bench_run
done
