#!/usr/bin/env bash
# The kit in a real terminal: tmux on a private server, panes of 80 x 25.
# Shows a message box and an input field, reads them back from the pane,
# types keys by their tmux names, and checks that the terminal is given back
# (main screen with its old content, cursor shown, keypad and tty modes as
# before) after a normal end, a failure, SIGTERM, Ctrl-C, Ctrl-\, an unknown
# TERM and a terminal that cannot move the cursor.
# Usage: terminal_tmux_test.sh PATH-TO-KITDEMO
set -euo pipefail

kitdemo=$1
lsan_suppressions="$(cd "$(dirname "$0")" && pwd)/terminal_lsan.supp"
. "$(dirname "$0")/../support/tmux_lib.sh"
tmux_require
tmux_start kittest

# A pane that prints a line, notes the tty modes, runs kitdemo with the given
# arguments, prints its status, notes the modes again and waits for a line.
# The shell catches Ctrl-C's SIGINT and Ctrl-\'s SIGQUIT so that it lives on
# to print the status. kitdemo is exec'ed from a shell that notes its pid.
start() {  # name, env assignments..., -- kitdemo args...
    local name=$1
    shift
    local envs=()
    while [ "$1" != "--" ]; do envs+=("$1"); shift; done
    shift
    local script='trap : INT QUIT; echo BEFORE-KIT; stty -g > "$W/$N.before"; sh -c '\''echo $$ > "$W/$N.pid"; exec "$K" "$@"'\'' sh "$@"; echo "kit status $?"; stty -g > "$W/$N.after"; read line'
    tm new-session -d -s "$name" -x 80 -y 25 \
        env LANG=C.UTF-8 TERM=tmux-256color LSAN_OPTIONS="suppressions=$lsan_suppressions" "${envs[@]}" W="$work" N="$name" K="$kitdemo" sh -c "$script" sh "$@"
    check "$name: pane size" "$(show "$name" '#{pane_width}x#{pane_height}')" "80x25"
}

# After the program has ended: main screen back with what was there before,
# cursor shown, keypad mode off, tty modes as before.
check_restored() { check_restored_after kit BEFORE-KIT "$@"; }  # name, status

# Lets the pane's shell end: its rows are read before this.
finish() { tm send-keys -t "$1" Enter; }

# A message box, closed with F1.
start box -- box "Hello from the screen kit"
if wait_for box "Press any key to continue..."; then
    check "box: alternate screen" "$(show box '#{alternate_on}')" "1"
    check "box: cursor hidden" "$(show box '#{cursor_flag}')" "0"
    check "box: row 1" "$(row box 1)" "Kit demo: message box"
    check "box: row 2" "$(row box 2)" "Grüße: äöü ÄÖÜ"
    check "box: row 14" "$(row box 14)" "╔$(printf '═%.0s' $(seq 78))╗"
    check "box: row 15" "$(row box 15)" "║$(printf '%25s' '')Hello from the screen kit$(printf '%28s' '')║"
    check "box: row 16" "$(row box 16)" "╚$(printf '═%.0s' $(seq 78))╝"
    check "box: row 25" "$(row box 25)" "$(printf '%23s' '')Press any key to continue..."
    colours=$(tm capture-pane -p -e -t box | sed -n 15p)
    case "$colours" in *"[96m"*"[40mHello"*) ;; *) fail "box: message not light cyan on black: $colours" ;; esac
    case "$colours" in *"[44m"*) ;; *) fail "box: frame not on blue: $colours" ;; esac

    # A smaller terminal shows what fits; back at 80 x 25 the whole box shows again.
    tm resize-window -t box -x 60 -y 20
    wait_for box "║$(printf '%25s' '')Hello from the screen" || true
    check "box: row 14 at 60 columns" "$(row box 14)" "╔$(printf '═%.0s' $(seq 59))"
    tm resize-window -t box -x 80 -y 25
    wait_for box "Press any key to continue..." || true
    check "box: row 16 back at 80 columns" "$(row box 16)" "╚$(printf '═%.0s' $(seq 78))╝"

    tm send-keys -t box F1
    check_restored box 0
    check "box: key read" "$(row box 2)" "key 315"
    finish box
fi

# An input field edited with named keys and a German letter typed as UTF-8.
start field -- field
if wait_for field "new:"; then
    check "field: row 3" "$(row field 3)" "$(printf '%29s' '')new:          100"
    check "field: cursor column" "$(show field '#{cursor_x},#{cursor_y}')" "34,2"
    tm send-keys -t field -l "ä"
    tm send-keys -t field Right Right x End BSpace NPage
    check_restored field 0
    check "field: text" "$(row field 2)" 'text [\x84  x     10] key 337'
    finish field
fi

start digits -- field -d -c
if wait_for digits "new:"; then
    tm send-keys -t digits Right 5 Home DC Right IC Escape
    check_restored digits 0
    check "digits: text" "$(row digits 2)" "text [5        100] key 27"
    finish digits
fi

# Killed by SIGTERM while the box waits for a key.
start term -- box "Waiting for a signal"
if wait_for term "Press any key to continue..."; then
    kill -TERM "$(cat "$work/term.pid")"
    check_restored term 3
    check "term: message" "$(row term 2)" "Terminated"
    check "term: abnormal end" "$(row term 3)" "Abnormal program termination"
    finish term
fi

# Ctrl-C typed while the box waits: the terminal keeps it a signal.
start interrupt -- box "Press Ctrl-C"
if wait_for interrupt "Press any key to continue..."; then
    tm send-keys -t interrupt C-c
    check_restored interrupt 3
    check "interrupt: message" "$(row interrupt 2)" "Interrupted"
    finish interrupt
fi

# Ctrl-\ typed while the box waits: SIGQUIT ends it like Ctrl-C.
start quit -- box "Press Ctrl-\\"
if wait_for quit "Press any key to continue..."; then
    tm send-keys -t quit 'C-\'
    check_restored quit 3
    check "quit: message" "$(row quit 2)" "Quit"
    check "quit: abnormal end" "$(row quit 3)" "Abnormal program termination"
    finish quit
fi

# A failure reported through prgerror, and a terminal type nobody knows.
start error -- fail "Couldn't open 3do file"
check_restored error 3
check "error: message" "$(row error 2)" "Couldn't open 3do file"
check "error: abnormal end" "$(row error 3)" "Abnormal program termination"
finish error

start unknown TERM=no-such-terminal -- box
check_restored unknown 3
check "unknown: message" "$(row unknown 2)" "Couldn't set up the terminal (TERM=no-such-terminal)"
check "unknown: abnormal end" "$(row unknown 3)" "Abnormal program termination"
finish unknown

# A terminal without cursor addressing is refused before anything is shown.
start dumb TERM=dumb -- box
check_restored dumb 3
check "dumb: message" "$(row dumb 2)" "Couldn't set up the terminal (TERM=dumb): it cannot move the cursor"
check "dumb: abnormal end" "$(row dumb 3)" "Abnormal program termination"
finish dumb

tmux_report "terminal checks"
