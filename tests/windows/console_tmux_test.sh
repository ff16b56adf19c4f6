#!/usr/bin/env bash
# meshplace.exe in a Windows console: wine draws its console on the tty of a
# tmux pane, so the console backend is driven as a user drives it, keys typed
# by their tmux names. Edits a track that places TREE three times and checks
# the file's values; reads the placement screen back; Ctrl-C in the middle of
# a placement ends with the message and status 3 and writes nothing more.
# Wine does not give the earlier screen back when the program ends, so that
# part of leaving the console is not checked here, and standard error goes
# to a file, since wine does not show what is written to the earlier screen.
# Wine turns a terminal's ESC [ H and ESC [ F into the Home and End keys but
# drops tmux's own Home and End (ESC [ 1 ~, ESC [ 4 ~): those two keys are
# typed as the sequences that wine knows.
# Usage: console_tmux_test.sh PATH-TO-MESHPLACE.EXE PATH-TO-MKTRACK.EXE WINE...
set -euo pipefail

meshplace=$(realpath "$1")
mktrack=$(realpath "$2")
shift 2
wine=("$@")
. "$(dirname "$0")/../support/tmux_lib.sh"
tmux_require bash od
tmux_start wincon

mkdir "$work/fixtures"
# mktrack.exe prints its offsets as text, its line ends as CR LF.
mapfile -t body < <("${wine[@]}" "$mktrack" "$work/fixtures" | tr -d '\r')
check "fixture: three placements of TREE" "${#body[@]}" "3"

value() {  # file, byte offset: the 32-bit little-endian value there
    od -An -t d4 -j "$2" -N 4 "$1" | tr -d ' '
}

start() {  # name: meshplace.exe on a fresh copy of the track in $work/NAME
    mkdir "$work/$1"
    cp "$work/fixtures/track.3do" "$work/$1/track.3do"
    local q
    printf -v q '%q ' "${wine[@]}" "$meshplace"
    tm new-session -d -s "$1" -x 80 -y 25 \
        "cd $work/$1 && env TERM=tmux-256color $q track tree 2>stderr; echo \"meshplace status \$?\"; sleep 600"
}

home=$'\e[H' end=$'\e[F'

# Three placements: x of the first typed, the second passed with Escape in
# every field, x of the third typed, then changed with Home and Delete, y of
# the third with End and Backspace.
start edit
wait_for edit "File-Offset:" || true
check "edit: screen row 1" "$(row edit 1)" "File-Offset:              152"
check "edit: screen row 2" "$(row edit 2)" "3DO-File:                TREE"
wait_row edit 3 "Position     x:          1000new:         1000" || true
tm send-keys -t edit 5
wait_row edit 3 "Position     x:          1000new: 5" || true
tm send-keys -t edit Enter Enter Enter Enter Enter Enter
sleep 1
tm send-keys -t edit Space
wait_for edit "-400" || true
for _ in 1 2 3 4 5 6; do tm send-keys -t edit Escape; sleep 0.3; done
sleep 1
tm send-keys -t edit Space
wait_row edit 3 "Position     x:             7new:            7" || true
tm send-keys -t edit 1 2
tm send-keys -t edit -l "$home"
tm send-keys -t edit Delete Enter 3 4 Left Left
tm send-keys -t edit -l "$end"
tm send-keys -t edit BSpace Enter Enter Enter Enter Enter
sleep 1
tm send-keys -t edit Space
wait_for edit "meshplace status 0" || true
track=$work/edit/track.3do
check "edit: first x" "$(value "$track" "${body[0]}")" "5"
check "edit: first y" "$(value "$track" $((body[0] + 4)))" "2000"
check "edit: second x, kept by Escape" "$(value "$track" "${body[1]}")" "-400"
check "edit: second v2, kept by Escape" "$(value "$track" $((body[1] + 20)))" "5"
check "edit: third x, after Home and Delete" "$(value "$track" "${body[2]}")" "2"
check "edit: third y, after End and Backspace" "$(value "$track" $((body[2] + 4)))" "3"
check "edit: third z" "$(value "$track" $((body[2] + 8)))" "9"
check "edit: no message" "$(cat "$work/edit/stderr")" ""

# Ctrl-C while the first placement's x field has a new value on screen.
start interrupt
wait_row interrupt 3 "Position     x:          1000new:         1000" || true
tm send-keys -t interrupt 9
wait_row interrupt 3 "Position     x:          1000new: 9" || true
tm send-keys -t interrupt C-c
wait_for interrupt "meshplace status 3" || true
check "interrupt: message" "$(cat "$work/interrupt/stderr")" "Interrupted
Abnormal program termination"
cmp -s "$work/interrupt/track.3do" "$work/fixtures/track.3do" || fail "interrupt: the track changed"

tmux_report "console checks"
