#!/usr/bin/env bash
# The placement editor in a real terminal: tmux on a private server, panes of
# 80 x 25, keys typed by their tmux names as a user types them. Edits a track
# that places TREE three times and compares the file byte for byte with an
# expected copy; reads the placement screen back from the pane; runs the
# failure rows; kills the editor in the middle of a placement (SIGTERM,
# Ctrl-C, Ctrl-\, SIGHUP); stops it with Ctrl-Z and continues it with fg;
# reads keys under TERM=xterm-256color that its description lacks; refuses
# a terminal that cannot move the cursor; and starts a second editor
# on a track that is being edited. After every run the terminal must be given
# back: main screen with its old content, cursor shown, keypad and tty modes
# as before.
# Usage: editor_tmux_test.sh PATH-TO-MESHPLACE PATH-TO-MKTRACK
set -euo pipefail

meshplace=$(realpath "$1")
mktrack=$(realpath "$2")
lsan_suppressions="$(cd "$(dirname "$0")" && pwd)/terminal_lsan.supp"
. "$(dirname "$0")/../support/tmux_lib.sh"
tmux_require bash cmp dd od
tmux_start edtest

# The fixtures: track.3do places TREE three times (bodies at the offsets that
# mktrack prints) and HOUSE once; unknown.3do has a bad word after a body.
mkdir "$work/fixtures"
mapfile -t body < <("$mktrack" "$work/fixtures")
check "fixture: three placements of TREE" "${#body[@]}" "3"
track=$work/fixtures/track.3do
# The values of the three bodies of TREE in the fixture.
old1=(1000 2000 3000 10 20 30)
old2=(-400 500 -600 45 -5 5)
old3=(7 8 9 90 1 2)
tree=-1

# A directory of its own for one run, with a fresh copy of the track.
workdir() {  # name
    mkdir "$work/$1"
    cp "$track" "$work/$1/track.3do"
    echo "$work/$1"
}

# A pane that prints a line, notes the tty modes, runs meshplace in `dir`
# with the given arguments, prints its status, notes the modes again and
# waits for a line. The shell catches Ctrl-C's SIGINT and Ctrl-\'s SIGQUIT so
# that it lives on to print the status. meshplace is exec'ed from a shell
# that notes its pid. TERM is $pane_term. With $job_control set the shell is
# bash with job control: Ctrl-Z stops meshplace, the shell notes the tty modes
# in $work/NAME.stopped, prints STOPPED and after a line continues it with fg.
pane_term=tmux-256color
job_control=
start() {  # name, dir, meshplace args...
    local name=$1 dir=$2 shell=sh
    shift 2
    local run='sh -c '\''echo $$ > "$W/$N.pid"; exec "$P" "$@"'\'' sh "$@"; s=$?'
    if [ -n "$job_control" ]; then
        shell=bash
        run="set -m; $run"'; while [ $s -eq 148 ]; do stty -g > "$W/$N.stopped"; echo STOPPED; read line; fg; s=$?; done'
    fi
    local script='trap : INT QUIT; cd "$D"; echo BEFORE-EDIT; stty -g > "$W/$N.before"; '"$run"'; echo "meshplace status $s"; stty -g > "$W/$N.after"; read line'
    tm new-session -d -s "$name" -x 80 -y 25 \
        env LANG=C.UTF-8 TERM="$pane_term" ESCDELAY=25 LSAN_OPTIONS="suppressions=$lsan_suppressions" \
        W="$work" N="$name" D="$dir" P="$meshplace" "$shell" -c "$script" sh "$@"
    check "$name: pane size" "$(show "$name" '#{pane_width}x#{pane_height}')" "80x25"
}

# After meshplace has ended with `status`: main screen back with what was
# there before, cursor shown, keypad mode off, tty modes as before.
check_restored() { check_restored_after meshplace BEFORE-EDIT "$@"; }  # name, status

# The failure's message on the rows after the first, then the abnormal end.
check_failed() {  # name, message
    check_restored "$1" 3
    check "$1: message" "$(row "$1" 2)" "$2"
    check "$1: abnormal end" "$(row "$1" 3)" "Abnormal program termination"
    check "$1: status line" "$(row "$1" 4)" "meshplace status 3"
}

# Lets the pane's shell end: its rows are read before this.
finish() { tm send-keys -t "$1" Enter; }

# The pid of the meshplace that the pane runs.
editor_pid() { cat "$work/$1.pid"; }

