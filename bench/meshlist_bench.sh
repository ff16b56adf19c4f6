#!/usr/bin/env bash
# meshlist_bench.sh [SIZE_MB]: lists a generated object file of SIZE_MB
# megabytes (default 200) of each shape (bench_shapes in common.sh: friendly
# and hard, or $SHAPES) and compares the time with od, and with the physical
# limit: reading the input (cat) plus writing as many bytes as the listing
# has (dd). Prints the ratios of one run per shape, every time in it but
# od's the best of three, and the peak resident memory of meshlist. Builds
# nothing; takes the programs from $BUILD (default build/). All runs read
# the input from the page cache and write to files in a scratch directory,
# removed at the end.
set -euo pipefail
. "$(dirname "$0")/common.sh"

size_mb=${1:-200}
build=$(bench_build_dir)
meshlist=$build/meshlist/meshlist
genobj=$build/tools/genobj
bench_require "$meshlist" "$genobj"
bench_scratch
input=$scratch/in.3do

for shape in $(bench_shapes); do
  bench_genobj "$genobj" "$shape" "$input" "$size_mb" 300
  cat "$input" > /dev/null  # into the page cache before anything is timed

  bench_timed_peak "$scratch/peak" "$scratch/listing" "$meshlist" "$input" > /dev/null
  peak_kb=$(cat "$scratch/peak")
  listing_bytes=$(stat -c %s "$scratch/listing")
  t_meshlist=$(bench_best_of_3 "$scratch/listing" "$meshlist" "$input")
  rm -f "$scratch/listing"

  t_od=$(bench_seconds "$scratch/od" od -An -td4 -v "$input")
  rm -f "$scratch/od"

  t_cat=$(bench_best_of_3 /dev/null cat "$input")
  mib=$(( (listing_bytes + 1048575) / 1048576 ))
  t_dd=$(bench_best_of_3 "$scratch/zeros" dd if=/dev/zero bs=1M count="$mib" status=none)
  rm -f "$scratch/zeros"
  t_limit=$(awk -v a="$t_cat" -v b="$t_dd" 'BEGIN { printf "%.3f", a + b }')

  echo "== meshlist, $shape shape"
  echo "input:    $(stat -c %s "$input") bytes, listing: $listing_bytes bytes"
  echo "meshlist: ${t_meshlist} s"
  echo "od:       ${t_od} s        meshlist / od:    $(bench_ratio "$t_meshlist" "$t_od")  (target <= 0.10)"
  echo "limit:    ${t_limit} s (cat ${t_cat} s + dd ${t_dd} s)   meshlist / limit: $(bench_ratio "$t_meshlist" "$t_limit")  (target <= 2)"
  echo "peak resident memory of meshlist: ${peak_kb} KiB  (target <= 8192; cached pages of the input are the system's, not counted)"
done
