#!/usr/bin/env bash
# import_bench.sh [SIZE_MB]: the import of the OBJ and the glb exported from
# a generated object file of SIZE_MB megabytes (default 68), of each shape
# (bench_shapes in common.sh), from one run: the time of each import and its
# ratio to the time of the export that made its model (target <= 1.5), and
# its peak resident memory against the size of the model file (target <= 3
# times; the OBJ model counts with its MTL library). All on tmpfs where
# there is one. Builds nothing; takes the programs from $BUILD (default build/).
set -euo pipefail
. "$(dirname "$0")/common.sh"

size_mb=${1:-68}
build=$(bench_build_dir)
meshconv=$build/meshconv/meshconv
meshimport=$build/meshimport/meshimport
genobj=$build/tools/genobj
bench_require "$meshconv" "$meshimport" "$genobj"
bench_scratch
bench_tmpfs
work=${ramdisk:-$scratch}
[ -n "$ramdisk" ] || echo "no tmpfs at /dev/shm: measured on $(df --output=fstype "$scratch" | tail -n 1)"

for shape in $(bench_shapes); do
  input=$work/in.3do
  bench_genobj "$genobj" "$shape" "$input" "$size_mb"
  echo "== $shape shape: $(stat -c %s "$input") bytes"
  for format in obj glb; do
    t_export=$(bench_timed_peak "$scratch/peak" /dev/null "$meshconv" --format "$format" -o "$work/model.$format" "$input")
    model_bytes=$(stat -c %s "$work/model.$format")
    [ "$format" = glb ] || model_bytes=$((model_bytes + $(stat -c %s "$work/model.mtl")))
    rm -f "$work/out.3do"
    t=$(bench_timed_peak "$scratch/peak" /dev/null "$meshimport" -o "$work/out.3do" "$work/model.$format")
    peak=$(cat "$scratch/peak")
    echo "import $format: ${t} s = $(bench_ratio "$t" "$t_export") x the export's ${t_export} s (target <= 1.5)," \
         "peak $peak KiB = $(bench_ratio "$((peak * 1024))" "$model_bytes") x the model's $model_bytes bytes (target <= 3)"
    rm -f "$work/model.$format" "$work/model.mtl" "$work/out.3do"
  done
  rm -f "$input"
done
