# Helpers for tests that drive a program in a real terminal: a tmux server on
# a private socket with no configuration, checks that count their failures,
# and reading a pane back. Sourced by the terminal tests, not run.
#
#   . tests/support/tmux_lib.sh
#   tmux_require [TOOL...]   # exits 77 (skip) without tmux or another tool
#   tmux_start "prefix"      # private server, scratch directory $work
#   ... tm new-session -d -s NAME -x 80 -y 25 CMD; wait_for NAME TEXT; check ...
#   tmux_report              # exits 1 when a check failed

# Skips the test (exit status 77), saying which, when tmux or another tool
# the test runs is not installed.
tmux_require() {  # more tools the test needs
    local tool
    for tool in tmux stty "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "SKIP: $tool is not installed"
            exit 77
        fi
    done
}

# tmux on this test's own server, never the user's.
tm() { tmux -L "$sock" -f /dev/null "$@"; }

tmux_cleanup() {
    tm kill-server >/dev/null 2>&1 || true
    rm -rf "$work"
}

# Sets up the scratch directory $work and a server on the socket PREFIX plus
# the shell's pid, both removed when the script ends. A held session keeps the
# server alive; panes show no status line (it would steal a row) and stay
# after their program ends, so their last screen and status can be read.
tmux_start() {  # socket prefix
    work=$(mktemp -d)
    sock="$1$$"
    trap tmux_cleanup EXIT
    tm new-session -d -s hold -x 80 -y 25 \; set -g status off \; set -g remain-on-exit on
}

. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

row() { tm capture-pane -p -t "$1" | sed -n "${2}p"; }  # target, row (from 1)
show() { tm display -p -t "$1" "$2"; }                  # target, format

# Waits until `text` shows in the pane; the pane's content on failure.
wait_for() {  # target, text
    local i
    for i in $(seq 1 200); do
        if tm capture-pane -p -t "$1" | grep -qF -- "$2"; then return 0; fi
        sleep 0.05
    done
    fail "'$2' did not appear in $1"
    tm capture-pane -p -t "$1"
    return 1
}

# Waits until row `row` of the pane reads exactly `text`; the pane on failure.
wait_row() {  # target, row, text
    local i
    for i in $(seq 1 200); do
        if [ "$(row "$1" "$2")" = "$3" ]; then return 0; fi
        sleep 0.05
    done
    fail "$1: row $2 is [$(row "$1" "$2")], want [$3]"
    tm capture-pane -p -t "$1"
    return 1
}

# After the program in a pane has ended with `status`: the main screen is
# back with what was there before, the cursor shown, keypad mode off and the
# tty modes as before. The pane's shell printed `before` as its first row,
# noted `stty -g` in $work/NAME.before and .after, and printed
# "LABEL status N" when the program ended.
check_restored_after() {  # label, before, name, status
    local label=$1 before=$2 name=$3
    wait_for "$name" "$label status $4" || return 0
    check "$name: alternate screen" "$(show "$name" '#{alternate_on}')" "0"
    check "$name: cursor shown" "$(show "$name" '#{cursor_flag}')" "1"
    check "$name: keypad mode" "$(show "$name" '#{keypad_flag}')" "0"
    check "$name: first row" "$(row "$name" 1)" "$before"
    check "$name: tty modes" "$(cat "$work/$name.after")" "$(cat "$work/$name.before")"
}

# Ends the script: a summary line, status 1 when any check failed.
tmux_report() {  # what passed, e.g. "terminal checks"
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed"
        exit 1
    fi
    echo "all $1 passed"
}