# Row `row` of the placement screen: the label and the value read from the
# file; with a field text also "new: " at column 30 and the field from 35.
labels=("" "" "Position     x:  " "             y:  " "             z:  "
        "Orientation  h:  " "            v1: " "            v2: ")
screen_row() {  # row (3 to 8), old value, [field text]
    local line
    line=$(printf '%s%12d' "${labels[$1 - 1]}" "$2")
    if [ $# -ge 3 ]; then line=$(printf '%-29snew: %s' "$line" "$3"); fi
    printf '%s' "$line"
}

# Edits the field on `row` with `keys`: waits for the field to show the old
# value with the cursor on its first column, types the keys and waits until
# the field shows the value taken, as it will be written.
field() {  # target, row, old value, value taken, keys...
    local t=$1 r=$2 old=$3 taken=$4
    shift 4
    wait_row "$t" "$r" "$(screen_row "$r" "$old" "$(printf '%12d' "$old")")" || return 0
    check "$t: cursor on the first cell of the field on row $r" "$(show "$t" '#{cursor_x},#{cursor_y}')" "34,$((r - 1))"
    tm send-keys -t "$t" -- "$@"
    wait_row "$t" "$r" "$(screen_row "$r" "$old" "$(printf '%12d' "$taken")")" || true
}

# The six fields of one placement with Enter on each.
confirm_all() {  # target, six old values
    local t=$1 r
    shift
    for r in 3 4 5 6 7 8; do
        field "$t" "$r" "$1" "$1" Enter
        shift
    done
}

# Waits for the placement screen of the body at `offset`.
wait_placement() {  # target, body offset
    wait_row "$1" 1 "$(printf 'File-Offset:     %12d' $(($2 - 4)))"
}

# After the sixth field the editor waits for a key, the cursor right of the
# last field on row 8.
wait_key_prompt() {  # target
    local i
    for i in $(seq 1 100); do
        if [ "$(show "$1" '#{cursor_x},#{cursor_y}')" = "46,7" ]; then return 0; fi
        sleep 0.05
    done
    fail "$1: cursor not right of the last field: $(show "$1" '#{cursor_x},#{cursor_y}')"
}

# The placement whose body is at `offset` shown, its six old values kept
# with Enter, and the key after it pressed.
keep_placement() {  # target, body offset, six old values
    local t=$1 offset=$2
    shift 2
    wait_placement "$t" "$offset" && confirm_all "$t" "$@" && wait_key_prompt "$t"
    tm send-keys -t "$t" Enter
}

# Little-endian bytes of a signed 32-bit value, as printf escapes.
le32() {
    local v=$(($1 & 0xFFFFFFFF))
    printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((v & 255)) $((v >> 8 & 255)) $((v >> 16 & 255)) $((v >> 24 & 255))
}

# Writes a placement body of seven values into `file` at `offset`.
put_body() {  # file, offset, seven values
    local file=$1 offset=$2 bytes="" v
    shift 2
    for v in "$@"; do bytes+=$(le32 "$v"); done
    printf "$bytes" | dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
}

# A copy of the fixture track with the given bodies of TREE written in.
expected_track() {  # name, then "index v0 ... v5" for each changed body
    local file=$work/$1.expected
    shift
    cp "$track" "$file"
    while [ $# -gt 0 ]; do
        put_body "$file" "${body[$1]}" "${@:2:6}" "$tree"
        shift 7
    done
    echo "$file"
}

same_file() {  # description, actual, expected
    if ! cmp -s "$2" "$3"; then
        fail "$1: $2 differs from $3 at (offset, byte octal actual, expected):"
        cmp -l "$2" "$3" | head -n 20 || true
    fi
}

same_body() {  # description, actual file, expected file, body index
    local at=${body[$4]}
    check "$1" "$(od -An -td4 -j "$at" -N 28 "$2")" "$(od -An -td4 -j "$at" -N 28 "$3")"
}

# --- Three placements edited with digits, Backspace, Delete, Home/End, Escape and Page down.
dir=$(workdir edit)
expected=$(expected_track edit 0 1234 20007 305 -42 3 30  2 0 81 9 360 -1 0)
start edit "$dir" track tree
if wait_placement edit "${body[0]}"; then
    # The placement screen as it stands when the first field waits.
    check "edit: row 1" "$(row edit 1)" "$(printf 'File-Offset:     %12d' $((body[0] - 4)))"
    check "edit: row 2" "$(row edit 2)" "$(printf '3DO-File:        %12s' TREE)"
    check "edit: row 3" "$(row edit 3)" "Position     x:          1000new:         1000"
    check "edit: row 4" "$(row edit 4)" "             y:          2000"
    check "edit: row 5" "$(row edit 5)" "             z:          3000"
    check "edit: row 6" "$(row edit 6)" "Orientation  h:            10"
    check "edit: row 7" "$(row edit 7)" "            v1:           20"
    check "edit: row 8" "$(row edit 8)" "            v2:           30"
    check "edit: rows 9 to 25 blank" "$(tm capture-pane -p -t edit | sed -n '9,25p' | tr -d ' \n')" ""
    # One colour for all of it: white on black from the first cell on.
    coloured=$(tm capture-pane -p -e -t edit | sed -n '1,8p')
    check "edit: white on black" "${coloured:0:10}" $'\e[97m\e[40m'
    check "edit: no other colour" "${coloured:10}" "$(tm capture-pane -p -t edit | sed -n '1,8p')"
    check "edit: alternate screen" "$(show edit '#{alternate_on}')" "1"

    # The first character typed clears the old text.
    check "edit: cursor on the first cell of x" "$(show edit '#{cursor_x},#{cursor_y}')" "34,2"
    tm send-keys -t edit 1 2
    wait_row edit 3 "Position     x:          1000new: 12" || true
    check "edit: cursor after the typed digits" "$(show edit '#{cursor_x},#{cursor_y}')" "36,2"
    tm send-keys -t edit 3 4 Enter
    wait_row edit 3 "$(screen_row 3 1000 "$(printf '%12d' 1234)")" || true
    # Home, Delete of a leading blank, End, then a digit appended.
    field edit 4 2000 20007 Home DC End 7 Enter
    # Two digits off the end, another typed; Escape takes the text.
    field edit 5 3000 305 End BSpace BSpace 5 Escape
    field edit 6 10 -42 -42 NPage
    # A letter is refused and ends the first-key state: the digit types over cell 0.
    field edit 7 20 3 x 3 Enter
    field edit 8 30 30 Enter
    wait_key_prompt edit
    same_body "edit: first body written before the key" "$dir/track.3do" "$expected" 0
    tm send-keys -t edit Space

    wait_placement edit "${body[1]}" || true
    confirm_all edit "${old2[@]}"
    wait_key_prompt edit
    tm send-keys -t edit q

    wait_placement edit "${body[2]}" || true
    # Every character deleted: an empty field gives 0.
    field edit 3 7 0 Home DC DC DC DC DC DC DC DC DC DC DC DC Enter
    field edit 4 8 81 +81 Enter
    field edit 5 9 9 Enter
    field edit 6 90 360 3 6 0 NPage
    field edit 7 1 -1 -1 Escape
    field edit 8 2 0 0 Enter
    wait_key_prompt edit
    tm send-keys -t edit Enter
    check_restored edit 0
    check "edit: normal end" "$(row edit 2)" "meshplace status 0"
    finish edit
    same_file "edit: track after three placements" "$dir/track.3do" "$expected"
fi

# --- Enter on all six fields of every placement rewrites the same bytes.
dir=$(workdir enter)
touch -d '2001-01-01' "$dir/track.3do"
start enter "$dir" TRACK.3DO TREE.3DO
keep_placement enter "${body[0]}" "${old1[@]}"
keep_placement enter "${body[1]}" "${old2[@]}"
keep_placement enter "${body[2]}" "${old3[@]}"
check_restored enter 0
finish enter
same_file "enter: track unchanged" "$dir/track.3do" "$track"
check "enter: bodies were written" "$(find "$dir/track.3do" -newermt '2002-01-01' | wc -l)" "1"

# --- Failure rows: each run in a pane of its own, all at the same time.
dir=$(workdir failures)
head -c 19 "$track" > "$dir/header.3do"
head -c 40 "$track" > "$dir/names.3do"
head -c $((body[0] + 10)) "$track" > "$dir/body.3do"
cp "$work/fixtures/unknown.3do" "$dir/unknown.3do"
cp -r "$dir" "$work/failures.before"
declare -A failure_message=(
    [usage1]="Usage: meshplace trk3do 3dofile"
    [usage3]="Usage: meshplace trk3do 3dofile"
    [open]="Couldn't open 3do file"
    [notfound]="Couldn't find tree.x"
    [header]="Couldn't read 3do header"
    [names]="Couldn't read 3do filename"
    [body]="Couldn't read T0F segment"
    [unknown]="Unknown value"
)
start usage1 "$dir" track
start usage3 "$dir" track tree extra
start open "$dir" missing tree
start notfound "$dir" track tree.x
start header "$dir" header tree
start names "$dir" names tree
start body "$dir" body tree
start unknown "$dir" unknown tree
for name in usage1 usage3 open notfound header names body unknown; do
    check_failed "$name" "${failure_message[$name]}"
    finish "$name"
done
if ! diff -r "$work/failures.before" "$dir" > /dev/null; then fail "failures: a track file changed"; fi

# --- Killed in the middle of the second placement: the first stays written,
# the second is untouched.
kill_run() {  # name, how (a signal name, or a key such as C-c), message
    local name=$1 dir
    dir=$(workdir "$1")
    start "$name" "$dir" track tree
    wait_placement "$name" "${body[0]}" || return 0
    field "$name" 3 1000 5 5 Enter
    field "$name" 4 2000 2000 Enter
    field "$name" 5 3000 3000 Enter
    field "$name" 6 10 10 Enter
    field "$name" 7 20 20 Enter
    field "$name" 8 30 -8 -8 Enter
    wait_key_prompt "$name"
    tm send-keys -t "$name" Enter
    wait_placement "$name" "${body[1]}" || true
    field "$name" 3 -400 77 77 Enter
    wait_row "$name" 4 "$(screen_row 4 500 "$(printf '%12d' 500)")" || true
    tm send-keys -t "$name" 1 2
    wait_row "$name" 4 "$(screen_row 4 500 12)" || true
    if [[ $2 == C-* ]]; then
        tm send-keys -t "$name" "$2"
    else
        kill -s "$2" "$(editor_pid "$name")"
    fi
    check_failed "$name" "$3"
    finish "$name"
    same_file "$name: first placement written, second untouched" "$dir/track.3do" \
        "$(expected_track "$name" 0 5 2000 3000 10 20 -8)"
}
kill_run term TERM "Terminated"
kill_run interrupt C-c "Interrupted"
kill_run quit 'C-\' "Quit"
kill_run hangup HUP "Hangup"

# --- Stopped with Ctrl-Z in the middle of a field: while stopped the terminal
# is the shell's again; after fg the screen is back as it was, keypad mode on
# (so the first arrow key is an arrow, not Escape), and the edit goes on.
dir=$(workdir suspend)
job_control=1
start suspend "$dir" track tree
job_control=
if wait_placement suspend "${body[0]}"; then
    field suspend 3 1000 6 6 Enter
    wait_row suspend 4 "$(screen_row 4 2000 "$(printf '%12d' 2000)")" || true
    screen_before=$(tm capture-pane -p -t suspend)
    tm send-keys -t suspend C-z
    if wait_for suspend STOPPED; then
        check "suspend: alternate screen while stopped" "$(show suspend '#{alternate_on}')" "0"
        check "suspend: keypad mode while stopped" "$(show suspend '#{keypad_flag}')" "0"
        check "suspend: cursor shown while stopped" "$(show suspend '#{cursor_flag}')" "1"
        check "suspend: tty modes while stopped" "$(cat "$work/suspend.stopped")" "$(cat "$work/suspend.before")"
        tm send-keys -t suspend Enter
        wait_row suspend 4 "$(screen_row 4 2000 "$(printf '%12d' 2000)")" || true
        check "suspend: screen after fg" "$(tm capture-pane -p -t suspend)" "$screen_before"
        check "suspend: alternate screen after fg" "$(show suspend '#{alternate_on}')" "1"
        check "suspend: keypad mode after fg" "$(show suspend '#{keypad_flag}')" "1"
        check "suspend: cursor on y after fg" "$(show suspend '#{cursor_x},#{cursor_y}')" "34,3"
        # Right moves to the field's second cell and ends the first-key state:
        # the 4 typed there makes " 4      2000", which reads as 4. Read as
        # Escape, Right would end the field with 2000 and the 4 go to z.
        field suspend 4 2000 4 Right 4 Enter
        field suspend 5 3000 3000 Enter
        field suspend 6 10 10 Enter
        field suspend 7 20 20 Enter
        field suspend 8 30 30 Enter
        wait_key_prompt suspend
        tm send-keys -t suspend Enter
        keep_placement suspend "${body[1]}" "${old2[@]}"
        keep_placement suspend "${body[2]}" "${old3[@]}"
        check_restored suspend 0
        same_file "suspend: edits before and after the stop written" "$dir/track.3do" \
            "$(expected_track suspend 0 6 4 3000 10 20 30)"
    fi
    finish suspend
fi

# --- Keys the terminal description does not know. With TERM=xterm-256color
# tmux sends Home as ESC [ 1 ~ and End as ESC [ 4 ~, which xterm's
# description lacks. Read as Escape and characters, the Home after the 7
# would write v2 = 7 and type 1 into the next screen's x; a sequence of no
# key at the pause would type 99 there.
dir=$(workdir xterm)
pane_term=xterm-256color
start xterm "$dir" track tree
pane_term=tmux-256color
if wait_placement xterm "${body[0]}"; then
    for r in 3 4 5 6 7; do field xterm "$r" "${old1[$((r - 3))]}" "${old1[$((r - 3))]}" Enter; done
    # 7 typed, Home, 8 typed over it.
    field xterm 8 30 8 7 Home 8 Enter
    wait_key_prompt xterm
    same_body "xterm: v2 as edited" "$dir/track.3do" "$(expected_track xterm 0 1000 2000 3000 10 20 8)" 0
    tm send-keys -t xterm -H 1b 5b 39 39 7e
    wait_placement xterm "${body[1]}" || true
    # End, then the last digit taken back.
    field xterm 3 -400 -40 End BSpace Enter
    field xterm 4 500 500 Enter
    field xterm 5 -600 -600 Enter
    field xterm 6 45 45 Enter
    field xterm 7 -5 -5 Enter
    field xterm 8 5 5 Enter
    wait_key_prompt xterm
    tm send-keys -t xterm Home
    keep_placement xterm "${body[2]}" "${old3[@]}"
    check_restored xterm 0
    same_file "xterm: track as edited" "$dir/track.3do" \
        "$(expected_track xterm 0 1000 2000 3000 10 20 8  1 -40 500 -600 45 -5 5)"
fi
finish xterm

# --- A terminal that cannot move the cursor is refused before the track is
# opened: nothing could be shown, yet keys would rewrite it.
dir=$(workdir dumb)
pane_term=dumb
start dumb "$dir" track tree
pane_term=tmux-256color
check_failed dumb "Couldn't set up the terminal (TERM=dumb): it cannot move the cursor"
finish dumb
same_file "dumb: track untouched" "$dir/track.3do" "$track"

# --- A second editor on a track that is being edited is refused; the first
# goes on as before.
dir=$(workdir lock)
start first "$dir" track tree
if wait_placement first "${body[0]}"; then
    field first 3 1000 41 4 1 Enter
    wait_row first 4 "$(screen_row 4 2000 "$(printf '%12d' 2000)")" || true
    screen_before=$(tm capture-pane -p -t first)
    start second "$dir" TRACK tree
    check_failed second "Couldn't lock 3do file: another meshplace is editing it"
    finish second
    status=0
    "$meshplace" "$dir/track.3do" tree < /dev/null > "$work/headless.out" 2> "$work/headless.err" || status=$?
    check "headless second: status" "$status" "3"
    check "headless second: message" "$(cat "$work/headless.err")" \
        "Couldn't lock 3do file: another meshplace is editing it
Abnormal program termination"
    check "first: screen unchanged" "$(tm capture-pane -p -t first)" "$screen_before"
    check "first: cursor still on y" "$(show first '#{cursor_x},#{cursor_y}')" "34,3"
    same_file "first: track untouched so far" "$dir/track.3do" "$track"
    field first 4 2000 2000 Enter
    field first 5 3000 3000 Enter
    field first 6 10 10 Enter
    field first 7 20 20 Enter
    field first 8 30 30 Enter
    wait_key_prompt first
    tm send-keys -t first Enter
    keep_placement first "${body[1]}" "${old2[@]}"
    keep_placement first "${body[2]}" "${old3[@]}"
    check_restored first 0
    finish first
    same_file "first: its edit written" "$dir/track.3do" "$(expected_track first 0 41 2000 3000 10 20 30)"
    # The lock goes with the first editor: a later run is not refused.
    status=0
    printf '\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r' | "$meshplace" "$dir/track" tree > /dev/null 2> "$work/later.err" || status=$?
    check "later run: status" "$status" "0"
    check "later run: no message" "$(cat "$work/later.err")" ""
fi

tmux_report "editor terminal checks"
