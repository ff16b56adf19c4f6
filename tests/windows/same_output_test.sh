#!/usr/bin/env bash
# The Windows programs under wine give the same bytes as the native programs
# on the same inputs: the listing and the JSON listing on standard output,
# the 3DV file, the OBJ and MTL files, the glb file and the glb scene, the
# object file imported again from the OBJ export, the messages and the exit
# status. Inputs: the bundled examples and copies of them cut short, the fuzz
# seed files and large files that genobj writes, of the friendly and the
# hard shape.
#   same_output_test.sh NATIVE_BUILD WINDOWS_BUILD SOURCE_DIR WINE...
set -uo pipefail
native=$1 windows=$2 source=$3
shift 3
wine=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 converted=0 failed=0 imported=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Runs one program on one input in a directory of its own, leaving there the
# program's standard output, standard error, exit status and the files it
# wrote. The placed objects of the bundled track lie beside the input.
run_tool() {  # side run-name input command...
    local dir=$work/$1/$2 input=$3
    shift 3
    mkdir -p "$dir"
    cp "$source"/examples/tree.3do "$source"/examples/house.3do "$dir/"
    cp "$input" "$dir/input.3do"
    (cd "$dir" && "$@" >stdout 2>stderr </dev/null; echo $? >status)
}

compare() {  # run-name input-name
    local run=$1 name=$2 file
    [ "$(ls "$work/native/$run")" = "$(ls "$work/windows/$run")" ] || fail "$run $name: other files"
    for file in "$work/native/$run"/*; do
        cmp -s "$file" "$work/windows/$run/${file##*/}" || fail "$run $name: ${file##*/} differs"
    done
}

runs=(meshlist "meshlist --json" meshconv "meshconv --format obj" "meshconv --format glb"
      "meshconv --scene --format glb")

inputs=("$source"/examples/*.3do "$source"/fuzz/corpus/fuzz_meshlist/*.3do)
"$native/tools/genobj" "$work/friendly.3do" 8 >/dev/null
"$native/tools/genobj" --hard "$work/hard.3do" 8 >/dev/null
inputs+=("$work/friendly.3do" "$work/hard.3do")
# Cut short, they fail: the messages and the listing up to the fault.
for example in "$source"/examples/*.3do; do
    head -c 150 "$example" >"$work/cut-$(basename "$example")"
    inputs+=("$work/cut-$(basename "$example")")
done

for input in "${inputs[@]}"; do
    name=$(basename "$input")
    rm -rf "$work/native" "$work/windows"
    for run in "${runs[@]}"; do
        read -r tool options <<<"$run"
        # shellcheck disable=SC2086  # the options are words
        run_tool native "${run// /_}" "$input" "$native/$tool/$tool" $options input.3do
        # shellcheck disable=SC2086
        run_tool windows "${run// /_}" "$input" "${wine[@]}" "$windows/$tool/$tool.exe" $options input.3do
        compare "${run// /_}" "$name"
    done
    # The import of the OBJ model that the native export wrote.
    exported=$work/native/meshconv_--format_obj
    if [ "$(cat "$exported/status")" = 0 ]; then
        for side in native windows; do
            mkdir -p "$work/$side/meshimport"
            cp "$exported/input.obj" "$exported/input.mtl" "$work/$side/meshimport/"
        done
        (cd "$work/native/meshimport" && "$native/meshimport/meshimport" input.obj >stdout 2>stderr </dev/null; echo $? >status)
        (cd "$work/windows/meshimport" && "${wine[@]}" "$windows/meshimport/meshimport.exe" input.obj >stdout 2>stderr \
            </dev/null; echo $? >status)
        compare meshimport "$name"
        [ "$(cat "$work/native/meshimport/status")" = 0 ] && imported=$((imported + 1))
    fi
    # The inputs must exercise the programs, not merely fail alike.
    if [ "$(cat "$work/native/meshconv/status")" = 0 ]; then converted=$((converted + 1)); else failed=$((failed + 1)); fi
done

echo "compared ${#inputs[@]} inputs; $converted converted, $failed failed alike; $imported imported again from OBJ"
[ "$imported" -ge 4 ] || fail "too few OBJ models imported: the comparison of the import proves little"
[ "$converted" -ge 4 ] && [ "$failed" -ge 2 ] || fail "too few inputs that convert or fail: the comparison proves little"
if [ "$failures" -gt 0 ]; then
    echo "$failures difference(s)"
    exit 1
fi
echo "all outputs byte-identical"
