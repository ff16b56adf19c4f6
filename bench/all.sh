#!/usr/bin/env bash
# all.sh: every benchmark on both file shapes in one run, at the sizes of
# the figures we keep: meshlist, meshconv, its durable outputs and meshimport
# on a 68 MB file, meshplace on a 200 MB track with 300 placements, its batch
# edits and the apply of a scene against the same edits as CSV on one with
# about 10000 placements. BUILD and SHAPES are passed on.
set -euo pipefail
here=$(dirname "$0")
bash "$here/meshlist_bench.sh" 68
bash "$here/meshconv_bench.sh" 68
bash "$here/export_bench.sh" 68
bash "$here/durable_bench.sh" 68
bash "$here/import_bench.sh" 68
bash "$here/meshplace_bench.sh" 200 300
bash "$here/meshplace_batch_bench.sh" 200 10000
bash "$here/meshplace_scene_bench.sh" 200 10000
