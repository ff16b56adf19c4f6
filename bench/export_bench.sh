#!/usr/bin/env bash
# export_bench.sh [SIZE_MB]: the exports to OBJ and glb against the 3DV
# conversion of the same generated object file of SIZE_MB megabytes
# (default 68), of each shape (bench_shapes in common.sh), from one run:
# the time of each and its ratio to the 3DV conversion's (target <= 1.2), and
# the peak resident memory of each against the limit of 32 bytes per vertex
# entry of the file plus 8 MiB. All on tmpfs where there is one.
# Then the material-rich case (genobj --material-rich), on its own.
# Then --scene on a track that places 10,000 objects from 50 files: the time,
# the meshes in the glb, and how often each placed file was opened (strace;
# a conversion reads its file in two walks, so 2 is "converted once").
# Builds nothing; takes the programs from $BUILD (default build/).
set -euo pipefail
. "$(dirname "$0")/common.sh"

size_mb=${1:-68}
build=$(bench_build_dir)
meshconv=$build/meshconv/meshconv
genobj=$build/tools/genobj
bench_require "$meshconv" "$genobj"
bench_scratch
bench_tmpfs
work=${ramdisk:-$scratch}
[ -n "$ramdisk" ] || echo "no tmpfs at /dev/shm: measured on $(df --output=fstype "$scratch" | tail -n 1)"

# The vertex entries of an object file: the data area up to the first
# record word of type 1 to 4, in entries of 20 bytes, as the converter finds it.
vertex_entries() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
mip, pmp, tdo = struct.unpack_from('<3i', data, 8)
start = 20 + 8 * (mip + pmp + tdo)
words = memoryview(data)[start:start + (len(data) - start) // 4 * 4].cast('I')
for k, w in enumerate(words):
    if 0x80000001 <= w <= 0x80000004:
        print(4 * k // 20)
        break
else:
    print(len(words) * 4 // 20)
PY
}

for shape in $(bench_shapes); do
  input=$work/in.3do
  bench_genobj "$genobj" "$shape" "$input" "$size_mb"
  cat "$input" > /dev/null
  entries=$(vertex_entries "$input")
  limit_kb=$(( (32 * entries + 1023) / 1024 + 8192 ))
  echo "== $shape shape: $(stat -c %s "$input") bytes, $entries vertex entries; memory limit $limit_kb KiB"
  t_3dv=$(bench_timed_peak "$scratch/peak" /dev/null "$meshconv" "$input")
  echo "3dv: ${t_3dv} s, peak $(cat "$scratch/peak") KiB, $(stat -c %s "$work/in.3DV") bytes"
  rm -f "$work/in.3DV"
  for format in obj glb; do
    t=$(bench_timed_peak "$scratch/peak" /dev/null "$meshconv" --format "$format" "$input")
    peak=$(cat "$scratch/peak")
    materials=$( [ "$format" = obj ] && grep -c '^newmtl' "$work/in.mtl" || true)
    echo "$format: ${t} s = $(bench_ratio "$t" "$t_3dv") x 3dv (target <= 1.2), peak $peak KiB = $(bench_ratio "$peak" "$limit_kb") x limit, $(stat -c %s "$work/in.$format") bytes${materials:+, $materials materials}"
    rm -f "$work/in.$format" "$work/in.mtl"
  done
  rm -f "$input"
done

# The material-rich case, reported on its own: the hard shape with a texture
# map number for nearly every textured polygon, so a material for nearly
# every one. Its memory grows with the materials; each one's share is the
# export's peak above the 3DV conversion's, over the materials.
input=$work/in.3do
"$genobj" --material-rich "$input" "$size_mb"
cat "$input" > /dev/null
entries=$(vertex_entries "$input")
limit_kb=$(( (32 * entries + 1023) / 1024 + 8192 ))
echo "== material-rich case: $(stat -c %s "$input") bytes, $entries vertex entries; memory limit $limit_kb KiB"
t_3dv=$(bench_timed_peak "$scratch/peak" /dev/null "$meshconv" "$input")
peak_3dv=$(cat "$scratch/peak")
echo "3dv: ${t_3dv} s, peak $peak_3dv KiB"
rm -f "$work/in.3DV"
for format in obj glb; do
  t=$(bench_timed_peak "$scratch/peak" /dev/null "$meshconv" --format "$format" "$input")
  peak=$(cat "$scratch/peak")
  if [ "$format" = obj ]; then
    materials=$(grep -c '^newmtl' "$work/in.mtl")
  else
    materials=$(python3 -c 'import json, struct, sys
b = open(sys.argv[1], "rb").read(); n = struct.unpack_from("<I", b, 12)[0]
print(len(json.loads(b[20:20 + n])["materials"]))' "$work/in.glb")
  fi
  echo "$format: ${t} s = $(bench_ratio "$t" "$t_3dv") x 3dv (target <= 2), peak $peak KiB = $(bench_ratio "$peak" "$limit_kb") x limit, $materials materials, $(( (peak - peak_3dv) * 1024 / materials )) bytes per material above the 3DV conversion (target <= 64)"
  rm -f "$work/in.$format" "$work/in.mtl"
done
rm -f "$input"

echo "== --scene: a track placing 10,000 objects from 50 files"
scene=$work/scene
mkdir -p "$scene"
for k in $(seq 0 49); do "$genobj" --seed "$k" "$scene/obj$(printf %02d "$k").3do" 1; done
python3 - "$scene/track.3do" <<'PY'
import struct, sys
names = [b'OBJ%02d' % k for k in range(50)]
data = b''.join(struct.pack('<5i', 0, x, 0, z, 0) for x, z in ((0, 0), (100000, 0), (0, 100000)))
data += struct.pack('<I5i', 0x80000001, 3, 2, 0, 20, 40)
for i in range(10000):
    data += struct.pack('<I7i', 0x8000000F, (i % 100) * 50000, 0, (i // 100) * 50000, i % 360, 0, 0, -(i % 50 + 1))
header = struct.pack('<5i', len(data), 0, 0, 0, len(names))
open(sys.argv[1], 'wb').write(header + b''.join(n.ljust(8, b'\0') for n in names) + data)
PY
t=$(bench_timed_peak "$scratch/peak" /dev/null "$meshconv" --scene --format glb "$scene/track.3do")
meshes=$(python3 -c 'import json, struct, sys
b = open(sys.argv[1], "rb").read(); n = struct.unpack_from("<I", b, 12)[0]
print(len(json.loads(b[20:20 + n])["meshes"]))' "$scene/track.glb")
echo "scene: ${t} s, peak $(cat "$scratch/peak") KiB, $meshes meshes (the track and 50 objects), $(stat -c %s "$scene/track.glb") bytes"
if command -v strace > /dev/null; then
  strace -f -qq -e trace=openat -o "$scratch/opens" "$meshconv" --scene --format glb "$scene/track.3do"
  echo "opens of each placed file: $(grep -o 'obj[0-9]*\.3do"' "$scratch/opens" | sort | uniq -c | awk '{print $1}' | sort | uniq -c | awk '{printf "%s files %s times; ", $1, $2}')"
fi
t_each=0
start=$(date +%s%N)
for f in "$scene"/obj*.3do; do "$meshconv" --format glb "$f" 2> /dev/null; done
end=$(date +%s%N)
echo "the 50 files converted one by one: $(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }') s"
